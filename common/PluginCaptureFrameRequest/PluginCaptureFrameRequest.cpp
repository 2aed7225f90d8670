/*
 * Hands one frame over through an atomic flag: raised here, polled until another thread lowers it,
 * and lowered here when the deadline passes first.
 */
#include "PluginCaptureFrameRequest/PluginCaptureFrameRequest.h"

#include <juce_events/juce_events.h>

bool PluginCaptureFrameRequest::requestAndWait (const std::function<void()>& trigger, int timeoutMs, int retriggerMs)
{
    // Set before the trigger, so a renderer that answers at once already finds the request.
    requested.store (true, std::memory_order_release);
    if (trigger)
        trigger();

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    const bool onMessageThread = messageManager != nullptr && messageManager->isThisTheMessageThread();
    // A negative time-out counts as zero: the trigger still runs once, and the first check gives
    // up unless the answer is already there.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (std::max (timeoutMs, 0));
    auto lastTrigger = juce::Time::getMillisecondCounter();

    while (isRequested())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            clear();
            return false;
        }
        if (retriggerMs > 0 && trigger && juce::Time::getMillisecondCounter() - lastTrigger >= static_cast<juce::uint32> (retriggerMs))
        {
            trigger();
            lastTrigger = juce::Time::getMillisecondCounter();
        }
        if (onMessageThread)
            messageManager->runDispatchLoopUntil (1);
        else
            juce::Thread::sleep (1);
    }
    return true;
}
