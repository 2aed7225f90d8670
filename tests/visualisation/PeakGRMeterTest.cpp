/*
 * Paints the peak meter into an image and reads single pixels back to check its LEDs, hold mark,
 * ceiling and gain strip. New values take two steps: setValues hands them over, and update takes
 * them up and tells whether what is shown has changed. The expected colours are derived from the
 * engine's look and feel, so the tests do not depend on fixed theme colours. The last test follows
 * a click from the meter to the engine's peak history, which is shared state read and written
 * under historyMutex.
 */
#include "PeakGRMeter/PeakGRMeter.h"
#include "Loudness/Loudness.h"
#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"
#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Negated, it stands for no peak, no hold or no ceiling in the tests below.
constexpr float inf = std::numeric_limits<float>::infinity();

struct PeakGRMeterTest : ::testing::Test
{
    // Members are built in this order and destroyed in reverse. JUCE has to be running before the
    // engine exists, and the manager and the meter hold on to what is declared above them.
    juce::ScopedJuceInitialiser_GUI gui;
    Loudness engine;
    LoudnessInterfaceManager manager { LoudnessInterfaceLinks { &engine, engine.getLookAndFeelManager() } };
    PeakGRMeter meter { manager };

    juce::Colour colour (int role) { return engine.getLookAndFeelManager()->getColour (role); }

    // The size and the values must be in place and taken up by update before the snapshot, or the
    // image would show the previous state.
    juce::Image paintAt (int height, PeakGRMeter::Values v)
    {
        meter.setSize (20, height);
        meter.setValues (v.peak, v.held, v.ceiling, v.gainChange, v.limiterReduction);
        meter.update();
        return meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
    }

    // LED i's colour, probed in its middle.
    static juce::Colour led (const juce::Image& image, int i) { return image.getPixelAt (10, 12 + 4 * i); }
};

// Allows two steps per channel for the rounding in blending and brightness changes; alpha is not
// compared.
bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
           && std::abs (a.getBlue() - b.getBlue()) <= 2;
}
} // namespace

TEST_F (PeakGRMeterTest, LedTable)
{
    EXPECT_EQ (PeakGRMeter::getLedCount (15), 0);
    EXPECT_EQ (PeakGRMeter::getLedCount (16), 1);
    // The three counts fit (height - 12) / 4 rounded down: 3 / 4 gives 0, 4 / 4 gives 1 and 88 / 4
    // gives 22.
    EXPECT_EQ (PeakGRMeter::getLedCount (100), 22);

    const auto unlit = colour (1).interpolatedWith (colour (3), 0.5f);
    // The largest channel divided by 255 is the HSB brightness, so orange is expected exactly as
    // bright as the source colour.
    const float b = (float) std::max ({ colour (0).getRed(), colour (0).getGreen(), colour (0).getBlue() }) / 255.0f;
    const auto orange = juce::Colours::orange.withBrightness (b);
    const auto source = colour (0);

    // The three counts of a row add up to getLedCount. At 100 px an LED spans about 1.82 dB, and
    // 10 / 1.82 = 5.5, so -10 dB falls inside LED 5, which stays dark: 6 unlit and 16 lit. At 16
    // px the single LED spans the whole 40 dB and lights at 0 dB but not at -10 dB.
    struct Case
    {
        int height;
        float peak;
        int unlitCount, sourceCount, orangeCount;
    };
    // 100 px: 22 LEDs of 40/22 dB; -6 dB and above (LEDs 0 .. 3) are orange; -10 dB lights LEDs 6 .. 21.
    const Case cases[] {
        { 15, -inf, 0, 0, 0 },
        { 15, 0.0f, 0, 0, 0 },
        { 15, -10.0f, 0, 0, 0 },
        { 16, -inf, 1, 0, 0 },
        { 16, 0.0f, 0, 0, 1 },
        { 16, -10.0f, 1, 0, 0 },
        { 100, -inf, 22, 0, 0 },
        { 100, 0.0f, 0, 18, 4 },
        { 100, -10.0f, 6, 16, 0 },
    };

    for (const auto& c : cases)
    {
        const auto image = paintAt (c.height, { c.peak, -inf, -inf, 0.0f, 0.0f });
        int counts[3] {};
        for (int i = 0; i < PeakGRMeter::getLedCount (c.height); ++i)
        {
            const auto p = led (image, i);
            // A colour that matches none of the three is counted as unlit; the check below then
            // reports it with its LED number.
            counts[near (p, unlit) ? 0 : near (p, source) ? 1
                                     : near (p, orange)   ? 2
                                                          : 0] += 1;
            EXPECT_TRUE (near (p, unlit) || near (p, source) || near (p, orange)) << c.height << " LED " << i;
        }
        EXPECT_EQ (counts[0], c.unlitCount) << c.height << " at " << c.peak;
        EXPECT_EQ (counts[1], c.sourceCount) << c.height << " at " << c.peak;
        EXPECT_EQ (counts[2], c.orangeCount) << c.height << " at " << c.peak;
    }
}

TEST_F (PeakGRMeterTest, RepaintsOnlyOnChangesOf0_01dB)
{
    meter.setSize (20, 100);
    meter.setValues (-10.0f, -inf, -inf, 0.0f, 0.0f);
    EXPECT_TRUE (meter.update());
    EXPECT_FALSE (meter.update()); // nothing pending

    meter.setValues (-10.005f, -inf, -inf, 0.0f, 0.0f);
    EXPECT_FALSE (meter.update());
    // This is 0.004 dB from the previous value but 0.009 dB from the -10 on show. If refused
    // values became the new reference, a slow drift would never cause a repaint.
    meter.setValues (-10.009f, -inf, -inf, 0.0f, 0.0f);
    EXPECT_FALSE (meter.update()); // compared with what is shown, not with the last tick
    meter.setValues (-10.01f, -inf, -inf, 0.0f, 0.0f);
    EXPECT_TRUE (meter.update());

    // A hold at or below 0 dB is not shown, so it changes nothing; NaN counts as changed.
    meter.setValues (-10.01f, 0.0f, -inf, 0.0f, 0.0f);
    EXPECT_FALSE (meter.update());
    // The hold passes from hidden to shown here, which is a visible change.
    meter.setValues (-10.01f, 0.01f, -inf, 0.0f, 0.0f);
    EXPECT_TRUE (meter.update());
    // Comparisons with NaN are false, so a plain test for a large enough difference would miss
    // this change.
    meter.setValues (NAN, 0.01f, -inf, 0.0f, 0.0f);
    EXPECT_TRUE (meter.update());
}

TEST_F (PeakGRMeterTest, HoldCeilingAndGainStrip)
{
    const auto redDim = juce::Colours::red.withBrightness (
        (float) std::max ({ colour (0).getRed(), colour (0).getGreen(), colour (0).getBlue() }) / 255.0f);

    auto image = paintAt (100, { -inf, 0.01f, -inf, 0.0f, 0.0f });
    // The hold mark sits at y 4, above the LED column, whose first LED is probed at y 12.
    EXPECT_TRUE (near (image.getPixelAt (10, 4), redDim));
    image = paintAt (100, { -inf, 0.0f, -inf, 0.0f, 0.0f });
    EXPECT_FALSE (near (image.getPixelAt (10, 4), redDim));

    // Ceiling 0 dB: a line at the top of the LED column, no shading below the top.
    const auto plain = paintAt (100, { 0.0f, -inf, -inf, 0.0f, 0.0f });
    // Same peak as the plain image, so a difference between the two can come from the ceiling
    // alone.
    image = paintAt (100, { 0.0f, -inf, 0.0f, 0.0f, 0.0f });
    EXPECT_FALSE (near (image.getPixelAt (10, 12), plain.getPixelAt (10, 12)));
    EXPECT_TRUE (near (image.getPixelAt (10, 40), plain.getPixelAt (10, 40)));
    // Ceiling -20 dB: shading over the LEDs above it.
    image = paintAt (100, { 0.0f, -inf, -20.0f, 0.0f, 0.0f });
    // y 20 is LED 2, roughly -3.6 to -5.5 dB, well above the ceiling.
    EXPECT_FALSE (near (image.getPixelAt (10, 20), plain.getPixelAt (10, 20)));

    // Gain strip at x = w - 2: +60 dB fills it from the bottom over the whole scale; a limiter
    // reduction of 50 dB is drawn as 40 from the top and leaves no room below it.
    const auto b = (float) std::max ({ colour (0).getRed(), colour (0).getGreen(), colour (0).getBlue() }) / 255.0f;
    image = paintAt (100, { -inf, -inf, -inf, 60.0f, 0.0f });
    EXPECT_TRUE (near (image.getPixelAt (18, 10), juce::Colours::yellow.withBrightness (b)));
    EXPECT_TRUE (near (image.getPixelAt (18, 95), juce::Colours::yellow.withBrightness (b)));
    image = paintAt (100, { -inf, -inf, -inf, -50.0f, 50.0f });
    // The cut and the limiter's share are equal, so the limiter's orange is expected at both ends
    // of the strip.
    EXPECT_TRUE (near (image.getPixelAt (18, 3), juce::Colours::orange.withBrightness (b)));
    EXPECT_TRUE (near (image.getPixelAt (18, 89), juce::Colours::orange.withBrightness (b)));
}

TEST_F (PeakGRMeterTest, ClickResetsTheEnginesPeakHold)
{
    {
        // The lock ends with this block, before the click. std::mutex is not recursive, so holding
        // it while the handler locks it on this thread would deadlock.
        const std::lock_guard<std::mutex> lock (engine.historyMutex);
        auto& hold = engine.getHistory().peakExtremum;
        hold.resize (8, 2);
        hold.push (0, -3.0f);
        hold.push (1, -6.0f);
    }

    meter.setSize (20, 100);
    const auto now = juce::Time::getCurrentTime();
    meter.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f },
                                       juce::ModifierKeys::rightButtonModifier, 1.0f, 0, 0, 0, 0, &meter, &meter, now,
                                       { 5.0f, 5.0f }, now, 1, false));

    const std::lock_guard<std::mutex> lock (engine.historyMutex);
    for (std::uint64_t c = 0; c < 2; ++c)
    {
        EXPECT_TRUE (engine.getHistory().peakExtremum.getChannel (c).entries.empty());
        // The extremum is kept beside the entries, so emptying the list is not enough; the stored
        // value has to fall back to -inf as well.
        EXPECT_EQ (engine.getHistory().peakExtremum.getChannel (c).extremum, -inf);
    }
}
