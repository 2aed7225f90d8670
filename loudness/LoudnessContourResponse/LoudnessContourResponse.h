#pragma once

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/**
    The contour the engine applies, as the display shows it: per channel the magnitude response of
    the channel's current filter, as linear gains on the spectrum analyser's bins.

    Two halves, on two threads:
    - Published (the engine owns one): after its blocks the audio thread copies each channel's
      filter key (type, smoothed level, weight, gains, flags) and the sample rate into a fixed
      sequence-locked slot. That is the audio thread's whole share: a few atomic stores when a key
      moved, no allocation, no lock, no transform.
    - LoudnessContourResponse (the visualisation owns one): on the render thread, and so only
      while an editor is open, it reads the slot without blocking the writer, and for every
      channel whose key changed mixes the filter exactly as the contour designs it (from the
      process's loaded filter bank of that rate) and transforms it. The magnitude of a mix of
      filters with one common centre does not depend on the phase mode: a minimum-phase contour is
      designed from the same magnitude.
*/
class LoudnessContourResponse
{
public:
    static constexpr int maxChannels = 32;

    /** The slot the audio thread writes and the display reads. */
    class Published
    {
    public:
        /** Audio thread (under the engine's processing mutex): the contour's current keys. A
            contour that is not the FIR, or has no filters, publishes no channels. */
        void publish (const LoudnessContour* contour) noexcept;

        struct Snapshot
        {
            double sampleRate = 0.0;
            int channels = 0;
            std::uint32_t version = 0; // changes whenever anything published changes
            std::array<LoudnessContourFIR::FilterKey, maxChannels> keys {};
        };

        /** Any thread: a consistent copy of the slot; false while the writer keeps it busy. */
        bool read (Snapshot& out) const noexcept;

    private:
        struct Entry
        {
            std::atomic<int> type { 0 }, flags { 0 };
            std::atomic<float> level { 0.0f }, weight { 0.0f }, outputGainDb { 0.0f }, trueGainDb { 0.0f };
        };

        std::atomic<std::uint32_t> sequence { 0 }; // odd while a write is in progress
        std::atomic<double> sampleRate { 0.0 };
        std::atomic<int> channels { 0 };
        std::array<Entry, maxChannels> entries;

        // The writer's own copy of what it published last: no store at all while nothing moves.
        int lastChannels = -1;
        double lastRate = 0.0;
        std::array<LoudnessContourFIR::FilterKey, maxChannels> lastKeys {};
        std::uint32_t written = 0;
    };

    LoudnessContourResponse();
    ~LoudnessContourResponse();

    LoudnessContourResponse (const LoudnessContourResponse&) = delete;
    LoudnessContourResponse& operator= (const LoudnessContourResponse&) = delete;

    /** Render thread: brings the responses up to date with the slot for an analyser of
        analyserSize points (binCount = analyserSize / 2 + 1 values per channel). True when the
        responses changed (recomputed, or gone). A slot caught mid-write keeps the previous responses. */
    bool update (const Published& published, int analyserSize);

    /** The channels with a response (0 before the first publication or without filters). */
    int getChannelCount() const noexcept { return channelCount; }
    /** The channel's linear gains on the analyser's bins; empty outside the channels. */
    const std::vector<float>& getResponse (int channel) const noexcept;

    /** The loudness change in dB that K-weighted pink noise undergoes through a response given as
        linear gains on the bins of an analyser at the rate (bin k at k x rate / analyserSize, the
        last bin at half the rate): the measure by which the filter tables state each filter's level
        offset, so the contour's level change for its type, level, weight and gains. 0 for a
        response without bins above DC or a rate that is not positive; -inf when it passes nothing. */
    static float getLevelChangeDb (const std::vector<float>& gains, double sampleRate);

    /** The magnitude response of one key's filter at a rate, on analyserSize / 2 + 1 bins (empty
        when no bank is loaded for the rate). Render thread of its owner. */
    std::vector<float> computeResponse (double sampleRate, const LoudnessContourFIR::FilterKey& key, int analyserSize);

private:
    bool computeInto (const LoudnessContourFIR::FilterBank& bank, const LoudnessContourFIR::FilterKey& key,
                      int analyserSize, std::vector<float>& out);

    std::shared_ptr<const LoudnessContourFIR::FilterBank> bank;
    PluginFFTAnalyzer fft;
    std::vector<double> taps, spectrum, canonical;
    std::vector<float> magnitudes;
    std::vector<std::vector<float>> responses;
    std::array<LoudnessContourFIR::FilterKey, maxChannels> computedKeys {};
    std::uint32_t computedVersion = 0;
    double computedRate = 0.0;
    int computedSize = 0;
    int channelCount = 0;
};
