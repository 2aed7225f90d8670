#pragma once

// A display for GUI tests. With DISPLAY set (a desktop, or a test command run under xvfb-run) that display
// is used; otherwise a private Xvfb is started and stopped when the program ends. Its display number is
// taken from 100 upwards, never a low one: test programs that run without a display (DISPLAY unset) let
// JUCE fall back to ":0", and a test server there would be joined by them and torn down under them. A
// number found taken is skipped, so test programs started together never share a server.
//
// JUCE installs its X error handlers only in applications; without them the first window on a server
// without a window manager dies on a harmless X error. Tests that open windows therefore mark the process
// as an application before JUCE opens the display.
//
// Use: register XvfbEnvironment as a GoogleTest global environment in one source file of the test program.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qel_test
{
class XvfbEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Any non-null factory makes JUCE treat the process as an application; it is never called.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };

        if (const char* display = std::getenv ("DISPLAY"); display != nullptr && *display != '\0')
            return;

        std::string number;
        const int first = 100 + static_cast<int> (::getpid() % 800);
        for (int attempt = 0; attempt < 64 && number.empty(); ++attempt)
            number = startServer (first + attempt);
        ASSERT_FALSE (number.empty()) << "Xvfb did not start (install the xvfb package)";
        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
    }

    void TearDown() override
    {
        if (server > 0)
        {
            ::kill (server, SIGTERM);
            ::waitpid (server, nullptr, 0);
            server = -1;
        }
    }

private:
    /** Starts Xvfb on the display and returns its number once it accepts connections; empty when the
        server could not start there (the number is taken). */
    std::string startServer (int display)
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return {};
        const pid_t child = ::fork();
        if (child < 0)
        {
            ::close (fds[0]);
            ::close (fds[1]);
            return {};
        }
        if (child == 0)
        {
            ::close (fds[0]);
            // The server goes when the test program goes, also when it crashes; it keeps none of the
            // program's output streams open.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (const int quiet = ::open ("/dev/null", O_WRONLY); quiet >= 0)
            {
                ::dup2 (quiet, STDOUT_FILENO);
                ::dup2 (quiet, STDERR_FILENO);
            }
            const auto name = ":" + std::to_string (display);
            const auto fd = std::to_string (fds[1]);
            ::execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24",
                      "-nolisten", "tcp", (char*) nullptr);
            ::_exit (127);
        }
        ::close (fds[1]);

        // The server writes its display number once it accepts connections; a server that cannot
        // listen exits and closes the pipe without writing.
        std::string number;
        pollfd wait { fds[0], POLLIN, 0 };
        while (::poll (&wait, 1, 20000) > 0)
        {
            char c = 0;
            if (::read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close (fds[0]);
        if (number.empty())
        {
            ::kill (child, SIGTERM);
            ::waitpid (child, nullptr, 0);
            return {};
        }
        server = child;
        return number;
    }

    pid_t server = -1;
};
} // namespace qel_test
