#include "LoudnessParams/LoudnessParams.h"

#include <gtest/gtest.h>

TEST (GuardSettings, WindowsFromTheBaseTime)
{
    struct Case
    {
        float x, first, second;
    };
    const Case cases[] {
        { 0.0f, 20.0f, 200.0f }, // no base time
        { -5.0f, 20.0f, 200.0f },
        { 50.0f, 15.0f, 120.0f },     // 0.12 x = 6 -> 15; max(90, 37.5) -> 120
        { 500.0f, 60.0f, 375.0f },    // 0.12 x = 60; max(360, 375)
        { 1000.0f, 100.0f, 750.0f },  // 120 -> 100; max(600, 750)
        { 5000.0f, 100.0f, 1800.0f }, // 3750 -> 1800
    };
    for (const auto& c : cases)
    {
        const auto [first, second] = computeGuardWindows (c.x);
        EXPECT_FLOAT_EQ (first, c.first) << c.x;
        EXPECT_FLOAT_EQ (second, c.second) << c.x;
    }
    EXPECT_EQ (computeGuardWindows (std::numeric_limits<float>::quiet_NaN()), (std::pair<float, float> { 20.0f, 200.0f }));
}

TEST (GuardSettings, ModeChoosesTheGuardsAndTheValuesAreBounded)
{
    LoudnessParams params;
    params.setFloat (PluginParamFloat::guardWindowMs, false, nullptr, 250.0f);
    params.setFloat (PluginParamFloat::tailPercentile, false, nullptr, 20.0f);
    params.setFloat (PluginParamFloat::transientPercentile, false, nullptr, 95.0f);
    params.setFloat (PluginParamFloat::tailSuppressionDb, false, nullptr, 6.0f);
    const float window = params.getFloat (PluginParamFloat::guardWindowMs);
    const float tail = params.getFloat (PluginParamFloat::tailPercentile);
    const float transient = params.getFloat (PluginParamFloat::transientPercentile);
    const float suppression = params.getFloat (PluginParamFloat::tailSuppressionDb);
    ASSERT_GE (window, 0.0f);
    ASSERT_GE (suppression, 0.0f);

    using G = LoudnessParams::GuardSettings;
    const G off {};
    EXPECT_EQ (off, (G { false, false, 0.0f, 0.0f, 100.0f, 0.0f }));

    struct Case
    {
        int mode;
        bool tailGuard, transientGuard;
    };
    for (const Case c : { Case { 0, false, false }, { 1, true, false }, { 2, false, true }, { 3, true, true }, { 4, false, false } })
    {
        params.setInt (PluginParamInt::guardMode, c.mode, false, nullptr);
        if (params.getInt (PluginParamInt::guardMode) != c.mode)
            continue; // the store refuses modes outside its range
        const G g = params.readGuardSettings();
        if (! c.tailGuard && ! c.transientGuard)
        {
            EXPECT_EQ (g, off) << c.mode;
            continue;
        }
        EXPECT_EQ (g, (G { c.tailGuard, c.transientGuard, window, std::clamp (tail, 0.0f, 100.0f),
                           std::clamp (transient, 0.0f, 100.0f), suppression }))
            << c.mode;
    }
}
