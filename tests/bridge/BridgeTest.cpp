#include "BridgeTestHelpers.h"
#include "support/BareProcessor.h"
#include "support/ParamIndex.h"

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace
{
constexpr int attackMs = static_cast<int> (PluginParamFloat::attackMs); // 0..3000 step 0.01, default 30
constexpr int gainReduction = static_cast<int> (PluginParamFloat::gainReduction);
constexpr int gainChangeWrite = static_cast<int> (PluginParamFloat::gainChangeWrite);
constexpr int bypass = static_cast<int> (PluginParamBool::bypass);

using Bridge = MessageThreadTest;
} // namespace

// A user who drags a control makes many edits; those close together are one undo step.
TEST_F (Bridge, EditsAtMost500msApartFormOneUndoStep)
{
    struct Case
    {
        std::uint32_t start;
        std::uint32_t gap;
        int steps;
    };

    for (auto c : { Case { 1000, 400, 1 }, Case { 1000, 500, 1 }, Case { 1000, 600, 2 },
                    Case { 0xffffff00u, 400, 1 }, // the millisecond counter wraps in between
                    Case { 0xffffff00u, 600, 2 } })
    {
        SCOPED_TRACE (testing::Message() << "start " << c.start << ", gap " << c.gap);
        ClockedProcessor p;
        auto& host = *p.getHostFloatParameter (attackMs);
        ASSERT_FLOAT_EQ (host.get(), 30.0f);

        p.nowMs = c.start;
        host = 100.0f; // as a GUI edit: on the message thread, through the host parameter
        p.nowMs = c.start + c.gap;
        host = 200.0f;

        EXPECT_FLOAT_EQ (p.getParams().getFloat (attackMs), 200.0f);
        EXPECT_DOUBLE_EQ ((double) treeValue (p, "attackMs"), 200.0);

        ASSERT_TRUE (p.undo());

        if (c.steps == 2)
        {
            EXPECT_FLOAT_EQ (host.get(), 100.0f);
            EXPECT_FLOAT_EQ (p.getParams().getFloat (attackMs), 100.0f);
            ASSERT_TRUE (p.undo());
        }

        EXPECT_FLOAT_EQ (host.get(), 30.0f);
        EXPECT_FLOAT_EQ (p.getParams().getFloat (attackMs), 30.0f);
        EXPECT_DOUBLE_EQ ((double) treeValue (p, "attackMs"), 30.0);
        EXPECT_FALSE (p.undo());

        // Redo brings the edits back, and the parameter follows the tree again.
        while (p.redo())
        {}
        EXPECT_FLOAT_EQ (host.get(), 200.0f);
        EXPECT_FLOAT_EQ (p.getParams().getFloat (attackMs), 200.0f);
    }
}

// A host may restore a state on a thread of its own while the user edits a control. The restore holds
// the state lock while it sets the parameters (whose listener locks the edit holds): an edit that
// waited for the state lock would wait on a thread that waits for it. The edit returns at once and
// reaches the tree and the undo history once the restore is done.
TEST_F (Bridge, AnEditNeverWaitsForARestoreOnAnotherThread)
{
    using namespace std::chrono_literals;
    ClockedProcessor p;
    auto& host = *p.getHostFloatParameter (attackMs);
    std::atomic<bool> held { false }, editReturned { false }, released { false };

    std::thread restore ([&] {
        const std::lock_guard<std::recursive_mutex> lock (p.getStateLock());
        held = true;
        // Gives up after a long while, so that an edit that waits shows as a failure, not a hang.
        for (int i = 0; i < 20000 && ! editReturned; ++i)
            std::this_thread::sleep_for (1ms);
        released = true;
    });
    while (! held)
        std::this_thread::yield();

    host = 100.0f; // as a GUI edit: on the message thread, through the host parameter
    const bool returnedWhileHeld = ! released;
    editReturned = true;
    restore.join();

    EXPECT_TRUE (returnedWhileHeld);
    // The product copies a change left behind before its next block and from its message-thread
    // timer; this bare processor has neither.
    p.applyLeftHostChanges();
    EXPECT_FLOAT_EQ (p.getParams().getFloat (attackMs), 100.0f);
    for (int i = 0; i < 500 && (double) treeValue (p, "attackMs") != 100.0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_DOUBLE_EQ ((double) treeValue (p, "attackMs"), 100.0);
    ASSERT_TRUE (p.undo());
    EXPECT_FLOAT_EQ (host.get(), 30.0f);
}

TEST_F (Bridge, ChangeSourceDecidesWhetherAStoreChangeBecomesUndoable)
{
    ClockedProcessor p;

    // A change the program makes itself reaches the host but not the tree.
    p.getParams().setFloat (attackMs, true, nullptr, 250.0f);
    EXPECT_FLOAT_EQ (p.getHostFloatParameter (attackMs)->get(), 250.0f);
    EXPECT_DOUBLE_EQ ((double) treeValue (p, "attackMs"), 30.0);
    EXPECT_FALSE (p.getUndoManager().canUndo());

    p.getParams().setBool (bypass, true, true, nullptr);
    EXPECT_TRUE (p.getHostBoolParameter (bypass)->get());
    EXPECT_FALSE ((bool) treeValue (p, "bypass"));
    EXPECT_FALSE (p.getUndoManager().canUndo());

    // A user edit reaches both and can be undone.
    p.getParams().setFloat (attackMs, false, nullptr, 260.0f);
    EXPECT_FLOAT_EQ (p.getHostFloatParameter (attackMs)->get(), 260.0f);
    EXPECT_DOUBLE_EQ ((double) treeValue (p, "attackMs"), 260.0);
    ASSERT_TRUE (p.undo());
    EXPECT_NE (p.getParams().getFloat (attackMs), 260.0f);
}

TEST_F (Bridge, TransientOutputsAndMetersNeverReachTheTree)
{
    LoudnessAudioProcessor product (PluginAudioProcessor::defaultProductId);

    // The gain-change output, written by the processing side or moved in the host: store and host
    // follow, tree and undo history do not.
    product.getParams().setFloat (gainChangeWrite, false, nullptr, -3.0f);
    EXPECT_FLOAT_EQ (product.getHostFloatParameter (gainChangeWrite)->get(), -3.0f);
    *product.getHostFloatParameter (gainChangeWrite) = 4.0f;
    EXPECT_FLOAT_EQ (product.getParams().getFloat (gainChangeWrite), 4.0f);

    product.getParams().setFloat (gainReduction, false, nullptr, -6.0f);
    EXPECT_FLOAT_EQ (product.getHostFloatParameter (gainReduction)->get(), -6.0f);

    EXPECT_DOUBLE_EQ ((double) treeValue (product, "gainChangeWrite"), 0.0);
    EXPECT_DOUBLE_EQ ((double) treeValue (product, "gainReduction"), 0.0);
    EXPECT_FALSE (product.getUndoManager().canUndo());

    // A saved state holds neither; a restore starts both outputs from 0, whatever a blob claims.
    juce::MemoryBlock saved;
    product.getStateInformation (saved);
    auto xml = xmlOf (saved);
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("gainChangeWrite"));
    EXPECT_FALSE (xml->hasAttribute ("gainReduction"));
    xml->setAttribute ("gainChangeWrite", 9.0);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    product.setStateInformation (edited.getData(), (int) edited.getSize());
    EXPECT_FLOAT_EQ (product.getParams().getFloat (gainChangeWrite), 0.0f);
    EXPECT_FLOAT_EQ (product.getHostFloatParameter (gainChangeWrite)->get(), 0.0f);

    // In the framework processor (no transient rule) the meter category alone keeps the
    // gain-reduction meter out of the tree.
    ClockedProcessor framework;
    *framework.getHostFloatParameter (gainReduction) = 5.0f;
    EXPECT_FLOAT_EQ (framework.getParams().getFloat (gainReduction), 5.0f);
    EXPECT_DOUBLE_EQ ((double) treeValue (framework, "gainReduction"), 0.0);
    EXPECT_FALSE (framework.getUndoManager().canUndo());
}

TEST_F (Bridge, AutomationOffTheMessageThreadUpdatesTheStoreOnly)
{
    ClockedProcessor p;
    auto& host = *p.getHostFloatParameter (attackMs);

    std::thread audio ([&] { host.setValueNotifyingHost (host.convertTo0to1 (1500.0f)); });
    audio.join();

    EXPECT_FLOAT_EQ (p.getParams().getFloat (attackMs), 1500.0f);
    EXPECT_DOUBLE_EQ ((double) treeValue (p, "attackMs"), 30.0);
    EXPECT_FALSE (p.getUndoManager().canUndo());
}

namespace
{
using qel_test::BareProcessor;
}

TEST_F (Bridge, StoreValuesAreSnappedToTheHostGrid)
{
    BareProcessor processor;
    LoudnessParams store;
    PluginAudioParameterState bridge (processor, { 207, 74, 87 });
    const float none = std::numeric_limits<float>::infinity();
    bridge.addFloatParameter (store, 8, true, false, 0.0f, 1.0f, 0.1f, none);
    bridge.addFloatParameter (store, 69, true, false, -6.0f, 6.0f, 0.001f, none);

    struct Case
    {
        int index;
        float value;
        float expected;
    };
    for (auto c : { Case { 8, 0.26f, 0.3f }, Case { 8, 0.04f, 0.0f }, Case { 8, -0.5f, 0.0f }, Case { 8, 1.7f, 1.0f },
                    Case { 69, 7.0f, 6.0f }, Case { 69, -7.0f, -6.0f }, Case { 69, 1.2344f, 1.234f } })
    {
        SCOPED_TRACE (testing::Message() << "index " << c.index << ", value " << c.value);
        EXPECT_TRUE (bridge.setHostFloat (c.index, c.value, true));
        EXPECT_NEAR (bridge.getHostFloatParameter (c.index)->get(), c.expected, 1.0e-5f);
    }

    // A NaN never reaches a host.
    EXPECT_TRUE (bridge.setHostFloat (paramIndex (PluginParamFloat::ditherStrength), std::numeric_limits<float>::quiet_NaN(), true));
    EXPECT_FALSE (std::isnan (bridge.getHostFloatParameter (8)->get()));

    // Indices the host does not see are refused.
    EXPECT_FALSE (bridge.setHostFloat (-1, 0.5f, true));
    EXPECT_FALSE (bridge.setHostFloat (paramIndex (PluginParamFloat::attack), 0.5f, true));
    EXPECT_FALSE (bridge.setHostFloat (207, 0.5f, true));
    EXPECT_FALSE (bridge.setHostInt (paramIndex (PluginParamInt::blockSizeUnits), 1, true));
    EXPECT_FALSE (bridge.setHostBool (87, true, true));
}

TEST_F (Bridge, DefaultsComeFromTheHostParameters)
{
    ClockedProcessor p;
    EXPECT_FLOAT_EQ (p.getFloatDefault (attackMs, -1.0f), 30.0f);
    EXPECT_FLOAT_EQ (p.getFloatDefault (paramIndex (PluginParamFloat::attack), -1.0f), -1.0f); // not host-visible
    EXPECT_EQ (p.getIntDefault (static_cast<int> (PluginParamInt::phaseMode), -1), 0);
    EXPECT_EQ (p.getIntDefault (-3, 7), 7);
    EXPECT_FALSE (p.getBoolDefault (bypass, true));
    EXPECT_TRUE (p.getBoolDefault (500, true));
}

TEST (BridgeCategories, MeterCategoriesAndNames)
{
    struct Case
    {
        int category;
        const char* name;
        bool meter;
    };
    for (auto c : { Case { 0, "genericParameter", false }, Case { 0x10000, "inputGain", false },
                    Case { 0x10001, "outputGain", false }, Case { 0x20000, "inputMeter", true },
                    Case { 0x20001, "outputMeter", true }, Case { 0x20002, "compressorLimiterGainReductionMeter", true },
                    Case { 0x20003, "expanderGateGainReductionMeter", true }, Case { 0x20004, "analysisMeter", true },
                    Case { 0x20005, "otherMeter", true }, Case { 0x20006, "unknown", false }, Case { -1, "unknown", false } })
    {
        EXPECT_EQ (PluginAudioParameterState::getCategoryName (c.category), juce::String (c.name));
        EXPECT_EQ (PluginAudioParameterState::isMeterCategory (c.category), c.meter) << c.name;
    }
}
