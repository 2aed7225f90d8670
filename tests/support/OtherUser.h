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

/** Empty when uid 65534 (nobody) can reach the folder; otherwise why not, for a test to skip with:
    a clone in a folder closed to other users (a home folder of mode 0700) holds the build tree,
    and there the cases of another user cannot be set up. Only root can call it. */
inline std::string whyNobodyCannotReach (const std::string& folder)
{
    static const std::string cannotReach = "another user cannot reach ";
    const auto why = runAsNobody ([folder]() -> std::string {
        if (::access (folder.c_str(), X_OK) == 0)
            return {};
        // The first folder on the way that this user may not pass through.
        std::string blocked = folder;
        for (std::size_t end = 1; end <= folder.size(); ++end)
            if (end == folder.size() || folder[end] == '/')
                if (const auto prefix = folder.substr (0, end); ::access (prefix.c_str(), X_OK) != 0)
                {
                    blocked = prefix;
                    break;
                }
        return cannotReach + folder + " (uid 65534 may not enter " + blocked
               + "): the cases of another user are skipped; they run in a clone every user can reach";
    });
    // A child that failed otherwise is no reason to skip: the test's own steps then fail.
    return why.rfind (cannotReach, 0) == 0 ? why : std::string();
}
} // namespace qel_test
