// What a configured meter holds for the audio thread: every byte of it is brought into memory by the
// prepare that builds it (a first write to a page there would be a page fault in a block), so the meter
// holds what its readings need and no more. The weighted states keep the input of their longest window
// (3 s) for the windows of any length, the running-sum histories of the momentary and short-term
// windows and the frame energies of the window maxima; the unweighted ones give levels (RMS, the level
// of integrated mode 1), which read their 3 s of input alone.

#include <gtest/gtest.h>

#include "LoudnessMeter/LoudnessMeter.h"
#include "PluginResidentPages/PluginResidentPages.h"

#include <cstddef>
#include <optional>

namespace
{
// The large storage of one meter state of `channels` channels at `rate`, 100 ms hops.
std::size_t stateBytes (double rate, int channels, bool weighted)
{
    const auto hop = static_cast<std::size_t> ((static_cast<long long> (rate) + 5) / 10);
    const auto c = static_cast<std::size_t> (channels);
    const std::size_t ring = 30 * hop * c * sizeof (double); // 3 s of input
    if (! weighted)
        return ring;
    const std::size_t frameEnergies = (30 + 1) * hop * sizeof (float);
    const std::size_t histories = (4 + 30) * hop * c * sizeof (double); // 400 ms and 3 s
    return ring + frameEnergies + histories;
}
} // namespace

TEST (MeterMemory, HoldsWhatItsReadingsNeed)
{
    struct Case
    {
        double rate;
        int channels;
        bool loudnessRange;
    };
    for (const auto& c : { Case { 48000.0, 2, false }, Case { 96000.0, 2, false }, Case { 48000.0, 6, true }, Case { 44100.0, 1, false } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels, range " << c.loudnessRange);
        // Per channel a weighted and an unweighted state of one channel; the linked pair over all of them.
        const std::size_t needed = static_cast<std::size_t> (c.channels) * (stateBytes (c.rate, 1, true) + stateBytes (c.rate, 1, false))
                                   + stateBytes (c.rate, c.channels, true) + stateBytes (c.rate, c.channels, false);

        const std::size_t before = PluginResidentPages::heldBytes();
        {
            LoudnessMeter meter;
            meter.setLoudnessRangeEnabled (c.loudnessRange);
            meter.configure (c.channels, LoudnessMeter::allTypes, 512, true, std::nullopt, c.rate, nullptr);
            const std::size_t held = PluginResidentPages::heldBytes() - before;
            // Every state's ring at least: the count sees the meter's storage.
            EXPECT_GE (held, static_cast<std::size_t> (2 * c.channels) * stateBytes (c.rate, 1, false));
            // Each piece is rounded up to 64 bytes, and the peak holds' rings come on top: 2% is ample.
            EXPECT_LE (held, needed + needed / 50) << "needed " << needed << " bytes";
        }
        EXPECT_EQ (PluginResidentPages::heldBytes(), before) << "the meter gives back what it held";
    }
}
