#include "Loudness/Loudness.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessContourType/LoudnessContourType.h"
#include "PluginBlockScope/PluginBlockScope.h"
#include "PluginElapsedClock/PluginElapsedClock.h"
#include "PluginLevelConversions/PluginLevelConversions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

template <typename Sample>
struct FifoSet
{
    LoudnessSampleFifo<Sample>& input;
    LoudnessSampleFifo<Sample>& detector;
    LoudnessSampleFifo<Sample>& output;
};

template <typename Sample>
FifoSet<Sample> fifosOf (LoudnessBusState& bus) noexcept
{
    if constexpr (std::is_same_v<Sample, float>)
        return { bus.inputFifo, bus.detectorFifo, bus.outputFifo };
    else
        return { bus.inputFifoDouble, bus.detectorFifoDouble, bus.outputFifoDouble };
}

template <typename Sample>
Sample* dryScratchOf (LoudnessBusState& bus) noexcept
{
    if constexpr (std::is_same_v<Sample, float>)
        return bus.dryScratch.data();
    else
        return bus.dryScratchDouble.data();
}
} // namespace

//==============================================================================
Loudness::BlockChannels Loudness::processBlock (int inputChannels, int outputChannels, juce::AudioBuffer<float>& input,
                                                juce::AudioBuffer<float>& detector, juce::AudioBuffer<float>& output,
                                                std::int64_t position, bool bypass)
{
    return processBlockImpl (inputChannels, outputChannels, input, detector, output, position, bypass);
}

Loudness::BlockChannels Loudness::processBlock (int inputChannels, int outputChannels, juce::AudioBuffer<double>& input,
                                                juce::AudioBuffer<double>& detector, juce::AudioBuffer<double>& output,
                                                std::int64_t position, bool bypass)
{
    return processBlockImpl (inputChannels, outputChannels, input, detector, output, position, bypass);
}

Loudness::BlockChannels Loudness::processBlock (int inputChannels, int outputChannels, juce::AudioBuffer<float>& buffer,
                                                std::int64_t position, bool bypass)
{
    return processBlockImpl (inputChannels, outputChannels, buffer, buffer, buffer, position, bypass);
}

Loudness::BlockChannels Loudness::processBlock (int inputChannels, int outputChannels, juce::AudioBuffer<double>& buffer,
                                                std::int64_t position, bool bypass)
{
    return processBlockImpl (inputChannels, outputChannels, buffer, buffer, buffer, position, bypass);
}

float Loudness::computeLookaheadStatistic (int type, int channel)
{
    windowRequest.timeline = &bus.timeline;
    windowRequest.type = type;
    windowRequest.channel = channel;
    windowRequest.position = bus.windowPosition;
    windowRequest.window = getLookaheadBlocks (preparedLookahead).blocks;
    windowRequest.ringSize = getTotalBudgetBlocks() + 1;
    windowRequest.hopsProcessed = bus.hopsProcessed;
    windowRequest.component = 0;
    windowRequest.clampToBlocks = false;
    return computeCombinedWindowStatistic (getLookaheadMode(), windowRequest.window, windowRequest).first;
}

//==============================================================================
// The block's road, one step per member: the input FIFOs, then per hop the meter, the timeline row,
// the contour with the output mode and the mix, the analysis windows and the counters, and last the
// output block. Everything runs on the audio thread under processingMutex. The display's share (the
// analysis windows, the spectrum queues, the peak hold) needs historyMutex, which the audio thread only
// tries: while the display or a history rebuild holds it, that block's display work is skipped.
template <typename Sample>
struct Loudness::BlockSteps
{
    // A hop parameter changed since the last prepare takes effect with the re-prepare it triggers,
    // never half-way through the buffers: the steps use the hop the FIFOs were prepared for.
    BlockSteps (Loudness& e, int inputs, int outputs)
        : engine (e),
          bus (e.bus),
          fifos (fifosOf<Sample> (e.bus)),
          hop (fifos.input.hop),
          inputChannels (std::clamp (inputs, 0, e.bus.inputChannels)),
          outputChannels (std::clamp (outputs, 0, e.bus.outputChannels)),
          contour (e.bus.contour.get()),
          fir (dynamic_cast<LoudnessContourFIR*> (contour)),
          contourChannels (contour != nullptr ? contour->getChannels() : 0),
          dry (dryScratchOf<Sample> (e.bus))
    {
    }

    Loudness& engine;
    LoudnessBusState& bus;
    FifoSet<Sample> fifos;
    const int hop;
    const int inputChannels; // FIFO rows fed and measured
    const int outputChannels;
    LoudnessContour* const contour;
    LoudnessContourFIR* const fir;
    const int contourChannels;
    Sample* const dry;    // one hop of the latency-aligned dry signal
    bool display = false; // historyMutex is held: the display's share runs
    int first = 0;        // the block's first sample the stream takes (leading silence skipped)

    /** Input FIFO: the block's input and detector samples, scaled by the input gain. A new gain is
        reached by a per-sample glide from the last one (automation arrives once per block); a
        settled gain scales every sample alike. */
    void appendInput (const juce::AudioBuffer<Sample>& input, const juce::AudioBuffer<Sample>& detector, std::int64_t position)
    {
        const int numSamples = std::max (input.getNumSamples() - first, 0);
        const int detectorSamples = std::max (detector.getNumSamples() - first, 0);
        if (position != -1)
            position += first;
        auto& glide = engine.inputGainGlide;
        glide.setTarget (decibelsToGain (false, engine.getFloat (PluginParamFloat::inputGainV2)));
        const bool gliding = glide.isGliding();
        const float gain = glide.getTarget();
        const auto gainAt = [&glide] (int i) { return glide.valueAt (i); };

        for (int j = 0; j < inputChannels; ++j)
        {
            const Sample* in = j < input.getNumChannels() && numSamples > 0 ? input.getReadPointer (j, first) : nullptr;
            const Sample* det = j < detector.getNumChannels() && detectorSamples > 0 ? detector.getReadPointer (j, first) : nullptr;
            if (gliding)
            {
                fifos.input.appendScaledBy (j, in, position, numSamples, gainAt);
                fifos.detector.appendScaledBy (j, det, position, detectorSamples, gainAt);
            }
            else
            {
                fifos.input.appendScaled (j, in, position, numSamples, gain);
                fifos.detector.appendScaled (j, det, position, detectorSamples, gain);
            }
        }
        glide.advance (numSamples);
        bus.inputFill.store (fifos.input.rows.empty() ? 0 : fifos.input.getUnread (0), std::memory_order_relaxed);
    }

    /** How many samples the block starts with that are silent on every channel the stream takes,
        input and detector alike: all of them when the block carries no sound. */
    int leadingSilenceOf (const juce::AudioBuffer<Sample>& input, const juce::AudioBuffer<Sample>& detector) const noexcept
    {
        int silent = input.getNumSamples();
        for (const auto* buffer : { &input, &detector })
            for (int j = 0; j < std::min (inputChannels, buffer->getNumChannels()); ++j)
            {
                const Sample* samples = buffer->getReadPointer (j);
                const int end = std::min (silent, buffer->getNumSamples());
                int i = 0;
                while (i < end && samples[i] == Sample (0))
                    ++i;
                silent = std::min (silent, i);
            }
        return silent;
    }

    bool hasDetectorHop() const noexcept { return hop > 0 && ! fifos.detector.rows.empty() && fifos.detector.getUnread (0) >= hop; }

    bool hasInputHop (int required) const noexcept { return ! fifos.input.rows.empty() && fifos.input.getUnread (0) >= required; }

    double now() const
    {
        return PluginElapsedClock::getElapsedSamples (static_cast<std::uint64_t> (engine.processedSamples.load()), engine.getSampleRate());
    }

    /** A jump's reset of the spectrum queues that an earlier block could not do (the history was
        busy) is done by the first block that holds the history, before it queues anything: the
        display must not show spectra from before the jump as if they followed it. */
    void settleOwedQueueReset()
    {
        if (display && engine.spectrumQueuesResetOwed)
        {
            engine.history.resetSpectrumQueues (now());
            engine.spectrumQueuesResetOwed = false;
        }
    }

    /** Continuity of the detector stream: a jump in the host position (or a short head segment)
        starts the analysis windows afresh, once per block. */
    void checkContinuity (bool& queuesReset)
    {
        for (int j = 0; j < inputChannels; ++j)
        {
            auto& row = fifos.detector.rows[static_cast<std::size_t> (j)];
            if (row.segmentIndex >= static_cast<std::int64_t> (row.segments.size()))
                continue;
            const auto& head = row.segments[static_cast<std::size_t> (row.segmentIndex)];
            const std::int64_t expected = head.position == -1 ? -1 : head.position + hop;
            if ((head.position != row.expectedPosition || head.length < hop) && ! queuesReset)
            {
                ++engine.discontinuities;
                if (display)
                    engine.history.resetSpectrumQueues (now());
                else
                    engine.spectrumQueuesResetOwed = true;
                queuesReset = true;
            }
            row.expectedPosition = expected;
        }
    }

    /** Meter: one hop of the detector per channel (only while the listening level follows it). */
    void measureHop (bool measure)
    {
        for (int j = 0; j < inputChannels; ++j)
        {
            if (measure && bus.meter != nullptr && j < bus.meter->getNumChannels())
            {
                const Sample* head = fifos.detector.getHead (j, hop);
                if constexpr (std::is_same_v<Sample, float>)
                {
                    bus.meter->process (j, head, hop);
                }
                else
                {
                    // The meter measures in single precision; converting here keeps its own
                    // conversion buffer (which grows on first use) off the audio path.
                    const float* converted = nullptr;
                    if (head != nullptr && static_cast<int> (engine.meterScratch.size()) >= hop)
                    {
                        std::transform (head, head + hop, engine.meterScratch.begin(), [] (Sample x) { return static_cast<float> (x); });
                        converted = engine.meterScratch.data();
                    }
                    bus.meter->process (j, converted, hop);
                }
            }
            fifos.detector.consume (j, hop);
        }

        bus.lookaheadFill = std::min (bus.lookaheadFill + hop, std::max (bus.requiredInputFill - hop, 0));
    }

    /** Timeline: one row per measured hop, every loudness type, per channel or linked. */
    void writeTimelineRow (bool measure)
    {
        const int meterChannels = bus.meter != nullptr ? bus.meter->getNumChannels() : 0;
        for (const int t : loudnessTypeOrder)
        {
            const int cells = PluginParams::isPerChannelType (t) ? bus.inputChannels : (bus.inputChannels >= 1 ? 1 : 0);
            for (int ch = 0; ch < cells; ++ch)
            {
                const float v = measure && ch < meterChannels ? bus.meter->getMeasurement (ch, t, false) : minusInfinity;
                bus.timeline.getCell (bus.timelineRow, t, ch)[measurementSource] = v;
            }
        }
    }

    /** Dry path of a channel that is not processed (or of a bypassed block): the latency-aligned
        input. The filter state keeps running so that switching back is seamless. */
    void passDry (int j, const Sample* src, Sample* buf, bool filterable)
    {
        if (filterable)
        {
            contour->process (j, src, static_cast<Sample*> (nullptr), hop, 1.0);
            contour->readDryDelay (j, src, buf, hop);
        }
        else if (src != nullptr)
        {
            std::copy (src, src + hop, buf);
        }
    }

    /** Contour: the listening level follows the look-ahead statistic, the channel is filtered and
        the contour's gain is published; dry receives the latency-aligned dry signal. */
    void filterWet (int j, int type, const Sample* src, Sample* buf, bool filterable)
    {
        const int c = PluginParams::isPerChannelType (type) && bus.inputChannels > 0 ? j % bus.inputChannels : 0;
        const float statistic = engine.computeLookaheadStatistic (type, c);
        engine.lookaheadStatistic.store (statistic, std::memory_order_relaxed);
        engine.setMeasuredLoudness (statistic); // the adaptive listening level follows it

        // The dry signal is the one bypass plays: the contour's own dry delay, fed on every hop
        // whatever the mode, so a switch of mode or mix mid-stream finds it current and aligned
        // with the filtered signal.
        if (filterable)
        {
            contour->process (j, src, buf, hop, 1.0);
            contour->readDryDelay (j, src, dry, hop);
            const float g = contour->getAverageGainDb();
            engine.contourGainDb.store (g, std::memory_order_relaxed);
            engine.setFloat (PluginParamFloat::gainReduction, false, nullptr, g);
        }
        else
        {
            // No filter, no delay: the input is both the wet and the dry signal.
            if (src != nullptr)
                std::copy (src, src + hop, buf);
            if (src != nullptr)
                std::copy (src, src + hop, dry);
            else
                std::fill (dry, dry + hop, Sample (0));
        }
    }

    /** Output mode and mix: delta puts out the difference from the dry signal; normal mixes the
        dry signal in by "dryWet" (not while the calibration signal plays). */
    void applyOutputMode (Sample* buf, int outputMode, double wet, bool calibration)
    {
        if (outputMode == outputDelta)
        {
            for (int i = 0; i < hop; ++i)
                buf[i] -= dry[i];
        }
        else if (outputMode == outputNormal && wet != 1.0 && ! calibration && std::abs (wet - 1.0) >= 0.001)
        {
            const auto w = static_cast<Sample> (wet);
            const auto dryShare = static_cast<Sample> (1.0 - wet);
            for (int i = 0; i < hop; ++i)
                buf[i] = dryShare * dry[i] + w * buf[i];
        }
    }

    /** Analysis: the channel's input and output hop into the sample windows, its output peak into
        the peak extremum. */
    void recordAnalysis (int j, const Sample* src, const Sample* buf)
    {
        if (! display)
            return;
        auto& history = engine.history;
        if constexpr (std::is_same_v<Sample, float>)
        {
            history.sourceWindows.push (j, src, hop);
            history.outputWindows.push (j, buf, hop);
        }
        else
        {
            history.sourceWindows.pushDouble (j, src, hop);
            history.outputWindows.pushDouble (j, buf, hop);
        }

        if (static_cast<std::uint64_t> (j) < history.peakExtremum.getChannelCount())
        {
            Sample peak = 0;
            for (int i = 0; i < hop; ++i)
                peak = std::max (peak, std::abs (buf[i]));
            history.peakExtremum.push (static_cast<std::uint64_t> (j), gainToDecibels (false, static_cast<float> (peak)));
        }
    }

    /** The first processed samples of a configuration swapped in while audio ran rise from silence. */
    void fadeIn (Sample* buf) const noexcept
    {
        const int length = bus.fadeInLength;
        for (int i = 0, p = bus.fadeInPosition; i < hop && p < length; ++i, ++p)
            buf[i] *= static_cast<Sample> (p + 1) / static_cast<Sample> (length + 1);
    }

    /** A bypass change: from the processed signal in buf to the dry one (or back) in a straight
        line over the fade's samples, the new side alone after them. */
    void crossfadeBypass (Sample* buf, float fromDryShare, float toDryShare, int fade) const noexcept
    {
        const float step = (toDryShare - fromDryShare) / static_cast<float> (fade);
        for (int i = 0; i < hop; ++i)
        {
            const auto share = static_cast<Sample> (i + 1 >= fade ? toDryShare : fromDryShare + step * static_cast<float> (i + 1));
            buf[i] = (Sample (1) - share) * buf[i] + share * dry[i];
        }
    }

    /** One hop of every produced channel from the input FIFO into the output FIFO. */
    void processHop (int type, int outputMode, bool bypassed)
    {
        const double wet = static_cast<double> (engine.getFloat (PluginParamFloat::dryWet)) * 0.01;
        if (fir != nullptr)
            fir->setProcessedHops (bus.hopsProcessed);
        const bool calibration = engine.getBool (PluginParamBool::playCalibrationSignal);
        const int n = std::min (inputChannels, outputChannels);
        const auto& channelStates = engine.channelStates;

        // A change of the bypass state crossfades within this hop, between the processed and the
        // latency-aligned dry signal; a settled state plays its own side alone, so that the bypassed
        // output stays an exact delayed copy of the input.
        const float dryShare = bypassed ? 1.0f : 0.0f;
        const float lastDryShare = engine.bypassMixKnown ? engine.bypassMix : dryShare;
        const bool crossfading = lastDryShare != dryShare;
        const int fade = std::clamp (static_cast<int> (std::lround (bypassFadeSeconds * engine.getSampleRate())), 1, std::max (hop, 1));
        engine.bypassMix = dryShare;
        engine.bypassMixKnown = true;
        // "outputType" Bypass is itself the switch: the processed side it fades from keeps the mode
        // that played until then.
        if (outputMode != outputBypass)
            engine.processedOutputMode = outputMode;
        const int processedMode = engine.processedOutputMode;

        for (int j = 0; j < n; ++j)
        {
            const Sample* src = fifos.input.getHead (j, fifos.input.hop);
            Sample* buf = fifos.output.reserve (j, hop);

            const auto state = static_cast<std::size_t> (j) < channelStates.size() ? channelStates[static_cast<std::size_t> (j)]
                                                                                   : ChannelState { true, true };
            const bool processed = state.first;
            const bool audible = state.second;
            const bool filterable = j < contourChannels;

            if (! processed || (bypassed && ! crossfading))
            {
                passDry (j, src, buf, filterable);
            }
            else
            {
                filterWet (j, type, src, buf, filterable);
                applyOutputMode (buf, processedMode, wet, calibration);
                if (crossfading)
                    crossfadeBypass (buf, lastDryShare, dryShare, fade);
            }

            if (! audible)
                std::fill (buf, buf + hop, Sample (0));

            fadeIn (buf);
            recordAnalysis (j, src, buf);
        }

        if (bus.fadeInPosition < bus.fadeInLength)
            bus.fadeInPosition = std::min (bus.fadeInLength, bus.fadeInPosition + hop);

        for (int j = 0; j < inputChannels; ++j)
            fifos.input.consume (j, fifos.input.hop);
    }

    /** Spectra: the display computes them; only snapshots with a time stamp are queued. */
    void queueSpectra (bool isPlaying)
    {
        if (! display)
            return;
        auto& history = engine.history;
        for (int k = 0; k < inputChannels; ++k)
        {
            if (auto* s = history.sourceWindows.acquire (k, true))
                history.queueSpectrumJob (k, 0, s, isPlaying, now());
            if (auto* o = history.outputWindows.acquire (k, true))
                history.queueSpectrumJob (k, 3, o, isPlaying, now());
        }
        for (auto* q : { &history.sourceQueue, &history.targetQueue, &history.outputQueue })
            q->advance();
    }

    /** Output: one whole host block from the output FIFO (after the leading silence the stream
        skipped, which stays silent), or silence while it cannot supply one; the block's peaks for
        the display. A block of no frames takes nothing. */
    void writeOutput (juce::AudioBuffer<Sample>& output)
    {
        const int n = std::min (inputChannels, outputChannels);
        float latest = minusInfinity;
        float hold = minusInfinity;
        const int outStart = std::min (first, output.getNumSamples());
        const int outSamples = output.getNumSamples() - outStart;
        auto& history = engine.history;

        if (outStart > 0)
            for (int j = 0; j < output.getNumChannels(); ++j)
                output.clear (j, 0, outStart);

        const bool supplied = ! fifos.output.rows.empty() && fifos.output.getUnread (0) >= outSamples;
        if (outSamples > 0 && ! supplied)
        {
            if (! output.hasBeenCleared())
                output.clear();
        }
        else if (outSamples > 0)
        {
            const int copyChannels = std::min (n, output.getNumChannels());
            for (int j = 0; j < copyChannels; ++j)
            {
                if (fifos.output.getUnread (j) >= outSamples)
                {
                    const auto* head = fifos.output.getHead (j, outSamples);
                    output.copyFrom (j, outStart, head, outSamples);
                    fifos.output.consume (j, outSamples);

                    if (display && static_cast<std::uint64_t> (j) < history.peakExtremum.getChannelCount())
                    {
                        const auto& entries = history.peakExtremum.getChannel (static_cast<std::uint64_t> (j)).entries;
                        if (! entries.empty())
                        {
                            latest = std::max (latest, entries.back().first);
                            hold = std::max (hold, entries.front().first);
                        }
                    }
                }
                else if (! output.hasBeenCleared())
                {
                    output.clear (j, outStart, outSamples);
                }
            }

            // Channels this block does not produce carry no stale data or unprocessed input.
            for (int j = std::max (copyChannels, 0); j < output.getNumChannels(); ++j)
                output.clear (j, outStart, outSamples);
        }

        // Without the history the peaks are unknown this block; the display keeps the last ones.
        if (display)
        {
            engine.latestPeakDb.store (latest, std::memory_order_relaxed);
            engine.peakHoldDb.store (hold, std::memory_order_relaxed);
        }
    }
};

template <typename Sample>
Loudness::BlockChannels Loudness::processBlockImpl (int inputChannels, int outputChannels, juce::AudioBuffer<Sample>& input,
                                                    juce::AudioBuffer<Sample>& detector, juce::AudioBuffer<Sample>& output,
                                                    std::int64_t position, bool bypass)
{
    // Everything from here on is inside a block, whichever of the host's threads runs it: changes
    // that arrive meanwhile (the block's own "gainReduction", what its listeners do) are recorded,
    // never carried out here.
    const PluginBlockScope blockScope;

    // A call of no frames (a host flushing its parameter changes) plays nothing: it neither feeds
    // the FIFOs nor takes anything from the output.
    if (input.getNumSamples() <= 0 && output.getNumSamples() <= 0)
        return {};

    // Offline there is time: a structural change recorded since the last block is applied here, on
    // the render thread, and one that another thread is applying is waited for, so every block is
    // processed with the configuration that was asked for. In real time the block never waits for a
    // configuration: the running one keeps processing until the new one is swapped in.
    if (offlineRendering.load (std::memory_order_relaxed))
    {
        handlePendingChanges();
        const std::lock_guard<std::mutex> configuration (configurationMutex);
    }

    const int type = getActiveLoudnessType();
    const int outputMode = getInt (PluginParamInt::outputType);
    const bool bypassed = bypass || outputMode == outputBypass || getBool (PluginParamBool::bypass);

    const std::lock_guard<std::mutex> processingLock (processingMutex);
    // A contour type whose filters the last block did not find is loaded off this thread (offline,
    // before the next block); the blocks keep the type they have meanwhile.
    if (auto* fir = dynamic_cast<LoudnessContourFIR*> (bus.contour.get()); fir != nullptr && fir->consumeTablesRequest())
        pendingChanges.fetch_or (pendingContourTables);
    if (resetPending.exchange (false))
        clearAudioPathLocked();

    BlockSteps<Sample> steps (*this, inputChannels, outputChannels);

    // In a host's offline render, the stream of a fresh audio path starts with the first sound:
    // however many silent samples a host feeds before the audio (a render's pre-roll starts where
    // the host's latency compensation puts it, which may move from one session load to the next),
    // the hops, the measurement and the listening level line up with the audio alone, so the
    // render after the silence is the same. A fresh path fed silence would put out nothing but
    // silence anyway. Not while a calibration signal plays, which sounds without any input.
    if (awaitingSound && renderingHostAudio.load (std::memory_order_relaxed) && steps.inputChannels > 0
        && ! getBool (PluginParamBool::playCalibrationSignal))
    {
        steps.first = steps.leadingSilenceOf (input, detector);
        if (steps.first >= input.getNumSamples())
        {
            output.clear();
            return { steps.inputChannels, steps.outputChannels };
        }
    }
    awaitingSound = false;

    if (bus.meter != nullptr)
    {
        bus.meter->setLoudnessType (type, 0);
        if (meterSettingsDirty.exchange (false))
            pushMeterSettings (false);
    }

    steps.appendInput (input, detector, position);

    // The self-tests' recording writes the statistics timeline, which its readers copy under
    // statisticsMutex; the product's own blocks never take it. It comes before historyMutex, as the lock order says.
    std::unique_lock<std::mutex> recordingLock (statisticsMutex, std::defer_lock);
    if (statisticsRecording.load (std::memory_order_relaxed))
        recordingLock.lock();

    const std::unique_lock<std::mutex> historyLock (historyMutex, std::try_to_lock);
    steps.display = historyLock.owns_lock();
    steps.settleOwedQueueReset();

    const int ring = getTotalBudgetBlocks();
    const bool measure = isLevelDependentContour (getInt (PluginParamInt::loudnessContourType)) && getBool (PluginParamBool::adaptiveSPL);
    const int required = bus.requiredInputFill > 0 ? bus.requiredInputFill : steps.hop;
    const bool isPlaying = getPlaybackState() == PluginPlaybackState::statePlaying;
    bool queuesReset = false;

    while (steps.hasDetectorHop())
    {
        steps.checkContinuity (queuesReset);
        if (recordingLock.owns_lock())
            recordStatisticsHop (steps.fifos.detector, steps.hop, steps.inputChannels);
        steps.measureHop (measure);
        steps.writeTimelineRow (measure);

        if (steps.hasInputHop (required))
        {
            steps.processHop (type, outputMode, bypassed);
            steps.queueSpectra (isPlaying);
            bus.windowPosition = bus.windowPosition >= ring ? 0 : bus.windowPosition + 1;
            ++bus.hopsProcessed;
        }

        bus.timelineRow = bus.timelineRow >= ring ? 0 : bus.timelineRow + 1;
        processedSamples.fetch_add (steps.hop);
    }

    steps.writeOutput (output);
    publishContour();
    return { steps.inputChannels, steps.outputChannels };
}
