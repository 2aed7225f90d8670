// The audio files the built-in self-tests read: written byte for byte the same every time, and
// each with the properties the suites rely on, measured with the product's own meter.

#include <gtest/gtest.h>

#include "LoudnessMeter/LoudnessMeter.h"
#include "LoudnessTest/LoudnessTest.h"
#include "support/ScratchFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace
{
// Checks the generated audio files in two ways: two fresh generator runs are compared byte for
// byte with each other and with the built copies, and single assets are read and measured.
// readAsset loads a whole file with its rate and layout, measure feeds that buffer through a
// LoudnessMeter, and rmsDb gives the level of one stretch of a channel. An unreadable file gives
// an empty Asset, so the tests assert a channel or sample count before they index into the
// samples.
juce::File assetFile (const char* relativePath)
{
    return juce::File (QEL_SELFTEST_DIR).getChildFile (relativePath);
}

struct Asset
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    juce::AudioChannelSet layout;
};

Asset readAsset (const char* relativePath)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (assetFile (relativePath)));
    Asset asset;
    if (reader == nullptr)
    {
        // Records the failure and carries on, because a fatal gtest assertion cannot be used in a
        // function that returns a value.
        ADD_FAILURE() << "cannot read " << relativePath;
        return asset;
    }
    asset.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&asset.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    asset.sampleRate = reader->sampleRate;
    asset.layout = reader->getChannelLayout();
    return asset;
}

/** The product meter's run values of every loudness type over the whole buffer: type -> channel ->
    value (linked types under channel 0). */
std::map<int, std::map<int, float>> measure (const Asset& asset, int blockSize = 1024)
{
    LoudnessMeter meter;
    const int channels = asset.samples.getNumChannels();
    meter.configure (channels, LoudnessMeter::allTypes, 0, true, asset.layout, asset.sampleRate, nullptr);
    // Only whole blocks are fed, and a shorter tail is left out: of 220500 samples, 215 blocks of
    // 1024 cover 220160 and the last 340 go unmeasured.
    for (int position = 0; position + blockSize <= asset.samples.getNumSamples(); position += blockSize)
        for (int c = 0; c < channels; ++c)
            meter.process (c, asset.samples.getReadPointer (c, position), blockSize);

    std::map<int, std::map<int, float>> values;
    // Types 0 to 4 have a value per channel, types 5 to 9 a single linked one. A stereo file gives
    // 5 * 2 + 5 = 15 values.
    for (int type = 0; type < 10; ++type)
        for (int c = 0; c < (type < 5 ? channels : 1); ++c)
            values[type][c] = meter.getMeasurement (c, type, true);
    return values;
}

float rmsDb (const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    // The floor of -300 replaces JUCE's default of -100, so very quiet stretches keep their real
    // level and pure silence still gives a finite number.
    return juce::Decibels::gainToDecibels (buffer.getRMSLevel (channel, start, count), -300.0f);
}

// Gives -1 when the tool cannot be started, so a caller that compares with 0 catches that as well
// as a failing exit code.
int runGenerator (const juce::File& folder)
{
    juce::ChildProcess generator;
    if (! generator.start (juce::StringArray { QEL_SELFTEST_ASSET_TOOL, folder.getFullPathName() }))
        return -1;
    // Reading to the end waits for the tool to close its output and keeps the pipe from filling
    // up. Asked sooner, the exit code could be that of a process still running.
    generator.readAllProcessOutput();
    return (int) generator.getExitCode();
}
} // namespace

TEST (SelftestAssets, TheGeneratorWritesTheSameBytesEveryTime)
{
    const auto scratch = qel_test::makeScratchFolder ("qel-assets");
    const auto first = scratch.getChildFile ("first"), second = scratch.getChildFile ("second");
    ASSERT_EQ (runGenerator (first), 0);
    ASSERT_EQ (runGenerator (second), 0);

    const auto files = first.findChildFiles (juce::File::findFiles, false, "*.wav");
    // Without this count, an empty folder would pass, as the loop below would have nothing to
    // compare.
    EXPECT_EQ (files.size(), 6);
    for (const auto& file : files)
    {
        juce::MemoryBlock a, b, built;
        ASSERT_TRUE (file.loadFileAsData (a));
        ASSERT_TRUE (second.getChildFile (file.getFileName()).loadFileAsData (b)) << file.getFileName();
        // The built copy is the one the other tests here read, so this comparison ties their
        // measurements to the generator's present output.
        ASSERT_TRUE (assetFile ("test").getChildFile (file.getFileName()).loadFileAsData (built)) << file.getFileName();
        EXPECT_TRUE (a == b) << file.getFileName();
        EXPECT_TRUE (a == built) << file.getFileName() << " differs from the build's copy";
    }
    scratch.deleteRecursively();
}

TEST (SelftestAssets, PinkNoiseIsLoudEnoughEverywhereAndNeverMinus20)
{
    const auto asset = readAsset (LoudnessTest::pinkNoise5s);
    ASSERT_EQ (asset.samples.getNumChannels(), 2);
    EXPECT_EQ (asset.sampleRate, 44100.0);
    EXPECT_EQ (asset.samples.getNumSamples(), 5 * 44100);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < asset.samples.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (asset.samples.getSample (c, i)));

    // Types 0 to 9 (LUFS, or dBFS for the peak types 3, 4, 8, 9) per channel.
    for (const auto& [type, channels] : measure (asset))
    {
        for (const auto& [channel, value] : channels)
        {
            EXPECT_GT (value, -28.0f) << "type " << type << " channel " << channel;
            // Keeps each value at least half a decibel away from -20: a reading of -20.3 would
            // fail, one of -20.6 passes.
            EXPECT_GT (std::abs (value + 20.0f), 0.5f) << "type " << type << " channel " << channel;
            if (PluginParams::isPeakType (type))
            {
                EXPECT_GT (value, -12.0f) << "peak type " << type << " channel " << channel;
            }
        }
    }
    // The two channels are independent noise, not one signal twice.
    double xy = 0.0, xx = 0.0, yy = 0.0;
    // Sums for the normalised correlation, which is 1 for the same signal twice, -1 for an
    // inverted copy and near 0 for unrelated noise.
    for (int i = 0; i < asset.samples.getNumSamples(); ++i)
    {
        const double x = asset.samples.getSample (0, i), y = asset.samples.getSample (1, i);
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    // The absolute value rejects an inverted copy too. A silent channel would give 0 / 0, and a
    // comparison with NaN fails.
    EXPECT_LT (std::abs (xy / std::sqrt (xx * yy)), 0.1);
}

TEST (SelftestAssets, WhiteNoiseRampRisesThirtyDecibelsWithoutClipping)
{
    const auto asset = readAsset (LoudnessTest::whiteNoiseWithGainRamp);
    ASSERT_EQ (asset.samples.getNumChannels(), 1);
    EXPECT_EQ (asset.sampleRate, 44100.0);
    const int n = asset.samples.getNumSamples();
    EXPECT_EQ (n, 8 * 44100);
    // A tenth of a second. The ramp climbs 30 dB in 8 s, so it moves less than 0.4 dB within one
    // window, well inside the 1 dB tolerance.
    const int window = 4410;
    EXPECT_NEAR (rmsDb (asset.samples, 0, 0, window), -46.0f, 1.0f);
    EXPECT_NEAR (rmsDb (asset.samples, 0, n - window, window), -16.0f, 1.0f);
    // The middle shows that the ramp is even in decibels: a gain rising linearly between the same
    // ends would read about -22 here, not -31.
    EXPECT_NEAR (rmsDb (asset.samples, 0, n / 2 - window / 2, window), -31.0f, 1.0f);
    EXPECT_LT (asset.samples.getMagnitude (0, 0, n), 1.0f);
}

TEST (SelftestAssets, DrumLoopsAreTwoBarsAt130BpmWithQuietGaps)
{
    // 32 sixteenth notes: a beat lasts 60 / 130 s and a sixteenth a quarter of that, so two bars
    // take 3.6923 s, or 162831 samples after rounding.
    const int twoBars = (int) std::lround (32 * 60.0 / 130.0 / 4.0 * 44100.0);
    for (const auto* path : { LoudnessTest::drumLoopMono, LoudnessTest::drumLoopStereo })
    {
        SCOPED_TRACE (path);
        const auto asset = readAsset (path);
        const int channels = asset.samples.getNumChannels();
        EXPECT_EQ (channels, path == LoudnessTest::drumLoopMono ? 1 : 2);
        EXPECT_EQ (asset.sampleRate, 44100.0);
        // Fatal, because the peak and the 10 ms stretches below are read over exactly this many
        // samples.
        ASSERT_EQ (asset.samples.getNumSamples(), twoBars);
        ASSERT_GT (twoBars, 3 * 1024); // the playback loop seeks two blocks before the end

        // This overload takes the highest magnitude over all channels, so in the stereo file
        // either side may hold the peak.
        const float peak = asset.samples.getMagnitude (0, twoBars);
        EXPECT_NEAR (juce::Decibels::gainToDecibels (peak), -1.0f, 0.05f);

        // Near-silent gaps between the hits: some 10 ms stretch 60 dB below the peak.
        float quietest = 0.0f;
        // 441 samples are 10 ms at 44.1 kHz. Only channel 0 is searched, and an incomplete last
        // stretch is skipped.
        for (int start = 0; start + 441 <= twoBars; start += 441)
            quietest = juce::jmin (quietest, rmsDb (asset.samples, 0, start, 441));
        EXPECT_LT (quietest, -60.0f);

        // Yet a 400 ms window always holds a hit.
        const auto values = measure (asset);
        EXPECT_GT (values.at (0).at (0), -30.0f);
    }

    const auto mono = readAsset (LoudnessTest::drumLoopMono);
    const auto stereo = readAsset (LoudnessTest::drumLoopStereo);
    ASSERT_EQ (stereo.samples.getNumChannels(), 2);
    bool channelsDiffer = false;
    // Stops at the first sample that differs; one is enough to rule out a mono signal copied to
    // both sides.
    for (int i = 0; i < stereo.samples.getNumSamples() && ! channelsDiffer; ++i)
        channelsDiffer = stereo.samples.getSample (0, i) != stereo.samples.getSample (1, i);
    EXPECT_TRUE (channelsDiffer) << "the stereo twin pans snare and hats apart";
}

TEST (SelftestAssets, Atmos71ReadsAsJuceSevenOneWithEveryChannelPlaying)
{
    const auto asset = readAsset (LoudnessTest::atmos71);
    ASSERT_EQ (asset.samples.getNumChannels(), 8);
    EXPECT_EQ (asset.sampleRate, 48000.0);
    // The layout has to match as well as the count, because eight channels can also stand for
    // other speaker arrangements.
    EXPECT_EQ (asset.layout, juce::AudioChannelSet::create7point1()) << asset.layout.getDescription();

    const int n = asset.samples.getNumSamples();
    EXPECT_EQ (n, 4 * 48000);
    for (int c = 0; c < 8; ++c)
        EXPECT_GT (rmsDb (asset.samples, c, 0, n), -40.0f) << "channel " << c;

    // The LFE is the fourth channel and carries only a 40 Hz tone: neighbouring samples differ by
    // at most 2 pi 40 / 48000 of its amplitude 0.5.
    const int lfe = asset.layout.getChannelIndexForType (juce::AudioChannelSet::LFE);
    // Channel indices start at 0, so the fourth channel is 3.
    EXPECT_EQ (lfe, 3);
    float largestStep = 0.0f;
    for (int i = 1; i < n; ++i)
        largestStep = juce::jmax (largestStep, std::abs (asset.samples.getSample (lfe, i) - asset.samples.getSample (lfe, i - 1)));
    // 2 pi * 40 / 48000 * 0.5 is about 0.00262, which leaves a little room for rounding. At the
    // same amplitude, a tone above roughly 41 Hz would already exceed the limit.
    EXPECT_LT (largestStep, 0.0027f);
}
