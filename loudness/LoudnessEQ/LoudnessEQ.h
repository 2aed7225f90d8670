#pragma once

#include "LoudnessEQDesigns/LoudnessEQDesigns.h"
#include "PluginBiquad/PluginBiquad.h"
#include "PluginFilterProcessing/PluginFilterProcessing.h"

#include <array>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

class LoudnessParams;

/**
    Parametric equaliser on the contour-filter interface: per channel a cascade of double-precision biquad
    sections from eight bands (bell, low shelf, high shelf, notch, tilt), a utility high-pass and low-pass
    of selectable slope, adaptive Q and a loudness-contour correction of the bell gains (each bell is
    adjusted by how much the ear's weighting changes when the listening level rises by the bell's gain).

    The controls follow the parameters once per block through the contour ballistics and dithered
    quantisation; a change is designed into the channel's spare filter set and crossfaded in over one
    block. A design happens only when a control moved beyond its tolerance.

    Threads: configure and prepare run on the preparing thread, process and processInterleaved on the
    audio thread, both under the owner's processing mutex. The editor's calls (consumeResponseChanged,
    updateResponses, getResponse, getDisplayRange) read the active filter set and the response tables and
    must be made under the same mutex, as the contour display does, because the audio thread swaps the
    sets and rebuilds the spare one. Parameters are read from the store without a lock.
    Processing allocates nothing and runs with denormals flushed.
*/
class LoudnessEQ : public PluginFilterProcessing<LoudnessEQ>
{
public:
    static constexpr int bandCount = 8;
    static constexpr int maxSections = 24; // four per pass cascade plus two per tilt band
    static constexpr int defaultResponseSize = 4096;

    enum BandType : int
    {
        bell = 0,
        lowShelf = 1,
        highShelf = 2,
        notch = 3,
        tilt = 4
    };

    // Kinds of getResponse: the processed bank, the bank without the contour correction, and the
    // largest contour-corrected boost and cut.
    enum ResponseKind : int
    {
        processedResponse = 0,
        displayResponse = 1,
        boostLimitResponse = 2,
        cutLimitResponse = 3
    };

    struct Band
    {
        bool enabled = true;
        int type = bell;
        float frequency = 1000.0f; // Hz
        float gainDb = 0.0f;
        float q = 0.707f;
    };

    // The control record; the defaults are the values before the first parameter read.
    struct Settings
    {
        int contourType = 3;
        bool lowPassEnabled = false;
        bool highPassEnabled = false;
        bool adaptiveQ = true;
        int lowPassSlope = 0; // slope index of LoudnessParams::getUtilitySlopeOrder
        int highPassSlope = 0;
        float lowPassFrequency = 20000.0f;
        float highPassFrequency = 20.0f;
        float lowPassQ = 0.707f;
        float highPassQ = 0.707f;
        float outputGainDb = 0.0f;
        float level = 83.0f;        // phon
        float eqWeight = 1.0f;      // "EQWeight" / 100
        float contourWeight = 0.0f; // "contourWeight" / 100
        std::array<Band, bandCount> bands {};
    };

    // A section in transposed direct form II; with mixEnabled it outputs x + (y - x) * mix.
    struct Section : PluginBiquad<double>
    {
        Section() = default;
        explicit Section (const PluginBiquad<double>& design) : PluginBiquad<double> (design) {}

        bool mixEnabled = false;
        double mix = 1.0;
    };

    // Up to maxSections sections; add() refuses (and adds nothing) when the bank is full.
    using Bank = PluginBiquadCascade<Section, maxSections>;

    struct FilterSet
    {
        Bank processed;                                    // what the audio runs through
        Bank display;                                      // the same design without the contour correction of bell bands
        Settings settings;                                 // what it was built from
        double outputGain = 1.0;                           // 10^(outputGainDb / 20)
        std::array<Section::State, maxSections> states {}; // (z1, z2) of the processed bank
    };

    // Scalar control order of SmoothingState::scalarSteps.
    enum ScalarControl : int
    {
        lowPassFrequencyControl,
        highPassFrequencyControl,
        lowPassQControl,
        highPassQControl,
        outputGainControl,
        levelControl,
        eqWeightControl,
        contourWeightControl,
        scalarControlCount
    };

    struct BandSteps
    {
        float frequency = 0.0f, gainDb = 0.0f, q = 0.0f;
    };

    struct SmoothingState
    {
        Settings current;
        std::array<float, scalarControlCount> scalarSteps {};
        std::array<BandSteps, bandCount> bandSteps {};
        LoudnessEQSmoothing::Dither dither;
        bool initialised = false;
    };

    struct ChannelState
    {
        std::array<FilterSet, 2> filterSets {};
        int active = 0;
        Settings target;
        Settings snapshot; // the smoothed settings of the last update
        SmoothingState smoothing;
        bool snapshotValid = false;
        bool crossfadePending = false;
        bool responsesStale = true;
    };

    // The store must outlive the equaliser.
    explicit LoudnessEQ (LoudnessParams& params);
    ~LoudnessEQ();

    LoudnessEQ (const LoudnessEQ&) = delete;
    LoudnessEQ& operator= (const LoudnessEQ&) = delete;

    //==============================================================================
    // The common preparation entry: releases, stores channels and rate, takes the hop from the store's
    // block size (at least 32), prepares and, with responses, sizes and computes them.
    void configure (int channels, double sampleRate, bool withResponses);

    // Sizes every table for the channel count, builds the response grid and primes every channel from
    // the parameters, so the first block starts without a ramp or crossfade.
    void prepare();
    void releaseFilters();

    // Set by the owner before each hop: the hop counter that identifies the block for the dither, and the
    // adaptive listening-level offset in dB that is added to "referenceSPL" (0 when adaptive SPL is off).
    void setProcessedHops (std::int64_t hops) noexcept { processedHops = hops; }
    void setAdaptiveOffsetDb (float offset) noexcept { adaptiveOffsetDb = offset; }

    //==============================================================================
    // process and processInterleaved (PluginFilterProcessing): output = EQ (input / scale). The output may be
    // null (the filters still run); a null input counts as silence. A channel outside the prepared range is
    // ignored.

    //==============================================================================
    // Mean output gain over the channels with a finite value; 0 when there is none.
    float getAverageGainDb() const noexcept;
    // (-30 w, +30 w) dB with w = |eqWeight| of the channel's active set, (-0.3, +0.3) when w <= 0.01.
    std::pair<float, float> getDisplayRange (int channel) const noexcept;
    // True once after each change of the channel's responses, which it then recomputes.
    bool consumeResponseChanged (int channel);
    void updateResponses();
    // responseSize linear magnitudes on the grid k * fs / (2 (responseSize - 1)); null for a channel out of
    // range or when no responses are kept.
    const float* getResponse (int channel, int kind) const noexcept;

    //==============================================================================
    int getChannels() const noexcept { return channels; }
    int getBlockSize() const noexcept { return blockSize; }
    int getLatency() const noexcept { return 0; }
    int getResponseSize() const noexcept { return responseSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    const ChannelState& getChannelState (int channel) const { return channelStates[size_t (channel)]; }

    //==============================================================================
    // The parts of the design, public so that they can be checked one by one.

    // The control record from the parameters.
    Settings readSettings() const;

    // One smoothing step of every control toward the target (the first call copies the target).
    static Settings smoothSettings (SmoothingState& state, const Settings& target, const LoudnessEQSmoothing::Ballistics& ballistics,
                                    std::int64_t blockId, int seedIndex, double sampleRate, float ditherStrength) noexcept;

    // Equal within the design tolerances; the output gain is not compared.
    static bool settingsMatch (const Settings& a, const Settings& b) noexcept;
    static bool settingsAndGainMatch (const Settings& a, const Settings& b) noexcept;

    // 30 dB, or 30 |eqWeight| when |eqWeight| > 1.
    static float gainLimitDb (const Settings& settings) noexcept;
    // A bell gain with its contour correction, limited to +-gainLimitDb.
    static float correctedGainDb (const Settings& settings, float gainDb, float frequency) noexcept;
    // The ear's weighting at the base level minus that at the level raised by the gain.
    static float contourCorrectionDb (const Settings& settings, float gainDb, float frequency) noexcept;

    // Builds both banks of a set for this equaliser's sample rate.
    void buildFilterSet (FilterSet& set, const Settings& settings) const noexcept;

private:
    void addPassCascade (Bank& bank, bool highPass, int slopeIndex, float frequency, float userQ) const noexcept;
    void addBandSections (Bank& bank, const Settings& settings, const Band& band, bool correct) const noexcept;

    void resetChannel (ChannelState& state) noexcept;
    void primeChannel (int channel, const Settings& settings) noexcept;
    void updateChannel (int channel) noexcept;
    void updateOne (ChannelState& state, const Settings& target, const LoudnessEQSmoothing::Ballistics& ballistics,
                    int seedIndex, float ditherStrength) noexcept;
    bool isLinkedUpdate() const noexcept;
    LoudnessEQSmoothing::Ballistics makeBallistics() const noexcept;

    friend class PluginFilterProcessing<LoudnessEQ>;
    template <typename In, typename Out>
    void processChannel (int channel, const In* input, Out* output, int count, double scale);
    template <typename In, typename Out>
    void processFrames (const In* input, Out* output, int frames, double scale);

    void buildResponseGrid();
    void computeResponse (int channel);
    void computeBankResponse (const Bank& bank, float* out) const noexcept;
    void updateContourLimits (const Settings& settings);
    bool contourLimitsValid (const Settings& settings) const noexcept;

    LoudnessParams& params;

    // Shared contour-filter fields; written by configure/prepare only.
    int channels = 0;
    int blockSize = 32;
    int responseSize = 0;
    double sampleRate = 0.0;
    std::vector<std::vector<float>> responses; // kind 0, per channel

    // Audio thread (and prepare).
    std::vector<ChannelState> channelStates;
    std::int64_t processedHops = 0;
    float adaptiveOffsetDb = 0.0f;

    // Editor side, under the owner's processing mutex.
    std::vector<std::vector<float>> displayResponses;    // kind 1
    std::vector<std::vector<float>> boostLimitResponses; // kind 2
    std::vector<std::vector<float>> cutLimitResponses;   // kind 3
    std::vector<std::complex<double>> gridPhase1;        // e^(-jw)
    std::vector<std::complex<double>> gridPhase2;        // e^(-2jw)
    std::vector<float> gridFrequencies;                  // Hz
    std::vector<float> boostLimit, cutLimit;

    struct LimitKey
    {
        int contourType = 0;
        float level = 0.0f; // -inf when the type is not level dependent
        float contourWeight = 0.0f;
        float eqWeight = 0.0f;
    };
    LimitKey limitKey;
    bool limitValid = false;
};

// The entry points are built once, with the filter's source.
extern template class PluginFilterProcessing<LoudnessEQ>;
