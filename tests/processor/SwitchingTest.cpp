#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

// Parameter changes that scale or switch the audio while a sine plays, as a host's automation makes
// them between blocks: none may step the output by more than twice the sine's own largest step.
namespace
{
class Switching : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

constexpr double switchingRate = 48000.0;
// Blocks that are no whole number of the sine's periods, so that the changes, which a host makes
// between blocks, meet the sine at every phase.
constexpr int switchingBlock = 256;
constexpr int samplesPerSwitch = 2400; // a change every 50 ms, at the block that reaches it
constexpr double sinePeak = 0.25;
constexpr double sineHz = 100.0;

double sineAt (std::int64_t n)
{
    return sinePeak * std::sin (2.0 * juce::MathConstants<double>::pi * sineHz * (double) n / switchingRate);
}

// The largest sample-to-sample step of the sine itself.
double ownStepOfSine()
{
    double step = 0.0;
    for (std::int64_t n = 1; n < (std::int64_t) switchingRate; ++n)
        step = std::max (step, std::abs (sineAt (n) - sineAt (n - 1)));
    return step;
}

juce::AudioProcessorParameter* hostParameterNamed (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* parameter : p.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

// A host playing the sine through one processor, in blocks, in either precision.
template <typename Sample>
struct SinePlayer
{
    explicit SinePlayer (LoudnessAudioProcessor& processor) : p (processor) {}

    // One block of the sine; returns the output of both channels, appended.
    void play (bool bypassedEntry)
    {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < switchingBlock; ++i)
                buffer.setSample (c, i, (Sample) sineAt (position + i));
        if (bypassedEntry)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < switchingBlock; ++i)
                output[(std::size_t) c].push_back ((double) buffer.getSample (c, i));
        position += switchingBlock;
    }

    // The largest step of every channel's output from sample `from` on.
    double largestStepFrom (std::size_t from) const
    {
        double step = 0.0;
        for (const auto& channel : output)
            for (std::size_t i = std::max<std::size_t> (from, 1); i < channel.size(); ++i)
                step = std::max (step, std::abs (channel[i] - channel[i - 1]));
        return step;
    }

    LoudnessAudioProcessor& p;
    juce::AudioBuffer<Sample> buffer { 4, switchingBlock }; // main input and side chain
    juce::MidiBuffer midi;
    std::int64_t position = 0;
    std::vector<std::vector<double>> output { 2 };
};

// How a case switches: a host parameter between two normalised values, or the host's own bypass
// (the bypassed entry point).
struct SwitchCase
{
    const char* what;
    const char* parameter; // null: the host's bypassed entry point
    float low, high;
};

template <typename Sample>
double largestStepWhileSwitching (const SwitchCase& c)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                             : juce::AudioProcessor::singlePrecision);
    p.prepareToPlay (switchingRate, switchingBlock);
    auto* parameter = c.parameter != nullptr ? hostParameterNamed (p, c.parameter) : nullptr;
    if (c.parameter != nullptr && parameter == nullptr)
        return -1.0;
    if (parameter != nullptr)
        parameter->setValueNotifyingHost (c.low);

    SinePlayer<Sample> player (p);
    // One second to settle: the latency's silence, the sine's own start and the contour's glide.
    while (player.position < (std::int64_t) switchingRate)
        player.play (false);
    const auto settled = player.output.front().size();

    // A second of switching, then half a second for the last change to come out.
    bool high = false;
    std::int64_t nextSwitch = player.position;
    while (player.position < (std::int64_t) (2.5 * switchingRate))
    {
        if (player.position >= nextSwitch && player.position < (std::int64_t) (2.0 * switchingRate))
        {
            nextSwitch += samplesPerSwitch;
            high = ! high;
            if (parameter != nullptr)
                parameter->setValueNotifyingHost (high ? c.high : c.low);
        }
        player.play (parameter == nullptr && high);
    }
    return player.largestStepFrom (settled);
}

const SwitchCase switchCases[] {
    { "Input gain", "Input gain", 0.5f, 0.6f },
    { "Output gain", "Output gain", 0.5f, 0.6f },
    { "Contour weight", "Contour weight", 0.5f, 0.6f },
    { "Bypass", "Bypass", 0.0f, 1.0f },
    { "the host's bypass", nullptr, 0.0f, 1.0f },
    { "Output Type between Normal and Bypass", "Output Type", 0.0f, 0.5f },
};
} // namespace

TEST_F (Switching, AutomatedGainsAndBypassNeverStepTheOutput)
{
    const double limit = 2.0 * ownStepOfSine();
    for (const auto& c : switchCases)
    {
        SCOPED_TRACE (c.what);
        const double single = largestStepWhileSwitching<float> (c);
        ASSERT_GE (single, 0.0) << "no host parameter " << c.parameter;
        EXPECT_LE (single, limit) << "single precision";
        EXPECT_LE (largestStepWhileSwitching<double> (c), limit) << "double precision";
    }
}

// Bypassed, the output is the input delayed by the processing latency, exactly: the crossfade
// that leads into it has ended and leaves nothing behind.
TEST_F (Switching, TheSteadyBypassedOutputIsTheDelayedInput)
{
    LoudnessAudioProcessor p (PluginAudioProcessor::defaultProductId);
    p.prepareToPlay (switchingRate, switchingBlock);
    SinePlayer<float> player (p);
    while (player.position < (std::int64_t) switchingRate)
        player.play (false);
    p.getBypassParameter()->setValueNotifyingHost (1.0f);
    while (player.position < (std::int64_t) (2.0 * switchingRate))
        player.play (false);

    const int latency = p.getLoudness().getBus().getLatencySum();
    ASSERT_GT (latency, 0);
    const auto& out = player.output;
    // The last half second: well after the switch and its crossfade have passed.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = out[c].size() - 24000; i < out[c].size(); ++i)
            ASSERT_EQ (out[c][i], (double) (float) sineAt ((std::int64_t) i - latency)) << "channel " << c << ", sample " << i;
}
