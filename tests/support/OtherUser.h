#pragma once

#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qel_test
{
/** Everything that can still be read from the descriptor, up to its end. */
inline std::string readToEnd (int descriptor)
{
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read (descriptor, chunk, sizeof (chunk))) > 0;)
        text.append (chunk, (size_t) n);
    return text;
}

/** Runs the body in a child process that has given up root for uid and gid 65534 (nobody), for the
    cases of a user without root's rights on a machine whose tests run as root; returns the text the
    body returned, or "the child process failed". Only root can call it. */
inline std::string runAsNobody (const std::function<std::string()>& body)
{
    int ends[2];
    if (::pipe (ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (ends[0]);
        if (::setgroups (0, nullptr) != 0 || ::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (3);
        const auto text = body();
        const auto written = ::write (ends[1], text.data(), text.size());
        ::_exit (written == (ssize_t) text.size() ? 0 : 4);
    }
    ::close (ends[1]);
    const auto text = readToEnd (ends[0]);
    ::close (ends[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? text : "the child process failed";
}
} // namespace qel_test
