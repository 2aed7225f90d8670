// Level guarantees of soft limiting and of the true-peak limiter, and the limiter look-ahead
// against the look-ahead budget. Soft limiting needs the leveler's gain stage, the others the
// limiter: this product has neither, so the cases are skipped with the reason. The bodies called
// directly fail where the missing stage shows: the noise and the bursts come out as loud as they
// went in ("peakDb <= thresholdDb + 0.1f", "truePeakDb <= ceilingDb"), and nothing keeps the
// limiter look-ahead inside a budget of 0 ms.

#include "LoudnessTest/LoudnessTest.h"

#include "Ebur128State/Ebur128State.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "LoudnessFileCheck/LoudnessFileCheck.h"
#include "PluginMessageThread/PluginMessageThread.h"
#include "PluginTests/PluginTests.h"

#include <cmath>
#include <memory>
#include <sstream>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;

// The buffer as a 24-bit PCM WAV file at the rate, replacing the (temporary) file. False when no
// writer can be made or the write fails.
bool writeTwentyFourBitWave (const juce::File& file, const juce::AudioBuffer<float>& samples, int sampleRate)
{
    if (! file.deleteFile())
        return false;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), (double) sampleRate, (unsigned int) samples.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    writer.reset(); // completes the header
    return written;
}
} // namespace

//==============================================================================
void LoudnessTest::startSoftLimiting (PluginTests* tests)
{
    for (const int ballisticsType : { 3, 2 })
    {
        for (const float attackMs : { 0.0f, 1.0f, 10.0f, 100.0f, 1000.0f })
        {
            std::ostringstream name;
            name << "Soft Limiting (ballisticsType: " << LoudnessParams::getBallisticsTypeStr (ballisticsType)
                 << ", attackMs: " << (double) attackMs << ")";
            tests->queueTest (
                getTestTypeName (softLimitingTestType), name.str(),
                [ballisticsType, attackMs] {
                    skipUnless (hasLeveler, noLevelerReason);
                    LoudnessTest fixture (softLimitingTestType);
                    fixture.runSoftLimitingTest (ballisticsType, attackMs);
                },
                true);
        }
    }
}

void LoudnessTest::runSoftLimitingTest (int ballisticsType, float attackMs)
{
    const float thresholdDb = -12.0f;

    setInt (I::ballisticsType, ballisticsType, false, nullptr);
    setInt (I::loudnessTypeV2, 4, false, nullptr);
    setInt (I::dynamicsType, 5, false, nullptr);
    setFloat (F::thresholdDBFS, false, nullptr, thresholdDb);
    setInt (I::blockSizeUnits, 1, false, nullptr);
    setFloat (F::blockSizeMs, false, nullptr, 1.0f);
    setInt (I::attackUnits, 1, false, nullptr);
    setFloat (F::attackMs, false, nullptr, attackMs);
    setInt (I::releaseUnits, 1, false, nullptr);
    setFloat (F::releaseMs, false, nullptr, attackMs);
    setInt (I::lookaheadModeV2, 3, false, nullptr);
    setFloat (F::lookaheadBudgetMs, false, nullptr, 1.0f + attackMs);
    setInt (I::lookaheadBudgetUnits, 1, false, nullptr);
    setFloat (F::lookaheadMsV2, false, nullptr, 1.0f + attackMs);

    LOUDNESS_EXPECT (readFile (pinkNoise5s, false, 1, 0.0f, getLookahead(), true, 0.0f, false, false));

    // The loudest sample after the latency fill, never below the threshold it starts from.
    float peakDb = thresholdDb;
    const int latency = getProcessingLatency();
    for (int c = 0; c < outputBuffer.getNumChannels(); ++c)
        for (int i = latency; i < outputBuffer.getNumSamples(); ++i)
            peakDb = juce::jmax (peakDb, gainToDecibels (false, std::abs (outputBuffer.getSample (c, i))));

    LOUDNESS_EXPECT (peakDb <= thresholdDb + 0.1f);
}

//==============================================================================
void LoudnessTest::startTruePeakLimitingTests (PluginTests* tests)
{
    const auto group = getTestTypeName (truePeakLimitingTestType);
    for (const float blockSizeMs : { 1.0f, 5.0f })
    {
        std::ostringstream name;
        name << "True peak ceiling across block boundaries (blockSizeMs: " << (double) blockSizeMs << ")";
        tests->queueTest (
            group, name.str(),
            [blockSizeMs] {
                skipUnless (hasLimiter, noLimiterReason);
                LoudnessTest fixture (truePeakLimitingTestType);
                fixture.runTruePeakLimitingTest (blockSizeMs);
            },
            true);
    }

    tests->queueTest (
        group, "Limiter lookahead follows the lookahead budget",
        [] {
            skipUnless (hasLimiter, noLimiterReason);
            LoudnessTest fixture (truePeakLimitingTestType);
            fixture.runLimiterLookaheadBudgetTest();
        },
        true);
}

void LoudnessTest::runTruePeakLimitingTest (float blockSizeMs)
{
    constexpr int sampleRate = 48000;
    constexpr float ceilingDb = -1.0f;

    setInt (I::blockSizeUnits, 1, false, nullptr);
    setFloat (F::blockSizeMs, false, nullptr, blockSizeMs);
    setInt (I::limiterMode, 1, false, nullptr);
    setFloat (F::limiterThreshold, false, nullptr, ceilingDb);
    setFloat (F::limiterCeiling, false, nullptr, ceilingDb);
    setFloat (F::limiterLookaheadMs, false, nullptr, 3.0f);

    // One 12 kHz burst per sample offset within a block: samples at 0.707 of the envelope, the
    // waveform between them at its peak of 1.
    const int blockSamples = juce::roundToInt (blockSizeMs * (float) sampleRate / 1000.0f);
    const int spacing = blockSamples * (4799 / blockSamples + 1);
    const int length = (blockSamples + 1) * spacing;
    juce::AudioBuffer<float> source (2, length);
    source.clear();
    for (int burst = 0; burst < blockSamples; ++burst)
    {
        const int anchor = spacing + burst * (spacing + 1);
        for (int k = -33; k <= 33; ++k)
        {
            const double h = k - 0.5;
            const double envelope = std::cos (juce::MathConstants<double>::pi * h / 67.0);
            const auto value = (float) (std::sin (juce::MathConstants<double>::halfPi + h * juce::MathConstants<double>::halfPi)
                                        * envelope * envelope);
            for (int c = 0; c < 2; ++c)
                source.setSample (c, anchor + k, value);
        }
    }

    const juce::TemporaryFile input (".wav");
    LOUDNESS_EXPECT (writeTwentyFourBitWave (input.getFile(), source, sampleRate));
    const auto inputPath = input.getFile().getFullPathName();
    LOUDNESS_EXPECT (readFile (inputPath.toRawUTF8(), false, 1, 0.0f, sampleRate / 10, true, 0.0f, false, false));
    LOUDNESS_EXPECT (LoudnessFileCheck::measure (input.getFile()).values[LoudnessFileCheck::TruePeak] > ceilingDb + 0.5);

    // The output from the engine's latency on, as long as the source.
    const int latency = getProcessingLatency();
    juce::AudioBuffer<float> output (outputBuffer.getNumChannels(), length);
    output.clear();
    if (! outputBuffer.hasBeenCleared())
        for (int c = 0; c < output.getNumChannels(); ++c)
            output.copyFrom (c, 0, outputBuffer, c, latency, juce::jmin (length, outputBuffer.getNumSamples() - latency));

    const juce::TemporaryFile limited (".wav");
    LOUDNESS_EXPECT (writeTwentyFourBitWave (limited.getFile(), output, sampleRate));
    const double truePeakDb = LoudnessFileCheck::measure (limited.getFile()).values[LoudnessFileCheck::TruePeak];
    LOUDNESS_EXPECT (truePeakDb <= ceilingDb);
    LOUDNESS_EXPECT (truePeakDb > ceilingDb - 0.5);
}

void LoudnessTest::runLimiterLookaheadBudgetTest()
{
    // The processor starts its gain-change writer's timer when it is built: built, stopped and
    // destroyed on the message thread, no timer callback can run while it goes. Where the message
    // thread no longer runs messages, no callback can come either.
    std::unique_ptr<LoudnessAudioProcessor> processor;
    const auto build = [&processor] { processor = std::make_unique<LoudnessAudioProcessor> (PluginAudioProcessor::defaultProductId); };
    if (! runOnMessageThread (build))
        build();

    struct Release
    {
        std::unique_ptr<LoudnessAudioProcessor>& processor;
        ~Release()
        {
            const auto destroy = [this] {
                processor->getGainChangeWriter().stopTimer();
                processor->releaseResources();
                processor.reset();
            };
            if (! runOnMessageThread (destroy))
                destroy();
        }
    } release { processor };

    processor->setRateAndBufferSizeDetails (48000.0, 480);
    processor->prepareToPlay (48000.0, 480);

    auto& loudness = processor->getLoudness();
    const auto getLimiterLookaheadMs = [&loudness] { return loudness.getFloat (F::limiterLookaheadMs); };
    loudness.setInt (I::lookaheadBudgetUnits, 1, false, nullptr);
    loudness.setFloat (F::lookaheadBudgetMs, false, nullptr, 100.0f);
    loudness.setFloat (F::limiterLookaheadMs, false, nullptr, 3.0f);
    LOUDNESS_EXPECT (LoudnessParams::equal (getLimiterLookaheadMs(), 3.0f, LOUDNESS_INC_UI));

    loudness.setInt (I::lookaheadBudgetUnits, 1, false, nullptr);
    loudness.setFloat (F::lookaheadBudgetMs, false, nullptr, 0.0f);
    LOUDNESS_EXPECT (getLimiterLookaheadMs() <= LOUDNESS_INC_UI);
}
