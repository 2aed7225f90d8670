// The contour interface's pass-through and dry delay, the sample FIFO that carries the dry signal, and
// the parallel task runner the filter loading relies on.

#include "LoudnessContour/LoudnessContour.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessSampleFifo/LoudnessSampleFifo.h"
#include "PluginParallelTasks/PluginParallelTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
// A contour whose filter only adds a fixed delay, as an implementation states it in prepare().
class DelayingContour : public LoudnessContour
{
public:
    // Only stores the delay. The latency takes that value when prepare() runs, which must have
    // happened before getLatency() is compared with it.
    explicit DelayingContour (int delay) : delay (delay) {}
    void prepare() override { latency = delay; }

private:
    int delay;
};

// Values rise by one per sample, so a wrong output value also tells how far the stream slipped.
// Exact comparison relies on integers that float can hold, which is true for the few thousand used
// here.
template <typename Sample>
std::vector<Sample> ramp (int count, Sample first)
{
    std::vector<Sample> v (static_cast<std::size_t> (count));
    for (int i = 0; i < count; ++i)
        v[static_cast<std::size_t> (i)] = first + static_cast<Sample> (i);
    return v;
}
} // namespace

TEST (ContourInterface, BasePassesThroughDividedByScale)
{
    LoudnessContour contour;
    const std::vector<float> inF { 1.0f, -3.0f, 0.1f, 7.5f };
    const std::vector<double> inD { 1.0, -3.0, 0.1, 7.5 };

    // Before configure the bus has no channels: nothing is written.
    std::vector<float> untouched (4, 42.0f);
    // The 42.0f fill is a marker: neither zeros nor a scaled input could leave it in place, so
    // both calls must return without touching the output.
    contour.process (0, inF.data(), untouched.data(), 4, 2.0);
    contour.processInterleaved (inF.data(), untouched.data(), 2, 2.0);
    EXPECT_EQ (untouched, std::vector<float> (4, 42.0f));

    contour.configure (2, std::nullopt, nullptr, false, 48000.0);
    EXPECT_EQ (contour.getLatency(), 0);
    EXPECT_EQ (contour.getBlockSize(), 32) << "without a parameter store the shortest hop";

    std::vector<float> outF (4);
    std::vector<double> outD (4);
    contour.process (0, inF.data(), outF.data(), 4, 2.0);
    // Exact equality works because dividing by 2 changes only the exponent: 0.1f / 2 is the same
    // float as 0.05f.
    EXPECT_EQ (outF, (std::vector<float> { 0.5f, -1.5f, 0.05f, 3.75f }));
    contour.process (1, inF.data(), outD.data(), 4, 2.0);
    // The expectation widens the float input first. 0.1f is not 0.1, and its rounding error
    // carries into the double result, so comparing with 0.05 would fail.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (outD[static_cast<std::size_t> (i)], static_cast<double> (inF[static_cast<std::size_t> (i)]) / 2.0);
    contour.process (0, inD.data(), outF.data(), 4, 2.0);
    EXPECT_EQ (outF[2], static_cast<float> (0.1 / 2.0));
    contour.process (0, inD.data(), outD.data(), 4, 2.0);
    EXPECT_EQ (outD, (std::vector<double> { 0.5, -1.5, 0.05, 3.75 }));

    // Interleaved: two frames of two channels are four values.
    std::vector<double> interleaved (5, 9.0);
    // Dividing by 0.5 doubles, so 7.5 becomes 15. The fifth element is a guard and must keep its
    // 9.0, which shows that nothing is written past frames times channels.
    contour.processInterleaved (inD.data(), interleaved.data(), 2, 0.5);
    EXPECT_EQ (interleaved, (std::vector<double> { 2.0, -6.0, 0.2, 15.0, 9.0 }));

    // A missing input is silence.
    contour.process (0, static_cast<const float*> (nullptr), outF.data(), 4, 1.0);
    // outF still held the halved values from an earlier call, so zeros prove that the block was
    // written and not skipped.
    EXPECT_EQ (outF, std::vector<float> (4, 0.0f));

    EXPECT_FALSE (contour.consumeResponseChanged (0));
    EXPECT_FLOAT_EQ (contour.getAverageGainDb(), 0.0f);
    EXPECT_EQ (contour.getDisplayRange(), (std::pair<float, float> { -30.0f, 30.0f }));
}

TEST (ContourInterface, ResponsesAreSizedPerChannelOrDropped)
{
    LoudnessContour contour;
    contour.configure (3, std::nullopt, nullptr, true, 44100.0);
    EXPECT_EQ (contour.getResponseSize(), 4096);
    for (int c = 0; c < 3; ++c)
        ASSERT_NE (contour.getResponse (c), nullptr);
    // Index 3 is one past the last of three channels and must give null, not a neighbour's data.
    EXPECT_EQ (contour.getResponse (3), nullptr);

    // Configuring the same object again with the flag off must also release what the first call
    // set up: the size returns to 0 and channel 0 loses its response.
    contour.configure (3, std::nullopt, nullptr, false, 44100.0);
    EXPECT_EQ (contour.getResponseSize(), 0);
    EXPECT_EQ (contour.getResponse (0), nullptr);
}

TEST (ContourInterface, DryDelayReturnsLatencyZerosThenTheInputAcrossBlockSizes)
{
    LoudnessParams params;
    params.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    params.setFloat (PluginParamFloat::blockSize, false, nullptr, 64.0f);
    // The hop is read back from the store, so the delays and lengths below follow whatever block
    // size it settles on.
    const int hop = params.getBlocksize();
    ASSERT_GE (hop, 32);

    // The delays cover none, less than a hop, exactly one hop, and several hops with a remainder,
    // such as 197 samples for a hop of 64.
    for (int delay : { 0, 7, hop, 3 * hop + 5 })
    {
        DelayingContour contour (delay);
        // The store has to be set before configure, otherwise the block size would be the 32 that
        // applies without one.
        contour.setParameters (&params);
        contour.configure (2, std::nullopt, nullptr, false, 48000.0);
        ASSERT_EQ (contour.getLatency(), delay);
        ASSERT_EQ (contour.getBlockSize(), hop);

        const int total = 40 * hop;
        const auto inF = ramp<float> (total, 1.0f);
        const auto inD = ramp<double> (total, 1.0);
        std::vector<float> outF (static_cast<std::size_t> (total));
        std::vector<double> outD (static_cast<std::size_t> (total));

        // Seeding with the delay gives each case its own block sizes, yet the same ones on every
        // run, so a failure can be repeated.
        std::mt19937 random (static_cast<unsigned> (delay));
        for (int position = 0; position < total;)
        {
            // Both bounds are inclusive, so a block has 1 to hop samples. The min cuts the last
            // block so that position ends exactly on total.
            const int count = std::min (std::uniform_int_distribution<int> (1, hop) (random), total - position);
            contour.readDryDelay (1, inF.data() + position, outF.data() + position, count);
            contour.readDryDelay (1, inD.data() + position, outD.data() + position, count);
            // Channel 0 takes in its input without being read, while channel 1 is read in both
            // sample types. The exact check on channel 1 below would reveal any state shared
            // between them.
            contour.advanceDryDelay (0, inF.data() + position, count);
            position += count;
        }

        int wrong = 0;
        for (int i = 0; i < total; ++i)
        {
            // With a delay of 7, samples 0 to 6 are zero, sample 7 is 1 and sample 8 is 2. The
            // ramp starts at 1 so that its first value differs from the leading silence.
            const double want = i < delay ? 0.0 : static_cast<double> (i - delay + 1);
            // Mismatches are counted, at most one per sample, so a shifted stream gives one
            // message per delay instead of thousands.
            wrong += outF[static_cast<std::size_t> (i)] != static_cast<float> (want) || outD[static_cast<std::size_t> (i)] != want;
        }
        EXPECT_EQ (wrong, 0) << "latency " << delay;
    }
}

TEST (ContourInterface, DryDelayNeverReallocatesOnTheAudioPath)
{
    // A linear-phase FIR contour at 48 kHz delays by 2048 samples, far more than one hop: the rows must
    // still hold every block within what configure reserved.
    LoudnessParams params;
    params.setInt (PluginParamInt::blockSizeUnits, 0, false, nullptr);
    params.setFloat (PluginParamFloat::blockSize, false, nullptr, 480.0f);
    params.setInt (PluginParamInt::phaseMode, LoudnessContourFIR::phaseLinear, false, nullptr);

    LoudnessContourFIR fir;
    fir.setParameters (&params);
    fir.configure (1, std::nullopt, nullptr, false, 48000.0);
    ASSERT_EQ (fir.getLatency(), 2048);
    const int hop = fir.getBlockSize();

    std::vector<float> in (static_cast<std::size_t> (hop), 0.25f);
    std::vector<float> out (static_cast<std::size_t> (hop));
    std::vector<double> inD (static_cast<std::size_t> (hop), 0.25);
    std::vector<double> outD (static_cast<std::size_t> (hop));

    // One read of each sample type comes before the addresses are taken, so the comparison covers
    // the running stream and not the first use.
    fir.readDryDelay (0, in.data(), out.data(), hop);
    fir.readDryDelay (0, inD.data(), outD.data(), hop);

    struct Probe : LoudnessContourFIR
    {
        static const void* rowData (const LoudnessContourFIR& f, bool dbl)
        {
            const auto& p = static_cast<const Probe&> (f);
            return dbl ? static_cast<const void*> (p.dryFifoDouble.rows[0].samples.data())
                       : static_cast<const void*> (p.dryFifoFloat.rows[0].samples.data());
        }
    };
    // A vector's data() address changes when it moves to new storage, so it stands in for counting
    // allocations. Float and double have separate rows and are probed separately.
    const void* floatData = Probe::rowData (fir, false);
    const void* doubleData = Probe::rowData (fir, true);

    // At a hop of 480 this passes 960000 samples through each row, so a row that grew a little per
    // block would outrun any modest reserve.
    for (int block = 0; block < 2000; ++block)
    {
        fir.readDryDelay (0, in.data(), out.data(), hop);
        fir.readDryDelay (0, inD.data(), outD.data(), hop);
    }
    EXPECT_EQ (Probe::rowData (fir, false), floatData);
    EXPECT_EQ (Probe::rowData (fir, true), doubleData);
    // The 2048 leading zeros are long gone by now, so the block starts with the constant input.
    // This rules out stable addresses from a delay that simply did nothing.
    EXPECT_EQ (out[0], 0.25f);
}

TEST (ContourInterface, FirIgnoresInterleavedAudio)
{
    LoudnessContourFIR fir;
    fir.configure (2, std::nullopt, nullptr, false, 48000.0);
    const std::vector<float> in (8, 1.0f);
    // Four frames of two channels would fill all eight values. The -2 marker must survive in both
    // sample types, unlike in the base class, which does write interleaved audio.
    std::vector<float> outF (8, -2.0f);
    std::vector<double> outD (8, -2.0);
    fir.processInterleaved (in.data(), outF.data(), 4, 1.0);
    fir.processInterleaved (in.data(), outD.data(), 4, 1.0);
    EXPECT_EQ (outF, std::vector<float> (8, -2.0f));
    EXPECT_EQ (outD, std::vector<double> (8, -2.0));
}

TEST (SampleFifo, SegmentsMergeSplitAndEmpty)
{
    LoudnessSampleFifo<float> fifo;
    fifo.resize (1, 100, 1000);
    const auto data = ramp<float> (100, 0.0f);

    fifo.appendScaled (0, data.data(), 0, 100, 1.0f);
    // This run starts at position 100, just where the previous one ended, so it extends that
    // segment to 200 instead of adding a second.
    fifo.appendScaled (0, data.data(), 100, 100, 1.0f);
    ASSERT_EQ (fifo.rows[0].segments.size(), 1u);
    EXPECT_EQ (fifo.rows[0].segments[0].position, 0);
    EXPECT_EQ (fifo.rows[0].segments[0].length, 200);

    fifo.consume (0, 150);
    EXPECT_EQ (fifo.getUnread (0), 50);
    // The head is looked up through segmentIndex because consumed segments may stay in the list
    // until it is compacted.
    const auto& head = fifo.rows[0].segments[static_cast<std::size_t> (fifo.rows[0].segmentIndex)];
    EXPECT_EQ (head.position, 150);
    EXPECT_EQ (head.length, 50);
    // Position and value differ on purpose: the ramp was appended twice, so the sample at position
    // 150 is element 50 of the second copy.
    EXPECT_EQ (fifo.getHead (0, 50)[0], 50.0f);
    EXPECT_EQ (fifo.getHead (0, 51), nullptr) << "too few samples read as silence";

    fifo.consume (0, 50);
    EXPECT_TRUE (fifo.rows[0].samples.empty());
    EXPECT_TRUE (fifo.rows[0].segments.empty());

    // A gap in positions starts a new segment; unpositioned runs merge only with each other.
    LoudnessSampleFifo<double> gaps;
    gaps.resize (1, 0, 0);
    const auto values = ramp<double> (100, 0.0);
    gaps.appendScaled (0, values.data(), 0, 100, 1.0f);
    gaps.appendScaled (0, values.data(), 300, 100, 1.0f);
    gaps.appendScaled (0, nullptr, -1, 10, 1.0f);
    // This appends five samples without a position, which join the ten before them to make the
    // segment length of 15 checked below.
    gaps.reserve (0, 5);
    // Position 315 cannot join the unpositioned run, so a fourth segment starts. The returned
    // total is 100 + 100 + 10 + 5 + 10 = 225.
    const auto total = gaps.appendScaled (0, values.data(), 315, 10, 1.0f);
    ASSERT_EQ (gaps.rows[0].segments.size(), 4u);
    EXPECT_EQ (gaps.rows[0].segments[2].position, -1);
    EXPECT_EQ (gaps.rows[0].segments[2].length, 15);
    EXPECT_EQ (total, 225);

    // consume(0) takes the hop.
    gaps.hop = 120;
    // The hop of 120 crosses a segment border: all 100 samples of the first and 20 of the second,
    // leaving 225 - 120 = 105.
    gaps.consume (0);
    EXPECT_EQ (gaps.getUnread (0), 105);
}

TEST (SampleFifo, GainOfExactlyOneCopiesBitForBit)
{
    LoudnessSampleFifo<float> fifo;
    fifo.resizeSingleRow (16);
    // A subnormal, a negative zero and a NaN are values that arithmetic or an ordinary comparison
    // may alter or hide, hence the byte comparison below.
    const float odd[] { 1.0e-40f, -0.0f, 3.3f, std::numeric_limits<float>::quiet_NaN() };
    fifo.appendScaled (0, odd, 0, 4, 1.0f);
    EXPECT_EQ (std::memcmp (fifo.rows[0].samples.data(), odd, sizeof (odd)), 0);

    // NaN compares unequal to 1, so this must take the multiplying path. A plain copy would leave
    // 3.3 here.
    fifo.appendScaled (0, odd + 2, 4, 1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isnan (fifo.rows[0].samples[4])) << "any other gain multiplies";
    fifo.appendScaled (0, odd + 2, 5, 1, 2.0f);
    EXPECT_EQ (fifo.rows[0].samples[5], 6.6f);
}

TEST (ParallelTasks, EveryTaskRunsAndTheFirstFailureIsRethrown)
{
    // The worker counts include none, one, fewer than the 40 tasks and more than the 40 tasks.
    for (unsigned workers : { 0u, 1u, 3u, 64u })
    {
        std::atomic<int> ran { 0 };
        std::vector<std::function<void()>> tasks;
        for (int i = 0; i < 40; ++i)
            tasks.emplace_back ([i, &ran] {
                // Counting comes before the throws, so failing tasks are included in the 40. The
                // counter is atomic because tasks may run on several threads at once.
                ++ran;
                if (i == 7)
                    throw std::runtime_error ("task 7");
                // A logic_error is not a runtime_error, so if this later failure were rethrown
                // instead, the handler below would not catch it and the test would fail.
                if (i == 30)
                    throw std::logic_error ("task 30");
            });
        try
        {
            PluginParallelTasks::run (tasks, workers);
            ADD_FAILURE() << "a failed task must not pass as success";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "task 7") << "the first failure in launch order";
        }
        EXPECT_EQ (ran.load(), 40) << "tasks after a failure still run: workers " << workers;
    }

    std::atomic<int> ran { 0 };
    // With zero workers the tasks must still have run by the time the call returns, as the count
    // is read right after.
    PluginParallelTasks::run ({ [&] { ++ran; }, [&] { ++ran; } }, 0);
    EXPECT_EQ (ran.load(), 2);
    EXPECT_GE (PluginParallelTasks::getDefaultWorkerCount(), 1u);
}
