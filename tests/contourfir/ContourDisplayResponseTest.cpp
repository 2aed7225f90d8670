// The contour the display shows: the response the editor computes from the keys the audio thread
// publishes is the magnitude of the filter the contour designed and plays, and it follows the level.

#include "ContourFIRFixture.h"

#include "LoudnessContourFilterTable/LoudnessContourFilterTable.h"
#include "LoudnessContourResponse/LoudnessContourResponse.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-30)); }

// One hop through every channel: the contour updates its keys from the parameters and designs.
void runHop (ContourFIRFixture& f)
{
    std::vector<double> silence ((size_t) f.fir.getBlockSize(), 0.0);
    for (int c = 0; c < f.fir.getChannels(); ++c)
        f.fir.process (c, silence.data(), silence.data(), f.fir.getBlockSize(), 1.0);
}
} // namespace

TEST (ContourDisplayResponse, IsTheMagnitudeOfTheDesignedFilterOnTheAnalysersBins)
{
    struct Case
    {
        int phaseMode;
        float level, weight, outputGain;
        bool makeup;
    };
    const Case cases[] = {
        { LoudnessContourFIR::phaseLinear, 83.0f, 30.0f, 0.0f, true },    // the defaults
        { LoudnessContourFIR::phaseLinear, 47.5f, 100.0f, -3.0f, false }, // between two table levels
        { LoudnessContourFIR::phaseLinear, 65.0f, -60.0f, 2.0f, true },   // the compensation variant
        { LoudnessContourFIR::phaseLinear, 70.0f, 0.0f, -6.0f, false },   // no weight: the gain alone
        { LoudnessContourFIR::phaseMinimum, 40.0f, 80.0f, 0.0f, true },   // minimum phase: same magnitude
    };

    for (const auto& c : cases)
    {
        ContourFIRFixture f;
        f.setContour (3, c.level, c.weight);
        f.setFloat (PluginParamFloat::outputGainV2, c.outputGain);
        f.params.setBool (PluginParamBool::enableMakeupGain, c.makeup, false, nullptr);
        f.prepare (2, c.phaseMode);
        runHop (f);

        LoudnessContourResponse::Published published;
        published.publish (&f.fir);
        LoudnessContourResponse display;
        const int N = f.fir.getFFTSize();
        ASSERT_TRUE (display.update (published, N));
        ASSERT_EQ (display.getChannelCount(), 2);

        // The contour's own response: the transform of the taps it designed (and plays).
        const float* played = f.fir.getResponse (0);
        ASSERT_NE (played, nullptr);
        const auto& shown = display.getResponse (0);
        ASSERT_EQ ((int) shown.size(), N / 2 + 1);
        const double tolerance = c.phaseMode == LoudnessContourFIR::phaseLinear ? 0.001 : 0.05; // dB
        for (int k = 1; k < N / 2; k += 7)
        {
            const double f0 = (double) k * 48000.0 / N;
            if (f0 < 20.0 || f0 > 20000.0)
                continue;
            ASSERT_NEAR (toDb (shown[(size_t) k]), toDb (played[k]), tolerance)
                << "level " << c.level << ", weight " << c.weight << ", bin " << k;
        }
        EXPECT_EQ (display.getResponse (1), shown) << "linked channels show one response";

        // A smaller analyser reads the same response at its own bins' frequencies.
        ASSERT_TRUE (display.update (published, 4096));
        const auto& coarse = display.getResponse (0);
        ASSERT_EQ (coarse.size(), 2049u);
        for (int k = 1; k < 2048; k += 5)
            ASSERT_NEAR (coarse[(size_t) k], played[k * (N / 4096)], 1e-6f) << "bin " << k;
    }
}

TEST (ContourDisplayResponse, FollowsTheLevelAndIsRecomputedOnlyWhenAFilterChanged)
{
    ContourFIRFixture f;
    f.setContour (3, 50.0f, 100.0f);
    f.prepare (1);
    runHop (f);

    LoudnessContourResponse::Published published;
    LoudnessContourResponse display;
    published.publish (&f.fir);
    ASSERT_TRUE (display.update (published, 8192));
    const auto quiet = display.getResponse (0);

    // Nothing moved: nothing is transformed again.
    runHop (f);
    published.publish (&f.fir);
    EXPECT_FALSE (display.update (published, 8192));

    // The contour weighs the bass as the ear does at the listening level: far down at 50 phon,
    // much less so at 90.
    f.setFloat (PluginParamFloat::referenceSPL, 90.0f);
    runHop (f);
    published.publish (&f.fir);
    ASSERT_TRUE (display.update (published, 8192));
    const auto loud = display.getResponse (0);
    const auto bin = [] (double hz) { return (size_t) std::lround (hz * 8192 / 48000.0); };
    const double bassQuiet = toDb (quiet[bin (50)]) - toDb (quiet[bin (1000)]);
    const double bassLoud = toDb (loud[bin (50)]) - toDb (loud[bin (1000)]);
    EXPECT_LT (bassQuiet, -10.0);
    EXPECT_GT (bassLoud, bassQuiet + 5.0);
}

TEST (ContourDisplayResponse, NothingIsShownWithoutFiltersOrChannels)
{
    LoudnessContourResponse::Published published;
    LoudnessContourResponse display;
    EXPECT_FALSE (display.update (published, 4096)) << "nothing published yet";
    EXPECT_EQ (display.getChannelCount(), 0);
    EXPECT_TRUE (display.getResponse (0).empty());

    // A contour configured without channels loads nothing: no response, and no crash.
    ContourFIRFixture f;
    f.prepare (0);
    published.publish (&f.fir);
    display.update (published, 4096);
    EXPECT_EQ (display.getChannelCount(), 0);

    // The pass-through base has no filters to show.
    LoudnessContour plain;
    published.publish (&plain);
    display.update (published, 4096);
    EXPECT_EQ (display.getChannelCount(), 0);
    EXPECT_TRUE (display.getResponse (0).empty());
}

TEST (ContourDisplayResponse, ItsLevelChangeIsWhatKWeightedPinkNoiseUndergoes)
{
    // A flat gain changes every level by itself; nothing to weigh changes nothing; a response
    // that passes nothing takes everything away.
    EXPECT_NEAR (LoudnessContourResponse::getLevelChangeDb (std::vector<float> (4097, 0.5f), 48000.0), -6.0206, 1e-4);
    EXPECT_EQ (LoudnessContourResponse::getLevelChangeDb ({}, 48000.0), 0.0f);
    EXPECT_EQ (LoudnessContourResponse::getLevelChangeDb (std::vector<float> (5, 1.0f), 0.0), 0.0f);
    EXPECT_EQ (LoudnessContourResponse::getLevelChangeDb (std::vector<float> (4097, 0.0f), 48000.0),
               -std::numeric_limits<float>::infinity());

    // A whole table filter without makeup changes the level by minus the offset the table states
    // for it (its makeup gain), at its design rates; with makeup the change is gone.
    struct Case
    {
        int type;
        float level;
        int levelIndex;
        double rate;
    };
    const Case cases[] = {
        { 3, 40.0f, 2, 48000.0 },
        { 3, 80.0f, 6, 48000.0 },
        { 5, 110.0f, 9, 48000.0 },
        { 1, 83.0f, 0, 48000.0 },
        { 6, 83.0f, 0, 44100.0 },
        { 4, 60.0f, 4, 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (("type " + juce::String (c.type) + " at " + juce::String (c.level) + " phon, " + juce::String (c.rate) + " Hz").toStdString());
        const double stated = findEmbeddedFilter (c.type, c.levelIndex, 0, c.rate).data[0];
        for (const bool makeup : { false, true })
        {
            ContourFIRFixture f (512, c.rate);
            f.setContour (c.type, c.level, 100.0f);
            f.params.setBool (PluginParamBool::enableMakeupGain, makeup, false, nullptr);
            f.prepare (1, LoudnessContourFIR::phaseLinear, c.rate);
            runHop (f);

            LoudnessContourResponse::Published published;
            published.publish (&f.fir);
            LoudnessContourResponse display;
            ASSERT_TRUE (display.update (published, 16384));
            EXPECT_NEAR (LoudnessContourResponse::getLevelChangeDb (display.getResponse (0), c.rate), makeup ? 0.0 : -stated, 0.01)
                << "makeup " << makeup;
        }
    }
}
