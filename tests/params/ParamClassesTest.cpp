// Parameter classes by store index, the theme colours read back from the store, and entity kinds.

#include <gtest/gtest.h>

#include "LoudnessParamClasses/LoudnessParamClasses.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginElapsedClock/PluginElapsedClock.h"
#include "PluginEntityKind/PluginEntityKind.h"

TEST (ParamClasses, SetBoundariesAndOutOfRangeIndices)
{
    struct Case
    {
        bool (*predicate) (int) noexcept;
        int index;
        bool expected;
    };
    const Case cases[] {
        { isTransientParamFloat, 101, true },
        { isTransientParamFloat, 196, true },
        { isTransientParamFloat, 100, false },
        { isTransientParamFloat, -1, false },
        { isHighlightParamFloat, 28, false },
        { isHighlightParamFloat, 29, true },
        { isHighlightParamFloat, 37, true },
        { isHighlightParamFloat, 38, false },
        { isHighlightParamFloat, 99, true },
        { isHighlightParamFloat, 100, false },
        { isHighlightParamFloat, 152, true },
        { isHighlightParamFloat, 153, false },
        { isHighlightParamFloat, 161, false },
        { isHighlightParamFloat, 190, true },
        { isHighlightParamFloat, 191, false },
        { isHighlightParamFloat, -29, false },
        { isHighlightParamInt, 49, false },
        { isHighlightParamInt, 50, true },
        { isHighlightParamInt, 53, false },
        { isHighlightParamInt, 63, true },
        { isHighlightParamInt, 64, false },
        { isHighlightParamBool, 67, false },
        { isHighlightParamBool, 68, true },
        { isHighlightParamBool, 81, true },
        { isHighlightParamBool, 82, false },
        { isHighlightParamBool, 1000, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.predicate (c.index), c.expected) << "index " << c.index;
}

TEST (ParamClasses, ThemeColoursTruncateStoredComponents)
{
    LoudnessParams params;
    const int first = static_cast<int> (PluginParamFloat::sourceR);
    const float components[12] { 61.9f, 128.2f, 255.0f, 0.0f, 0.99f, 10.5f,
                                 200.0f, 100.0f, 50.0f, 1.0f, 2.0f, 3.0f };
    for (int i = 0; i < 12; ++i)
        params.setFloat (first + i, false, nullptr, components[i]);

    const auto colours = params.getThemeColours();
    EXPECT_EQ (colours[0], 0xff3d80ffu);
    EXPECT_EQ (colours[1], 0xff00000au);
    EXPECT_EQ (colours[2], 0xffc86432u);
    EXPECT_EQ (colours[3], 0xff010203u);

    // Writing the colours back gives the same components, now whole numbers.
    params.setThemeColours (colours, false);
    EXPECT_EQ (params.getFloat (first), 61.0f);
    EXPECT_EQ (params.getThemeColours(), colours);
}

TEST (EntityKind, NamesAndNumbers)
{
    EXPECT_EQ (getEntityKindName (1), "Playback Region");
    EXPECT_EQ (getEntityKindName (2), "Region Sequence");
    EXPECT_EQ (getEntityKindName (0), "Audio Source");
    EXPECT_EQ (getEntityKindName (-7), "Audio Source");
    EXPECT_EQ (getEntityKindNumber (1), 2);
    EXPECT_EQ (getEntityKindNumber (2), 3);
    EXPECT_EQ (getEntityKindNumber (3), 0);
}

TEST (StoreClock, OutsideCaptureModeTheStoreReadsTheSteadyClock)
{
    LoudnessParams params;
    params.setSampleRate (48000.0f);
    params.processedSamples = 48000 * 3600; // ignored outside capture mode

    const double before = PluginElapsedClock::getSteadyMs();
    const double elapsedMs = params.getElapsedMs();
    const double after = PluginElapsedClock::getSteadyMs();
    EXPECT_GE (elapsedMs, before);
    EXPECT_LE (elapsedMs, after);

    const double samples = params.getElapsedSamples();
    EXPECT_GE (samples, elapsedMs * 48.0);
    EXPECT_LE (samples, PluginElapsedClock::getSteadyMs() * 48.0);
}
