#pragma once

// The rule for a host that takes its handler away while the plug-in calls into it, as a model of
// what each handler may see: no call enters a handler between the return of the host's call that
// took it away and the start of the one that sets it again. A test records, on one clock, every call
// entering a handler, every host call that sets one (as it starts) and every one that took one away
// (as it returns), from any thread; then asks for the calls that break the rule.

#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace qel_test
{
class HandlerRemovals
{
public:
    /** Handlers are numbered by the test; 0 is none. */
    void entered (int handler) { record (entries, handler); }
    void settingStarts (int handler) { record (settings, handler); }
    void removalReturned (int handler) { record (removals, handler); }

    int calls() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) entries.size();
    }

    /** The calls that entered a handler it had been taken from, and the first of them described
        in `first` (prefixed with `where`). */
    int violations (const std::string& where, std::string& first) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int count = 0;
        for (const auto& removal : removals)
        {
            if (removal.handler == 0)
                continue;
            long setAgain = std::numeric_limits<long>::max();
            for (const auto& setting : settings)
                if (setting.handler == removal.handler && setting.at > removal.at)
                {
                    setAgain = setting.at;
                    break;
                }
            for (const auto& entry : entries)
                if (entry.handler == removal.handler && entry.at > removal.at && entry.at < setAgain && count++ == 0 && first.empty())
                    first = where + ": handler " + std::to_string (removal.handler) + " taken away at " + std::to_string (removal.at)
                            + ", called at " + std::to_string (entry.at);
        }
        return count;
    }

private:
    struct Event
    {
        int handler;
        long at;
    };

    void record (std::vector<Event>& events, int handler)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back ({ handler, ++clock });
    }

    mutable std::mutex mutex;
    long clock = 0;
    std::vector<Event> entries, settings, removals;
};
} // namespace qel_test
