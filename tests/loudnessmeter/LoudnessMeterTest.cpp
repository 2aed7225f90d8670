#include <gtest/gtest.h>

#include "MeterSignals.h"

#include <cmath>
#include <optional>
#include <stdexcept>

using namespace loudness_meter_test;
using CS = juce::AudioChannelSet;

namespace
{
// Loudness types
constexpr int momentary = 0, shortTerm = 1, rms = 2, truePeak = 3, peak = 4;
constexpr int momentaryLinked = 5, rmsLinked = 7, integrated = 10, integratedLinked = 11, all = 12;

// A 1 kHz sine of peak level P dBFS on one front channel reads P - 3.01 LUFS (BS.1770).
double oneChannelLufs (double peakDb) { return peakDb + sineRmsOffsetDb(); }

std::unique_ptr<LoudnessMeter> makeMeter (int channels, int type = all, const juce::Array<int>* types = nullptr,
                                          std::optional<CS> layout = std::nullopt)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->configure (channels, type, block, true, layout, rate, types);
    return meter;
}
} // namespace

TEST (LoudnessMeter, LfeChannelReadsMinusInfinityAndIsUnused)
{
    const juce::Array<int> types { CS::left, CS::right, CS::LFE };
    auto meter = makeMeter (3, all, &types);

    // Only the LFE channel carries signal.
    Sine sine (-6.0);
    for (int b = 0; b < 40; ++b)
        feedBlock (*meter, { nullptr, nullptr, sine.next (block).data() }, block);

    EXPECT_TRUE (meter->channelIsUsed (0));
    EXPECT_TRUE (meter->channelIsUsed (1));
    EXPECT_FALSE (meter->channelIsUsed (2));
    for (int type : { momentary, shortTerm, integrated })
        EXPECT_EQ (meter->getMeasurement (2, type, false), minusInf) << "type " << type;

    // It is left out of the linked loudness too, while its peak still counts.
    EXPECT_EQ (meter->getMeasurement (0, momentaryLinked, false), minusInf);
    EXPECT_EQ (meter->getMeasurement (0, integratedLinked, false), minusInf);
    EXPECT_NEAR (meter->getMeasurement (2, peak, false), -6.0, 0.01);
    int code = -1;
    Ebur128State::getChannel (meter->getLinkedState().weighted.get(), 2, &code);
    EXPECT_EQ (code, 0);
}

TEST (LoudnessMeter, ChannelsWithoutAPositionCountAtWeightOne)
{
    // A discrete channel (a file's channel no speaker position names) is never left out: it reads
    // as a front channel would, in its own loudness and in the linked one. Ambisonic channels are
    // no loudspeakers and stay out.
    const auto discrete = CS::discreteChannels (3);
    const juce::Array<int> withAmbisonic { CS::left, CS::discreteChannel0 + 1, CS::ambisonicACN1 };
    for (const auto* types : { static_cast<const juce::Array<int>*> (nullptr), &withAmbisonic })
    {
        auto meter = makeMeter (3, all, types, types == nullptr ? std::optional<CS> (discrete) : std::nullopt);
        Sine sine (-20.0);
        for (int b = 0; b < 40; ++b)
        {
            const auto samples = sine.next (block);
            feedBlock (*meter, { nullptr, samples.data(), samples.data() }, block);
        }
        EXPECT_TRUE (meter->channelIsUsed (1));
        EXPECT_NEAR (meter->getMeasurement (1, momentary, false), oneChannelLufs (-20.0), 0.05);
        EXPECT_EQ (meter->toChannelCode (CS::discreteChannel0 + 7), Ebur128::EBUR128_LEFT);
        // Channel 1 alone, or channels 1 and 2 at weight 1.0 each (+3.01 dB).
        EXPECT_NEAR (meter->getMeasurement (0, momentaryLinked, false), oneChannelLufs (-20.0) + (types == nullptr ? 3.01 : 0.0), 0.05);
        EXPECT_EQ (meter->channelIsUsed (2), types == nullptr);
    }
}

TEST (LoudnessMeter, StereoWithKnownLayoutCountsEachChannelAsDualMono)
{
    const juce::Array<int> stereoTypes { CS::left, CS::right };
    struct Case
    {
        const char* name;
        const juce::Array<int>* types;
        std::optional<CS> layout;
        double perChannelOffset; // dB above the one-channel reading
    };
    const Case cases[] = {
        { "no layout, no types", nullptr, std::nullopt, 0.0 },
        { "channel-type array", &stereoTypes, std::nullopt, 3.01 },
        { "stereo layout", nullptr, CS::stereo(), 3.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto meter = makeMeter (2, all, c.types, c.layout);
        Sine sine (-20.0);
        feedSine (*meter, sine, 3.0);
        for (int ch : { 0, 1 })
        {
            EXPECT_NEAR (meter->getMeasurement (ch, momentary, false), oneChannelLufs (-20.0) + c.perChannelOffset, 0.05);
            EXPECT_NEAR (meter->getMeasurement (ch, shortTerm, false), oneChannelLufs (-20.0) + c.perChannelOffset, 0.05);
        }
        // The linked measurement never uses dual mono: two front channels read 3.01 dB above one.
        EXPECT_NEAR (meter->getMeasurement (0, momentaryLinked, false), oneChannelLufs (-20.0) + 3.01, 0.05);
    }
}

TEST (LoudnessMeter, LinkedIntegratedOfStereoMinus23DbfsSineReadsMinus23Lufs)
{
    const juce::Array<int> stereoTypes { CS::left, CS::right };
    struct Case
    {
        const char* name;
        const juce::Array<int>* types;
        std::optional<CS> layout;
    };
    const Case cases[] = { { "plain", nullptr, std::nullopt }, { "types", &stereoTypes, std::nullopt }, { "layout", nullptr, CS::stereo() } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto meter = makeMeter (2, all, c.types, c.layout);
        Sine sine (-23.0);
        feedSine (*meter, sine, 20.0);
        // EBU Tech 3341 allows +-0.1 LU.
        EXPECT_NEAR (meter->getMeasurement (0, integratedLinked, false), -23.0, 0.1);
        EXPECT_NEAR (meter->getMeasurement (1, integratedLinked, true), -23.0, 0.1);

        // In level mode the integrated value is the gated mean square per channel: sine RMS, -26.01 dBFS.
        meter->setIntegratedMode (1);
        feedSine (*meter, sine, 1.0);
        EXPECT_NEAR (meter->getMeasurement (0, integratedLinked, false), -23.0 + sineRmsOffsetDb(), 0.1);
        EXPECT_NEAR (meter->getMeasurement (0, rmsLinked, false), -23.0 + sineRmsOffsetDb(), 0.01);
    }
}

TEST (LoudnessMeter, AfterArmingTheFirstMomentaryValueCoversOneBlockAndTheWindowGrows)
{
    // One block of a -20 dBFS sine, then silence: a window of k blocks reads the block's loudness
    // minus 10 log10 (k), until the block leaves the window.
    const double blockLufs = oneChannelLufs (-20.0);
    auto grown = [&] (int blocks) { return blockLufs - 10.0 * std::log10 ((double) blocks); };

    for (bool armed : { true, false })
    {
        SCOPED_TRACE (armed ? "armed" : "not armed");
        auto meter = makeMeter (1);
        if (armed)
            meter->armAdaptiveStartup (true);
        Sine sine (-20.0);
        std::vector<float> mom, st;
        feedBlock (*meter, { sine.next (block).data() }, block);
        mom.push_back (meter->getMeasurement (0, momentary, false));
        st.push_back (meter->getMeasurement (0, shortTerm, false));
        for (int b = 1; b < 31; ++b)
        {
            feedBlock (*meter, {}, block);
            mom.push_back (meter->getMeasurement (0, momentary, false));
            st.push_back (meter->getMeasurement (0, shortTerm, false));
        }

        if (armed)
        {
            for (int k = 1; k <= 4; ++k)
                EXPECT_NEAR (mom[(size_t) k - 1], grown (k), 0.05) << "block " << k;
            for (int k = 1; k <= 30; ++k)
                EXPECT_NEAR (st[(size_t) k - 1], grown (k), 0.05) << "block " << k;
        }
        else
        {
            // The full 400 ms / 3 s windows include the silence the meter starts with.
            for (int k = 1; k <= 4; ++k)
                EXPECT_NEAR (mom[(size_t) k - 1], grown (4), 0.05) << "block " << k;
            EXPECT_NEAR (st[0], grown (30), 0.05);
        }
        // Once the block has left the window only the weighting filter's decaying tail remains.
        EXPECT_LT (mom[4], blockLufs - 40.0);
        EXPECT_LT (st[30], blockLufs - 40.0);
    }
}

TEST (LoudnessMeter, WindowMaximaAfterLongSilence)
{
    auto meter = makeMeter (1);
    Sine sine (-6.0);
    feedSine (*meter, sine, 0.5);

    for (int type : { peak, truePeak })
    {
        EXPECT_NEAR (meter->getWindowMaximum (0, type, 0), -6.0, 0.05);
        EXPECT_NEAR (meter->getWindowMaximum (0, type, 1), -6.0, 0.05);
        EXPECT_NEAR (meter->getWindowMaximum (0, type, 2), -6.0, 0.05);
    }

    // 1 s later the short-term window (3 s) still holds the peak, the RMS window (300 ms) does not.
    feedSilence (*meter, 1.0);
    EXPECT_NEAR (meter->getWindowMaximum (0, peak, 1), -6.0, 0.05);
    EXPECT_EQ (meter->getWindowMaximum (0, peak, 2), minusInf);

    // After silence longer than the short-term window only the all-time hold remembers it.
    feedSilence (*meter, 3.0);
    for (int type : { peak, truePeak })
    {
        EXPECT_EQ (meter->getWindowMaximum (0, type, 0), minusInf);
        EXPECT_EQ (meter->getWindowMaximum (0, type, 1), minusInf);
        EXPECT_EQ (meter->getWindowMaximum (0, type, 2), minusInf);
        EXPECT_NEAR (meter->getWindowMaximum (0, type, 3), -6.0, 0.05);
        EXPECT_NEAR (meter->getMeasurement (0, type, true), -6.0, 0.05); // the highest block peak
    }
    EXPECT_EQ (meter->getWindowMaximum (0, peak, 7), minusInf);
}

TEST (LoudnessMeter, AdaptiveEdgesRestartTheWindowsAtProgrammeChanges)
{
    // After 1 s of silence a -20 dBFS sine starts: with edges the first block is measured alone,
    // without them it shares the window with the silence before it.
    const double blockLufs = oneChannelLufs (-20.0);
    struct Case
    {
        const char* name;
        bool edges;
        int type;
        float threshold;
        double firstMomentary;
        double secondMomentary;
    };
    const Case cases[] = {
        { "no edges", false, 0, minusInf, blockLufs - 6.02, blockLufs - 3.01 },
        { "silence", true, 0, minusInf, blockLufs, blockLufs },
        { "threshold -40", true, 1, -40.0f, blockLufs, blockLufs },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto meter = makeMeter (1);
        meter->adaptiveEdges = c.edges;
        meter->adaptiveType = c.type;
        meter->adaptiveThreshold = c.threshold;
        feedSine (*meter, *std::make_unique<Sine> (-20.0), 1.0);
        feedSilence (*meter, 1.0);
        if (c.edges)
        {
            // Each silent block is measured alone: nothing but the filter's vanishing tail.
            EXPECT_LT (meter->getMeasurement (0, momentary, false), -300.0f);
        }
        Sine sine (-20.0);
        feedSine (*meter, sine, 0.1);
        EXPECT_NEAR (meter->getMeasurement (0, momentary, false), c.firstMomentary, 0.05);
        feedSine (*meter, sine, 0.1);
        EXPECT_NEAR (meter->getMeasurement (0, momentary, false), c.secondMomentary, 0.05);
    }
}

TEST (LoudnessMeter, ThresholdEdgeAtMinusInfinityRestartsOnceAfterArming)
{
    auto meter = makeMeter (1);
    meter->adaptiveEdges = true;
    meter->adaptiveType = 1;
    meter->armAdaptiveStartup (true);
    Sine sine (-20.0);
    feedSine (*meter, sine, 0.1);
    EXPECT_NEAR (meter->getMeasurement (0, momentary, false), oneChannelLufs (-20.0), 0.05);
    EXPECT_FALSE (meter->getChannelState (0).adaptiveFlags[0]);
    feedSilence (*meter, 0.1); // no pilot is below -inf: no edge, the window keeps growing
    EXPECT_NEAR (meter->getMeasurement (0, momentary, false), oneChannelLufs (-20.0) - 3.01, 0.05);
}

TEST (LoudnessMeter, SilenceAndTypesThatAreNotMeasured)
{
    auto meter = makeMeter (2);
    feedSilence (*meter, 1.0); // null pointers: silence
    for (int type : { momentary, shortTerm, rms, truePeak, peak, integrated })
        EXPECT_EQ (meter->getMeasurement (1, type, false), minusInf) << type;
    for (int type : { momentary, shortTerm, rms, truePeak, peak, integrated })
        EXPECT_EQ (meter->getMeasurement (1, type, true), minusInf) << "average before any value " << type;

    Sine sine (-20.0);
    feedSine (*meter, sine, 1.0);
    const float linkedBefore = meter->getMeasurement (0, momentaryLinked, false);
    EXPECT_NEAR (linkedBefore, oneChannelLufs (-20.0) + 3.01, 0.05);

    // Measuring only per-channel short-term: other per-channel types read -inf from the next block on,
    // the linked value keeps what it had.
    meter->setLoudnessType (shortTerm, 0);
    feedSilence (*meter, 0.1);
    EXPECT_EQ (meter->getMeasurement (0, momentary, false), minusInf);
    EXPECT_NE (meter->getMeasurement (0, shortTerm, false), minusInf);
    EXPECT_EQ (meter->getMeasurement (0, momentaryLinked, false), linkedBefore);

    meter->setLoudnessType (all, 2);
    EXPECT_EQ (meter->getTypeMask(), 4095);
    meter->setLoudnessType (momentary, 1);
    EXPECT_EQ (meter->getTypeMask(), 0x9);
    meter->setLoudnessType (momentaryLinked, 2);
    EXPECT_EQ (meter->getTypeMask(), 0x220);
}

TEST (LoudnessMeter, LoudnessRangeOfTwoLevels)
{
    // EBU Tech 3342 case 1: 20 s at -20 dBFS then 20 s at -30 dBFS reads 10 LU (+-1).
    for (int type : { all, momentary }) // linked range, and the mean of per-channel ranges
    {
        SCOPED_TRACE (type);
        auto meter = std::make_unique<LoudnessMeter>();
        meter->setLoudnessRangeEnabled (true);
        meter->configure (2, type, block, true, std::nullopt, rate, nullptr);
        Sine loud (-20.0), soft (-30.0);
        feedSine (*meter, loud, 20.0);
        feedSine (*meter, soft, 20.0);
        meter->updateLoudnessRange();
        EXPECT_NEAR (meter->getLRA(), 10.0, 1.0);
    }

    // Disabled: the range stays as it was.
    auto meter = makeMeter (2);
    Sine sine (-20.0);
    feedSine (*meter, sine, 5.0);
    meter->updateLoudnessRange();
    EXPECT_EQ (meter->getLRA(), minusInf);
}

TEST (LoudnessMeter, ChannelCodesOfHeightLayouts)
{
    // The heights sit at 30/110 degrees when the layout has a 110-degree surround pair, else at 45/135.
    struct Case
    {
        const char* name;
        CS layout;
        int topFrontLeft, topRearLeft;
    };
    const Case cases[] = {
        { "5.1.4 (surround pair)", CS::create5point1point4(), 17, 23 },
        { "7.1.4 (sides and rears)", CS::create7point1point4(), 19, 25 },
        { "stereo", CS::stereo(), 19, 25 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessMeter meter;
        meter.configure (c.layout.size(), all, 0, true, c.layout, rate, nullptr);
        EXPECT_EQ (meter.toChannelCode (CS::topFrontLeft), c.topFrontLeft);
        EXPECT_EQ (meter.toChannelCode (CS::topRearLeft), c.topRearLeft);
        EXPECT_EQ (meter.toChannelCode (CS::LFE), 0);
        EXPECT_EQ (meter.toChannelCode (CS::LFE2), 0);
        EXPECT_EQ (meter.toChannelCode (CS::leftSurround), Ebur128::EBUR128_LEFT_SURROUND);
    }

    // A 5.1 layout: the LFE channel is unused, the others are.
    LoudnessMeter meter;
    const auto layout = CS::create5point1();
    meter.configure (6, all, 0, true, layout, rate, nullptr);
    for (int ch = 0; ch < 6; ++ch)
        EXPECT_EQ (meter.channelIsUsed (ch), layout.getTypeOfChannel (ch) != CS::LFE) << ch;
}

TEST (LoudnessMeter, ChannelIndexOutOfRangeThrowsForPerChannelTypes)
{
    auto meter = makeMeter (2);
    try
    {
        (void) meter->getMeasurement (2, momentary, false);
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ (e.what(), "vector::_M_range_check: __n (which is 2) >= this->size() (which is 2)");
    }
    EXPECT_THROW ((void) meter->getWindowMaximum (5, peak, 0), std::out_of_range);
    EXPECT_THROW ((void) meter->channelIsUsed (-1), std::out_of_range);
    EXPECT_NO_THROW ((void) meter->getMeasurement (9, integratedLinked, false)); // linked types ignore it
}

TEST (LoudnessMeter, UnsupportedRateOrChannelCountMeasuresNothing)
{
    LoudnessMeter lowRate;
    lowRate.configure (1, all, block, true, std::nullopt, 8.0, nullptr);
    std::vector<float> samples ((size_t) block, 0.5f);
    lowRate.process (0, samples.data(), block);
    EXPECT_EQ (lowRate.getMeasurement (0, peak, false), minusInf);
    EXPECT_EQ (lowRate.getMeasurement (0, momentaryLinked, false), minusInf);
    EXPECT_FALSE (lowRate.channelIsUsed (0));

    // Above 64 channels the channels are measured but there is no linked measurement.
    LoudnessMeter wide;
    wide.configure (65, all, 480, true, std::nullopt, rate, nullptr);
    std::vector<float> loud (480, 0.5f);
    for (int c = 0; c < 65; ++c)
        wide.process (c, loud.data(), 480);
    EXPECT_NEAR (wide.getMeasurement (64, peak, false), -6.02, 0.01);
    EXPECT_EQ (wide.getMeasurement (0, momentaryLinked, false), minusInf);
}

TEST (LoudnessMeter, DoubleInputMeasuresLikeFloat)
{
    auto a = makeMeter (1), b = makeMeter (1);
    Sine sine (-12.0);
    std::vector<double> d ((size_t) block);
    for (int k = 0; k < 10; ++k)
    {
        const auto& s = sine.next (block);
        for (size_t i = 0; i < s.size(); ++i)
            d[i] = s[i];
        a->process (0, s.data(), block);
        b->process (0, d.data(), block);
    }
    for (int type : { momentary, shortTerm, rms, truePeak, peak, integrated })
        EXPECT_EQ (a->getMeasurement (0, type, false), b->getMeasurement (0, type, false)) << type;
    EXPECT_NEAR (a->getMeasurement (0, rms, false), -12.0 + sineRmsOffsetDb(), 0.01);
}
