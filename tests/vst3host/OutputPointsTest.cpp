// A host that reads the points of the output parameter changes the built VST3 bundle hands back
// after each block, through the VST3 interfaces themselves (JUCE's own hosting only keeps the last
// value of a block, so it could not see where a point lies).

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace Steinberg;

// One parameter's points in a block, as a host keeps them.
class PointQueue : public Vst::IParamValueQueue
{
public:
    explicit PointQueue (Vst::ParamID idToUse) : id (idToUse) {}

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= (int32) points.size())
            return kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = (int32) points.size();
        points.emplace_back (offset, value);
        return kResultOk;
    }

    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

class Changes : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == id)
            {
                index = (int32) i;
                return queues[i].get();
            }
        index = (int32) queues.size();
        queues.push_back (std::make_unique<PointQueue> (id));
        return queues.back().get();
    }

    PointQueue* find (Vst::ParamID id)
    {
        for (auto& q : queues)
            if (q->id == id)
                return q.get();
        return nullptr;
    }

    std::vector<std::unique_ptr<PointQueue>> queues;
};

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;

// The host's id of a parameter of the bundle: the hosted parameter at the in-process index of the id.
Vst::ParamID hostIdOf (juce::AudioPluginInstance& hosted, const juce::String& paramId)
{
    LoudnessAudioProcessor local (PluginAudioProcessor::defaultProductId);
    for (auto* p : local.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == paramId)
            if (auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosted.getParameters()[p->getParameterIndex()]))
                return (Vst::ParamID) h->getParameterID().getLargeIntValue();
    throw std::runtime_error ("no parameter " + paramId.toStdString());
}
} // namespace

TEST (Vst3OutputPoints, NativeGainWriteReachesTheHostAtTheLastSampleOfTheBlock)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, QEL_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto hosted = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    ASSERT_NE (hosted, nullptr) << error;
    hosted->prepareToPlay (sampleRate, blockSize);

    auto* component = static_cast<Vst::IComponent*> (hosted->getPlatformSpecificData());
    ASSERT_NE (component, nullptr);
    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor), kResultOk);

    const auto gainId = hostIdOf (*hosted, "gainChangeWrite");
    const auto modeId = hostIdOf (*hosted, "gainChangeWriteMode");

    // Audio buses as the plug-in declares them, each with its own silent or signal channels.
    std::vector<std::vector<std::vector<float>>> channelData[2];
    std::vector<std::vector<float*>> pointers[2];
    std::vector<Vst::AudioBusBuffers> buses[2];
    for (int dir = 0; dir < 2; ++dir)
    {
        const auto direction = dir == 0 ? Vst::kInput : Vst::kOutput;
        const int count = component->getBusCount (Vst::kAudio, direction);
        channelData[dir].resize ((size_t) count);
        pointers[dir].resize ((size_t) count);
        buses[dir].resize ((size_t) count);
        for (int b = 0; b < count; ++b)
        {
            Vst::BusInfo info {};
            component->getBusInfo (Vst::kAudio, direction, b, info);
            channelData[dir][(size_t) b].assign ((size_t) info.channelCount, std::vector<float> (blockSize, 0.0f));
            for (auto& channel : channelData[dir][(size_t) b])
                pointers[dir][(size_t) b].push_back (channel.data());
            buses[dir][(size_t) b].numChannels = info.channelCount;
            buses[dir][(size_t) b].channelBuffers32 = pointers[dir][(size_t) b].data();
        }
    }

    Vst::ProcessContext context {};
    context.sampleRate = sampleRate;

    // Blocks of several sizes; the transport starts and stops every other block. The first
    // block of each run writes the gain (the writer starts afresh after a stop), so each playing
    // block must hand the host exactly one point, at its own last sample, and no stopped block
    // any point.
    const int sizes[] = { blockSize, 256, 100, 33 };
    int blocksWithPoints = 0, pointsSeen = 0, playingBlocks = 0;
    const int blocks = 40;
    for (int n = 0; n < blocks; ++n)
    {
        const int numSamples = sizes[(n / 2) % 4];
        const bool playing = n % 2 == 0;
        for (auto& channel : channelData[0][0])
            for (int i = 0; i < numSamples; ++i)
                channel[(size_t) i] = (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (n * blockSize + i) / sampleRate));

        Changes input, output;
        int32 index = 0, pointIndex = 0;
        if (n == 0)
            input.addParameterData (modeId, index)->addPoint (0, 0.5, pointIndex); // "Gain Write: Native"
        context.state = playing ? Vst::ProcessContext::kPlaying : 0;
        context.projectTimeSamples = (int64) n * blockSize;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = (int32) buses[0].size();
        data.numOutputs = (int32) buses[1].size();
        data.inputs = buses[0].data();
        data.outputs = buses[1].data();
        data.inputParameterChanges = &input;
        data.outputParameterChanges = &output;
        data.processContext = &context;
        ASSERT_EQ (processor->process (data), kResultTrue);

        auto* queue = output.find (gainId);
        playingBlocks += playing ? 1 : 0;
        if (! playing)
        {
            EXPECT_TRUE (queue == nullptr || queue->getPointCount() == 0) << "stopped block " << n;
            continue;
        }
        ASSERT_NE (queue, nullptr) << "block " << n;
        ++blocksWithPoints;
        pointsSeen += queue->getPointCount();
        ASSERT_EQ (queue->getPointCount(), 1) << "block " << n;
        int32 offset = -1;
        Vst::ParamValue value = -1.0;
        ASSERT_EQ (queue->getPoint (0, offset, value), kResultOk);
        EXPECT_EQ (offset, numSamples - 1) << "block " << n;
        EXPECT_GE (value, 0.0);
        EXPECT_LE (value, 1.0);
    }

    std::cout << "gain-write points: " << pointsSeen << " in " << blocksWithPoints << " of " << playingBlocks
              << " playing blocks, each at its block's last sample\n";
    EXPECT_EQ (blocksWithPoints, playingBlocks);
    processor->release();
}
