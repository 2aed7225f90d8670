#pragma once

// An X server in memory (Xvfb) for tests that open real windows, started on a display number the
// server picks itself (-displayfd), so parallel test programs never collide. DISPLAY points at it
// while the object lives; the server is stopped by its process id when the object goes.

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qel_test
{
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
        if (pipe (fds) != 0)
            throw std::runtime_error ("VirtualDisplay: no pipe");

        pid = fork();
        if (pid == 0)
        {
            close (fds[0]);
            const std::string fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
                    static_cast<char*> (nullptr));
            _exit (127);
        }
        close (fds[1]);
        if (pid < 0)
        {
            close (fds[0]);
            throw std::runtime_error ("VirtualDisplay: cannot start Xvfb");
        }

        // The server writes its display number once it accepts connections.
        std::string number;
        char c = 0;
        while (read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);
        if (number.empty())
        {
            stop();
            throw std::runtime_error ("VirtualDisplay: Xvfb did not start (is the xvfb package installed?)");
        }
        display = ":" + number;
        setenv ("DISPLAY", display.c_str(), 1);
    }

    ~VirtualDisplay() { stop(); }

    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;

    const std::string& getDisplay() const noexcept { return display; }

    /** JUCE installs its X error handlers only in applications; without them a window-manager-less
        server's harmless errors end the process. Call before the first window. */
    static void behaveAsApplication()
    {
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    }

private:
    void stop()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            int status = 0;
            waitpid (pid, &status, 0);
            pid = -1;
        }
    }

    pid_t pid = -1;
    std::string display;
};
} // namespace qel_test
