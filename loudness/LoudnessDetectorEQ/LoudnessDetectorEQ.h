#pragma once

#include "LoudnessEQDesigns/LoudnessEQDesigns.h"
#include "PluginBiquad/PluginBiquad.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

/**
    Small multichannel equaliser for a detector (side-chain) signal: per channel a high-pass and a low-pass
    of selectable slope, one mid-band section (bell, low shelf, high shelf or band-pass), a trim gain and a
    wet/dry mix, in single-precision biquad sections, with a selectable monitor output and the magnitude
    response for drawing.

    Threads: the owner calls everything from one thread (the audio thread for processing, under its
    processing mutex). process and processForMonitor return pointers into the object's scratch buffers or
    at the caller's input, valid until the next call. Blocks up to the prepared maximum allocate nothing;
    a longer block grows the scratch buffers once, since the whole block is returned at once.
*/
class LoudnessDetectorEQ
{
public:
    enum MidShape : int
    {
        midBell = 0,
        midLowShelf = 1,
        midHighShelf = 2,
        midBandPass = 3
    };

    // Values of "detectorEQMonitorMode".
    enum MonitorMode : int
    {
        monitorOff = 0,
        monitorDetector = 1,
        monitorPreEq = 2,
        monitorPostEq = 3,
        monitorDelta = 4
    };

    struct Settings
    {
        bool lowPassEnabled = false;
        bool midEnabled = false;
        bool highPassEnabled = false;
        float lowPassFrequency = 20000.0f; // Hz
        float midFrequency = 1000.0f;
        float highPassFrequency = 90.0f;
        int lowPassSlope = 1; // slope index of LoudnessParams::getDetectorSlopeOrder
        int highPassSlope = 1;
        int midShape = midBell;
        float midGainDb = 0.0f;
        float midQ = 0.707f;
        float trimDb = 0.0f;
        float mix = 1.0f; // 0 dry .. 1 filtered
    };

    // Smoothed controls, in the order of SmoothingState::steps.
    enum SmoothedControl : int
    {
        lowPassFrequencyStep,
        midFrequencyStep,
        highPassFrequencyStep,
        midGainStep,
        midQStep,
        trimStep,
        mixStep,
        smoothedControlCount
    };

    struct SmoothingState
    {
        Settings current;
        Settings target;
        std::array<float, smoothedControlCount> steps {};
        LoudnessEQSmoothing::Dither dither;
        bool initialised = false;
    };

    // A single-precision section in transposed direct form II with its memory.
    struct Section : PluginBiquad<float>
    {
        State state {};
    };

    // Section indices of a channel record.
    static constexpr int highPassFirstOrder = 0; // 1 .. 4: high-pass second-order sections
    static constexpr int lowPassFirstOrder = 5;  // 6 .. 9: low-pass second-order sections
    static constexpr int midSection = 10;
    static constexpr int sectionCount = 11;
    using ChannelRecord = std::array<Section, sectionCount>;

    struct Output
    {
        const float* first = nullptr; // dry from process, the monitor output from processForMonitor
        const float* filtered = nullptr;
    };

    //==============================================================================
    static void initSettings (SmoothingState& state) noexcept;
    // One smoothing step toward target: frequencies in the log2 domain, the rest linearly; gains dithered
    // like the contour's controls (seed index 0, one sequence for every channel).
    static void smoothSettings (Settings& out, SmoothingState& state, const Settings& target,
                                const LoudnessEQSmoothing::Ballistics& ballistics, std::int64_t blockId, float ditherStrength) noexcept;

    void prepare (int channels, int maxBlockSize, double sampleRate);
    // Limits and orders the settings and redesigns when anything changed (always after prepare).
    void setSettings (const Settings& settings);
    void design() noexcept;
    void resetStates() noexcept;
    void reserveScratch (int count);

    // Filters one block of one channel: (trimmed input, filtered). channel must be below the prepared count.
    Output process (int channel, const float* input, int count);
    // count <= 0 gives (input, input), a null input (null, null).
    Output processBlock (int channel, const float* input, int count);
    // (monitor output, filtered) for a "detectorEQMonitorMode" value.
    Output processForMonitor (int channel, const float* input, int count, int monitorMode);

    // Response of channel 0 with mix and trim, in dB; -inf where it is 0.
    float getMagnitudeDb (float frequency) const noexcept;

    //==============================================================================
    int getChannels() const noexcept { return channels; }
    const Settings& getSettings() const noexcept { return current; }
    bool isDirty() const noexcept { return dirty; }
    float getHighPassCutoff() const noexcept { return highPassCutoff; }
    float getLowPassCutoff() const noexcept { return lowPassCutoff; }
    float getMidFrequency() const noexcept { return midFrequency; }
    int getHighPassSectionCount() const noexcept { return highPassSections; }
    bool hasHighPassFirstOrder() const noexcept { return highPassFirstOrderUsed; }
    int getLowPassSectionCount() const noexcept { return lowPassSections; }
    bool hasLowPassFirstOrder() const noexcept { return lowPassFirstOrderUsed; }
    const ChannelRecord& getChannelRecord (int channel) const { return records[size_t (channel)]; }
    // How many designs ran since construction (a redesign is the expensive step a caller wants to avoid).
    std::int64_t getDesignCount() const noexcept { return designCount; }

    //==============================================================================
    // Monitor-mode crossfade: a linear ramp from 0 to 1 over 5 ms (16 to 2048 steps).
    struct MonitorRamp
    {
        void prepare (double sampleRate) noexcept;
        void start() noexcept;
        // Writes count ramp values; the sample that uses the last step is exactly 1.
        void fill (float* out, int count) noexcept;

        int steps = 16;
        float step = 1.0f / 16.0f;
        int remaining = 0;
        float value = 1.0f;
    };

    // Five scratch buffers of a monitor stage; they grow to the block length and never shrink.
    struct MonitorScratch
    {
        void reserve (int count);
        std::array<std::vector<float>, 5> buffers;
    };

private:
    bool midActive() const noexcept;
    bool isBypassed() const noexcept;

    int channels = 0;
    double sampleRate = 0.0;
    int maxBlockSize = 0;
    Settings current;
    Settings lastDesign;
    bool dirty = true;
    float highPassCutoff = 90.0f;
    float lowPassCutoff = 20000.0f;
    float midFrequency = 1000.0f;
    int highPassOrder = 0;
    int lowPassOrder = 0;
    int highPassSections = 0;
    int lowPassSections = 0;
    bool highPassFirstOrderUsed = false;
    bool lowPassFirstOrderUsed = false;
    std::vector<ChannelRecord> records;
    std::vector<float> dry, filtered, mixed;
    std::int64_t designCount = 0;
};

// log2 (max (x, 1e-6)).
float log2Floor (float x) noexcept;
