// Host automation with the editor open: a change inside a block allocates nothing and posts nothing
// (the editor's controls read it on the message thread), and it never waits for what the message
// thread's listeners of the same parameter are doing.

#include "EditorFixture.h"

#include "PluginBlockParameterChange/PluginBlockParameterChange.h"
#include "PluginBlockScope/PluginBlockScope.h"
#include "support/AllocationCounter.h"
#include "support/WaitLimit.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

QEL_DEFINE_ALLOCATION_COUNTER()

namespace automation
{

/** Allocations fn makes on a thread of its own, inside a block. */
int allocationsInBlock (const std::function<void()>& fn)
{
    int count = -1;
    std::thread audio ([&] {
        const PluginBlockScope block;
        const CountAllocations counter;
        fn();
        count = counter.count();
    });
    audio.join();
    return count;
}

/** Runs the message loop until done() holds; false when it never did (only a hang gets there). */
bool settleUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 1000 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}
} // namespace automation

using automation::allocationsInBlock;
using automation::settleUntil;

// A float and a switch, each set the way JUCE's parameters tell their listeners and the way the
// VST3 wrapper applies a host's queue: nothing allocates (a posted message would), and the bound
// controls show the new values once the message thread runs.
TEST_F (EditorFixture, AutomationInsideABlockAllocatesNothingAndTheControlsFollow)
{
    if (! QEL_ALLOCATION_COUNTER_AVAILABLE)
        GTEST_SKIP() << "allocation counting needs the plain allocator";
    settle();

    for (const auto index : { PluginParamFloat::outputGain, PluginParamFloat::contourWeight, PluginParamFloat::inputGainV2 })
    {
        auto* parameter = processor->getHostFloatParameter ((int) index);
        auto* slider = controls().getSlider ((int) index);
        ASSERT_NE (parameter, nullptr);
        ASSERT_NE (slider, nullptr);
        ASSERT_NE (controls().sliderAttachments[(size_t) index], nullptr);

        for (const bool throughWrapper : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "float " << (int) index << (throughWrapper ? ", the wrapper's path" : ", listeners"));
            const float normalised = static_cast<juce::AudioProcessorParameter&> (*parameter).getValue() < 0.5f ? 0.8f : 0.2f;
            EXPECT_EQ (allocationsInBlock ([&] {
                           if (throughWrapper)
                               PluginBlockParameterChange::set (*processor, *parameter, normalised);
                           else
                               parameter->setValueNotifyingHost (normalised);
                       }),
                       0);
            EXPECT_FLOAT_EQ (engine().getFloat ((int) index), parameter->get()) << "the engine has the value at once";
            EXPECT_TRUE (settleUntil ([&] { return std::abs (slider->getValue() - parameter->get()) < 1.0e-3; }))
                << "the slider shows " << slider->getValue() << ", the parameter holds " << parameter->get();
        }
    }

    const int toggleIndex = (int) PluginParamBool::snapshotEnableOut;
    auto* parameter = processor->getHostBoolParameter (toggleIndex);
    auto& toggle = *controls().toggleButtons[(size_t) toggleIndex];
    ASSERT_NE (parameter, nullptr);
    ASSERT_NE (controls().buttonAttachments[(size_t) toggleIndex], nullptr);
    for (const bool throughWrapper : { false, true })
    {
        SCOPED_TRACE (throughWrapper ? "switch, the wrapper's path" : "switch, listeners");
        const bool wanted = ! parameter->get();
        EXPECT_EQ (allocationsInBlock ([&] {
                       if (throughWrapper)
                           PluginBlockParameterChange::set (*processor, *parameter, wanted ? 1.0f : 0.0f);
                       else
                           parameter->setValueNotifyingHost (wanted ? 1.0f : 0.0f);
                   }),
                   0);
        EXPECT_EQ (engine().getBool (toggleIndex), wanted);
        EXPECT_TRUE (settleUntil ([&] { return toggle.getToggleState() == wanted; }));
    }
}

// The message thread is inside the listeners of a parameter (JUCE holds that parameter's listener
// lock meanwhile; the product's undo step and the editor's controls run there) when a block brings
// the host's change of the same parameter: the block sets it without waiting, and the engine has
// the block's value once the message thread is done.
TEST_F (EditorFixture, AHostChangeInsideABlockNeverWaitsForTheMessageThreadsListeners)
{
    settle();
    auto* parameter = processor->getHostFloatParameter ((int) PluginParamFloat::outputGain);
    ASSERT_NE (parameter, nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    bool listening = false, blockDone = false, blockFinishedInTime = false;

    // Called first (JUCE calls the listeners last added first), on the message thread only.
    struct SlowListener final : juce::AudioProcessorParameter::Listener
    {
        std::function<void()> onValue;
        void parameterValueChanged (int, float) override
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread() && onValue)
                onValue();
        }
        void parameterGestureChanged (int, bool) override {}
    } slow;
    slow.onValue = [&] {
        std::unique_lock<std::mutex> lock (mutex);
        listening = true;
        changed.notify_all();
        blockFinishedInTime = changed.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [&] { return blockDone; });
    };
    parameter->addListener (&slow);

    std::thread audio ([&] {
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [&] { return listening; });
        }
        {
            const PluginBlockScope block;
            PluginBlockParameterChange::set (*processor, *parameter, 0.9f);
        }
        const std::lock_guard<std::mutex> lock (mutex);
        blockDone = true;
        changed.notify_all();
    });

    parameter->setValueNotifyingHost (0.1f); // an edit on the message thread
    slow.onValue = nullptr;
    audio.join();
    parameter->removeListener (&slow);

    EXPECT_TRUE (blockFinishedInTime) << "the block waited for the message thread's listeners";
    EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter&> (*parameter).getValue(), 0.9f);
    EXPECT_FLOAT_EQ (engine().getFloat ((int) PluginParamFloat::outputGain), parameter->get()) << "the block's value, the later one, stands";
}
