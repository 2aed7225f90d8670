#pragma once

#include <cmath>

#include "LoudnessSampleFifo/LoudnessSampleFifo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <utility>
#include <vector>

class LoudnessParams;

/**
    The per-bus contour filter: a multichannel filter that reshapes each channel's spectrum after an
    equal-loudness or weighting curve (the int parameter "loudnessContourType"). The engine owns one per
    bus and talks to it only through this interface; the FIR contour is the implementation this product
    creates.

    This base class is a pass-through (out = in / scale) for an implementation that has nothing to do, and
    it owns what every implementation shares: the bus's channel count, hop, latency and sample rate, the
    per-channel magnitude responses for the editor's contour display, the channel types, and the dry
    signal delayed by the filter's latency (dryFifoFloat and dryFifoDouble) for the bypass, delta and mix
    paths.

    configure() is the one entry that (re)builds a contour: it releases the old filters, takes the hop
    from the parameter store, runs the implementation's prepare() (which sets the latency), sizes the
    responses and primes the dry FIFOs with `latency` zeros.

    Threading: configure() runs on the preparing thread while the engine holds its processing mutex; it
    allocates. The process, dry-delay and response calls run on the audio thread under the same mutex and
    allocate nothing. The editor reads the responses after consumeResponseChanged() while holding the
    processing mutex, so it never sees them mid-block.
*/
class LoudnessContour
{
public:
    LoudnessContour();
    virtual ~LoudnessContour();

    LoudnessContour (const LoudnessContour&) = delete;
    LoudnessContour& operator= (const LoudnessContour&) = delete;

    /** The parameter store the contour reads: the owning engine, or for an owner that is not the engine
        a store of its own. Without one the contour runs with the shortest hop (32 samples) and its
        implementation's own defaults. */
    void setParameters (LoudnessParams* store) noexcept { parameters = store; }
    LoudnessParams* getParameters() const noexcept { return parameters; }

    //==============================================================================
    /** Whether configure() can build filters for this rate; asked before anything is torn down. */
    virtual bool supportsSampleRate (double rate) const noexcept { return std::isfinite (rate) && rate > 0.0; }

    /** Average gain change of the bus in dB, published as "gainReduction". */
    virtual float getAverageGainDb();
    /** The dB range {min, max} of the editor's contour display. */
    virtual std::pair<float, float> getDisplayRange();
    /** True once after each response change of the channel; false outside 0 .. channels - 1. */
    virtual bool consumeResponseChanged (int channel);

    /** Filters count samples of one channel, the input divided by scale. The channel must be below the
        channel count. A null input reads as silence; a null output is allowed (the filter state still
        advances). */
    virtual void process (int channel, const float* in, float* out, int count, double scale);
    virtual void process (int channel, const float* in, double* out, int count, double scale);
    virtual void process (int channel, const double* in, float* out, int count, double scale);
    virtual void process (int channel, const double* in, double* out, int count, double scale);

    /** The same over frames x channels interleaved values. */
    virtual void processInterleaved (const float* in, float* out, int frames, double scale);
    virtual void processInterleaved (const float* in, double* out, int frames, double scale);
    virtual void processInterleaved (const double* in, float* out, int frames, double scale);
    virtual void processInterleaved (const double* in, double* out, int frames, double scale);

    /** Builds the filters for channels, blockSize and sampleRate and sets latency (and may change
        responseSize). Called by configure() only. May throw when the filters cannot be built. */
    virtual void prepare();
    virtual void afterPrepare();
    /** Recomputes every channel's response. */
    virtual void updateResponses();
    /** Forgets the audio the filters heard: afterwards they filter exactly as configure() left them
        for the current parameters (histories, crossfades, smoothing). Keeps the filters and the
        storage, allocates nothing: fit for the audio thread, under the engine's processing mutex.
        The pass-through has nothing to forget. The dry delay is resetDryDelay()'s. */
    virtual void reset();
    /** The channel's responseSize linear magnitudes, or null when the channel keeps none. */
    virtual const float* getResponse (int channel);
    /** Frees everything prepare() built. */
    virtual void releaseFilters();

    //==============================================================================
    /** (Re)builds the contour for a bus: see the class comment. channelTypes (the engine's per-channel
        juce::AudioChannelSet::ChannelType values) may be null; it must outlive the contour's use of it.
        An exception from prepare() leaves the contour released (no channels) and propagates. */
    void configure (int channelCount, const std::optional<juce::AudioChannelSet>& channelSet,
                    const juce::Array<int>* channelTypeList, bool withResponses, double rate);

    /** Empties the dry delay back to the `latency` zeros configure() primes it with; allocates nothing. */
    void resetDryDelay() noexcept;

    /** Pushes count dry samples (null: silence) of one channel through the dry delay without reading. */
    void advanceDryDelay (int row, const float* source, int count);
    void advanceDryDelay (int row, const double* source, int count);
    /** Pushes count dry samples and reads the channel's dry signal, delayed by latency, into out. */
    void readDryDelay (int row, const float* source, float* out, int count);
    void readDryDelay (int row, const double* source, double* out, int count);

    int getChannels() const noexcept { return channels; }
    int getBlockSize() const noexcept { return blockSize; }
    int getLatency() const noexcept { return latency; }
    int getResponseSize() const noexcept { return responseSize; }
    double getSampleRate() const noexcept { return sampleRate; }

protected:
    /** The shortest hop the engine runs. */
    static constexpr int minimumBlockSize = 32;

    // The parameter store read by configure() and the implementations, usually the engine itself.
    // Written only while the engine is being built or prepared.
    LoudnessParams* parameters = nullptr;

    // Set by configure() and prepare() on the preparing thread; read by the audio thread under the
    // engine's processing mutex.
    int channels = 0;
    int blockSize = 0;
    int latency = 0;
    int responseSize = 0;
    double sampleRate = 0.0;
    std::vector<std::vector<float>> responses; // written on the audio thread, read by the editor under the mutex
    std::optional<juce::AudioChannelSet> channelSetOverride;
    const juce::Array<int>* channelTypes = nullptr;

    // The dry input delayed by latency; written and read on the audio thread.
    LoudnessSampleFifo<float> dryFifoFloat;
    LoudnessSampleFifo<double> dryFifoDouble;

private:
    template <typename In, typename Out>
    void passThrough (const In* in, Out* out, int count, double scale) const noexcept;

    template <typename Sample>
    static void pushDry (LoudnessSampleFifo<Sample>& fifo, int row, const Sample* source, Sample* out, int count);
};
