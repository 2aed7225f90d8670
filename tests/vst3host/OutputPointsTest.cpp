// A host that reads the points of the output parameter changes the built VST3 bundle hands back
// after each block, through the VST3 interfaces themselves (JUCE's own hosting only keeps the last
// value of a block, so it could not see where a point lies).

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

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
using vst3host::AudioBuses;
using vst3host::Changes;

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
    AudioBuses audio (*component, blockSize);
    auto& channelData = audio.channelData;
    auto& buses = audio.buses;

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
