#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>
#include <vector>

class LoudnessParams;
class LoudnessTimeline;

/** The value at fraction f (clamped to [0, 1]) of an ascending list, interpolated linearly
    between neighbours; 0.5 for an empty list. */
float percentileOfSorted (const std::vector<float>& sorted, float f) noexcept;

/** Maps the values between the percentiles a and b (in either order) to [0, 1]: low and high
    receive the two percentile values, out the clamped, sorted normalised values (all 0.5 when the
    band is narrower than 1e-6). False for an empty list, non-finite or inverted percentiles. */
bool normaliseBetweenPercentiles (const std::vector<float>& sorted, float& low, float& high, std::vector<float>& out,
                                  float a, float b);

/**
    The measured distribution of a reference recording: per loudness type 0..11 the ascending
    finite values, and those between two percentiles normalised to [0, 1].

    Threading: no lock. The owner serialises access (the engine's statistics mutex for the
    engine's distribution); loadFromFile works on a private copy and touches this object only at
    the end, to move the finished result in.
*/
class LoudnessReferenceDistribution
{
public:
    /** Progress in [0, 1]; returning false cancels. */
    using Progress = std::function<bool (double)>;

    /** Measures audio into a statistics timeline: one row per block of blockSize samples, the
        source component (0) of every loudness type and channel. Returns an error text, empty on
        success. The engine supplies one that runs its own meter offline. */
    using Measure = std::function<juce::String (const juce::AudioBuffer<float>& audio, double sampleRate, int blockSize,
                                                LoudnessTimeline& statistics, const Progress& progress)>;

    LoudnessReferenceDistribution() { clear(); }
    LoudnessReferenceDistribution (LoudnessReferenceDistribution&& other) noexcept;
    LoudnessReferenceDistribution& operator= (LoudnessReferenceDistribution&& other) noexcept;

    /** Empties every list (keeping capacity), clears the flags, lows -160, highs 40, no path. */
    void clear();

    bool isValid (int type) const noexcept;
    /** With all set every one of the twelve types must be valid, else only `type`. */
    bool isReady (bool all, int type) const noexcept;
    /** The percentile band of a valid type; false (outputs untouched) otherwise or when the band is
        not finite or inverted. */
    bool getRange (int type, float& low, float& high) const noexcept;
    /** lo + (hi - lo) x the normalised percentile p of a valid type, else of the identity. */
    float valueAtPercentile (int type, float p, float lo, float hi) const noexcept;

    /** Normalises the stored values of every type (all set) or of one type between the fractions
        a and b. Types without values or with a failed normalisation keep their state and make
        the result false; the others are still processed. */
    bool renormalise (bool all, int type, float a, float b);

    /** Fills work from the source components of the statistics timeline: with "analyzeAll" all
        twelve types, otherwise "loudnessTypeV2"; normalised between "sourceMinPercentile" and
        "sourceMaxPercentile". The caller holds the timeline owner's statistics mutex. Returns an
        error text naming the first type that has no blocks, no finite values or no band. */
    static juce::String buildFromTimeline (LoudnessReferenceDistribution& work, const LoudnessParams& params,
                                           const LoudnessTimeline& statistics);

    /** Reads the whole file, measures it in blocks of the engine's block size with measure(), and
        builds the distribution from the measurements. Any failure (no file, unreadable, cancelled,
        no measurement, nothing measurable) returns an error text and leaves this object as it was;
        success replaces the content and records the file. */
    juce::String loadFromFile (const juce::File& file, LoudnessParams& params, juce::AudioFormatManager& formats,
                               const Progress& progress, const Measure& measure);

    const std::vector<float>& getValues (int type) const { return values[(std::size_t) type]; }
    const std::vector<float>& getNormalised (int type) const { return normalised[(std::size_t) type]; }
    std::vector<float>& getValuesForWriting (int type) { return values[(std::size_t) type]; }
    const juce::String& getFullPath() const noexcept { return fullPath; }
    const juce::String& getFileName() const noexcept { return fileName; }

private:
    std::array<std::vector<float>, 12> values;
    std::array<std::vector<float>, 12> normalised;
    std::array<bool, 12> valid {};
    std::array<float, 12> low {};
    std::array<float, 12> high {};
    juce::String fullPath;
    juce::String fileName;
    std::vector<float> scratch;
};

/** Rank of x (clamped to [0, 1]) in the normalised list of the type (13: currentType) as a share
    of the list; x clamped to [0, 1] when the type is not valid. */
float percentRankOfValue (const LoudnessReferenceDistribution& distribution, int type, int currentType, float x) noexcept;

/** The engine's target value of a source value v at percentile p for the "distributionType"
    Reference (2) and Source (3); -inf for p not finite or any other distribution type. */
float getDistributionTargetValue (const LoudnessParams& params, const LoudnessReferenceDistribution& distribution,
                                  float v, float p) noexcept;
