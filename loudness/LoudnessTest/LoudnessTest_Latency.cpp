// The latency the engine reports against the delay its output really has: an impulse through the
// bypassed engine, and the bypass output type from the first block on.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <cmath>
#include <limits>
#include <string>

// Queues tests that send known signals through the engine and compare where they come out with the
// delay that getProcessingLatency gives. The impulse tests look for one exact sample value; the
// start-up tests subtract a recomputed, delayed sine from the output. Each queued callback builds
// its own fixture, so settings made in one test do not carry into the next. Both bodies depend on
// order: settings are made, then settled, then the engine is prepared, and only then is the
// latency read.
void LoudnessTest::startLatencyTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (latencyTestType), "Latency",
        [] {
            LoudnessTest fixture (latencyTestType);
            fixture.runLatencyTest();
        },
        true);
}

// Bypass is set once and stays on for all three calls of checkLatency: one with the fixture's
// other settings untouched, then one per phase mode.
void LoudnessTest::runLatencyTest()
{
    constexpr double sampleRate = 44100.0;
    constexpr float amplitude = 0.5f;

    setBool (PluginParamBool::bypass, true, false, nullptr);
    checkLatency (sampleRate, amplitude);

    for (const int phaseMode : { 0, 1 })
    {
        setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
        setBool (PluginParamBool::enableMakeupGain, false, false, nullptr);
        setInt (PluginParamInt::loudnessContourType, 0, false, nullptr);
        settleParameterChanges (*this);
        checkLatency (sampleRate, amplitude);
    }
}

void LoudnessTest::checkLatency (double sampleRate, float amplitude)
{
    // Engine and host block boundaries mostly do not line up: 65 is 9 * 7 + 2, for example, so a
    // host block of 7 straddles the engine's boundary. Only host block 1, and 2 with 66, divide
    // evenly.
    for (const int engineBlock : { 65, 66, 71 })
    {
        for (const int hostBlock : { 1, 2, 7 })
        {
            setFloat (PluginParamFloat::blockSize, false, nullptr, (float) engineBlock);
            settleParameterChanges (*this);
            prepareToPlay (hostBlock, 1, 1, sampleRate);
            prepareProcessing (1, 1, true, sampleRate);

            // The engine's own delay, whether or not it is reported to a host.
            const int latencySamples = getProcessingLatency();

            // At least twice the delay and both block sizes, in whole engine blocks.
            const int span = engineBlock + latencySamples + hostBlock;
            const int longest = juce::jmax (engineBlock, hostBlock);
            // Rounds 2 * span up to whole multiples of the longer block. With engine block 65,
            // host block 1 and a latency of 100, span is 166, 331 / 65 + 1 gives 6, and the length
            // is 390, which covers 332. A span of zero or less gives an empty input, and the
            // search below never runs.
            const int length = span > 0 ? longest * ((2 * span - 1) / longest + 1) : 0;

            inputBuffer.setSize (1, length);
            inputBuffer.clear();
            if (length > 0)
                inputBuffer.setSample (0, 0, amplitude);

            juce::AudioBuffer<float> block (1, hostBlock);
            // Stays -1 if the impulse never appears, which cannot match a latency of zero or more.
            int detectedSample = -1;
            for (int position = 0; position < length && detectedSample < 0; position += hostBlock)
            {
                // The last block may reach past the input: silence there.
                block.clear();
                // With length 260 and host block 7, the last block starts at 259 and takes one
                // sample.
                const int available = juce::jmin (hostBlock, length - position);
                block.copyFrom (0, 0, inputBuffer, 0, position, available);

                processBlock (1, 1, block, block, block, position, false);

                const float* out = block.getReadPointer (0);
                for (int i = 0; i < hostBlock; ++i)
                {
                    // Exact comparison works because 0.5 has an exact float value and bypass is
                    // expected to leave it unaltered. The impulse went in at sample 0, so its
                    // output index is the delay itself: block position 63 plus i = 2 means 65
                    // samples.
                    if (out[i] == amplitude)
                    {
                        detectedSample = position + i;
                        break;
                    }
                }
            }

            const auto check = [&] { LOUDNESS_EXPECT (detectedSample == latencySamples); };
            check();
        }
    }
}

//==============================================================================
void LoudnessTest::startStartupBypassTests (PluginTests* tests)
{
    // The processing cases are the control: they show that the same signal and settings do change
    // the output when bypass is off.
    for (const bool bypassOutput : { true, false })
    {
        for (const bool delayedStart : { false, true })
        {
            const std::string name = std::string ("Start-up ") + (bypassOutput ? "bypass" : "processing")
                                     + (delayedStart ? " after one second of silence" : " from the first sample");
            tests->queueTest (
                startupBypassGroup, name,
                [bypassOutput, delayedStart] {
                    LoudnessTest fixture (latencyTestType);
                    fixture.runStartupBypassTest (bypassOutput, delayedStart);
                },
                true);
        }
    }
}

void LoudnessTest::runStartupBypassTest (bool bypassOutput, bool delayedStart)
{
    constexpr int blockSamples = 512;

    engineHookFlag = true;
    const float rate = getSampleRate();
    setFloat (PluginParamFloat::attack, false, nullptr, rate / 2.0f);
    setFloat (PluginParamFloat::release, false, nullptr, rate / 2.0f);
    setSidechain (false);
    setInt (PluginParamInt::outputType, bypassOutput ? outputBypass : outputNormal, false, nullptr);
    settleParameterChanges (*this);
    prepareToPlay (blockSamples, 2, 2, rate);
    setChannelSet (juce::AudioChannelSet::stereo());

    const int latency = getProcessingLatency();
    const int length = (int) (3.0f * rate) + latency;
    const int onset = delayedStart ? (int) rate : 0;

    // A pure function of the sample index, so the expected output can be recomputed at any delay
    // without keeping the input. Indexes before the onset, negative ones included, give silence.
    // The sine repeats every 48 samples and peaks at 0.5011872, about -6 dB, at k % 48 = 12.
    const auto signal = [onset] (int k) -> float {
        if (k < onset)
            return 0.0f;
        return std::sin ((float) (k % 48) * 6.2831855f / 48.0f) * 0.5011872f;
    };

    juce::AudioBuffer<float> main (2, blockSamples), detector (2, blockSamples);
    float maxNullError = 0.0f;
    bool notANumber = false;
    int start = 0;
    do
    {
        // The main buffer is also the output buffer, so the previous pass has overwritten it and
        // it must be refilled before every call.
        for (int i = 0; i < blockSamples; ++i)
        {
            const float s = signal (start + i);
            for (int c = 0; c < 2; ++c)
            {
                main.setSample (c, i, s);
                detector.setSample (c, i, s);
            }
        }

        processBlock (2, 2, main, detector, main, start, false);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < blockSamples; ++i)
            {
                // During the first latency samples the index is negative and the expected value is
                // 0, so anything but silence there counts as error too.
                const float error = std::abs (main.getSample (c, i) - signal (start + i - latency));
                // A sample that is not a number is as wrong as a sample can be, in either verdict.
                notANumber = notANumber || std::isnan (error);
                // A plain maximum could drop a NaN, since comparisons with it are false. Infinity
                // survives every later maximum and fails the bypass limit, but it would satisfy
                // the processing check's lower bound, which is why that check also tests
                // notANumber.
                maxNullError = std::isnan (error) ? std::numeric_limits<float>::infinity() : juce::jmax (maxNullError, error);
            }
        }
        start += blockSamples;
    } while (start < length);

    const std::string message = std::string ("LoudnessContour") + (delayedStart ? " delayed" : "") + " max null error "
                                + std::to_string (maxNullError) + (notANumber ? " (output not a number)" : "");
    if (bypassOutput)
        LOUDNESS_EXPECT_TEXT (maxNullError <= 1.0e-6f, message + "; bypass must pass the input through from the first audible sample");
    else
        LOUDNESS_EXPECT_TEXT (maxNullError > 0.001f && ! notANumber,
                              message + "; processing must change the fixture for the bypass check to mean anything");
}
