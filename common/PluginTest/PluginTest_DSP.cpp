/*
 * Tests the running extremum, running sum, sample window pool and ramp crossfade by comparing each
 * with a plain recalculation of what it should give. The extremum and sum checks draw random
 * signals and recompute the window from scratch after each pushed sample. The pool and crossfade
 * checks use inputs whose right output follows from the sample's position alone. A mismatch throws
 * through PluginTest::check and ends the case.
 */
#include "PluginTest/PluginTest.h"

#include "PluginRampCrossfade/PluginRampCrossfade.h"
#include "PluginRunningExtremum/PluginRunningExtremum.h"
#include "PluginRunningStatistics/PluginRunningStatistics.h"
#include "PluginSampleWindows/PluginSampleWindows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

namespace
{
constexpr int channelCount = 3;
constexpr int valuesPerChannel = 4410;
// Halved for the shrinking step these give 1, 2, 3, 220 and 441, so each must stay at 2 or above;
// the longest must stay well below valuesPerChannel for windows to fill and slide.
constexpr std::array<int, 5> windowLengths { 2, 4, 7, 441, 882 };

template <typename Value>
using Signal = std::array<std::vector<Value>, channelCount>;

// Fills one channel completely before the next, so the values depend on the order of the draws as
// well as on the seed.
template <typename Value, typename Draw>
Signal<Value> drawSignal (Draw draw)
{
    Signal<Value> x;
    for (auto& channel : x)
    {
        channel.resize (valuesPerChannel);
        for (auto& v : channel)
            v = draw();
    }
    return x;
}

// The equality test comes first because two equal infinities differ by NaN, which is below no
// tolerance. A NaN on either side does not match.
bool matches (double actual, double expected, double tolerance)
{
    return actual == expected || std::abs (actual - expected) < tolerance;
}

// The extremum of x[first..last] by direct comparison; the empty value for an empty range.
template <typename Better>
float directExtremum (const std::vector<float>& x, int first, int last)
{
    // Starting from worst() lets the first real sample replace it. A window that begins before the
    // signal is cut at 0: for n = 1 and w = 4 the caller passes first = -2, and samples 0 and 1
    // are compared.
    float extremum = PluginRunningExtremum<Better>::worst();
    for (int i = std::max (first, 0); i <= last; ++i)
        if (Better() (x[(std::size_t) i], extremum))
            extremum = x[(std::size_t) i];
    return extremum;
}

// Better picks the direction: std::greater tracks the maximum, std::less the minimum. One object
// serves all window lengths, so state left from the previous length would show up as a wrong
// result.
template <typename Better>
void checkRunningExtremum (juce::Random& random)
{
    PluginRunningExtremum<Better> extremum (16384, channelCount);

    for (const int w : windowLengths)
    {
        const auto x = drawSignal<float> ([&] { return random.nextFloat(); });

        for (int pass = 0; pass < 2; ++pass)
        {
            // The second pass feeds the same signal after a reset. Its first w - 1 windows hold
            // fewer than w samples, so a value surviving from the end of the first pass could win
            // there and fail the comparison.
            extremum.setLength (w);
            for (int c = 0; c < channelCount; ++c)
                extremum.reset ((uint64_t) c);

            // Channels take turns at each sample, so a channel that disturbed another's state
            // would be noticed.
            for (int n = 0; n < valuesPerChannel; ++n)
                for (int c = 0; c < channelCount; ++c)
                {
                    const float value = x[(std::size_t) c][(std::size_t) n];
                    extremum.push ((uint64_t) c, value);
                    PluginTest::check (extremum.getLatest ((uint64_t) c) == value,
                                       "expected running extremum to retain its latest sample");
                    PluginTest::check (matches (extremum.getWindowExtremum ((uint64_t) c),
                                                directExtremum<Better> (x[(std::size_t) c], n + 1 - w, n), 1e-5),
                                       "expected running extremum to match direct calculation");
                }
        }

        // Shrinks with no push in between, so the change of length alone must drop the old
        // samples. With w = 7 the length becomes 3 and only samples 4407 to 4409 may count.
        const int shorter = w / 2;
        extremum.setLength (shorter);
        std::array<float, channelCount> kept {};
        for (int c = 0; c < channelCount; ++c)
        {
            kept[(std::size_t) c] = extremum.getWindowExtremum ((uint64_t) c);
            PluginTest::check (matches (kept[(std::size_t) c],
                                        directExtremum<Better> (x[(std::size_t) c], valuesPerChannel - shorter,
                                                                valuesPerChannel - 1),
                                        1e-5),
                               "expected shrinking a running extremum to expire old samples");
        }

        // Growing back must not revive what shrinking dropped: with w = 7, samples 4403 to 4406
        // stay gone, so the expected value is the one kept from the short window, not the extremum
        // of the last 7.
        extremum.setLength (w);
        for (int c = 0; c < channelCount; ++c)
            PluginTest::check (matches (extremum.getWindowExtremum ((uint64_t) c), kept[(std::size_t) c], 1e-5),
                               "expected growing a running extremum to preserve retained samples");
    }
}

void checkRunningSum (juce::Random& random)
{
    for (const int w : windowLengths)
    {
        PluginRunningStatistics statistics;
        statistics.reset ((uint64_t) w, channelCount);
        const auto x = drawSignal<double> ([&] { return random.nextDouble(); });

        for (int pass = 0; pass < 2; ++pass)
        {
            for (int n = 0; n < valuesPerChannel; ++n)
                for (int c = 0; c < channelCount; ++c)
                {
                    statistics.push ((uint64_t) c, x[(std::size_t) c][(std::size_t) n]);
                    double sum = 0.0;
                    // Sums the window afresh each time, so rounding does not build up from sample
                    // to sample; the tolerance leaves room for a running sum that rounds
                    // differently.
                    for (int i = std::max (0, n + 1 - w); i <= n; ++i)
                        sum += x[(std::size_t) c][(std::size_t) i];
                    PluginTest::check (matches (statistics.getSum ((uint64_t) c), sum, 1e-5),
                                       "expected running sum to match direct calculation");
                }

            // Restart: empty sums over rings that still hold this pass's values.
            statistics.resynchronise (0);
        }
    }
}
} // namespace

void PluginTest::runRunningStatisticsTest()
{
    // The fixed seed makes a failure repeatable. The three checks share the generator, so
    // reordering them or changing how much one draws changes the signals of those after it.
    juce::Random random (5326156);
    checkRunningExtremum<std::greater<float>> (random);
    checkRunningExtremum<std::less<float>> (random);
    checkRunningSum (random);
}

// Runs 72 combinations of sizes. All windows are acquired before the first is examined or
// released, so two windows sharing memory would show each other's samples.
void PluginTest::runWindowPoolTest()
{
    for (const int interval : { 128, 256 })
        for (const int blockSize : { 1, 2, 3, 7 })
            for (const int windowCount : { 5, 10, 16 })
                for (const int channels : { 1, 2, 3 })
                {
                    std::ostringstream description;
                    description << "interval=" << interval << ", blockSize=" << blockSize
                                << ", windowCount=" << windowCount << ", channelCount=" << channels;
                    const auto d = description.str();

                    PluginSampleWindows pool;
                    pool.resize (interval, blockSize, windowCount, channels);

                    std::vector<std::vector<float*>> kept ((std::size_t) windowCount,
                                                           std::vector<float*> ((std::size_t) channels));
                    std::vector<float> block ((std::size_t) blockSize);
                    for (int w = 0; w < windowCount; ++w)
                    {
                        // Block w holds the value w throughout, so a sample tells which block it
                        // came from. The push comes before the acquire because window w is
                        // expected to end with block w.
                        std::fill (block.begin(), block.end(), (float) w);
                        for (int c = 0; c < channels; ++c)
                        {
                            pool.push (c, block.data(), blockSize);
                            kept[(std::size_t) w][(std::size_t) c] = pool.acquire (c, true);
                        }
                    }

                    for (int w = 0; w < windowCount; ++w)
                        for (int c = 0; c < channels; ++c)
                        {
                            float* window = kept[(std::size_t) w][(std::size_t) c];
                            // Null must be ruled out first: address 0 would pass the alignment
                            // test, and the loop below reads through the pointer.
                            check (window != nullptr, "expected window allocation: " + d);
                            check (reinterpret_cast<std::uintptr_t> (window) % 32 == 0,
                                   "expected aligned window allocation: " + d);
                            for (int k = 0; k < interval; ++k)
                            {
                                // s is the sample's position in everything pushed so far;
                                // positions before the start read as 0. With interval = 128,
                                // blockSize = 3 and w = 4, k = 112 gives s = -1 and expects 0,
                                // while k = 127 gives s = 14 and expects block 14 / 3 = 4.
                                const int s = (w + 1) * blockSize - interval + k;
                                const float expected = s >= 0 ? (float) (s / blockSize) : 0.0f;
                                check (window[k] == expected, "expected isolated window samples: " + d);
                            }
                            pool.release (c, window);
                        }
                }
}

void PluginTest::runRampCrossfadeTest()
{
    for (const int length : { 44, 32, 16384 })
    {
        // Fading from all zeros to all ones makes each output sample equal to the ratio applied to
        // it.
        const std::vector<float> source ((std::size_t) length, 0.0f);
        const std::vector<float> destination ((std::size_t) length, 1.0f);
        std::vector<float> output ((std::size_t) length, 0.0f);
        PluginRampCrossfade crossfade;

        for (const float ratio : { 0.0f, 0.5f, 1.0f })
        {
            crossfade.process (source.data(), destination.data(), output.data(), length, ratio);
            check (crossfade.getRatio() == ratio, "expected constant crossfade ratio");
            check (std::all_of (output.begin(), output.end(), [ratio] (float v) { return v == ratio; }),
                   "expected constant crossfade samples");
        }

        const float n = (float) length;
        const float u = 1.0f / n;
        // At length 32 these steps reach 1 at the last sample, reach 1 at sample 16 and hold, stop
        // at 0.5, fall from 1 to 0 at the last sample, and fall to 0 at sample 16 and hold.
        for (const float step : { u, u + u, 0.5f * u, -u, -(u + u) })
        {
            const float start = step >= 0.0f ? 0.0f : 1.0f;
            const float target = std::clamp (n * step + start, 0.0f, 1.0f);
            crossfade.processRamp (source.data(), destination.data(), output.data(), length, start, step, target);

            check (matches (crossfade.getRatio(), target, 1e-6), "expected crossfade to reach its target ratio");
            for (int k = 1; k <= length; ++k)
            {
                // The first output has already moved one step, hence k from 1. With length 32 and
                // step 1/16, k = 1 expects 0.0625, k = 16 expects 1, and k = 17 would be 1.0625
                // but is held at the target.
                float expected = (float) k * step + start;
                expected = step > 0.0f ? std::min (expected, target) : std::max (expected, target);
                expected = std::clamp (expected, 0.0f, 1.0f);
                check (matches (output[(std::size_t) k - 1], expected, 1e-6),
                       "expected crossfade samples to follow the requested ramp");
            }
        }
    }
}
