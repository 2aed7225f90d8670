// Another contour type while audio runs: a prepare loads only the selected type; a new type is loaded
// off the audio thread while the blocks go on, unchanged, with the type they have, and offline it is in
// place before the next block.

#include "Loudness/Loudness.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "PluginBlockScope/PluginBlockScope.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

namespace
{
constexpr int block = 512;
constexpr int typeBefore = 3; // ISO 226:2003, the default
constexpr int typeAfter = 7;  // A-weighting

LoudnessContourFIR& firOf (Loudness& engine)
{
    auto* fir = dynamic_cast<LoudnessContourFIR*> (engine.getBus().contour.get());
    EXPECT_NE (fir, nullptr);
    return *fir;
}

void prepareEngine (Loudness& engine, int phaseMode)
{
    engine.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
    engine.setInt (PluginParamInt::loudnessContourType, typeBefore, false, nullptr);
    engine.setBool (PluginParamBool::adaptiveSPL, false, false, nullptr);
    engine.setFloat (PluginParamFloat::contourWeight, false, nullptr, 100.0f);
    engine.prepareToPlay (block, 2, 2, 48000.0);
}

// Plays a two-tone signal through an engine in blocks; its buffer is made once, so that what a block
// allocates is the engine's own.
struct Player
{
    juce::AudioBuffer<float> buffer { 2, block };
    int allocations = 0;

    std::vector<float> play (Loudness& engine, std::int64_t index)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const double t = static_cast<double> (index * block + i) / 48000.0;
                buffer.setSample (c, i, static_cast<float> (0.2 * std::sin (2.0 * 3.14159265358979 * 60.0 * t) + 0.2 * std::sin (2.0 * 3.14159265358979 * 3000.0 * t)));
            }
        {
            const CountAllocations counter;
            engine.processBlock (2, 2, buffer, index * block, false);
            allocations += counter.count();
        }
        return { buffer.getReadPointer (0), buffer.getReadPointer (0) + block };
    }
};
} // namespace

class ContourTypeSwitch : public ::testing::TestWithParam<int>
{
};

// The load of the new type is held up (its bank's mutex taken, as a long load would keep it): the blocks
// meanwhile neither wait nor allocate, and sound exactly as with the old type; the first hop after the
// load has the new type.
TEST_P (ContourTypeSwitch, BlocksKeepTheOldTypeWhileTheNewLoadsElsewhere)
{
    Loudness engine, reference;
    prepareEngine (engine, GetParam());
    prepareEngine (reference, GetParam());
    auto& fir = firOf (engine);
    const auto bank = fir.getBank();
    ASSERT_NE (bank, nullptr);
    ASSERT_TRUE (bank->isLoaded (typeBefore));
    ASSERT_FALSE (bank->isLoaded (typeAfter)) << "a prepare loads the selected type only";

    Player player, referencePlayer;
    std::int64_t index = 0;
    for (; index < 4; ++index)
        ASSERT_EQ (player.play (engine, index), referencePlayer.play (reference, index));

    std::promise<void> held, release;
    std::thread holder ([&] {
        const std::lock_guard<std::mutex> lock (bank->mutex);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    // Without a message loop the change is carried out on the thread that makes it: that thread loads.
    auto changed = std::async (std::launch::async, [&] { engine.setInt (PluginParamInt::loudnessContourType, typeAfter, false, nullptr); });

    player.allocations = 0;
    for (const auto stop = index + 20; index < stop; ++index)
    {
        const auto expected = referencePlayer.play (reference, index);
        ASSERT_EQ (player.play (engine, index), expected) << "block " << index << ": the old type, unchanged, while the new one loads";
        EXPECT_EQ (fir.getDesignType(), typeBefore);
    }
    EXPECT_EQ (changed.wait_for (std::chrono::seconds (0)), std::future_status::timeout) << "the load waits for the bank, not the blocks";
#if QEL_ALLOCATION_COUNTER_AVAILABLE
    EXPECT_EQ (player.allocations, 0) << "the blocks allocate nothing meanwhile";
#endif

    release.set_value();
    holder.join();
    changed.get();
    ASSERT_TRUE (bank->isLoaded (typeAfter));

    // The contour updates once per hop: the first hop after the load takes the new type.
    const int blocksPerHop = (engine.getBlocksize() + block - 1) / block;
    for (int b = 0; b < blocksPerHop; ++b)
        player.play (engine, index++);
    EXPECT_EQ (fir.getDesignType(), typeAfter) << "the first hop after the load takes the new type";
}

// Host automation delivers the change inside a block (the host's process call, on the audio thread):
// there it is only recorded, without allocating; the message loop loads the type, and the next hop
// has it.
TEST_P (ContourTypeSwitch, AutomationOnTheAudioThreadIsLoadedByTheMessageLoop)
{
    juce::MessageManager::getInstance(); // this thread is the message thread
    {
        Loudness engine;
        prepareEngine (engine, GetParam());
        auto& fir = firOf (engine);
        Player player;
        std::int64_t index = 0;
        int allocations = -1;
        std::thread audio ([&] {
            for (; index < 4; ++index)
                player.play (engine, index);
            const CountAllocations counter;
            {
                const PluginBlockScope hostProcessCall;
                engine.setInt (PluginParamInt::loudnessContourType, typeAfter, false, nullptr);
            }
            allocations = counter.count();
            player.allocations = 0;
            for (const auto stop = index + 8; index < stop; ++index)
                player.play (engine, index);
        });
        audio.join();
#if QEL_ALLOCATION_COUNTER_AVAILABLE
        EXPECT_EQ (allocations + player.allocations, 0) << "the audio thread only records the change";
#endif
        EXPECT_FALSE (fir.getBank()->isLoaded (typeAfter)) << "nothing loaded on the audio thread";
        EXPECT_EQ (fir.getDesignType(), typeBefore);

        engine.handlePendingChanges(); // what the message loop runs
        EXPECT_TRUE (fir.isTypeReady (typeAfter));
        std::thread next ([&] {
            const int blocksPerHop = (engine.getBlocksize() + block - 1) / block;
            for (int b = 0; b < blocksPerHop; ++b)
                player.play (engine, index++);
        });
        next.join();
        EXPECT_EQ (fir.getDesignType(), typeAfter);
    }
    juce::MessageManager::deleteInstance();
}

// Offline, a type changed on the render thread (host automation) is loaded before the next block: the
// render equals one where the type was in place from that block on.
TEST_P (ContourTypeSwitch, OfflineTheNewTypeIsInPlaceForTheNextBlock)
{
    juce::MessageManager::getInstance(); // this thread is the message thread
    {
        Loudness engine, reference;
        prepareEngine (engine, GetParam());
        prepareEngine (reference, GetParam());
        engine.setOfflineRendering (true);
        reference.setOfflineRendering (true);

        std::vector<std::vector<float>> heard, expected;
        Player player, referencePlayer;
        std::thread render ([&] {
            for (std::int64_t index = 0; index < 12; ++index)
            {
                if (index == 6)
                {
                    const PluginBlockScope hostProcessCall;
                    engine.setInt (PluginParamInt::loudnessContourType, typeAfter, false, nullptr); // recorded only
                }
                heard.push_back (player.play (engine, index));
            }
        });
        render.join();
        EXPECT_EQ (firOf (engine).getDesignType(), typeAfter);

        for (std::int64_t index = 0; index < 12; ++index)
        {
            if (index == 6)
                reference.setInt (PluginParamInt::loudnessContourType, typeAfter, false, nullptr); // applied at once
            expected.push_back (referencePlayer.play (reference, index));
        }
        ASSERT_EQ (heard.size(), expected.size());
        for (std::size_t b = 0; b < heard.size(); ++b)
            EXPECT_EQ (heard[b], expected[b]) << "block " << b;
    }
    juce::MessageManager::deleteInstance();
}

INSTANTIATE_TEST_SUITE_P (PhaseModes, ContourTypeSwitch, ::testing::Values (LoudnessContourFIR::phaseMinimum, LoudnessContourFIR::phaseLinear),
                          [] (const auto& info) { return info.param == LoudnessContourFIR::phaseMinimum ? "MinimumPhase" : "LinearPhase"; });
