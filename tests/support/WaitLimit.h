#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>

namespace qel_test
{
// How long a test waits for an event before it calls the wait hung. A machine shared with other
// builds can take many times longer than a quiet one, so only a hang may reach this: it follows the
// CTest timeout the tests run under, less a minute so that the test still says which wait ran out.
#ifndef QEL_TEST_TIMEOUT_SECONDS
#define QEL_TEST_TIMEOUT_SECONDS 1500
#endif
inline constexpr int hangLimitMs = (QEL_TEST_TIMEOUT_SECONDS - 60) * 1000;
static_assert (hangLimitMs >= 60000, "the test timeout leaves no room for a wait");

/** Polls the condition, a millisecond apart, until it holds; false when the hang limit ran out
    first. For conditions that another thread makes true without any message loop. */
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = hangLimitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

/** Runs the message loop until the condition holds; false when the hang limit ran out first. For
    conditions that messages make true (timers, repaints, async updates). */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = hangLimitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}
} // namespace qel_test
