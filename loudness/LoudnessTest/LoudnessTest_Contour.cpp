// "Contour frequency response": the magnitude response a stereo FIR contour computes while it is
// prepared. "Equalizer contour": the parametric equaliser on its own, measured with sines: its
// response, the output-gain ramp, slow and rapid automation.

#include "LoudnessTest/LoudnessTest.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessEQ/LoudnessEQ.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginTests/PluginTests.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

void LoudnessTest::startContourFrequencyResponseTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (contourFrequencyResponseTestType), "Initial stereo response",
        [] {
            LoudnessTest fixture (contourFrequencyResponseTestType);
            fixture.runContourFrequencyResponseInitializationTest();
        },
        true);
}

void LoudnessTest::runContourFrequencyResponseInitializationTest()
{
    using F = PluginParamFloat;
    using I = PluginParamInt;
    using B = PluginParamBool;

    setSampleRate (48000.0f);
    setFloat (F::blockSize, false, nullptr, 512.0f);
    setInt (I::loudnessTypeV2, 5, false, nullptr);      // Momentary (Linked)
    setInt (I::loudnessContourType, 3, false, nullptr); // ISO 226:2003
    setFloat (F::referenceSPL, false, nullptr, 83.0f);
    setFloat (F::contourWeight, false, nullptr, 100.0f);
    setBool (B::enableMakeupGain, true, false, nullptr);
    setBool (B::adaptiveSPL, false, false, nullptr);
    // "phaseMode" keeps its default, minimum phase, so the minimum-phase design is on this path.

    LoudnessContourFIR contour;
    contour.setParameters (this);
    contour.configure (2, juce::AudioChannelSet::stereo(), nullptr, true, 48000.0);

    const int binCount = contour.getResponseSize();
    LOUDNESS_EXPECT (binCount > 0);

    const float* response0 = contour.getResponse (0);
    const float* response1 = contour.getResponse (1);
    LOUDNESS_EXPECT (response0 != nullptr && response1 != nullptr);
    const std::vector<float> channel0 (response0, response0 + binCount);
    const std::vector<float> channel1 (response1, response1 + binCount);

    float maxMagnitude = 0.0f;
    float maxDiff = 0.0f;
    for (int k = 0; k < binCount; ++k)
    {
        const float magnitude0 = channel0[(std::size_t) k];
        const float magnitude1 = channel1[(std::size_t) k];
        LOUDNESS_EXPECT (std::isfinite (magnitude0) && magnitude0 >= 0.0f);
        LOUDNESS_EXPECT (std::isfinite (magnitude1) && magnitude1 >= 0.0f);
        maxMagnitude = std::max ({ maxMagnitude, magnitude0, magnitude1 });
        maxDiff = std::max (maxDiff, std::abs (magnitude0 - magnitude1));
    }
    LOUDNESS_EXPECT (maxMagnitude > 0.01f);
    LOUDNESS_EXPECT (maxDiff < 1.0e-6f);

    contour.releaseFilters();
}

void LoudnessTest::startEqualizerContourTests (PluginTests* tests)
{
    using Body = void (LoudnessTest::*)();
    const std::pair<const char*, Body> cases[] {
        { "Equalizer contour", &LoudnessTest::runEqualizerResponseTest },
        { "Equalizer output-gain ballistics", &LoudnessTest::runEqualizerOutputGainTest },
        { "Equalizer slow frequency automation", &LoudnessTest::runEqualizerSlowAutomationTest },
        { "Equalizer rapid automation stress", &LoudnessTest::runEqualizerRapidAutomationTest },
    };
    for (const auto& [name, body] : cases)
        tests->queueTest (
            getTestTypeName (equalizerContourTestType), name,
            [body = body] {
                LoudnessTest fixture (equalizerContourTestType);
                (fixture.*body)();
            },
            true);
}

//==============================================================================
namespace
{
constexpr double eqRate = 48000.0;
constexpr int eqBlock = 512;

using EqF = PluginParamFloat;
using EqI = PluginParamInt;
using EqB = PluginParamBool;

void setEqBand (LoudnessParams& params, int band, bool enabled, int type, float frequency, float gainDb, float q)
{
    params.setBool (LoudnessParams::getEqBandParamIndex (band, (int) EqB::eqBand1Enabled), enabled, false, nullptr);
    params.setInt (LoudnessParams::getEqBandParamIndex (band, (int) EqI::eqBand1Type), type, false, nullptr);
    params.setFloat (LoudnessParams::getEqBandParamIndex (band, (int) EqF::eqBand1Freq), false, nullptr, frequency);
    params.setFloat (LoudnessParams::getEqBandParamIndex (band, (int) EqF::eqBand1Gain), false, nullptr, gainDb);
    params.setFloat (LoudnessParams::getEqBandParamIndex (band, (int) EqF::eqBand1Q), false, nullptr, q);
}
} // namespace

void LoudnessTest::processEqualizerBlock (LoudnessEQ& eq, int channel, float* samples, int count)
{
    eq.process (channel, samples, samples, count, 1.0);
}

std::unique_ptr<LoudnessEQ> LoudnessTest::makeNeutralEqualizer (int channels)
{
    // The equaliser's controls at rest: no band, no pass filter, no contour correction, instant
    // ballistics without dither, 512-sample hops at 48 kHz.
    setSampleRate ((float) eqRate);
    setInt (EqI::blockSizeUnits, 0, false, nullptr);
    setFloat (EqF::blockSize, false, nullptr, (float) eqBlock);
    setFloat (EqF::attackMs, false, nullptr, 0.0f);
    setFloat (EqF::releaseMs, false, nullptr, 0.0f);
    setFloat (EqF::ditherStrength, false, nullptr, 0.0f);
    setInt (EqI::ballisticsType, 1, false, nullptr);
    setInt (EqI::loudnessContourType, 0, false, nullptr);
    setFloat (EqF::EQWeight, false, nullptr, 100.0f);
    setFloat (EqF::contourWeight, false, nullptr, 0.0f);
    setFloat (EqF::outputGainV2, false, nullptr, 0.0f);
    setBool (EqB::eqUtilLpEnabled, false, false, nullptr);
    setBool (EqB::eqUtilHpEnabled, false, false, nullptr);
    setBool (EqB::eqAdaptiveQ, false, false, nullptr);
    for (int band = 0; band < LoudnessEQ::bandCount; ++band)
        setEqBand (*this, band, false, LoudnessEQ::bell, 1000.0f, 0.0f, 0.707f);

    auto eq = std::make_unique<LoudnessEQ> (*this);
    eq->configure (channels, eqRate, false);
    return eq;
}

float LoudnessTest::measureEqualizerGainDb (LoudnessEQ& eq, int channel, double frequency)
{
    // A sine for one second; the amplitude of the last half by correlation over whole periods.
    const int length = (int) eqRate;
    std::vector<float> samples ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        samples[(std::size_t) i] = (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / eqRate);
    for (int i = 0; i < length; i += eqBlock)
        processEqualizerBlock (eq, channel, samples.data() + i, std::min (eqBlock, length - i));

    const int periods = (int) std::floor (frequency * (length / 2) / eqRate);
    const int span = (int) std::lround (periods * eqRate / frequency);
    std::complex<double> sum = 0.0;
    for (int i = length - span; i < length; ++i)
        sum += (double) samples[(std::size_t) i] * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency * i / eqRate);
    return (float) gainToDecibels (false, 2.0 * std::abs (sum) / span);
}

void LoudnessTest::runEqualizerResponseTest()
{
    // A +6 dB bell at 1 kHz (Q 2) on both channels: +6 dB at its frequency, nothing far below it,
    // and the same on both channels.
    auto eq = makeNeutralEqualizer (2);
    setEqBand (*this, 0, true, LoudnessEQ::bell, 1000.0f, 6.0f, 2.0f);

    for (int channel = 0; channel < 2; ++channel)
    {
        const float atBell = measureEqualizerGainDb (*eq, channel, 1000.0);
        const float below = measureEqualizerGainDb (*eq, channel, 50.0);
        LOUDNESS_EXPECT_TEXT (std::abs (atBell - 6.0f) < 0.05f, "gain at 1 kHz == +6 dB: measured " + std::to_string (atBell));
        LOUDNESS_EXPECT_TEXT (std::abs (below) < 0.05f, "gain at 50 Hz == 0 dB: measured " + std::to_string (below));
    }

    // A -6 dB high shelf at 4 kHz: -3 dB at its corner, the full cut well above it.
    setEqBand (*this, 0, false, LoudnessEQ::bell, 1000.0f, 0.0f, 2.0f);
    setEqBand (*this, 1, true, LoudnessEQ::highShelf, 4000.0f, -6.0f, 0.707f);
    const float corner = measureEqualizerGainDb (*eq, 0, 4000.0);
    const float above = measureEqualizerGainDb (*eq, 0, 20000.0);
    LOUDNESS_EXPECT_TEXT (std::abs (corner + 3.0f) < 0.05f, "gain at the 4 kHz shelf corner == -3 dB: measured " + std::to_string (corner));
    LOUDNESS_EXPECT_TEXT (std::abs (above + 6.0f) < 0.1f, "gain at 20 kHz == -6 dB: measured " + std::to_string (above));
}

void LoudnessTest::runEqualizerOutputGainTest()
{
    // Ones through an empty bank: unity, then a change of the output gain to +6 dB ramps over
    // exactly one block, rising monotonically from unity to the new gain and staying there.
    auto eq = makeNeutralEqualizer (1);
    const float target = std::pow (10.0f, 6.0f / 20.0f);
    std::vector<float> block ((std::size_t) eqBlock);

    std::fill (block.begin(), block.end(), 1.0f);
    processEqualizerBlock (*eq, 0, block.data(), eqBlock);
    for (const float sample : block)
        LOUDNESS_EXPECT_TEXT (std::abs (sample - 1.0f) < 1.0e-6f, "output before the change == 1: measured " + std::to_string (sample));

    setFloat (EqF::outputGainV2, false, nullptr, 6.0f);
    std::fill (block.begin(), block.end(), 1.0f);
    processEqualizerBlock (*eq, 0, block.data(), eqBlock);
    LOUDNESS_EXPECT_TEXT (block.front() > 1.0f && block.front() < target, "the ramp starts between 1 and the new gain: measured "
                                                                              + std::to_string (block.front()));
    for (int i = 1; i < eqBlock; ++i)
        LOUDNESS_EXPECT_TEXT (block[(std::size_t) i] >= block[(std::size_t) i - 1] && block[(std::size_t) i] <= target + 1.0e-6f,
                              "the ramp rises monotonically to the new gain: sample " + std::to_string (i) + " is "
                                  + std::to_string (block[(std::size_t) i]));
    LOUDNESS_EXPECT_TEXT (std::abs (block.back() - target) < 1.0e-6f,
                          "the ramp ends on the new gain " + std::to_string (target) + ": measured " + std::to_string (block.back()));

    std::fill (block.begin(), block.end(), 1.0f);
    processEqualizerBlock (*eq, 0, block.data(), eqBlock);
    for (const float sample : block)
        LOUDNESS_EXPECT_TEXT (std::abs (sample - target) < 1.0e-6f,
                              "output after the ramp == " + std::to_string (target) + ": measured " + std::to_string (sample));
}

void LoudnessTest::runEqualizerSlowAutomationTest()
{
    // A 1 kHz sine while a +6 dB bell glides from 500 Hz to 2 kHz over four seconds: no sample
    // steps further than the boosted sine itself can move (no click at a redesign), and at rest on
    // 2 kHz the bell has its full gain there.
    auto eq = makeNeutralEqualizer (1);
    setEqBand (*this, 0, true, LoudnessEQ::bell, 500.0f, 6.0f, 2.0f);

    constexpr int steps = 375; // four seconds of 512-sample blocks
    const double frequencyStep = std::pow (4.0, 1.0 / steps);
    const float largestStep = (float) (2.0 * std::sin (juce::MathConstants<double>::pi * 1000.0 / eqRate) * 2.0 * 1.05);
    std::vector<float> block ((std::size_t) eqBlock);
    float previous = 0.0f;
    double phase = 0.0;
    for (int step = 0; step <= steps; ++step)
    {
        setEqBand (*this, 0, true, LoudnessEQ::bell, (float) (500.0 * std::pow (frequencyStep, step)), 6.0f, 2.0f);
        for (auto& sample : block)
        {
            sample = (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * 1000.0 / eqRate;
        }
        processEqualizerBlock (*eq, 0, block.data(), eqBlock);
        for (int i = 0; i < eqBlock; ++i)
        {
            const float sample = block[(std::size_t) i];
            LOUDNESS_EXPECT_TEXT (std::isfinite (sample), "output finite during the glide (block " + std::to_string (step) + ")");
            LOUDNESS_EXPECT_TEXT (std::abs (sample - previous) <= largestStep || (step == 0 && i == 0),
                                  "no click during the glide: block " + std::to_string (step) + " sample " + std::to_string (i)
                                      + " steps by " + std::to_string (sample - previous));
            previous = sample;
        }
    }

    const float atEnd = measureEqualizerGainDb (*eq, 0, 2000.0);
    LOUDNESS_EXPECT_TEXT (std::abs (atEnd - 6.0f) < 0.05f, "gain at 2 kHz after the glide == +6 dB: measured " + std::to_string (atEnd));
}

void LoudnessTest::runEqualizerRapidAutomationTest()
{
    // Every control of every band changes at every block for four seconds of noise, the utility
    // filters and the output gain too: every output sample stays a number and within what the
    // settings can reach. Afterwards
    // a plain +6 dB bell at 1 kHz measures as designed, so the stress left nothing behind.
    auto eq = makeNeutralEqualizer (2);
    juce::Random random (0);
    // Noise peaks at 0.5; eight bands of at most +12 dB and +6 dB of output gain can raise it by
    // 102 dB at most, so anything louder is a filter running away.
    const float largest = 0.5f * std::pow (10.0f, (8.0f * 12.0f + 6.0f) / 20.0f);
    std::vector<float> block ((std::size_t) eqBlock);
    const auto between = [&random] (float low, float high) { return low + (high - low) * random.nextFloat(); };

    for (int step = 0; step < 375; ++step)
    {
        for (int band = 0; band < LoudnessEQ::bandCount; ++band)
            setEqBand (*this, band, random.nextBool(), random.nextInt (5), 20.0f * std::pow (1000.0f, random.nextFloat()),
                       between (-12.0f, 12.0f), between (0.3f, 10.0f));
        setBool (EqB::eqUtilHpEnabled, random.nextBool(), false, nullptr);
        setFloat (EqF::eqUtilHpFreq, false, nullptr, between (20.0f, 500.0f));
        setBool (EqB::eqUtilLpEnabled, random.nextBool(), false, nullptr);
        setFloat (EqF::eqUtilLpFreq, false, nullptr, between (2000.0f, 20000.0f));
        setFloat (EqF::outputGainV2, false, nullptr, between (-6.0f, 6.0f));

        for (int channel = 0; channel < 2; ++channel)
        {
            for (auto& sample : block)
                sample = 0.5f * (2.0f * random.nextFloat() - 1.0f);
            processEqualizerBlock (*eq, channel, block.data(), eqBlock);
            for (const float sample : block)
            {
                LOUDNESS_EXPECT_TEXT (std::isfinite (sample), "output is a number under rapid automation (block " + std::to_string (step) + ")");
                LOUDNESS_EXPECT_TEXT (std::abs (sample) < largest, "output bounded under rapid automation (block " + std::to_string (step)
                                                                       + "): " + std::to_string (sample));
            }
        }
    }

    for (int band = 0; band < LoudnessEQ::bandCount; ++band)
        setEqBand (*this, band, band == 0, LoudnessEQ::bell, 1000.0f, band == 0 ? 6.0f : 0.0f, 2.0f);
    setBool (EqB::eqUtilHpEnabled, false, false, nullptr);
    setBool (EqB::eqUtilLpEnabled, false, false, nullptr);
    setFloat (EqF::outputGainV2, false, nullptr, 0.0f);
    for (int channel = 0; channel < 2; ++channel)
    {
        const float after = measureEqualizerGainDb (*eq, channel, 1000.0);
        LOUDNESS_EXPECT_TEXT (std::abs (after - 6.0f) < 0.05f, "gain at 1 kHz after the stress == +6 dB: measured " + std::to_string (after));
    }
}
