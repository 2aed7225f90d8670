#pragma once

#include "LoudnessMeter/LoudnessMeter.h"
#include "LoudnessWeightingFilter/LoudnessWeightingFilter.h"
#include "PluginRunningStatistics/PluginRunningStatistics.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <limits>
#include <vector>

/**
    The result of a weighted level analysis: the options it ran with (the first six fields) and the
    level distribution it found. Field names are the keys of its JSON document.
*/
struct LoudnessWeightedLevelAnalysis
{
    static constexpr double minusInf = -std::numeric_limits<double>::infinity();

    int weighting = 0;            // 0 K, 1 ECMA-418, 2 ITU-R 468, 3 A, 4 C (JSON "contour", as a name)
    double windowSeconds = 0.4;   // mean-square window
    double hopSeconds = 0.1;      // distance between two level readings
    double lowerPercentile = 0.1; // fractions 0..1
    double upperPercentile = 0.95;
    double absoluteGateDb = -70.0;         // levels below it are not kept
    double distributionLevelDb = minusInf; // midpoint of the two percentile levels
    double lowerPercentileLevelDb = minusInf;
    double upperPercentileLevelDb = minusInf;
    double integratedLufs = minusInf;  // -inf when not measured
    int momentaryMeasurementCount = 0; // number of levels kept

    /** The JSON object ("algorithm" "qel-weighted-level-analysis", "version" 1, then the fields). */
    juce::var toJson() const;
    /** Reads a document written by toJson(). On failure returns false with an error text and leaves
        `result` untouched; on success the error text is empty. */
    static bool fromJson (const juce::var& json, LoudnessWeightedLevelAnalysis& result, juce::String& error);
    bool isValid() const;
};

/** "k-weighting", "ecma-418", "itu-468", "a-weighting", "c-weighting" for 0..4; a void var otherwise. */
juce::var getWeightingName (int index);
/** The index of one of the five names (exact comparison); false for any other text. */
bool parseWeightingName (const juce::String& name, int& index);

/** The weight of channel i of an n-channel signal in the analyser's energy sum: 1.0 up to three
    channels; 1, 1, 1.41, 1.41 for four; 1, 1, 1, 1.41, 1.41 for five; from six on the fourth channel
    (LFE) and every channel after the sixth weigh 0. */
double weightedLevelChannelWeight (int channel, int channels);
/** Linear-interpolated percentile p (clamped to 0..1) of an ascending list; -inf for an empty list. */
double weightedLevelPercentile (const std::vector<double>& sorted, double p);
/** b - a when both are finite, else 0. */
double weightedLevelDifference (double a, double b);

/**
    Measures the level distribution of a piece of audio: the signal is weighted with one of the five
    weightings, a mean-square window slides over it, the level of every hop above an absolute gate is
    kept, and two percentiles of these levels, their midpoint and the integrated loudness (K-weighted,
    all channels) are reported.

    Blocks of one signal are fed in order; the window and the hop position run on across blocks.
    Threading: none; one thread at a time. This is an offline analysis: process() keeps every gated
    level and may allocate.
*/
class LoudnessWeightedLevelAnalyzer
{
public:
    /** False (and unusable until a successful prepare) for invalid options, channels or rate. */
    bool prepare (int channels, const LoudnessWeightedLevelAnalysis& options, double sampleRate);
    /** Starts a new analysis with the prepared settings. */
    void reset();
    /** Analyses `count` samples of every channel from `startSample` on. */
    bool process (const juce::AudioBuffer<float>& buffer, int startSample, int count);
    LoudnessWeightedLevelAnalysis getAnalysis() const;

    int getWindowSamples() const noexcept { return windowSamples; }
    int getHopSamples() const noexcept { return hopSamples; }
    const std::vector<double>& getLevels() const noexcept { return levels; }

private:
    LoudnessWeightedLevelAnalysis options;
    LoudnessWeightingFilter weightingFilter;
    LoudnessMeter meter;                     // integrated loudness of all channels (type 11)
    juce::AudioBuffer<double> weightedBlock; // channels x block length
    PluginRunningStatistics energyWindow;    // one window of windowSamples energies
    std::vector<double> levels;              // gated levels in measuring order
    int64_t samplesSeen = 0;
    double sampleRate = 0.0;
    int channels = 0;
    int windowSamples = 0;
    int hopSamples = 0;
};
