#pragma once

#include "LoudnessContour/LoudnessContour.h"
#include "LoudnessMeter/LoudnessMeter.h"
#include "LoudnessSampleFifo/LoudnessSampleFifo.h"
#include "LoudnessTimeline/LoudnessTimeline.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

/**
    Everything that belongs to the engine's one bus of audio: the channel counts and delays fixed at
    prepare, the ring positions of the hop loop, the sample FIFOs that decouple host blocks from hops
    (float and double paths), the bus meter, the look-ahead timeline, the contour filter and the dry
    scratch of the delta and dry/wet paths.

    Delays: every output row starts with outputPrefill zeros and receives one hop per filtered hop; a
    hop is filtered once requiredInputFill input samples (one hop when that is 0) are unread. The output
    is therefore the filtered input delayed by exactly outputPrefill (plus the contour's own latency),
    whatever the host block size.

    Threading: everything here is touched only under the engine's processing mutex (the audio thread
    inside a block; a prepare only for the instant it swaps in a configuration it built aside, see
    swapWith). inputFill is also read by the display without a lock, hence the relaxed atomic.
*/
struct LoudnessBusState
{
    int mode = 0;                     // the engine's bus-mode answer, stored at each bus meter preparation
    int inputChannels = 0;            // rows of the input and detector FIFOs
    int outputChannels = 0;           // rows of the output FIFOs
    int requiredInputFill = 0;        // unread input needed before a hop is filtered (0: one hop)
    int outputPrefill = 0;            // zeros placed in every output row at prepare
    int contourLatency = 0;           // the contour filter's latency, copied at prepare
    std::atomic<int> inputFill { 0 }; // unread samples of input row 0 after the last append
    int timelineRow = 0;              // row of the bus timeline written by the next hop; ring over L + 1 rows
    int windowPosition = 0;           // ring position of the look-ahead window; advanced per filtered hop
    std::int64_t hopsProcessed = 0;
    int lookaheadFill = 0;

    LoudnessSampleFifo<float> inputFifo, detectorFifo, outputFifo;
    LoudnessSampleFifo<double> inputFifoDouble, detectorFifoDouble, outputFifoDouble;

    std::vector<float> channelScratch; // one entry per input channel, sized at bus meter preparation

    std::unique_ptr<LoudnessMeter> meter;
    // Created and released with the bus, never fed by the block processing.
    std::array<std::unique_ptr<LoudnessMeter>, 4> spareMeters;

    LoudnessTimeline timeline; // the look-ahead ring of measurements

    std::unique_ptr<LoudnessContour> contour;
    // The channel layout and types the meter and the contour were built for: an arrangement that
    // arrives unchanged (a host repeating its layout at every prepare) rebuilds neither.
    std::optional<juce::AudioChannelSet> builtChannelSet;
    juce::Array<int> builtChannelTypes;

    // One hop of the dry signal, delayed by the contour's latency (the contour's dry delay, which
    // bypass, delta and the dry/wet mix all read), for the delta and mix arithmetic. Sized at prepare.
    std::vector<float> dryScratch;
    std::vector<double> dryScratchDouble;

    // A configuration swapped in while audio runs fades its first processed samples in (the previous
    // one's pending output fades out ahead of them); fadeInPosition at or past fadeInLength: no fade.
    int fadeInLength = 0;
    int fadeInPosition = 0;

    /** Exchanges everything with other; moves storage only, so it allocates nothing and takes no
        time worth mentioning: a configuration built aside is swapped in under the processing mutex. */
    void swapWith (LoudnessBusState& other) noexcept
    {
        using std::swap;
        swap (mode, other.mode);
        swap (inputChannels, other.inputChannels);
        swap (outputChannels, other.outputChannels);
        swap (requiredInputFill, other.requiredInputFill);
        swap (outputPrefill, other.outputPrefill);
        swap (contourLatency, other.contourLatency);
        const int fill = inputFill.load();
        inputFill.store (other.inputFill.load());
        other.inputFill.store (fill);
        swap (timelineRow, other.timelineRow);
        swap (windowPosition, other.windowPosition);
        swap (hopsProcessed, other.hopsProcessed);
        swap (lookaheadFill, other.lookaheadFill);
        swap (inputFifo, other.inputFifo);
        swap (detectorFifo, other.detectorFifo);
        swap (outputFifo, other.outputFifo);
        swap (inputFifoDouble, other.inputFifoDouble);
        swap (detectorFifoDouble, other.detectorFifoDouble);
        swap (outputFifoDouble, other.outputFifoDouble);
        swap (channelScratch, other.channelScratch);
        swap (meter, other.meter);
        swap (spareMeters, other.spareMeters);
        timeline.swap (other.timeline);
        swap (contour, other.contour);
        swap (builtChannelSet, other.builtChannelSet);
        builtChannelTypes.swapWith (other.builtChannelTypes);
        swap (dryScratch, other.dryScratch);
        swap (dryScratchDouble, other.dryScratchDouble);
        swap (fadeInLength, other.fadeInLength);
        swap (fadeInPosition, other.fadeInPosition);
    }

    /** The delay of the processed output against the input: outputPrefill + contourLatency. */
    int getLatencySum() const noexcept { return outputPrefill + contourLatency; }
};
