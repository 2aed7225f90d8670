// Loads the built VST3 bundle the way a host does (no display) and checks what a host sees.

#include "support/AudioThreadPages.h"
#include "support/ProcessingThread.h"
#include "support/ProcessorState.h"
#include "support/WaitLimit.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

namespace
{
class HostedPlugin : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initialiser = new juce::ScopedJuceInitialiser_GUI();
        formats = new juce::AudioPluginFormatManager();
        formats->addFormat (new juce::VST3PluginFormat());
    }

    static void TearDownTestSuite()
    {
        delete formats;
        formats = nullptr;
        delete initialiser;
        initialiser = nullptr;
    }

    static juce::PluginDescription describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (found, QEL_VST3_BUNDLE);
        if (found.size() != 1)
            throw std::runtime_error ("expected one plug-in class in " + std::string (QEL_VST3_BUNDLE));
        return *found[0];
    }

    static std::unique_ptr<juce::AudioPluginInstance> instantiate (double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance = formats->createPluginInstance (describe(), sampleRate, blockSize, error);
        if (instance == nullptr)
            throw std::runtime_error (("cannot instantiate: " + error).toStdString());
        return instance;
    }

    static inline juce::ScopedJuceInitialiser_GUI* initialiser = nullptr;
    static inline juce::AudioPluginFormatManager* formats = nullptr;
};

// A deterministic test signal: a sine on the left, noise on the right.
void fillSignal (juce::AudioBuffer<float>& buffer, int startSample, double sampleRate, std::minstd_rand& random)
{
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = (startSample + i) / sampleRate;
        buffer.setSample (0, i, 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * t)));
        buffer.setSample (1, i, noise (random));
    }
}

// Runs the instance over `totalSamples` of the test signal in the given block sizes (cycled)
// and returns the two output channels.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& instance, double sampleRate,
                                 const std::vector<int>& blockSizes, int totalSamples)
{
    const int maxBlock = *std::max_element (blockSizes.begin(), blockSizes.end());
    instance.prepareToPlay (sampleRate, maxBlock);
    const int channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());

    juce::AudioBuffer<float> output (2, totalSamples);
    juce::AudioBuffer<float> block (channels, maxBlock);
    juce::MidiBuffer midi;
    std::minstd_rand random (1234);
    int position = 0;
    for (size_t index = 0; position < totalSamples; ++index)
    {
        const int size = std::min (blockSizes[index % blockSizes.size()], totalSamples - position);
        block.setSize (channels, size, false, false, true);
        block.clear();
        juce::AudioBuffer<float> stereo (block.getArrayOfWritePointers(), 2, size);
        fillSignal (stereo, position, sampleRate, random);
        instance.processBlock (block, midi);
        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, position, block, channel, 0, size);
        position += size;
    }
    instance.releaseResources();
    return output;
}

juce::AudioBuffer<float> expectedDryInput (int totalSamples, double sampleRate, const std::vector<int>& blockSizes)
{
    // The same signal, generated in one go (the generator's state advances per sample).
    juce::AudioBuffer<float> signal (2, totalSamples);
    std::minstd_rand random (1234);
    int position = 0;
    for (size_t index = 0; position < totalSamples; ++index)
    {
        const int size = std::min (blockSizes[index % blockSizes.size()], totalSamples - position);
        juce::AudioBuffer<float> part (signal.getArrayOfWritePointers(), 2, position, size);
        fillSignal (part, position, sampleRate, random);
        position += size;
    }
    return signal;
}

// The wrapper's program list (the presets), as opposed to the plug-in's own parameters.
bool isProgramList (juce::AudioProcessorParameter* parameter)
{
    return parameter->getName (64) == "Program";
}

juce::Array<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* parameter : instance.getParameters())
        if (! isProgramList (parameter))
            result.add (parameter);
    return result;
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    throw std::runtime_error (("no parameter " + name).toStdString());
}
} // namespace

TEST_F (HostedPlugin, DescribesItselfAsTheProduct)
{
    const auto description = describe();
    EXPECT_EQ (description.name, "QEL Tonlane");
    EXPECT_EQ (description.version, "6.0.3");
    EXPECT_EQ (description.category, "Fx|EQ|Mastering");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.pluginFormatName, "VST3");
}

TEST_F (HostedPlugin, BusLayouts)
{
    auto instance = instantiate (48000.0, 512);
    ASSERT_EQ (instance->getBusCount (true), 2);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    juce::AudioProcessor::BusesLayout stereoWithSidechain;
    stereoWithSidechain.inputBuses.add (juce::AudioChannelSet::stereo());
    stereoWithSidechain.inputBuses.add (juce::AudioChannelSet::stereo());
    stereoWithSidechain.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->checkBusesLayoutSupported (stereoWithSidechain));

    auto withoutSidechain = stereoWithSidechain;
    withoutSidechain.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    EXPECT_TRUE (instance->checkBusesLayoutSupported (withoutSidechain));

    // The main output must match the main input; any matching layout is measured and processed.
    auto monoMain = stereoWithSidechain;
    monoMain.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    monoMain.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (instance->checkBusesLayoutSupported (monoMain));

    auto stereoToMono = stereoWithSidechain;
    stereoToMono.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (instance->checkBusesLayoutSupported (stereoToMono));
}

// A host that accepts the mono layout then processes mono buffers: the plug-in must handle one
// channel (and a mono side-chain buffer layout) without touching a second one.
TEST_F (HostedPlugin, ProcessesMonoWhenTheHostChoosesMono)
{
    auto instance = instantiate (48000.0, 512);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.inputBuses.add (juce::AudioChannelSet::disabled());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (instance->setBusesLayout (mono));
    instance->prepareToPlay (48000.0, 512);

    const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    ASSERT_EQ (channels, 1);
    juce::AudioBuffer<float> block (channels, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int b = 0; b < 200; ++b)
    {
        for (int i = 0; i < 512; ++i)
            block.setSample (0, i, 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (b * 512 + i) / 48000.0)));
        instance->processBlock (block, midi);
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_TRUE (std::isfinite (block.getSample (0, i))) << "block " << b << " sample " << i;
            energy += block.getSample (0, i) * block.getSample (0, i);
        }
    }
    EXPECT_GT (energy, 0.0);
    instance->releaseResources();
}

// The side-chain bus is there for a host to route to, and nothing reads it: with Adaptive SPL on
// (the default), where a measured side-chain would move the listening level and so the contour, loud
// noise on it leaves the output bit for bit the same as silence.
TEST_F (HostedPlugin, TheSideChainIsRoutedButLeavesTheOutputAsItIs)
{
    const auto renderWith = [this] (float sidechainLevel) {
        auto instance = instantiate (48000.0, 512);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (instance->setBusesLayout (layout));
        instance->prepareToPlay (48000.0, 512);
        EXPECT_EQ (instance->getTotalNumInputChannels(), 4);

        std::minstd_rand noise (7);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        juce::AudioBuffer<float> block (4, 512), output (2, 512 * 200);
        juce::MidiBuffer midi;
        for (int b = 0; b < 200; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto t = static_cast<double> (b * 512 + i) / 48000.0;
                const auto quiet = 0.01f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * t));
                block.setSample (0, i, quiet);
                block.setSample (1, i, quiet);
                block.setSample (2, i, sidechainLevel * uniform (noise));
                block.setSample (3, i, sidechainLevel * uniform (noise));
            }
            instance->processBlock (block, midi);
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, b * 512, block, channel, 0, 512);
        }
        instance->releaseResources();
        return output;
    };

    const auto withSilence = renderWith (0.0f);
    const auto withNoise = renderWith (1.0f);
    EXPECT_GT (withSilence.getRMSLevel (0, 512 * 100, 512 * 100), 0.001f) << "the main input comes through";
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < withSilence.getNumSamples(); ++i)
            ASSERT_EQ (withSilence.getSample (channel, i), withNoise.getSample (channel, i)) << "channel " << channel << ", sample " << i;
}

TEST_F (HostedPlugin, ProcessesAtCommonRatesAndBlockSizes)
{
    const std::vector<std::vector<int>> blockPatterns { { 1 }, { 64 }, { 512 }, { 4096 }, { 7, 480, 1, 333, 4096 } };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = instantiate (rate, 4096);
        for (const auto& blocks : blockPatterns)
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << ", first block " << blocks.front());
            const int total = static_cast<int> (rate / 2);
            const auto output = render (*instance, rate, blocks, total);
            const auto input = expectedDryInput (total, rate, blocks);
            const int latency = instance->getLatencySamples();
            ASSERT_GE (latency, 0);
            ASSERT_LT (latency, total);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < total; ++i)
                    ASSERT_TRUE (std::isfinite (output.getSample (channel, i))) << "sample " << i;

            // The contour shapes the spectrum but the signal comes through: after the latency the
            // output carries energy on both channels.
            for (int channel = 0; channel < 2; ++channel)
                EXPECT_GT (output.getRMSLevel (channel, latency, total - latency), 0.01f) << "channel " << channel;
            EXPECT_GT (input.getRMSLevel (0, 0, total), 0.0f);
        }
    }
}

TEST_F (HostedPlugin, ListsEveryHostParameterWithItsOwnBypass)
{
    auto instance = instantiate (48000.0, 512);
    const auto parameters = pluginParameters (*instance);
    ASSERT_EQ (parameters.size(), 117);
    // The presets reach the host as a program list, which the wrapper adds as its own last parameter.
    EXPECT_GT (instance->getNumPrograms(), 1);
    EXPECT_EQ (instance->getParameters().size(), 118);
    EXPECT_TRUE (isProgramList (instance->getParameters().getLast()));

    // The plug-in's own switch is the host's bypass; the wrapper adds no second one.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (64), "Bypass");
    int bypassCount = 0;
    for (auto* parameter : parameters)
        bypassCount += parameter->getName (64).equalsIgnoreCase ("Bypass") ? 1 : 0;
    EXPECT_EQ (bypassCount, 1);

    EXPECT_EQ (parameters[67]->getName (64), "Attack (ms)");
    EXPECT_EQ (parameters[85]->getName (64), "Gain change write");
}

namespace
{
// Outputs the processing side writes; a saved state does not set them.
bool isOutputParameter (juce::AudioProcessorParameter* parameter)
{
    const auto name = parameter->getName (64);
    return name == "Gain reduction" || name == "Gain change write";
}

// The look-ahead times, whose host range ends at the look-ahead budget.
bool followsTheBudget (juce::AudioProcessorParameter* parameter)
{
    const auto name = parameter->getName (64);
    return name == "Lookahead V1 (ms)" || name == "Lookahead (ms)";
}

// Moves every parameter to the end of its travel away from its current value, then runs one
// block so that the plug-in receives the changes.
void moveEveryParameter (juce::AudioPluginInstance& instance)
{
    for (auto* parameter : pluginParameters (instance))
        parameter->setValueNotifyingHost (parameter->getValue() < 0.5f ? 1.0f : 0.0f);
    render (instance, 48000.0, { 64 }, 64);
}

std::vector<float> valuesOf (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    for (auto* parameter : pluginParameters (instance))
        values.push_back (parameter->getValue());
    return values;
}

// A host's saved state keeps the plug-in's own stream (what the plug-in wrote, followed by the
// wrapper's trailer) base64-encoded in its "IComponent" element.
juce::XmlElement* componentElement (juce::XmlElement* hostState)
{
    auto* component = hostState != nullptr ? hostState->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        throw std::runtime_error ("the host state has no plug-in part");
    return component;
}

juce::MemoryBlock componentPartOf (const juce::MemoryBlock& hostState)
{
    auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    juce::MemoryBlock part;
    if (! part.fromBase64Encoding (componentElement (host.get())->getAllSubText().trim()))
        throw std::runtime_error ("the plug-in part is not base64");
    return part;
}

juce::MemoryBlock withComponentPart (const juce::MemoryBlock& hostState, const juce::MemoryBlock& part)
{
    auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    auto* component = componentElement (host.get());
    component->deleteAllTextElements();
    component->addTextElement (part.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*host, blob);
    return blob;
}
} // namespace

TEST_F (HostedPlugin, RestoringSavedStateReproducesEveryParameter)
{
    auto instance = instantiate (48000.0, 512);
    const std::vector<int> blocks { 512 };
    render (*instance, 48000.0, blocks, 4800);

    moveEveryParameter (*instance);
    const auto before = render (*instance, 48000.0, blocks, 24000);
    const auto savedValues = valuesOf (*instance);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    // Change everything again, then restore the saved state.
    moveEveryParameter (*instance);
    const auto changedValues = valuesOf (*instance);
    instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    // Host changes of the latency parameters (block size, look-ahead budget, delay compensation) wait
    // in the saved state and take effect when it is restored; the look-ahead times' ranges follow the
    // budget, so only their travel differs from what the host saw before the save.
    const auto parameters = pluginParameters (*instance);
    int restored = 0;
    for (int i = 0; i < parameters.size(); ++i)
    {
        if (isOutputParameter (parameters[i]) || followsTheBudget (parameters[i]))
            continue;
        EXPECT_NEAR (parameters[i]->getValue(), savedValues[static_cast<size_t> (i)], 1.0e-6f)
            << parameters[i]->getName (64);
        restored += std::abs (changedValues[static_cast<size_t> (i)] - savedValues[static_cast<size_t> (i)]) > 0.5f ? 1 : 0;
    }
    EXPECT_EQ (restored, 113); // every parameter but the two outputs and the two look-ahead times was moved back

    // The restored values hold through processing.
    render (*instance, 48000.0, blocks, 24000);
    for (int i = 0; i < parameters.size(); ++i)
    {
        if (! isOutputParameter (parameters[i]) && ! followsTheBudget (parameters[i]))
        {
            EXPECT_NEAR (parameters[i]->getValue(), savedValues[static_cast<size_t> (i)], 1.0e-6f)
                << parameters[i]->getName (64);
        }
    }
}

TEST_F (HostedPlugin, RestoringSavedStateReproducesTheAudio)
{
    auto instance = instantiate (48000.0, 512);
    const std::vector<int> blocks { 512 };
    auto setSound = [&instance] (float contour, float phase, float level) {
        parameterNamed (*instance, "Loudness Contour Type")->setValueNotifyingHost (contour);
        parameterNamed (*instance, "Phase Mode")->setValueNotifyingHost (phase);
        parameterNamed (*instance, "Reference SPL")->setValueNotifyingHost (level);
        render (*instance, 48000.0, { 64 }, 64);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };

    setSound (0.5f, 1.0f, 0.3f);
    const auto before = render (*instance, 48000.0, blocks, 24000);
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    setSound (1.0f, 0.0f, 0.8f);
    const auto changed = render (*instance, 48000.0, blocks, 24000);
    instance->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const auto after = render (*instance, 48000.0, blocks, 24000);

    int differing = 0;
    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_GT (before.getRMSLevel (channel, 0, before.getNumSamples()), 0.01f);
        // The contour's level follows the programme with smoothing that a prepare does not
        // reset, so the first moments depend on what played before; once it has settled the
        // restored setting sounds as the saved one did.
        for (int i = after.getNumSamples() / 2; i < after.getNumSamples(); ++i)
        {
            ASSERT_NEAR (after.getSample (channel, i), before.getSample (channel, i), 1.0e-4f) << "sample " << i;
            differing += std::abs (changed.getSample (channel, i) - before.getSample (channel, i)) > 1.0e-4f ? 1 : 0;
        }
    }
    EXPECT_GT (differing, 1000); // the second setting really sounded different
}

TEST_F (HostedPlugin, MalformedStateIsRefusedWithoutHarm)
{
    auto instance = instantiate (48000.0, 512);
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    // A well-formed host state whose plug-in part is another product's tree, and one whose plug-in
    // part is random bytes.
    auto withPluginPart = [&saved] (const juce::MemoryBlock& part) { return withComponentPart (saved, part); };
    juce::XmlElement otherProduct ("OtherProduct");
    otherProduct.setAttribute ("attackMs", 5.0);
    otherProduct.setAttribute ("editorWidth", 300);
    juce::MemoryBlock otherState;
    juce::AudioProcessor::copyXmlToBinary (otherProduct, otherState);
    juce::MemoryBlock noise (3000);
    std::minstd_rand noiseSource (5);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char> (noiseSource());

    // Blobs that cannot be a state of this product leave the state exactly as it was.
    for (const auto& blob : { juce::MemoryBlock(), juce::MemoryBlock (8, true),
                              juce::MemoryBlock (saved.getData(), saved.getSize() / 2),
                              withPluginPart (otherState), withPluginPart (noise) })
    {
        instance->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        juce::MemoryBlock now;
        instance->getStateInformation (now);
        EXPECT_EQ (now, saved) << "blob of " << blob.getSize() << " bytes";
    }

    // Bit flips may or may not leave a valid state; either way the instance survives and still saves.
    std::minstd_rand random (99);
    std::vector<juce::MemoryBlock> blobs;
    for (int i = 0; i < 50; ++i)
    {
        juce::MemoryBlock blob (saved);
        auto* bytes = static_cast<uint8_t*> (blob.getData());
        // Flip bytes only inside the plug-in's own payload: the host wrapper's trailer is trusted
        // by the wrapper itself before the plug-in sees anything.
        const size_t payload = blob.getSize() > 64 ? blob.getSize() - 64 : blob.getSize();
        for (int flip = 0; flip < 4; ++flip)
            bytes[random() % payload] ^= static_cast<uint8_t> (1u << (random() % 8));
        blobs.push_back (blob);
    }

    for (const auto& blob : blobs)
    {
        instance->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        juce::MemoryBlock now;
        instance->getStateInformation (now);
        EXPECT_GT (now.getSize(), 0u);
    }
}

// A crafted session whose plug-in state nests 30,000 elements deep reaches the plug-in through the
// wrapper on the host's thread, whose stack is often small: the plug-in refuses it before any XML
// reader descends, the host survives and the instance keeps its state.
TEST_F (HostedPlugin, AStateNestedTooDeepIsRefusedWithoutHarm)
{
    auto instance = instantiate (48000.0, 512);
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    // The plug-in's part is its own state ("VC2!", length, XML, a zero byte), then the wrapper's
    // trailer, which stays as it is.
    const auto part = componentPartOf (saved);
    const auto* bytes = static_cast<const char*> (part.getData());
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    ASSERT_LT (8 + length + 1, part.getSize());
    const auto xml = juce::String::fromUTF8 (bytes + 8, (int) length);
    auto deep = stateContainerOf (
        withInsideRoot (xml, juce::String::repeatedString ("<a>", 30000) + juce::String::repeatedString ("</a>", 30000)));
    deep.append (bytes + 8 + length + 1, part.getSize() - (8 + length + 1));

    const auto blob = withComponentPart (saved, deep);
    instance->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    juce::MemoryBlock now;
    instance->getStateInformation (now);
    EXPECT_EQ (now, saved);
}

// The wrapper ends the plug-in's stream with its own trailer: 8 zero bytes, its private data, the
// private data's size as a 64-bit little-endian number and the text "JUCEPrivateData". A size field
// that does not fit inside the stream marks a damaged state: nothing of it reaches the plug-in and
// the instance keeps its state. A field that fits only cuts the plug-in's part shorter, which the
// plug-in judges by itself; either way nothing may crash.
TEST_F (HostedPlugin, DamagedPrivateDataSizeFieldNeverCrashesAndALyingOneChangesNothing)
{
    auto instance = instantiate (48000.0, 512);
    // Restores a blob as a host does and lets the plug-in finish what it defers to the message thread.
    auto restore = [&instance] (const juce::MemoryBlock& blob) {
        instance->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    };
    moveEveryParameter (*instance);
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    moveEveryParameter (*instance);
    juce::MemoryBlock current;
    instance->getStateInformation (current);
    // What the intact saved state restores to (some ranges depend on other settings).
    restore (saved);
    const auto savedValues = valuesOf (*instance);
    restore (current);
    const auto previousValues = valuesOf (*instance);
    int differing = 0;
    for (size_t i = 0; i < savedValues.size(); ++i)
        differing += std::abs (savedValues[i] - previousValues[i]) > 0.1f ? 1 : 0;
    ASSERT_GT (differing, 100); // a restore that changed nothing would show

    const auto part = componentPartOf (saved);
    const std::string identifier = "JUCEPrivateData";
    const auto partSize = static_cast<std::int64_t> (part.getSize());
    const auto identifierSize = static_cast<std::int64_t> (identifier.size());
    ASSERT_GT (partSize, identifierSize + 16);
    ASSERT_EQ (std::memcmp (static_cast<const char*> (part.getData()) + partSize - identifierSize,
                            identifier.data(), identifier.size()),
               0);
    const auto fieldAt = static_cast<size_t> (partSize - identifierSize - 8);
    std::int64_t stored = 0;
    std::memcpy (&stored, static_cast<const char*> (part.getData()) + fieldAt, 8);
    // The plug-in brings its own bypass, so the wrapper keeps no private data of its own.
    ASSERT_EQ (stored, 0);
    // The largest private data that fits: everything before the separator, the field and the text.
    const std::int64_t largestFitting = partSize - identifierSize - 16;

    auto withField = [&] (std::int64_t value) {
        juce::MemoryBlock damaged (part);
        const auto littleEndian = static_cast<std::int64_t> (juce::ByteOrder::swapIfBigEndian (static_cast<std::uint64_t> (value)));
        std::memcpy (static_cast<char*> (damaged.getData()) + fieldAt, &littleEndian, 8);
        return withComponentPart (saved, damaged);
    };
    auto fits = [&] (std::int64_t value) { return value >= 0 && value <= largestFitting; };

    struct Case
    {
        std::string what;
        std::int64_t value;
    };
    std::vector<Case> cases {
        { "as stored", stored },
        { "exactly fitting", largestFitting },
        { "one byte too large", largestFitting + 1 },
        { "the whole stream", partSize },
        { "huge", std::numeric_limits<std::int64_t>::max() },
        { "a multiple of 2^32 (wraps back to the true length in 32 bits)", std::int64_t { 1 } << 32 },
        { "negative one", -1 },
        { "negative", -1000 },
        { "most negative", std::numeric_limits<std::int64_t>::min() },
    };
    for (int bit = 0; bit < 64; ++bit)
        cases.push_back ({ "bit " + std::to_string (bit) + " flipped",
                           static_cast<std::int64_t> (static_cast<std::uint64_t> (stored) ^ (std::uint64_t { 1 } << bit)) });

    int lying = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what + " (" + std::to_string (c.value) + ")");
        restore (current);
        juce::MemoryBlock before;
        instance->getStateInformation (before);
        const auto currentValues = valuesOf (*instance);

        restore (withField (c.value));
        juce::MemoryBlock after;
        instance->getStateInformation (after);
        // The names of the settings that differ from `expected`.
        auto differingFrom = [&instance] (const std::vector<float>& expected) {
            juce::StringArray names;
            const auto parameters = pluginParameters (*instance);
            for (int i = 0; i < parameters.size(); ++i)
                if (! isOutputParameter (parameters[i])
                    && std::abs (parameters[i]->getValue() - expected[static_cast<size_t> (i)]) > 1.0e-6f)
                    names.add (parameters[i]->getName (64));
            return names.joinIntoString (", ");
        };

        if (c.value == stored)
        {
            EXPECT_EQ (differingFrom (savedValues), ""); // the intact state restores as saved
        }
        else if (! fits (c.value))
        {
            ++lying;
            EXPECT_EQ (after, before);
            EXPECT_EQ (differingFrom (currentValues), "");
        }
        else
        {
            // A shorter plug-in part is the plug-in's to accept or refuse, but never half-applied:
            // the instance holds either the saved or the previous settings.
            EXPECT_TRUE (differingFrom (savedValues).isEmpty() || differingFrom (currentValues).isEmpty());
        }
        EXPECT_GT (after.getSize(), 0u);
    }
    // Flips of bits 32 to 63 alone give sizes beyond any stream a host can pass.
    EXPECT_GE (lying, 32);
}

// The latency the documentation gives for a fresh instance: one engine block of 30 ms at the host's
// rate, and in linear phase half the contour filter on top (the 48 kHz table filter has 4,097 taps).
TEST_F (HostedPlugin, ReportsTheDocumentedLatencyAtTheDefaults)
{
    for (const float phase : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "phase mode " << phase);
        auto instance = instantiate (48000.0, 512);
        parameterNamed (*instance, "Phase Mode")->setValueNotifyingHost (phase);
        render (*instance, 48000.0, { 512 }, 4800);
        instance->prepareToPlay (48000.0, 512);

        const int block = 48000 * 30 / 1000;
        EXPECT_EQ (block, 1440);
        EXPECT_EQ (instance->getLatencySamples(), phase == 0.0f ? block : block + (4097 - 1) / 2);
        instance->releaseResources();
    }
}

TEST_F (HostedPlugin, ReportedLatencyIsTheDelayOfAnImpulseInBothPhaseModes)
{
    for (const float phase : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "phase mode " << phase);
        auto instance = instantiate (48000.0, 512);
        // The flat contour only delays, so the impulse comes out whole at the latency.
        parameterNamed (*instance, "Loudness Contour Type")->setValueNotifyingHost (0.0f);
        parameterNamed (*instance, "Phase Mode")->setValueNotifyingHost (phase);
        parameterNamed (*instance, "Delay Compensation")->setValueNotifyingHost (1.0f);
        render (*instance, 48000.0, { 512 }, 4800);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        instance->prepareToPlay (48000.0, 512);
        const int latency = instance->getLatencySamples();
        ASSERT_GT (latency, 0);

        const int total = 48000;
        const int impulseAt = 1000;
        juce::AudioBuffer<float> output (2, total);
        juce::AudioBuffer<float> block (instance->getTotalNumInputChannels(), 512);
        juce::MidiBuffer midi;
        for (int position = 0; position < total; position += 512)
        {
            const int size = std::min (512, total - position);
            block.setSize (block.getNumChannels(), size, false, false, true);
            block.clear();
            if (impulseAt >= position && impulseAt < position + size)
                for (int channel = 0; channel < 2; ++channel)
                    block.setSample (channel, impulseAt - position, 1.0f);
            instance->processBlock (block, midi);
            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, position, block, channel, 0, size);
        }
        EXPECT_EQ (instance->getLatencySamples(), latency);

        for (int channel = 0; channel < 2; ++channel)
        {
            int peakAt = 0;
            for (int i = 1; i < total; ++i)
                if (std::abs (output.getSample (channel, i)) > std::abs (output.getSample (channel, peakAt)))
                    peakAt = i;
            EXPECT_EQ (peakAt - impulseAt, latency) << "channel " << channel;
            EXPECT_NEAR (output.getSample (channel, peakAt), 1.0f, 1.0e-3f) << "channel " << channel;
        }
        instance->releaseResources();
    }
}

namespace
{
// How often the host loop below runs: QEL_HOST_RACE_ITERATIONS, else 1,000.
int raceIterations()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("QEL_HOST_RACE_ITERATIONS", "1000");
    return std::max (1, text.getIntValue());
}

// The host's own thread: runs `work` there while this thread, the host's message thread, keeps
// dispatching (a restore from the host thread waits for it), with an optional second host thread
// reading the state all the while.
void runOnHostThreads (const std::function<void()>& work, const std::function<void()>& alongside)
{
    std::atomic<bool> done { false }, readerDone { ! alongside };
    std::thread host ([&] {
        work();
        done = true;
    });
    std::thread reader;
    if (alongside)
        reader = std::thread ([&] {
            while (! done)
                alongside();
            readerDone = true;
        });
    // Dispatching goes on until the reader too has finished: a state save it is inside when the
    // host thread ends takes the message manager's lock, which only this loop can grant.
    while (! done || ! readerDone)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    host.join();
    if (reader.joinable())
        reader.join();
    // Whatever the plug-in left for its message thread has run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}
} // namespace

// A host that, on a thread of its own, changes the program, sets every other parameter and restores a
// saved state, over and over, while the plug-in's message thread runs its timers (and, in the second
// round, another host thread saves the state all the while): state, programs and parameters never
// change on two threads at once, nothing crashes, and the state restored last is the state at the end,
// the program that was current when it was saved included.
TEST_F (HostedPlugin, ProgramChangesAndRestoresOnHostThreadsNeverRace)
{
    auto instance = instantiate (48000.0, 512);
    const int programs = instance->getNumPrograms();
    ASSERT_GT (programs, 1);
    const auto parameters = pluginParameters (*instance);
    std::minstd_rand random (2024);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    auto randomise = [&] {
        instance->setCurrentProgram ((int) (random() % (unsigned) programs));
        for (auto* parameter : parameters)
            if (! isOutputParameter (parameter))
                parameter->setValueNotifyingHost (unit (random));
    };

    // A few saved states, and what each restores to: the plug-in's own part of the state saved right
    // after restoring it, and the program.
    struct Saved
    {
        juce::MemoryBlock blob;
        juce::MemoryBlock restored;
        int program = 0;
    };
    std::vector<Saved> saved (4);
    for (size_t k = 0; k < saved.size(); ++k)
    {
        randomise();
        instance->setCurrentProgram ((int) (k + 1) % programs);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        instance->getStateInformation (saved[k].blob);
    }
    auto pluginState = [&instance] {
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        return componentPartOf (state);
    };
    for (auto& state : saved)
    {
        instance->setStateInformation (state.blob.getData(), (int) state.blob.getSize());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        state.restored = pluginState();
        state.program = instance->getCurrentProgram();
    }
    ASSERT_NE (saved[0].restored, saved[1].restored);
    ASSERT_NE (saved[1].program, saved[2].program);

    const int iterations = raceIterations();
    std::cout << "host race: " << iterations << " rounds, alone and beside a thread saving the state" << std::endl;
    for (const bool withReader : { false, true })
    {
        SCOPED_TRACE (withReader ? "with a second thread saving the state" : "host thread alone");
        size_t last = 0;
        runOnHostThreads (
            [&] {
                for (int i = 0; i < iterations; ++i)
                {
                    randomise();
                    last = random() % saved.size();
                    instance->setStateInformation (saved[last].blob.getData(), (int) saved[last].blob.getSize());
                }
            },
            withReader ? std::function<void()> ([&] {
                juce::MemoryBlock state;
                instance->getStateInformation (state);
                EXPECT_GT (state.getSize(), 0u);
            })
                       : std::function<void()>());

        EXPECT_EQ (instance->getCurrentProgram(), saved[last].program);
        EXPECT_EQ (pluginState(), saved[last].restored) << "the state at the end is the one restored last";
    }
}

// Parameters that pick one of a few items reach the host as stepped parameters.
TEST_F (HostedPlugin, ItemParametersAreSteppedForTheHost)
{
    auto instance = instantiate (48000.0, 512);
    for (const auto& [name, steps] : { std::pair { "History Time Units", 4 }, std::pair { "Loudness Type", 12 },
                                       std::pair { "FFT Window Size", 10 } })
    {
        auto* parameter = parameterNamed (*instance, name);
        EXPECT_TRUE (parameter->isDiscrete()) << name;
        EXPECT_EQ (parameter->getNumSteps(), steps) << name;
    }
    EXPECT_FALSE (parameterNamed (*instance, "Reference SPL")->isDiscrete());
}

namespace
{
// A host's play head at a position it sets before every block.
struct TransportPlayHead final : juce::AudioPlayHead
{
    std::int64_t position = 0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setIsPlaying (playing);
        info.setBpm (120.0);
        return info;
    }
};

// Noise at -20 dB with one full-scale impulse: the impulse's delay in the output is the plug-in's delay.
juce::AudioBuffer<float> noiseWithImpulse (int samples, int impulseAt, unsigned seed)
{
    juce::AudioBuffer<float> signal (2, samples);
    std::minstd_rand random (seed);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < samples; ++i)
            signal.setSample (channel, i, i == impulseAt ? 1.0f : noise (random));
    return signal;
}

// Processes `input` in blocks of `block` frames from `position` on and returns the output; no message loop
// runs on this thread meanwhile.
juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int block,
                                  TransportPlayHead* head = nullptr, std::int64_t position = 0)
{
    const int channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += block)
    {
        const int size = std::min (block, input.getNumSamples() - start);
        buffer.setSize (channels, size, false, false, true);
        buffer.clear();
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, input, channel, start, size);
        if (head != nullptr)
            head->position = position + start;
        instance.processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, start, buffer, channel, 0, size);
    }
    return output;
}

int peakDelay (const juce::AudioBuffer<float>& output, int impulseAt)
{
    int peakAt = 0;
    for (int i = 1; i < output.getNumSamples(); ++i)
        if (std::abs (output.getSample (0, i)) > std::abs (output.getSample (0, peakAt)))
            peakAt = i;
    return peakAt - impulseAt;
}

bool isUnprocessed (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
{
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            if (input.getSample (channel, i) != output.getSample (channel, i))
                return false;
    return true;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
{
    float difference = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = from; i < to; ++i)
            difference = std::max (difference, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return difference;
}
} // namespace

// A command-line renderer: it never runs a message loop, and toggles Phase Mode between renders of half a
// second, offline (faster than real time) and in real time. Every render is processed; offline, the
// latency the plug-in reports after the render is the delay the render's impulse came out with.
TEST_F (HostedPlugin, PhaseModeTogglesBetweenRendersWithoutAMessageLoopAreProcessed)
{
    constexpr int renders = 20;
    constexpr int impulseAt = 6000;
    const auto input = noiseWithImpulse (24000, impulseAt, 99);
    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        auto instance = instantiate (48000.0, 512);
        instance->setNonRealtime (offline);
        // The flat contour only delays: the output is the input moved by the plug-in's delay.
        parameterNamed (*instance, "Loudness Contour Type")->setValueNotifyingHost (0.0f);
        parameterNamed (*instance, "Delay Compensation")->setValueNotifyingHost (1.0f);
        instance->prepareToPlay (48000.0, 512);

        int unprocessed = 0, latencyMismatches = 0;
        for (int r = 0; r < renders; ++r)
        {
            parameterNamed (*instance, "Phase Mode")->setValueNotifyingHost (r % 2 == 0 ? 1.0f : 0.0f);
            const auto output = process (*instance, input, 512);
            unprocessed += isUnprocessed (input, output) ? 1 : 0;
            if (offline)
            {
                // A host asks again when it re-prepares; the answer must describe what it just rendered.
                instance->releaseResources();
                instance->prepareToPlay (48000.0, 512);
                const int delay = peakDelay (output, impulseAt);
                latencyMismatches += delay != instance->getLatencySamples() ? 1 : 0;
                EXPECT_GT (delay, 0) << "render " << r;
            }
        }
        std::cout << (offline ? "offline" : "real time") << ": " << unprocessed << " of " << renders
                  << " renders unprocessed, " << latencyMismatches << " with a latency other than the delay" << std::endl;
        EXPECT_EQ (unprocessed, 0);
        EXPECT_EQ (latencyMismatches, 0);
        instance->releaseResources();
    }
}

// What a host does for an export, twice over with nothing changed in between: after playing something
// else, it locates to the start, switches to rendering faster than real time (freewheeling, with no
// re-prepare), pre-rolls the latency and renders the range. The two exports are the same audio, whatever
// played before each of them.
TEST_F (HostedPlugin, TheSameExportTwiceGivesTheSameAudio)
{
    auto instance = instantiate (48000.0, 512);
    TransportPlayHead head;
    instance->setPlayHead (&head);
    instance->prepareToPlay (48000.0, 512);
    const auto range = noiseWithImpulse (48000, 100, 7);

    auto exportRange = [&] {
        instance->setNonRealtime (true);
        const int latency = instance->getLatencySamples();
        // The pre-roll feeds the latency's worth of what precedes the range (silence here), so the
        // range's first sample comes out at the range's start.
        juce::AudioBuffer<float> preRoll (2, latency);
        preRoll.clear();
        process (*instance, preRoll, 512, &head, -latency);
        juce::AudioBuffer<float> padded (2, range.getNumSamples() + latency);
        padded.clear();
        for (int channel = 0; channel < 2; ++channel)
            padded.copyFrom (channel, 0, range, channel, 0, range.getNumSamples());
        auto rendered = process (*instance, padded, 512, &head, 0);
        instance->setNonRealtime (false);
        return rendered;
    };

    // The session plays something else first; between the exports the user plays on from elsewhere.
    process (*instance, noiseWithImpulse (96000, 0, 3), 512, &head, 480000);
    const auto first = exportRange();
    process (*instance, noiseWithImpulse (24000, 0, 5), 512, &head, 960000);
    const auto second = exportRange();

    const float difference = maxDifference (first, second, 0, first.getNumSamples());
    std::cout << "export twice: largest difference " << difference << ", after 0.5 s "
              << maxDifference (first, second, 24000, first.getNumSamples()) << std::endl;
    EXPECT_GT (first.getRMSLevel (0, 0, first.getNumSamples()), 0.01f);
    EXPECT_EQ (difference, 0.0f);
    instance->releaseResources();
}

using qel_test::ProcessingThread;

// A host with a pool of processing threads runs each block on one of two threads in turn and
// delivers its automation with the block (the plug-in's process call applies it before the audio).
// A change of Phase Mode, Loudness Contour Type or Kaiser beta that arrives in a block on the other
// thread than the last one is not built inside that block: the block allocates no more than a plain
// one, and the change is built by the plug-in's message thread.
TEST_F (HostedPlugin, ChangesDeliveredWithABlockOnAnotherThreadAreNotBuiltInsideIt)
{
#if ! QEL_ALLOCATION_COUNTER_AVAILABLE
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    auto instance = instantiate (48000.0, 512);
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    std::minstd_rand random (7);
    std::array<ProcessingThread, 2> threads;
    int next = 0;
    int position = 0;

    // One block on the next thread, the host's change for it set there first; the allocations of
    // the plug-in's process call on that thread.
    const auto block = [&] (juce::AudioProcessorParameter* parameter, float value) {
        int allocations = -1;
        threads[(size_t) (next++ % 2)].runAndWait ([&] {
            if (parameter != nullptr)
                parameter->setValue (value);
            fillSignal (buffer, position, 48000.0, random);
            const CountAllocations counter;
            instance->processBlock (buffer, midi);
            allocations = counter.count();
        });
        position += 512;
        return allocations;
    };

    for (int i = 0; i < 40; ++i)
        block (nullptr, 0.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    const int plain = std::max (block (nullptr, 0.0f), block (nullptr, 0.0f));
    EXPECT_EQ (plain, 0) << "a block without changes allocates on the audio thread";

    for (const auto* name : { "Phase Mode", "Loudness Contour Type", "Kaiser beta" })
    {
        SCOPED_TRACE (name);
        auto* parameter = parameterNamed (*instance, name);
        const float value = parameter->getValue() < 0.5f ? 0.75f : 0.25f;
        const int allocations = block (parameter, value);
        std::cout << name << " changed in a block on the other thread: " << allocations << " allocations (plain block: " << plain
                  << ")" << std::endl;
        EXPECT_LE (allocations, plain) << "the change was built inside the block";
        // The plug-in's timers build it; the host may read the value back as the plug-in snapped it
        // to its choices, so the two are compared as the parameter shows them.
        const auto shown = [&] { return parameter->getText (parameter->getValue(), 64); };
        const auto wanted = parameter->getText (value, 64);
        EXPECT_TRUE (qel_test::pumpUntil ([&] { return shown() == wanted; })) << shown() << " instead of " << wanted;
        block (nullptr, 0.0f);
        EXPECT_LE (std::max (block (nullptr, 0.0f), block (nullptr, 0.0f)), plain) << "after the change";
    }
    instance->releaseResources();
}

// The plug-in as a host loads it (its own shared object, its own copy of the wrapper): from the first
// block after a prepare, at small blocks, the audio thread takes no page fault inside the plug-in.
TEST_F (HostedPlugin, NoPageFaultsOnTheAudioThreadFromTheFirstBlockAfterAPrepare)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow of each memory access takes pages of its own on first use";
#endif
    const auto noise = qel_test::stereoNoise (96000);
    for (const auto setting : { std::pair { 48000.0, 32 }, std::pair { 96000.0, 64 } })
    {
        auto instance = instantiate (setting.first, setting.second);
        instance->setRateAndBufferSizeDetails (setting.first, setting.second);
        instance->prepareToPlay (setting.first, setting.second);
        const auto records = qel_test::playFirstBlocksOnAudioThread (*instance, noise, setting.first, setting.second, 4.0);
        std::int64_t faults = 0;
        std::ostringstream where;
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            faults += records[i].faults;
            if (records[i].faults > 0 && where.tellp() < 200)
                where << " block " << i << ": " << records[i].faults << ";";
        }
        EXPECT_EQ (faults, 0) << setting.first << " Hz, " << setting.second << "-frame blocks:" << where.str();
    }
}
