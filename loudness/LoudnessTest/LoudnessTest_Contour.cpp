// "Contour frequency response": the magnitude response a stereo FIR contour computes while it is
// prepared. "Equalizer contour": the equaliser's cases, which this product cannot run.

#include "LoudnessTest/LoudnessTest.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginTests/PluginTests.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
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
    // The equaliser exists in the code base, but this product never builds one: there is nothing to
    // measure, and a case that measured nothing must not count as passed.
    for (const char* name : { "Equalizer contour", "Equalizer output-gain ballistics", "Equalizer slow frequency automation",
                              "Equalizer rapid automation stress" })
        tests->queueTest (
            getTestTypeName (equalizerContourTestType), name,
            [] {
                LoudnessTest fixture (equalizerContourTestType);
                throw std::runtime_error ("Not applicable: this product has no equaliser stage, so the equaliser "
                                          "cases cannot run here");
            },
            true);
}
