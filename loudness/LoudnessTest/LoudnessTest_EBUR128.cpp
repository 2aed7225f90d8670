// "EBUR128 Library": the meter core on its own, away from the engine. Filters against closed
// forms, the absolute levels of EBU Tech 3341, running-sum histories against direct summation on
// the pink-noise asset, the meter's block-size fast path, and EBU Tech 3342 loudness ranges.

#include "LoudnessTest/LoudnessTest.h"

#include "Ebur128State/Ebur128State.h"
#include "LoudnessContourIIR/LoudnessContourIIR.h"
#include "LoudnessKWeightingFilter/LoudnessKWeightingFilter.h"
#include "LoudnessMeter/LoudnessMeter.h"
#include "LoudnessSampleFifo/LoudnessSampleFifo.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginTests/PluginTests.h"

#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <vector>

namespace
{
// The meter core's operations under the names of the C interface it follows.
Ebur128State* ebur128_init (unsigned channels, unsigned long sampleRate, int mode, int history, int gainCorrection)
{
    return Ebur128State::create (channels, sampleRate, mode, history, gainCorrection);
}

void ebur128_destroy (Ebur128State** state)
{
    Ebur128State::destroy (state);
}

int ebur128_set_channel (Ebur128State* state, unsigned index, int channelNumber)
{
    return Ebur128State::setChannel (state, index, channelNumber);
}

int ebur128_add_frames_float (Ebur128State* state, const float* frames, std::size_t frameCount)
{
    return Ebur128State::addFramesFloat (state, frames, frameCount);
}

// Window -1 is 400 ms. A state with running-sum histories answers from them, resized to the window.
int ebur128_loudness_window (Ebur128State* state, double* out, unsigned long window)
{
    // ULONG_MAX is what -1 becomes as an unsigned long. A different window goes through unchanged
    // as a count of frames: the short-term read below passes 3 * 48000 = 144000 for three seconds.
    return Ebur128State::loudnessMomentary (state, out, window == ULONG_MAX ? Ebur128State::defaultWindow : window);
}

int ebur128_loudness_global (Ebur128State* state, double* out)
{
    return Ebur128State::loudnessGlobal (state, out);
}

// Destroys a core state however the case ends.
struct ScopedState
{
    LoudnessTest::MeterCore& core;
    // Null when init failed, in which case the destructor has nothing to do. One ScopedState owns
    // the state: a copy would hold the same pointer and destroy it a second time.
    Ebur128State* state;
    ~ScopedState()
    {
        if (state != nullptr)
            core.destroy (&state);
    }
};

constexpr double filterTolerance = 0.000000000001;
constexpr int integratedLinked = 11;
constexpr double rate = 48000.0;
constexpr int segmentFrames = 960000; // 20 s at 48 kHz

} // namespace

// The checks take a MeterCore by reference and make, feed, read and destroy their states through
// it, so they run on the core they are handed. These methods hold no logic: each forwards to the
// function of matching name above.
Ebur128State* LoudnessTest::MeterCore::init (unsigned channels, unsigned long sampleRate, int mode, int history, int gainCorrection)
{
    return ebur128_init (channels, sampleRate, mode, history, gainCorrection);
}

void LoudnessTest::MeterCore::destroy (Ebur128State** state)
{
    ebur128_destroy (state);
}

int LoudnessTest::MeterCore::setChannel (Ebur128State* state, unsigned index, int channelNumber)
{
    return ebur128_set_channel (state, index, channelNumber);
}

int LoudnessTest::MeterCore::addFramesFloat (Ebur128State* state, const float* frames, std::size_t frameCount)
{
    return ebur128_add_frames_float (state, frames, frameCount);
}

int LoudnessTest::MeterCore::loudnessWindow (Ebur128State* state, double* out, unsigned long window)
{
    return ebur128_loudness_window (state, out, window);
}

int LoudnessTest::MeterCore::loudnessGlobal (Ebur128State* state, double* out)
{
    return ebur128_loudness_global (state, out);
}

// The expected range is the distance between the loudest level and the lowest one that passes the
// relative gate, 20 LU under the mean power. In the third case the mean is about -23, the gate
// -43, and -40 stays in: 20. In the last the mean is about -26.7, the gate -46.7, and the -50
// segments drop out, which leaves -35 to -20: 15. The File Check reference test reads the same
// table.
const std::vector<LoudnessTest::LoudnessRangeCase>& LoudnessTest::getLoudnessRangeCases()
{
    static const std::vector<LoudnessRangeCase> cases { { { -20.0, -30.0 }, 10.0 },
                                                        { { -20.0, -15.0 }, 5.0 },
                                                        { { -40.0, -20.0 }, 20.0 },
                                                        { { -50.0, -35.0, -20.0, -35.0, -50.0 }, 15.0 } };
    return cases;
}

// Gives both channels the same 1 kHz sine. Each has a mean square of half the squared amplitude,
// so the two add up to the full square and the peak level is also the loudness: at -23 the
// amplitude is 0.0708 and the sum 0.00501, which is -23 dB. The K-weighting's gain at 1 kHz is
// cancelled by the constant offset of the loudness formula.
juce::AudioBuffer<float> LoudnessTest::steppedSine (const std::vector<double>& levels)
{
    juce::AudioBuffer<float> buffer (2, (int) levels.size() * segmentFrames);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // The division picks the level while the phase runs on. A segment holds 20000 whole
        // periods of 48 samples, so a step falls on a zero crossing and adds no click.
        const double level = levels[(std::size_t) (i / segmentFrames)];
        const float value = level > -100.0 ? (float) (std::sin (i * 6283.185307179586 / rate) * std::pow (10.0, level * 0.05)) : 0.0f;
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }
    return buffer;
}

void LoudnessTest::startEburTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (eburTestType), "Ebur128Test",
        [] {
            LoudnessTest fixture (eburTestType);
            fixture.runEburTest();
        },
        true);
}

void LoudnessTest::runEburTest()
{
    MeterCore core;
    runEburTest (core);
}

void LoudnessTest::checkEbuReferenceLevels (MeterCore& core)
{
    // EBU Tech 3341 cases 1 and 2: a stereo 1 kHz sine whose peak is at the level reads that level in
    // LUFS in every window, within the 0.1 LU the EBU test allows.
    for (const double expected : { -23.0, -33.0 })
    {
        // One level is 960000 frames, exactly 200 blocks of 4800. The inner loop has no bound of
        // its own, so a signal length that 4800 does not divide would be read past its end.
        const auto sine = steppedSine ({ expected });
        ScopedState scoped { core, core.init (2, (unsigned long) rate, Ebur128::EBUR128_MODE_INTEGRATED | Ebur128::EBUR128_MODE_SHORT_TERM, 0, 1) };
        Ebur128State* state = scoped.state;
        LOUDNESS_EXPECT (state != nullptr);
        core.setChannel (state, 0, Ebur128::EBUR128_LEFT);
        core.setChannel (state, 1, Ebur128::EBUR128_RIGHT);

        std::vector<float> interleaved (2 * 4800);
        for (int position = 0; position < sine.getNumSamples(); position += 4800)
        {
            for (int i = 0; i < 4800; ++i)
            {
                interleaved[(std::size_t) (2 * i)] = sine.getSample (0, position + i);
                interleaved[(std::size_t) (2 * i + 1)] = sine.getSample (1, position + i);
            }
            core.addFramesFloat (state, interleaved.data(), 4800);
        }

        // The zeros are far from both expected levels: a read that fails, or is skipped because an
        // earlier one failed, cannot pass the level checks below.
        double momentary = 0.0, shortTerm = 0.0, integrated = 0.0;
        const bool read = core.loudnessWindow (state, &momentary, ULONG_MAX) == Ebur128::EBUR128_OK
                          && core.loudnessWindow (state, &shortTerm, (unsigned long) (3 * rate)) == Ebur128::EBUR128_OK
                          && core.loudnessGlobal (state, &integrated) == Ebur128::EBUR128_OK;
        LOUDNESS_EXPECT (read);
        LOUDNESS_EXPECT (std::abs (momentary - expected) <= 0.1);
        LOUDNESS_EXPECT (std::abs (shortTerm - expected) <= 0.1);
        LOUDNESS_EXPECT (std::abs (integrated - expected) <= 0.1);
    }
}

void LoudnessTest::runEburTest (MeterCore& core)
{
    // 1. A one-pole section, y[n] = x[n] + 0.5 y[n-1]: |H| is 2 at DC and 2/3 at Nyquist.
    {
        LoudnessContourIIR filter;
        // The order is b0, b1, b2, a1, a2 and the feedback terms are subtracted, so -0.5 adds half
        // of the previous output: 1 / (1 - 0.5) = 2 at DC, 1 / (1 + 0.5) = 2/3 at Nyquist.
        filter.setSections (2, { LoudnessContourIIR::Section { 1.0, 0.0, 0.0, -0.5, 0.0 } }, rate);
        LOUDNESS_EXPECT (std::abs (filter.getMagnitude (0.0) - 2.0) < filterTolerance);
        LOUDNESS_EXPECT (std::abs (filter.getMagnitude (24000.0) - (2.0 / 3.0)) < filterTolerance);

        // Three interleaved frames of two channels: an impulse of 1 on the left, of 2 on the
        // right. Each must decay by itself, 1, 0.5, 0.25 and 2, 1, 0.5; a delay shared between the
        // channels would mix them.
        const std::array<float, 6> input { 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        const std::array<double, 6> expected { 1.0, 2.0, 0.5, 1.0, 0.25, 0.5 };
        std::array<double, 6> output {};
        filter.processInterleaved (input.data(), output.data(), 3, 1.0);
        for (std::size_t i = 0; i < output.size(); ++i)
            LOUDNESS_EXPECT (std::abs (output[i] - expected[i]) < filterTolerance);

        // Without the reset the left channel would go on from its last output, 0.25, and start
        // with 1.125 instead of 1. With it the same operations run on the same numbers, so the
        // outputs can be compared exactly.
        filter.reset();
        std::array<double, 6> resetOutput {};
        filter.processInterleaved (input.data(), resetOutput.data(), 3, 1.0);
        LOUDNESS_EXPECT (output == resetOutput);
    }

    // 2. The five weightings: finite magnitudes and impulse responses, reproduced bit for bit after
    // a reset.
    {
        const auto weightingFilterCheck = [] (auto& weightingFilter) {
            for (const double frequency : { 50.0, 1000.0, 10000.0 })
                LOUDNESS_EXPECT (std::isfinite (weightingFilter.getMagnitude (frequency)));

            std::vector<double> impulse (128, 0.0);
            impulse[0] = 1.0;
            std::vector<double> firstOutput (128, 0.0), resetOutput (128, 0.0);
            weightingFilter.process (0, impulse.data(), firstOutput.data(), 128, 1.0);
            for (const double sample : firstOutput)
                LOUDNESS_EXPECT (std::isfinite (sample));
            weightingFilter.reset();
            weightingFilter.process (0, impulse.data(), resetOutput.data(), 128, 1.0);
            LOUDNESS_EXPECT (firstOutput == resetOutput);
        };

        LoudnessContourIIR aWeighting, cWeighting, itu468, ecma418;
        aWeighting.designAWeighting (1, rate);
        cWeighting.designCWeighting (1, rate);
        itu468.designItu468Weighting (1, rate);
        ecma418.designEcma418Weighting (1, rate);
        for (auto* filter : { &aWeighting, &cWeighting, &itu468, &ecma418 })
            weightingFilterCheck (*filter);

        LoudnessKWeightingFilter kWeighting;
        // The second argument turns normalisation off here and on further down. The plain curve
        // has a gain of about 0.7 dB at 1 kHz, so the unity check holds only after the second
        // prepare.
        kWeighting.prepare (1, 0, rate);
        weightingFilterCheck (kWeighting);

        // 3. Normalised, the K-weighting is an EQ curve: unity at 1 kHz.
        kWeighting.prepare (1, 1, rate);
        LOUDNESS_EXPECT (std::abs (kWeighting.getMagnitude (1000.0) - 1.0) < filterTolerance);
    }

    // 4. Loudness to power and back.
    for (const double loudness : { -23.0, -18.0, -13.0 })
    {
        // The round trip shows that the two functions are inverses; an offset wrong in both would
        // cancel out, which is why the reference levels are read separately below.
        const double power = loudnessToEnergy (loudness);
        const double outLoudness = energyToLoudness (power);
        LOUDNESS_EXPECT (LoudnessParams::equal (loudness, outLoudness));
    }

    // The absolute calibration, which none of the relative steps below would notice.
    checkEbuReferenceLevels (core);

    // 5. The 400 ms window after every hop, with and without running-sum histories, for host chunks
    // of one, two and half a hop.
    const int blockSize = getBlocksize();
    // With a block size of 512 the hop is 512 too: a chunk of 512 gives one hop, 1024 gives two,
    // and 256 gives one on every second chunk, with the fifo holding the half in between.
    for (const int chunk : { blockSize, 2 * blockSize, blockSize / 2 })
    {
        // Cleared first so that a missing asset leaves it null and is reported, instead of the
        // reader from the previous round being used again.
        reader.reset();
        const auto assetFile = juce::File::getCurrentWorkingDirectory().getChildFile (pinkNoise5s);
        if (assetFile.existsAsFile())
            reader.reset (formatManager.createReaderFor (assetFile));
        LOUDNESS_EXPECT (reader != nullptr);

        const int fileLength = (int) reader->lengthInSamples;
        inputBuffer.setSize ((int) reader->numChannels, fileLength);
        reader->read (&inputBuffer, 0, fileLength, 0, true, true);
        // Rounds up to whole chunks, as the loop below appends a full chunk each time: 240000
        // frames in chunks of 512 become 469 chunks, 240128 frames. The setSize that follows keeps
        // the audio and clears the added tail.
        const int paddedLength = (fileLength + chunk - 1) / chunk * chunk;
        inputBuffer.setSize (inputBuffer.getNumChannels(), paddedLength, true, true);

        // Filled by the pass without histories and read by the pass with them, so false must come
        // first in the loop. The ordered keys also make rbegin the last hop of the file.
        std::map<std::int64_t, double> windowLoudness;
        int compared = 0;
        for (const bool withHistory : { false, true })
        {
            const int hop = std::max (getBlocksize(), 32);
            LoudnessSampleFifo<float> fifo;
            fifo.resizeSingleRow (hop);
            ScopedState scoped { core, core.init (1, (unsigned long) reader->sampleRate, 0x1F, withHistory ? chunk : 0,
                                                  getBool (PluginParamBool::enableGainCorrection) ? 1 : 0) };
            Ebur128State* state = scoped.state;
            LOUDNESS_EXPECT (state != nullptr);
            core.setChannel (state, 0, Ebur128::EBUR128_LEFT);

            for (int position = 0; position < paddedLength; position += chunk)
            {
                fifo.appendScaled (0, inputBuffer.getReadPointer (0, position), position, chunk, 1.0f);
                std::int64_t drained = 0;
                while (fifo.getUnread (0) >= hop)
                {
                    core.addFramesFloat (state, fifo.getHead (0, hop), (std::size_t) hop);
                    double result = 0.0;
                    core.loudnessWindow (state, &result, ULONG_MAX);
                    // The start of the chunk plus what this chunk has already drained. It is an
                    // identifier, not the hop's place in the file: with chunks of 256 and hops of
                    // 512 the first hop gets key 256. Both passes count alike, so a hop has the
                    // same key in each.
                    const std::int64_t key = position + drained;
                    if (! withHistory)
                    {
                        windowLoudness[key] = result;
                    }
                    else
                    {
                        const double baseline = windowLoudness[key];
                        if (! LoudnessParams::equalUI (baseline, result))
                            expect (false, "LoudnessParams::equalUI(baseline, result)", __FILE__, __LINE__, __func__);
                        ++compared;
                    }
                    fifo.consume (0, hop);
                    drained += hop;
                }
            }
        }
        // Every hop of the file was compared, so the check above cannot have passed on nothing.
        LOUDNESS_EXPECT (compared > 0 && compared == (int) windowLoudness.size());
        LOUDNESS_EXPECT (std::isfinite (windowLoudness.rbegin()->second));
    }

    // 6. The meter's fast path: a meter with 4096-sample running sums and one without, and one with
    // the loudness range off, on 600 s of noise in chunks below, at and above 4096 frames.
    {
        constexpr int noiseFrames = 4 * segmentFrames;
        // 600 s at 48 kHz, so the 80 s of noise go round seven and a half times.
        constexpr std::int64_t totalFrames = 28800000;
        // The 0.05 segment lies 20 dB under the 0.5 one and counts towards the loudness range; the
        // 0.001 one lies 54 dB under it, beneath the relative gate, and the silent one falls to
        // the absolute gate. Both gates thus have blocks to reject, with and without running sums.
        const std::array<float, 4> segmentGains { 0.5f, 0.001f, 0.0f, 0.05f };
        juce::AudioBuffer<float> noise (2, noiseFrames);
        juce::Random random (3342);
        for (int i = 0; i < noiseFrames; ++i)
        {
            const float gain = segmentGains[(std::size_t) (i / segmentFrames)];
            noise.setSample (0, i, (2.0f * random.nextFloat() - 1.0f) * gain);
            noise.setSample (1, i, (2.0f * random.nextFloat() - 1.0f) * gain);
        }

        LoudnessMeter unoptimized, optimized, withoutLRA;
        unoptimized.setLoudnessRangeEnabled (true);
        optimized.setLoudnessRangeEnabled (true);
        withoutLRA.setLoudnessRangeEnabled (false);
        unoptimized.configure (2, integratedLinked, 0, true, std::nullopt, rate, nullptr);
        optimized.configure (2, integratedLinked, 4096, true, std::nullopt, rate, nullptr);
        withoutLRA.configure (2, integratedLinked, 0, true, std::nullopt, rate, nullptr);

        // The sizes move the chunk borders against the 4096-frame grid: the first chunk ends at
        // 997, and the second covers 997 to 5093 and so crosses a grid line.
        const std::array<int, 4> chunkSizes { 997, 4096, 1500, 8192 };
        std::int64_t fed = 0;
        int bufferPosition = 0;
        for (std::size_t n = 0; fed < totalFrames; ++n)
        {
            // Cut at the end of the noise buffer, since process reads count contiguous samples,
            // and at the total. That is also why bufferPosition lands exactly on noiseFrames and
            // wraps to zero.
            const int count = (int) std::min<std::int64_t> ({ (std::int64_t) chunkSizes[n % chunkSizes.size()],
                                                              (std::int64_t) (noiseFrames - bufferPosition), totalFrames - fed });
            for (int channel = 0; channel < 2; ++channel)
                for (auto* meter : { &unoptimized, &optimized, &withoutLRA })
                    meter->process (channel, noise.getReadPointer (channel, bufferPosition), count);
            fed += count;
            bufferPosition = (bufferPosition + count) % noiseFrames;
        }
        // Brings the range up to date before getLRA is read. The meter with the range off gets the
        // call too and must still give no finite value.
        for (auto* meter : { &unoptimized, &optimized, &withoutLRA })
            meter->updateLoudnessRange();

        const float integrated = unoptimized.getMeasurement (0, integratedLinked, false);
        LOUDNESS_EXPECT (std::isfinite (integrated));
        // Running sums add the samples in another order and round differently, hence a tolerance.
        // The comparison with withoutLRA further down is exact: both meters sum directly, and
        // turning the range off may not move the integrated value.
        LOUDNESS_EXPECT (std::abs (integrated - optimized.getMeasurement (0, integratedLinked, false)) < 0.0001f);
        LOUDNESS_EXPECT (std::isfinite (optimized.getLRA()));
        LOUDNESS_EXPECT (std::abs (unoptimized.getLRA() - optimized.getLRA()) < 0.0001f);
        LOUDNESS_EXPECT (integrated == withoutLRA.getMeasurement (0, integratedLinked, false));
        LOUDNESS_EXPECT (! std::isfinite (withoutLRA.getLRA()));
    }

    // 7. EBU Tech 3342 cases 1 to 4.
    for (const auto& lraCase : getLoudnessRangeCases())
    {
        const auto signal = steppedSine (lraCase.levels);
        LoudnessMeter meter;
        meter.setLoudnessRangeEnabled (true);
        meter.configure (2, integratedLinked, 4096, true, juce::AudioChannelSet::stereo(), rate, nullptr);
        for (int position = 0; position < signal.getNumSamples(); position += 4096)
        {
            const int count = std::min (4096, signal.getNumSamples() - position);
            meter.process (0, signal.getReadPointer (0, position), count);
            meter.process (1, signal.getReadPointer (1, position), count);
        }
        meter.updateLoudnessRange();
        const double expectedLra = lraCase.expectedLra;
        LOUDNESS_EXPECT (std::abs (meter.getLRA() - expectedLra) <= 1.0f);
    }
}
