// The self-tests' recording copy of the block processing: a meter of its own follows the detector
// input hop by hop and writes the source measurement of every loudness type into the statistics
// timeline, which the product's own processing never fills. The offline analysis of a whole buffer
// records the same rows.

#include "Loudness/Loudness.h"

#include "LoudnessMeter/LoudnessMeter.h"
#include "PluginLevelConversions/PluginLevelConversions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace
{
// Every loudness type at once (LoudnessMeter::configure).
constexpr int recordAllTypes = 12;
} // namespace

void Loudness::setStatisticsRecording (bool on)
{
    const std::lock_guard<std::mutex> lock (processingMutex);
    statisticsRecording.store (on);
    prepareStatisticsRecording();
}

void Loudness::prepareStatisticsRecording()
{
    recordingNextPosition = -1;
    recordingNextRow = 0;

    if (! statisticsRecording.load() || bus.inputChannels < 1 || getSampleRate() <= 0.0f)
    {
        recordingMeter.reset();
        return;
    }

    recordingMeter = makeRecordingMeter (recordAllTypes);

    const std::lock_guard<std::mutex> lock (statisticsMutex);
    keepStatisticsRecordingRoom();
}

std::unique_ptr<LoudnessMeter> Loudness::makeRecordingMeter (int loudnessType)
{
    if (bus.inputChannels < 1 || getSampleRate() <= 0.0f)
        return nullptr;

    auto meter = std::make_unique<LoudnessMeter>();
    meter->configure (bus.inputChannels, loudnessType, std::max (bus.detectorFifo.hop, 1),
                      getBool (PluginParamBool::enableGainCorrection), channelSet, getSampleRate(), &channelTypes);
    meter->setWeighting (getInt (PluginParamInt::IIRContourTypeV2));
    meter->setRmsWindowMs (getRmsWindowMs());
    meter->setMomentaryWindowMs (getMomentaryWindowMs());
    meter->setShortTermWindowMs (getShortTermWindowMs());
    meter->adaptiveEdges = getBool (PluginParamBool::adaptiveEdges);
    meter->adaptiveType = getInt (PluginParamInt::adaptiveType);
    meter->adaptiveThreshold = getFloat (PluginParamFloat::adaptiveThreshold);
    return meter;
}

bool Loudness::writeRecordedRow (const LoudnessMeter& meter, std::int64_t row)
{
    if (row >= std::numeric_limits<int>::max() || ! statisticsTimeline.hasRoomFor (static_cast<int> (row) + 1)
        || statisticsTimeline.getChannelCount (0) < 1)
    {
        droppedStatisticsRows.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    const int timelineChannels = statisticsTimeline.getChannelCount (0);
    for (const int type : loudnessTypeOrder)
    {
        const int cells = PluginParams::isPerChannelType (type) ? timelineChannels : 1;
        for (int c = 0; c < cells; ++c)
        {
            const float value = c < meter.getNumChannels() ? meter.getMeasurement (c, type, false)
                                                           : -std::numeric_limits<float>::infinity();
            statisticsTimeline.getCell (static_cast<int> (row), type, c)[measurementSource] = value;
        }
    }
    return true;
}

void Loudness::recordStatisticsOffline (const juce::AudioBuffer<float>& buffer)
{
    // The detector hears the input scaled by the input gain, hop by hop from position 0, as one run.
    // The meter is the analysis's own: only building it (from the prepared bus) and writing a row
    // take a lock, so block processing and drawing go on meanwhile.
    int hop = 1;
    std::unique_ptr<LoudnessMeter> meter;
    {
        const std::lock_guard<std::mutex> processing (processingMutex);
        hop = std::max (bus.detectorFifo.hop, 1);
        meter = makeRecordingMeter (getBool (PluginParamBool::analyzeAll) ? recordAllTypes : getInt (PluginParamInt::loudnessTypeV2));
    }
    if (meter == nullptr)
        return;
    if (getBool (PluginParamBool::adaptiveStartup))
        meter->armAdaptiveStartup (true);

    const float gain = decibelsToGain (false, getFloat (PluginParamFloat::inputGainV2));
    const int channels = meter->getNumChannels();
    const int length = buffer.getNumSamples();
    std::vector<float> samples ((std::size_t) hop);

    {
        const std::lock_guard<std::mutex> statistics (statisticsMutex);
        keepStatisticsRecordingRoom();
    }
    for (std::int64_t position = 0; position < length; position += hop)
    {
        const int available = (int) std::min<std::int64_t> (hop, length - position);
        for (int j = 0; j < channels; ++j)
        {
            std::fill (samples.begin(), samples.end(), 0.0f);
            if (j < buffer.getNumChannels())
            {
                const float* from = buffer.getReadPointer (j, (int) position);
                std::transform (from, from + available, samples.begin(), [gain] (float x) { return x * gain; });
            }
            meter->process (j, samples.data(), hop);
        }
        const std::lock_guard<std::mutex> statistics (statisticsMutex);
        if (! writeRecordedRow (*meter, position / hop))
            break;
    }
}

void Loudness::keepStatisticsRecordingRoom()
{
    // Only an empty timeline is prepared again (a reset frees its storage): recorded rows stay.
    if (statisticsRecording.load() && statisticsTimeline.getBlockCount() == 0)
        statisticsTimeline.prepare (statisticsTimeline.getChannelCount (0));
}

template <typename Sample>
void Loudness::recordStatisticsHop (const LoudnessSampleFifo<Sample>& detector, int hop, int channels)
{
    auto* meter = recordingMeter.get();
    if (meter == nullptr || hop < 1 || detector.rows.empty())
        return;

    // The hop's host position: that of the first unread sample of the first row.
    const auto& head = detector.rows.front();
    const std::int64_t position = head.segmentIndex < static_cast<std::int64_t> (head.segments.size())
                                      ? head.segments[static_cast<std::size_t> (head.segmentIndex)].position
                                      : -1;

    // A new run (the first hop, a seek, a rewind) is measured afresh.
    if (position >= 0 && position != recordingNextPosition)
    {
        meter->restart();
        if (getBool (PluginParamBool::adaptiveStartup))
            meter->armAdaptiveStartup (true);
    }

    const int measured = std::min ({ channels, meter->getNumChannels(), static_cast<int> (detector.rows.size()) });
    for (int j = 0; j < measured; ++j)
    {
        const Sample* samples = detector.getHead (j, hop);
        if constexpr (std::is_same_v<Sample, float>)
        {
            meter->process (j, samples, hop);
        }
        else
        {
            // The meter's own conversion would grow a buffer on first use; this one was sized at prepare.
            const float* converted = nullptr;
            if (samples != nullptr && static_cast<int> (meterScratch.size()) >= hop)
            {
                std::transform (samples, samples + hop, meterScratch.begin(), [] (Sample x) { return static_cast<float> (x); });
                converted = meterScratch.data();
            }
            meter->process (j, converted, hop);
        }
    }

    const std::int64_t row = position >= 0 ? position / hop : recordingNextRow;
    recordingNextPosition = position >= 0 ? position + hop : -1;
    recordingNextRow = static_cast<int> (std::min<std::int64_t> (row + 1, std::numeric_limits<int>::max()));

    writeRecordedRow (*meter, row);
}

template void Loudness::recordStatisticsHop<float> (const LoudnessSampleFifo<float>&, int, int);
template void Loudness::recordStatisticsHop<double> (const LoudnessSampleFifo<double>&, int, int);
