#pragma once

#include "Ebur128State/Ebur128State.h"
#include "LoudnessRunningMaximum/LoudnessRunningMaximum.h"
#include "LoudnessTypes/LoudnessTypes.h"
#include "PluginResidentPages/PluginResidentPages.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

/**
    The measurement object: BS.1770 / EBU R 128 loudness, RMS and peaks of one group of channels.

    Per input channel it owns a weighted core state (loudness and peaks) and an unweighted one (RMS and
    the integrated level of mode 1), and one more pair fed with all channels together for the linked
    measurement. Per block it turns the core's energies into a float dB value per window type (LUFS,
    dBFS or dBTP; -inf for silence or no value), keeps averages, maxima and sliding peak maxima, and can
    start its windows empty at the start of playback (adaptive start-up) and at programme changes
    (adaptive edges).

    Loudness types (the measured-type mask has bit t for type t): 0 momentary, 1 short-term, 2 RMS,
    3 true peak, 4 peak, 5..9 the same linked, 10 integrated, 11 integrated linked; 12 means all.

    Calling contract: per block call process() once for every channel 0..channels-1 with the same count;
    the linked measurement runs inside the call for the last channel; read results after it. The
    partial-window (adaptive) energies are exact when every block is `historyBlockSize` samples long.

    Threading: none inside, no lock; one thread at a time (the engine holds its processing mutex around
    configuration, settings, processing and reading).
    Real time: configure() sizes everything; process() allocates nothing as long as blocks are no longer
    than the configured `historyBlockSize`, the window lengths are unchanged and the block length does
    not shrink. Denormals are flushed while processing.
*/
class LoudnessMeter
{
public:
    static constexpr int allTypes = 12;
    static constexpr int perChannelBits = 0x41F;
    static constexpr int linkedBits = 0xBE0;
    static constexpr int perChannelWeightedBits = 0x41B;
    static constexpr int linkedWeightedBits = 0xB60;

    struct StateDeleter
    {
        void operator() (Ebur128State* st) const noexcept { Ebur128State::destroy (&st); }
    };
    using StatePtr = std::unique_ptr<Ebur128State, StateDeleter>;

    struct ChannelState
    {
        static constexpr float minusInf = -std::numeric_limits<float>::infinity();

        StatePtr weighted;   // weighted measurements and the peaks
        StatePtr unweighted; // filter stage copies the input: RMS and the level of integrated mode 1
        std::array<float, LOUDNESS_ALGORITHM_COUNT> values { minusInf, minusInf, minusInf, minusInf, minusInf, minusInf };
        std::array<float, LOUDNESS_ALGORITHM_COUNT> sums { minusInf, minusInf, minusInf, minusInf, minusInf, minusInf };
        // Largest result since configuration; for momentary and short-term the largest the window reached
        // at any frame while it was full, so it does not depend on the block size.
        std::array<float, LOUDNESS_ALGORITHM_COUNT> maxima { minusInf, minusInf, minusInf, minusInf, minusInf, minusInf };
        std::array<float, LOUDNESS_ALGORITHM_COUNT> counts {};
        std::array<float, LOUDNESS_ALGORITHM_COUNT> pilots { minusInf, minusInf, minusInf, minusInf, minusInf, minusInf };
        std::array<LoudnessRunningMaximum, LOUDNESS_ALGORITHM_COUNT> runningMaxima {}; // fed for 3 and 4 only
        std::array<bool, LOUDNESS_ALGORITHM_COUNT> adaptiveFlags {};
        std::array<int, LOUDNESS_ALGORITHM_COUNT> fills {};            // samples the adaptive window holds
        std::array<int, LOUDNESS_ALGORITHM_COUNT> effectiveWindows {}; // 1 and 2 only; 0 = the meter's window
        const Ebur128State* cachedState = nullptr;                     // the state the integrated cache belongs to
        float cachedIntegrated = minusInf;
        uint64_t cachedRevision = 0;
        bool cacheValid = false;
    };

    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    /** Destroys every core state and forgets all results; settings stay. */
    void reset();

    /** Forgets everything measured, keeping the core states, the settings and the storage: the
        meter then measures as configure() left it (the adaptive start-up disarmed, as there).
        Allocates nothing, so it is fit for the audio thread. */
    void restart();

    /** Builds the meter for a channel count and rate. loudnessType 0..11 measures that type, 12 all.
        historyBlockSize is the block length the caller will process (0: no running-sum histories).
        channelTypes (juce::AudioChannelSet::ChannelType values, one per channel) is borrowed: the caller
        keeps it alive and unchanged while the meter may be configured. States exist only for rates of
        16..2,822,400 Hz; linked states only for 1..64 channels. */
    void configure (int channels, int loudnessType, int historyBlockSize, bool gainCorrection,
                    const std::optional<juce::AudioChannelSet>& layout, double sampleRate,
                    const juce::Array<int>* channelTypes);

    // Settings: each takes effect from the next process() call. -----------------------------------------
    void setWeighting (int newWeighting);
    void setMomentaryWindowMs (float ms);
    void setShortTermWindowMs (float ms);
    void setRmsWindowMs (float ms);
    void setLoudnessType (int type, int peakKind);
    void clearLoudnessTypes();
    void enableLoudnessType (int type);
    bool hasLoudnessType (int type) const noexcept;
    void setLoudnessRangeEnabled (bool enabled) { lraEnabled = enabled; }
    void setIntegratedMode (int mode);
    void armAdaptiveStartup (bool flag);
    void applyPeakWindows();

    // Processing ---------------------------------------------------------------------------------------
    /** One block of one channel; null samples mean silence; count < 1 does nothing. channel must be
        below the configured channel count. */
    void process (int channel, const float* samples, int count);
    void process (int channel, const double* samples, int count);

    // Results (throw std::out_of_range for a per-channel type and a channel index out of range) --------
    float getMeasurement (int channel, int loudnessType, bool average) const;
    /** which: 0 the latest block, 1 over the short-term window, 2 over the RMS window, 3 all-time. */
    float getWindowMaximum (int channel, int loudnessType, int which) const;
    void updateLoudnessRange();
    float getLRA() const noexcept { return lra; }
    bool channelIsUsed (int channel) const;

    /** The core channel code of a juce::AudioChannelSet::ChannelType in this meter's layout;
        0 (left out of loudness) for LFE, ambisonic and unknown types; a discrete channel (one
        without a speaker position) counts as a front channel, at weight 1.0. */
    int toChannelCode (int hostType) const;

    // Introspection --------------------------------------------------------------------------------------
    int getNumChannels() const noexcept { return (int) channels.size(); }
    int getTypeMask() const noexcept { return typeMask; }
    int getWeighting() const noexcept { return weighting; }
    int getIntegratedMode() const noexcept { return integratedMode; }
    int getMomentaryWindow() const noexcept { return momentaryWindow; }
    int getShortTermWindow() const noexcept { return shortTermWindow; }
    int getRmsWindow() const noexcept { return rmsWindow; }
    double getSampleRate() const noexcept { return sampleRate; }
    const ChannelState& getChannelState (int channel) const { return channels.at ((size_t) channel); }
    const ChannelState& getLinkedState() const noexcept { return linked; }

    // Written by the engine between blocks, from "adaptiveEdges", "adaptiveType" and "adaptiveThreshold".
    bool adaptiveEdges = false;
    int adaptiveType = 0;                                              // 0 "Silence", 1 "Threshold"
    float adaptiveThreshold = -std::numeric_limits<float>::infinity(); // in the unit of the measured type

private:
    enum class Window
    {
        momentary,
        shortTerm,
        rms,
        integrated
    };

    // A block's reading of a window, and the window's largest reading at any frame of the block where the
    // core follows it (-inf otherwise).
    struct Reading
    {
        double value;
        double blockMaximum;
    };

    void feedPerChannel (ChannelState& rec, const float* input, int count);
    void measurePerChannel (ChannelState& rec, int count);
    void measureLinked (int count);
    void measureTypes (ChannelState& rec, bool isLinked, int stateChannels, int count);
    Reading measureAdaptive (ChannelState& rec, Window w, int count, int stateChannels);
    void measurePeak (ChannelState& rec, int k, bool truePeak, int count);
    float getIntegrated (ChannelState& rec, Ebur128State* state, int stateChannels);
    void record (ChannelState& rec, int k, double v);
    void record (ChannelState& rec, int k, Reading reading);
    static void recordStatistics (ChannelState& rec, int k, float v);
    void setChannelCodes();
    std::optional<int> hostTypeOf (int channel) const;
    bool containsType (int hostType) const;
    const ChannelState& recordFor (int channel, int loudnessType) const;
    Ebur128State* integratedState (ChannelState& rec) const;
    void prepareWindowHistories();
    void applyMaximumWindows();

    std::vector<ChannelState> channels;
    ChannelState linked;
    std::vector<float> zeros;       // silence source for null input
    std::vector<float> interleaved; // one block of all channels, frames x channels, the linked input
    // Float copy of double input; its room is in memory before the blocks convert into it.
    std::vector<float, PluginResidentPages::Allocator<float>> converted;
    int weighting = 0; // 0 K, 1 ECMA-418, 2 ITU-R 468, 3 A, 4 C
    bool weightingPending = true;
    bool gainCorrection = true; // handed to the weighted states as their tag
    double sampleRate = 0.0;
    int typeMask = 4095;
    float lra = -std::numeric_limits<float>::infinity();
    float lraCount = 0.0f;
    bool resultsDirty = true;
    bool lraEnabled = false;
    int rmsWindow = 0;
    int momentaryWindow = 0;
    int shortTermWindow = 0;
    double scratch = 0.0;
    int integratedMode = 0; // 0 loudness, 1 level
    std::optional<juce::AudioChannelSet> layout;
    const juce::Array<int>* channelTypes = nullptr;
};
