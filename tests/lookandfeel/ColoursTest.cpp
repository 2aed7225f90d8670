/*
 * Exercises a theme manager that holds four base colours (source, normal, target, output) and
 * derives the effective ones from them and the dark preference. Most tests fill a parameter store,
 * load the manager from it and then compare base with effective colours. The manager does not
 * follow the store by itself: a test either calls its change methods directly or registers a
 * Forwarder as listener. The last test changes the store from a second thread and runs the message
 * loop until the change lands.
 */
#include "LookAndFeelFixture.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

namespace
{
constexpr Rgb defaultSource { 61, 104, 130 }, defaultNormal { 241, 241, 241 }, defaultTarget { 114, 137, 151 },
    defaultOutput { 74, 79, 84 };

// Leaves preferDark alone, so callers set it themselves before loading the manager.
void loadDefaultTheme (LoudnessParams& store)
{
    setThemeComponents (store, defaultSource, defaultNormal, defaultTarget, defaultOutput);
}

// Forwards store changes to the manager the way the engine does.
struct Forwarder : PluginParamsListener
{
    Forwarder (PluginLookAndFeelManager& m, PluginParams& s) : manager (m), store (s) {}

    // The float value is dropped because the manager gets the store and reads the components from
    // there. The bool overload has no store to read, so it passes the value on.
    void paramFloatChanged (int index, bool, float, float) override { manager.floatParameterChanged (store, index); }
    void paramBoolChanged (int index, bool, bool value, bool) override { manager.boolParameterChanged (index, value); }

    // Both references are borrowed: manager and store must outlive the forwarder, and it has to be
    // removed from the store before it goes.
    PluginLookAndFeelManager& manager;
    PluginParams& store;
};
} // namespace

using LookAndFeelColours = LookAndFeelFixture;

// Expected shades worked out by hand from the hue of the theme's source colour
// and the fixed HSL saturation and lightness of each role.
TEST_F (LookAndFeelColours, EffectiveColoursOfBuiltInThemesFollowTheDarkPreference)
{
    struct Case
    {
        const char* theme;
        // Ordered source, normal, target, output, so the array index doubles as the role number in
        // the loop below.
        std::array<Rgb, 4> base;
        bool preferDark;
        std::array<Rgb, 4> expected;
    };

    // With saturation and lightness fixed, only the hue moves the channels: the dark source shade
    // has the extremes 57 and 218 in all three dark rows, with 218 in blue, red or green after the
    // theme's hue.
    const Case cases[] = {
        { "QEL Default", { defaultSource, defaultNormal, defaultTarget, defaultOutput }, false, { defaultSource, defaultNormal, defaultTarget, defaultOutput } },
        { "QEL Default", { defaultSource, defaultNormal, defaultTarget, defaultOutput }, true, { Rgb { 57, 158, 218 }, Rgb { 26, 27, 27 }, Rgb { 144, 168, 183 }, Rgb { 165, 176, 182 } } },
        { "QEL Red", { Rgb { 130, 61, 61 }, Rgb { 241, 241, 241 }, Rgb { 151, 114, 114 }, Rgb { 84, 74, 74 } }, true, { Rgb { 218, 57, 57 }, Rgb { 27, 26, 26 }, Rgb { 183, 144, 144 }, Rgb { 182, 165, 165 } } },
        { "QEL Green", { Rgb { 61, 130, 61 }, Rgb { 241, 241, 241 }, Rgb { 114, 151, 115 }, Rgb { 74, 84, 74 } }, true, { Rgb { 57, 218, 57 }, Rgb { 26, 27, 26 }, Rgb { 144, 183, 144 }, Rgb { 165, 182, 165 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.theme) + (c.preferDark ? " preferring dark" : ""));
        LoudnessParams store;
        setThemeComponents (store, c.base[0], c.base[1], c.base[2], c.base[3]);
        // Set before the load, since no listener is registered here to tell the manager about a
        // later change.
        store.setBool (PluginParamBool::preferDark, c.preferDark, true, nullptr);

        PluginLookAndFeelManager manager;
        manager.loadColoursFromParameters (store);

        for (int role = 0; role < 4; ++role)
        {
            // The base must match exactly even when dark is preferred: shades are derived beside
            // it and do not replace it.
            EXPECT_TRUE (colourNear (manager.getBaseColour (role), c.base[(size_t) role], 255, 0)) << "role " << role;
            // The hand-worked shades are rounded, so dark cases may differ by one step per
            // channel. Without the preference the base comes back unchanged.
            EXPECT_TRUE (colourNear (manager.getColour (role), c.expected[(size_t) role], 255, c.preferDark ? 1 : 0))
                << "role " << role;
        }
    }
}

TEST_F (LookAndFeelColours, DarkThemesStayAsTheyAreAndShadesKeepTheirAlpha)
{
    PluginLookAndFeelManager manager;

    // HSL lightness of (60, 60, 60) is 0.235: already dark.
    const juce::Colour source (200, 80, 40), normal (60, 60, 60), target (90, 160, 200), output (220, 220, 220);
    manager.setBaseColours (source, normal, target, output, true);
    EXPECT_EQ (manager.getColour (ThemeSlot::source), source);
    EXPECT_EQ (manager.getColour (ThemeSlot::normal), normal);
    EXPECT_EQ (manager.getColour (ThemeSlot::target), target);
    EXPECT_EQ (manager.getColour (ThemeSlot::output), output);

    // Out-of-range roles read the normal colour.
    EXPECT_EQ (manager.getColour (7), normal);
    EXPECT_EQ (manager.getBaseColour (-1), normal);

    // A normal of 241 is light, so shading applies again. The source has the default theme's RGB
    // and therefore the same shade (57, 158, 218), but must keep its alpha of 0x80.
    manager.setBaseColours (juce::Colour ((juce::uint8) 61, 104, 130, (juce::uint8) 0x80), juce::Colour (241, 241, 241),
                            target, output, true);
    EXPECT_TRUE (colourNear (manager.getColour (ThemeSlot::source), { 57, 158, 218 }, 0x80, 1));
    EXPECT_TRUE (colourNear (manager.getColour (ThemeSlot::normal), { 26, 27, 27 }, 255, 1));
}

TEST_F (LookAndFeelColours, OnlyColourParametersAndPreferDarkReachTheColours)
{
    LoudnessParams store;
    loadDefaultTheme (store);
    store.setBool (PluginParamBool::preferDark, false, true, nullptr);

    PluginLookAndFeelManager manager;
    manager.loadColoursFromParameters (store);

    // Nothing listens to the store in this test, so the manager keeps its old colours until it is
    // told of a change.
    store.setFloat (PluginParamFloat::sourceR, true, nullptr, 254.7f);
    store.setFloat (PluginParamFloat::outputB, true, nullptr, 10.0f);

    // Indices 49 and 62 are not colour parameters, so the new store values must stay unread.
    manager.floatParameterChanged (store, 49);
    manager.floatParameterChanged (store, 62);
    EXPECT_EQ (manager.getBaseColour (ThemeSlot::source).getRed(), 61);
    EXPECT_EQ (manager.getBaseColour (ThemeSlot::output).getBlue(), 84);

    // One colour index refreshes more than its own component: the source's red and the output's
    // blue both arrive with this call.
    manager.floatParameterChanged (store, 61);
    EXPECT_EQ (manager.getBaseColour (ThemeSlot::source).getRed(), 254) << "components are truncated, not rounded";
    EXPECT_EQ (manager.getBaseColour (ThemeSlot::output).getBlue(), 10);

    // The value is true here as well, so a manager that ignored the index would turn dark at this
    // point.
    manager.boolParameterChanged (6, true);
    EXPECT_EQ (manager.getColour (ThemeSlot::normal), juce::Colour (241, 241, 241));
    manager.boolParameterChanged (static_cast<int> (PluginParamBool::preferDark), true);
    EXPECT_LT (manager.getColour (ThemeSlot::normal).getLightness(), 0.5f);
}

TEST_F (LookAndFeelColours, CommitWritesTheEffectiveColoursIntoTheStoreAsAUserEdit)
{
    LoudnessParams store;
    loadDefaultTheme (store);
    store.setBool (PluginParamBool::preferDark, true, true, nullptr);

    PluginLookAndFeelManager manager;
    Forwarder forwarder (manager, store);
    store.addListener (&forwarder);
    manager.loadColoursFromParameters (store);
    // Taken before the commit, which turns this shade into the new base.
    const auto darkNormal = manager.getColour (ThemeSlot::normal);

    struct SourceRecorder : PluginParamsListener
    {
        void paramFloatChanged (int, bool changeSource, float, float) override
        {
            // Accumulated with |= so that a single program change among many user edits still
            // shows at the end.
            sawProgramChange |= changeSource;
            ++changes;
        }
        bool sawProgramChange = false;
        int changes = 0;
    } recorder;
    store.addListener (&recorder);

    // The forwarder is registered, so the components written here also come back to the manager as
    // parameter changes. The colours must survive that round trip.
    manager.commitColours (store);

    // Without at least one recorded change the next check would pass with nothing tested.
    EXPECT_GT (recorder.changes, 0);
    EXPECT_FALSE (recorder.sawProgramChange);
    EXPECT_EQ (manager.getBaseColour (ThemeSlot::normal), darkNormal);
    // preferDark is still on, but the committed normal is already dark, so it is not shaded a
    // second time.
    EXPECT_EQ (manager.getColour (ThemeSlot::normal), darkNormal);
    EXPECT_EQ ((int) store.getFloat (PluginParamFloat::normalR), darkNormal.getRed());
    EXPECT_EQ ((int) store.getFloat (PluginParamFloat::normalB), darkNormal.getBlue());

    store.removeListener (&recorder);
    store.removeListener (&forwarder);
}

// Host automation of the colour parameters arrives on the audio thread: the
// look-and-feels there belong to the message thread, so the change waits.
TEST_F (LookAndFeelColours, ChangesFromAnotherThreadAreAppliedOnlyOnTheMessageThread)
{
    LoudnessParams store;
    loadDefaultTheme (store);
    store.setBool (PluginParamBool::preferDark, false, true, nullptr);

    PluginLookAndFeelManager manager;
    manager.loadColoursFromParameters (store);
    auto* laf = manager.getLookAndFeel (ThemeSlot::normal);
    const int counterBefore = laf->changeCounter;

    Forwarder forwarder (manager, store);
    store.addListener (&forwarder);

    // Starts at -1 so that a result of 0 can only come from the thread having run to its end.
    int automationAllocations = -1;
    std::thread automation ([&] {
        // Reset inside the thread, right before the writes, to keep the cost of starting the
        // thread out of the count.
        allocationCount = 0;
        countingAllocations = true;
        store.setFloat (PluginParamFloat::normalR, false, nullptr, 20.0f);
        store.setFloat (PluginParamFloat::normalG, false, nullptr, 30.0f);
        store.setFloat (PluginParamFloat::normalB, false, nullptr, 40.0f);
        countingAllocations = false;
        automationAllocations = allocationCount;
    });
    // The join makes the plain int safe to read. It also blocks the message thread, so no pending
    // change can have been dispatched before the checks below.
    automation.join();

    EXPECT_EQ (automationAllocations, 0) << "the audio thread only records the change";

    EXPECT_EQ (manager.getBaseColour (ThemeSlot::normal), juce::Colour (241, 241, 241));
    EXPECT_EQ (laf->changeCounter, counterBefore);
    // A light normal of 241 gives a background of 248, whereas the dark (20, 30, 40) further down
    // is used as it is.
    EXPECT_EQ (laf->getPalette().backgroundColour, juce::Colour (248, 248, 248));

    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    // Dispatches in 20 ms slices until the colour arrives; the deadline turns a lost update into a
    // failed check instead of a hang.
    while (manager.getBaseColour (ThemeSlot::normal) != juce::Colour (20, 30, 40) && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (manager.getBaseColour (ThemeSlot::normal), juce::Colour (20, 30, 40));
    EXPECT_EQ (laf->getPalette().backgroundColour, juce::Colour (20, 30, 40));
    EXPECT_GT (laf->changeCounter, counterBefore);

    // A change recorded elsewhere never lands on top of a newer one made here.
    std::thread older ([&] { store.setFloat (PluginParamFloat::normalR, false, nullptr, 200.0f); });
    // Joined first, so that 200 is already recorded when 21 is set on this thread.
    older.join();
    store.setFloat (PluginParamFloat::normalR, false, nullptr, 21.0f);
    // Gives a leftover change time to land, so that the checks below would catch it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
    EXPECT_FALSE (manager.applyPendingColourChanges());
    // Only red is new; 30 and 40 remain from the automation above.
    EXPECT_EQ (manager.getBaseColour (ThemeSlot::normal), juce::Colour (21, 30, 40));

    store.removeListener (&forwarder);
}
