// "LoudnessMeter": the loudness meter object with meters the cases drive themselves. The channel
// layout case checks the BS.1770 channel roles of JUCE's layouts; the meter case checks the level
// conversions, the adaptive edges on a drum loop with silent gaps, and sine levels.

#include "LoudnessTest/LoudnessTest.h"

#include "LoudnessMeter/LoudnessMeter.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginTests/PluginTests.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

// Queues two jobs that drive bare LoudnessMeter objects with known signals and compare their
// readings with expected levels. Each job builds its own LoudnessTest fixture when it runs, so the
// cases share no state. A meter is used in a fixed order: configure it, set its windows and
// options, hand it each block once per channel, then ask for a measurement. The layout case
// isolates one channel of a layout to expose its weight. The meter case first checks plain
// conversions, then counts threshold crossings of three differently set meters on one file, then
// compares block lengths on a steady sine.
void LoudnessTest::startLoudnessMeterTests (PluginTests* tests)
{
    const std::string group = getTestTypeName (loudnessMeterTestType);
    tests->queueTest (
        group, "LoudnessChannelLayoutTest",
        [] {
            LoudnessTest fixture (loudnessMeterTestType);
            fixture.runLoudnessChannelLayoutTest();
        },
        true);
    tests->queueTest (
        group, "LoudnessMeterTest",
        [] {
            LoudnessTest fixture (loudnessMeterTestType);
            fixture.runLoudnessMeterTest();
        },
        true);
}

//==============================================================================
void LoudnessTest::runLoudnessChannelLayoutTest()
{
    using CT = juce::AudioChannelSet::ChannelType;
    constexpr int momentary = 0;
    constexpr int momentaryLinked = 5;
    constexpr int blockSize = 480;
    // Read once from the fixture and captured by value in probe, so all meters of this case run
    // with the same correction setting and their readings can be compared with each other.
    const bool gainCorrection = getBool (PluginParamBool::enableGainCorrection);

    // One channel of the layout carries a 1 kHz sine of amplitude 0.1 for 1 s, the others silence;
    // the reading of that channel (or the linked one) afterwards.
    const auto probe = [gainCorrection] (const juce::AudioChannelSet& layout, int type, int channel) {
        const int n = layout.size();
        LoudnessMeter meter;
        meter.configure (n, type, blockSize, gainCorrection, layout, 48000.0, nullptr);
        std::vector<std::vector<float>> blocks ((std::size_t) n, std::vector<float> (blockSize, 0.0f));
        // 100 blocks of 480 samples make 48000 samples, which is the 1 s at 48 kHz.
        for (int b = 0; b < 100; ++b)
        {
            // The phase comes from the running sample number blockSize * b + i, so the sine
            // continues across block borders. Sample 480, the first of block 1, lies exactly 10
            // cycles in (1000 * 480 / 48000). Restarting the phase at a border could add a click
            // whose energy would count in the reading.
            for (int i = 0; i < blockSize; ++i)
                blocks[(std::size_t) channel][(std::size_t) i] =
                    (float) (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (blockSize * b + i) / 48000.0) * 0.1f);
            // The silent channels are handed over as well, so the meter gets a complete block of
            // the layout before the next one starts. A linked type sums over these channels, and
            // their zeros leave the probed channel as the only contributor.
            for (int k = 0; k < n; ++k)
                meter.process (k, blocks[(std::size_t) k].data(), blockSize);
        }
        // A linked type has one reading for all channels, kept at index 0; a per-channel type is
        // read at the channel that carried the sine.
        return meter.getMeasurement (PluginParams::isChannelLinked (type) ? 0 : channel, type, false);
    };

    const auto channelSet714 = juce::AudioChannelSet::create7point1point4();
    const std::vector<CT> expectedChannelTypes { CT::left, CT::right, CT::centre, CT::LFE,
                                                 CT::leftSurroundSide, CT::rightSurroundSide, CT::topFrontLeft, CT::topFrontRight,
                                                 CT::topRearLeft, CT::topRearRight, CT::leftSurroundRear, CT::rightSurroundRear };
    // The sizes are compared first because the loop below indexes the expected list by the
    // layout's channel count.
    LOUDNESS_EXPECT (channelSet714.size() == static_cast<int> (expectedChannelTypes.size()));
    for (int channel = 0; channel < channelSet714.size(); ++channel)
        LOUDNESS_EXPECT (channelSet714.getTypeOfChannel (channel) == expectedChannelTypes[static_cast<size_t> (channel)]);

    {
        // Two channels with a type list: each per-channel state counts its channel as dual mono.
        const juce::Array<int> bothDefault { 0, 0 };
        LoudnessMeter stereoMeter;
        // There is no layout here, only a count of 2 and a type list with one entry per channel.
        // The list is passed by pointer and is declared before the meter, so it outlives it.
        stereoMeter.configure (2, momentary, blockSize, gainCorrection, std::nullopt, 48000.0, &bothDefault);
        LOUDNESS_EXPECT (stereoMeter.channelIsUsed (0));
        LOUDNESS_EXPECT (stereoMeter.channelIsUsed (1));
    }

    const auto channelSet71 = juce::AudioChannelSet::create7point1();
    // The indexes are looked up by channel type instead of written as numbers, because the
    // position of a type within a set is decided by JUCE's ordering.
    const int sideIndex = channelSet71.getChannelIndexForType (CT::leftSurroundSide);
    const int rearIndex = channelSet71.getChannelIndexForType (CT::leftSurroundRear);
    {
        LoudnessMeter splitMeter;
        splitMeter.configure (8, momentary, blockSize, gainCorrection, channelSet71, 48000.0, nullptr);
        LOUDNESS_EXPECT (splitMeter.channelIsUsed (sideIndex));
        LOUDNESS_EXPECT (splitMeter.channelIsUsed (rearIndex));
    }
    const float sideSplit = probe (channelSet71, momentary, sideIndex);
    const float rearSplit = probe (channelSet71, momentary, rearIndex);
    LOUDNESS_EXPECT (std::isfinite (sideSplit));
    LOUDNESS_EXPECT (std::isfinite (rearSplit));
    // Both probes carry the same sine, so the difference shows only the channel weights. BS.1770
    // weights side surrounds by 1.41 and rear ones by 1.0, and 10 * log10 (1.41) is about 1.5 dB.
    // A difference between 1.25 and 1.75 passes.
    LOUDNESS_EXPECT (std::abs ((sideSplit - rearSplit) - 1.5f) < 0.25f);

    const int lfeIndex = channelSet714.getChannelIndexForType (CT::LFE);
    const int topFrontLeftIndex = channelSet714.getChannelIndexForType (CT::topFrontLeft);
    const int topRearLeftIndex = channelSet714.getChannelIndexForType (CT::topRearLeft);
    {
        LoudnessMeter splitMeter;
        splitMeter.configure (12, momentary, blockSize, gainCorrection, channelSet714, 48000.0, nullptr);
        // BS.1770 leaves the LFE channel out of the sum, so the meter must report it as not used,
        // while the top channels count.
        LOUDNESS_EXPECT (! splitMeter.channelIsUsed (lfeIndex));
        LOUDNESS_EXPECT (splitMeter.channelIsUsed (topFrontLeftIndex));
        LOUDNESS_EXPECT (splitMeter.channelIsUsed (topRearLeftIndex));
    }
    const float topFrontSplit = probe (channelSet714, momentary, topFrontLeftIndex);
    const float topFrontLinked = probe (channelSet714, momentaryLinked, topFrontLeftIndex);
    const float topRearSplit = probe (channelSet714, momentary, topRearLeftIndex);
    const float topRearLinked = probe (channelSet714, momentaryLinked, topRearLeftIndex);
    const float lfeSplit = probe (channelSet714, momentary, lfeIndex);
    const float lfeLinked = probe (channelSet714, momentaryLinked, lfeIndex);
    LOUDNESS_EXPECT (std::isfinite (topFrontSplit));
    LOUDNESS_EXPECT (std::isfinite (topFrontLinked));
    LOUDNESS_EXPECT (std::isfinite (topRearSplit));
    LOUDNESS_EXPECT (std::isfinite (topRearLinked));
    // With all other channels silent, the linked sum holds just this channel's weighted energy. It
    // can match the per-channel reading only if both paths give the channel the same weight.
    LOUDNESS_EXPECT (std::abs (topFrontSplit - topFrontLinked) < 0.25f);
    LOUDNESS_EXPECT (std::abs (topRearSplit - topRearLinked) < 0.25f);
    // The LFE channel did carry the sine here. Its reading is still infinite because none of that
    // energy is counted, and the logarithm of zero energy has no finite value.
    LOUDNESS_EXPECT (std::isinf (lfeSplit));
    LOUDNESS_EXPECT (std::isinf (lfeLinked));
}

//==============================================================================
namespace
{
struct SineResult
{
    // The digit is the channel index the value was read at. For linked runs the case checks only
    // the values ending in 0.
    float rms0, rms1, integrated0, integrated1;
};

// One fresh meter of the given type, block length and integrated mode over the whole buffer, with
// A-weighting for its weighted (integrated mode 0) readings.
SineResult measureSine (const juce::AudioBuffer<float>& sine, int type, int blockLength, int integratedMode)
{
    LoudnessMeter meter;
    meter.configure (2, type, blockLength, true, std::nullopt, 48000.0, nullptr);
    meter.setIntegratedMode (integratedMode);
    const bool linked = PluginParams::isChannelLinked (type);
    // The type passed in only decides between the linked pair 7 and 11 and the per-channel pair 2
    // and 10. A run started with type 11 therefore still reports type 7 as its RMS value.
    const int rmsType = linked ? 7 : 2;
    const int integratedType = linked ? 11 : 10;
    // Both types are enabled before the first block, so a single pass over the buffer yields both
    // readings and they describe the same audio.
    meter.enableLoudnessType (rmsType);
    meter.enableLoudnessType (integratedType);
    meter.setWeighting (3);
    meter.setRmsWindowMs (300.0f);
    meter.setMomentaryWindowMs (400.0f);
    meter.setShortTermWindowMs (3000.0f);
    meter.adaptiveEdges = false;

    // Only whole blocks are processed, and a shorter tail would be dropped. The 288000 samples of
    // the case divide evenly into 600 blocks of 480 or 300 of 960, so both lengths see the same
    // audio.
    for (int position = 0; position + blockLength <= sine.getNumSamples(); position += blockLength)
    {
        meter.process (0, sine.getReadPointer (0, position), blockLength);
        meter.process (1, sine.getReadPointer (1, position), blockLength);
    }
    return { meter.getMeasurement (0, rmsType, false), meter.getMeasurement (1, rmsType, false),
             meter.getMeasurement (0, integratedType, false), meter.getMeasurement (1, integratedType, false) };
}
} // namespace

void LoudnessTest::runLoudnessMeterTest()
{
    using F = PluginParamFloat;
    using I = PluginParamInt;

    // Conversions.
    for (const float x : { -60.0f, -50.0f, -40.0f, -30.0f, -20.0f, -10.0f, 0.0f, 10.0f, 20.0f, 30.0f, 40.0f, 50.0f, 60.0f })
    {
        // The inverse of 20 * log10 (gain): for x = -20 the exponent is 0.05 * -20 = -1 and the
        // gain is 0.1.
        const float gain = std::pow (10.0f, 0.05f * x);
        const float loudness = x;
        for (const bool mode : { false, true })
        {
            const float gainCur = decibelsToGain (mode, x);
            const float loudnessCur = gainToDecibels (mode, gain);
            if (! mode)
            {
                LOUDNESS_EXPECT (LoudnessParams::equal (gain, gainCur));
                LOUDNESS_EXPECT (LoudnessParams::equal (loudness, loudnessCur));
            }
            else
            {
                LOUDNESS_EXPECT (gain != gainCur);
                // The LUFS reading of a gain lies below its dB reading by the offset. That is why,
                // further down, removing the offset from the dB value must give the LUFS value,
                // and adding it to the LUFS value must give the dB value.
                LOUDNESS_EXPECT (LoudnessParams::equal (loudness - loudnessCur, (float) bs1770Offset));
            }
        }
        const float loudnessDb = gainToDecibels (false, gain);
        const float loudnessLUFS = gainToDecibels (true, gain);
        const float loudnessDbLUFS = removeLoudnessOffset (true, loudnessDb);
        const float loudnessLUFSDb = addLoudnessOffset (true, loudnessLUFS);
        LOUDNESS_EXPECT (LoudnessParams::equal (loudnessDb, loudnessLUFSDb));
        LOUDNESS_EXPECT (LoudnessParams::equal (loudnessLUFS, loudnessDbLUFS));
    }
    for (const bool mode : { false, true })
    {
        const float loudnessSilence = gainToDecibels (mode, 0.0f);
        // Shifting negative infinity by the offset leaves it unchanged, so silence gives the same
        // result in both modes and can be compared exactly.
        LOUDNESS_EXPECT (loudnessSilence == -INFINITY);
    }

    // Gate flips on the drum loop: meters without adaptive edges hold their reading above -80
    // through every gap; the adaptive-edge meter drops below -80 in each gap and rises above -20
    // at each hit after the first.
    constexpr int InputChannelCount = 2;
    readFile (gateFlipDrumLoop);
    LOUDNESS_EXPECT (reader != nullptr && reader->numChannels == InputChannelCount);
    const double fileRate = reader->sampleRate;

    for (const int type : { 6, 5, 7, 1, 0, 2 })
    {
        setInt (I::loudnessTypeV2, type, false, nullptr);
        setInt (I::dynamicsType, 5, false, nullptr); // soft limiting
        // Peak types take their threshold in dBFS and the others in LUFS, so the parameter that
        // belongs to the current type has to be chosen.
        setFloat (PluginParams::isPeakType (type) ? F::thresholdDBFS : F::thresholdLUFS, false, nullptr, -50.0f);
        setFloat (F::knee, false, nullptr, 0.0f);
        setInt (I::blockSizeUnits, 1, false, nullptr);
        setFloat (F::blockSizeMs, false, nullptr, 1.0f);
        setInt (I::releaseUnits, 1, false, nullptr);
        setFloat (F::releaseMs, false, nullptr, 0.0f);
        setInt (I::attackUnits, 1, false, nullptr);
        setFloat (F::attackMs, false, nullptr, 0.0f);
        // Read only after the units and the length in ms are set above, since the block length
        // follows from them.
        const int blockSize = getBlocksize();
        const int watchedChannels = 2 - (PluginParams::isChannelLinked (type) ? 1 : 0);

        std::array<std::unique_ptr<LoudnessMeter>, 3> meters;
        for (int k = 0; k < 3; ++k)
        {
            meters[(std::size_t) k] = std::make_unique<LoudnessMeter>();
            auto& meter = *meters[(std::size_t) k];
            // The first meter is configured with a block length of 0 although it is fed the same
            // blocks as the others. It must hold its reading through the gaps just like the second
            // one.
            meter.configure (2, type, k == 0 ? 0 : blockSize, true, std::nullopt, fileRate, nullptr);
            meter.setRmsWindowMs (getFloat (F::rmsWindowMs));
            meter.setMomentaryWindowMs (getFloat (F::momentaryWindowMs));
            meter.setShortTermWindowMs (getFloat (F::shortTermWindowMs));
        }
        meters[2]->adaptiveEdges = true;
        meters[2]->adaptiveType = 1; // "Threshold"
        meters[2]->adaptiveThreshold = -80.0f;
        meters[2]->armAdaptiveStartup (true);

        // The state starts high, so the first hit of the loop is not counted as a rise. It is kept
        // per meter and not per channel: once one channel has flipped it, the other channel on the
        // same side of the limits adds nothing.
        std::array<bool, 3> isHigh { true, true, true };
        std::array<int, 3> flipCount { 0, 0, 0 };
        int blocksSeen = 0;

        ReadFileArgs args;
        args.file = gateFlipDrumLoop;
        args.onBlock = [&] (int, juce::AudioBuffer<float>& block) {
            for (int channel = 0; channel < InputChannelCount; ++channel)
                for (auto& meter : meters)
                    meter->process (channel, block.getReadPointer (channel), blockSize);
            for (int i = 0; i < watchedChannels; ++i)
                for (std::size_t k = 0; k < meters.size(); ++k)
                {
                    const float v = meters[k]->getMeasurement (i, type, false);
                    // The two limits are 60 dB apart, so a reading between them, such as -50,
                    // changes nothing. A slow decay or a ripple around one limit therefore counts
                    // as one flip at most.
                    if (isHigh[k] && v < -80.0f)
                    {
                        isHigh[k] = false;
                        ++flipCount[k];
                    }
                    else if (! isHigh[k] && v > -20.0f)
                    {
                        isHigh[k] = true;
                        ++flipCount[k];
                    }
                }
            ++blocksSeen;
        };
        LOUDNESS_EXPECT (readFile (std::move (args)));
        // Shows that the callback saw the file to its end. Without it, a read that stopped early
        // could leave the first two meters at zero flips and pass.
        LOUDNESS_EXPECT (blocksSeen * blockSize >= (int) reader->lengthInSamples);
        LOUDNESS_EXPECT (isHigh[0] == true);
        LOUDNESS_EXPECT (flipCount[0] == 0);
        LOUDNESS_EXPECT (isHigh[1] == true);
        LOUDNESS_EXPECT (flipCount[1] == 0);
        LOUDNESS_EXPECT (isHigh[2] == false);
        // An odd count fits a state that starts high and ends low: 16 drops and 15 rises make 31.
        LOUDNESS_EXPECT (flipCount[2] == 31);
    }

    // A 100 Hz sine at -18 dBFS RMS on both channels.
    constexpr float contourlessTargetDb = -18.0f;
    // The peak of a sine is its RMS level times the square root of 2: -18 dB is a gain of about
    // 0.126, which gives an amplitude of about 0.178.
    const float amplitude = decibelsToGain (false, contourlessTargetDb) * 1.4142135f;
    juce::AudioBuffer<float> sine (2, 288000);
    for (int j = 0; j < sine.getNumSamples(); ++j)
    {
        // The factor is 2 * pi * 100, so one cycle takes 480 samples. The 300 ms RMS window holds
        // 30 whole cycles, and its level does not ripple with the position of the window.
        const float value = j == 0 ? 0.0f : (float) std::sin (j * 628.3185307179587 / 48000.0) * amplitude;
        sine.setSample (0, j, value);
        sine.setSample (1, j, value);
    }
    const auto linked480 = measureSine (sine, 7, 480, 1);
    const auto linked960 = measureSine (sine, 7, 960, 1);
    const auto split480 = measureSine (sine, 2, 480, 1);
    const auto split960 = measureSine (sine, 2, 960, 1);
    const auto weightedLinked480 = measureSine (sine, 11, 480, 0);

    LOUDNESS_EXPECT (std::abs (linked480.rms0 - contourlessTargetDb) < 0.15f);
    LOUDNESS_EXPECT (std::abs (linked480.integrated0 - contourlessTargetDb) < 0.15f);
    LOUDNESS_EXPECT (std::abs (linked480.rms0 - linked480.integrated0) < 0.05f);
    // Doubling the block length must not move the reading, hence a far tighter tolerance than the
    // one against the nominal level.
    LOUDNESS_EXPECT (std::abs (linked960.rms0 - linked480.rms0) < 0.01f);
    LOUDNESS_EXPECT (std::abs (linked960.integrated0 - linked480.integrated0) < 0.01f);
    LOUDNESS_EXPECT (std::abs (split480.rms0 - contourlessTargetDb) < 0.15f);
    LOUDNESS_EXPECT (std::abs (split480.rms1 - contourlessTargetDb) < 0.15f);
    LOUDNESS_EXPECT (std::abs (split480.integrated0 - contourlessTargetDb) < 0.15f);
    LOUDNESS_EXPECT (std::abs (split480.integrated1 - contourlessTargetDb) < 0.15f);
    LOUDNESS_EXPECT (std::abs (split480.rms0 - split480.rms1) < 0.001f);
    LOUDNESS_EXPECT (std::abs (split480.integrated0 - split480.integrated1) < 0.001f);
    LOUDNESS_EXPECT (std::abs (split960.rms0 - split480.rms0) < 0.01f);
    LOUDNESS_EXPECT (std::abs (split960.integrated0 - split480.integrated0) < 0.01f);
    LOUDNESS_EXPECT (std::abs (weightedLinked480.rms0 - contourlessTargetDb) < 0.15f);
    // A-weighting attenuates 100 Hz by about 19 dB, so the weighted integrated value must fall
    // well below the RMS value, which stays unweighted as the check before this one shows.
    LOUDNESS_EXPECT (weightedLinked480.integrated0 < weightedLinked480.rms0 - 5.0f);
}
