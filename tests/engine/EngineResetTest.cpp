#include "EngineTestSupport.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <random>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

// Noise with a slow swell, so that the adaptive listening level keeps moving.
std::vector<std::vector<float>> makeProgramme (int samples, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<std::vector<float>> s (2, std::vector<float> ((size_t) samples));
    for (int i = 0; i < samples; ++i)
    {
        const float swell = 0.05f + 0.3f * (float) (0.5 + 0.5 * std::sin (i * 2.0 * juce::MathConstants<double>::pi / rate));
        for (auto& channel : s)
            channel[(size_t) i] = swell * noise (random);
    }
    return s;
}

// Both output channels of a render in blocks of varying size.
std::vector<float> render (Loudness& engine, const std::vector<std::vector<float>>& input)
{
    const int total = (int) input[0].size();
    std::vector<float> out;
    out.reserve ((size_t) total * 2);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int pos = 0, block = 0; pos < total; ++block)
    {
        const int n = std::min (512 - (block % 4) * 123, total - pos);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + pos, n);
        engine.processBlock (2, 2, buffer, pos, false);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
        pos += n;
    }
    return out;
}
} // namespace

// After a prepare or a reset nothing of the earlier playback is heard: the same input renders to the
// same output, bit for bit, in both phase modes, with the adaptive listening level on and off, and
// whether the host resets on its own thread or on the audio thread (where the reset waits for the
// next block).
TEST (EngineReset, RenderAfterAPrepareOrAResetIsBitIdentical)
{
    juce::MessageManager::getInstance(); // this thread is the message thread
    const auto programme = makeProgramme ((int) rate, 11);
    const auto other = makeProgramme ((int) rate / 2, 12);

    for (const int phase : { (int) LoudnessContourFIR::phaseMinimum, (int) LoudnessContourFIR::phaseLinear })
    {
        for (const bool adaptive : { false, true })
        {
            SCOPED_TRACE (testing::Message() << "phase mode " << phase << ", adaptive " << adaptive);
            TestEngine engine; // the product's FIR contour
            engine.setInt (PluginParamInt::loudnessContourType, 3, false, nullptr);
            engine.setInt (PluginParamInt::phaseMode, phase, false, nullptr);
            engine.setBool (PluginParamBool::adaptiveSPL, adaptive, false, nullptr);
            engine.setBool (PluginParamBool::delayCompensation, true, false, nullptr);
            engine.prepareToPlay (512, 2, 2, rate);

            const auto first = render (engine, programme);
            render (engine, other);
            EXPECT_NE (render (engine, programme), first) << "without a reset the last playback is heard";

            render (engine, other);
            engine.prepareToPlay (512, 2, 2, rate);
            EXPECT_EQ (render (engine, programme), first) << "after prepareToPlay";

            render (engine, other);
            engine.resetProcessing();
            EXPECT_EQ (render (engine, programme), first) << "after a reset";

            std::vector<float> onAudioThread;
            std::thread audio ([&] {
                render (engine, other);
                engine.resetProcessing();
                onAudioThread = render (engine, programme);
            });
            audio.join();
            EXPECT_EQ (onAudioThread, first) << "after a reset on the audio thread";
        }
    }
    juce::MessageManager::deleteInstance();
}

// A prepare starts the audio path afresh itself, on the preparing thread, while the host plays no
// block: the first block after it finds nothing left to clear (clearing the FIFOs, restarting the
// meter and designing the contour's filters again would take that block's budget). A host's reset
// on its own thread may meet a running block, so it stays with the next block. Each row: what the
// host does, then whether the next block still has to start the path afresh.
TEST (EngineReset, APrepareLeavesTheFirstBlockNothingToClear)
{
    juce::MessageManager::getInstance();
    const auto programme = makeProgramme ((int) rate / 4, 13);
    struct Case
    {
        const char* name;
        std::function<void (Loudness&)> host;
        bool pendingAfter;
    };
    const std::vector<Case> cases {
        { "the first prepare", [] (Loudness&) {}, false },
        { "a prepare of the same set-up after playing", [&] (Loudness& e) { render (e, programme), e.prepareToPlay (512, 2, 2, rate); }, false },
        { "a prepare with a larger block", [&] (Loudness& e) { render (e, programme), e.prepareToPlay (1024, 2, 2, rate); }, false },
        { "a prepare at another rate", [&] (Loudness& e) { render (e, programme), e.prepareToPlay (512, 2, 2, 2 * rate); }, false },
        { "a reset, then a prepare", [&] (Loudness& e) { render (e, programme), e.resetProcessing(), e.prepareToPlay (512, 2, 2, rate); }, false },
        { "a reset alone", [&] (Loudness& e) { render (e, programme), e.resetProcessing(); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestEngine engine;
        engine.setInt (PluginParamInt::phaseMode, LoudnessContourFIR::phaseMinimum, false, nullptr);
        engine.prepareToPlay (512, 2, 2, rate);
        c.host (engine);
        EXPECT_EQ (engine.isRestartPending(), c.pendingAfter);
    }
    juce::MessageManager::deleteInstance();
}
