/*
 * Runs 200 hops of metering work over two channels and expects no heap allocation once everything
 * is set up. Each hop writes timeline cells, adds to a histogram, computes window statistics, and
 * sends snapshots of the source and output windows through two spectrum queues into one store.
 * Whatever needs room must get it before the counter is created.
 */
#include "LoudnessHistograms/LoudnessHistograms.h"
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessSpectrumQueue/LoudnessSpectrumQueue.h"
#include "LoudnessSpectrumStore/LoudnessSpectrumStore.h"
#include "LoudnessTimeline/LoudnessTimeline.h"
#include "LoudnessWindowRequest/LoudnessWindowRequest.h"
#include "PluginSampleWindows/PluginSampleWindows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

TEST (RealTimeSafety, HopPathAllocatesNothingAfterPrepare)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    const int channels = 2, ring = 9, hop = 512, fft = 2048;

    LoudnessParams params;
    // Peaks are switched on so that the work of tracking them is counted as well.
    params.setBool (PluginParamBool::showSpectrumPeak, true, false, nullptr);
    LoudnessTimeline timeline;
    timeline.prepare (channels);
    LoudnessWindowRequest request;
    request.timeline = &timeline;
    request.ringSize = ring;
    request.reserve (ring);

    PluginSampleWindows source, output;
    source.resize (fft, hop, 128 * channels, channels);
    output.resize (fft, hop, 128 * channels, channels);
    // Only the source windows are fed doubles below, so only they need room for the conversion.
    source.reserveConversion (hop);
    LoudnessSpectrumStore store (&params);
    ASSERT_TRUE (store.prepare (channels, 64, 4, fft, 1, 0.0));
    // The indices 0 and 3 match the last field of the jobs pushed below, which ties each job to
    // the windows its slot came from.
    store.setWindows (0, &source);
    store.setWindows (3, &output);
    LoudnessSpectrumQueue sourceQueue (&store), outputQueue (&store);
    sourceQueue.setInterval (hop);
    outputQueue.setInterval (hop);

    LoudnessHistograms histograms;
    histograms.configure (channels, &params, LoudnessHistogramFlags::forType (13), -160.0f, 40.0f, 0.01f);

    std::vector<float> audio (hop, 0.25f);
    std::vector<double> audioDouble (hop, 0.25);

    // Counting starts here, after the audio buffers, whose own allocations would otherwise be
    // included.
    CountAllocations counter;
    int row = 0;
    for (int h = 0; h < 200; ++h)
    {
        for (int c = 0; c < channels; ++c)
        {
            for (int t : loudnessTypeOrder)
                timeline.getCell (row, t, c)[0] = -23.0f + (float) (h % 7);
            histograms.addValue (c, 0, 1, -23.0f + (float) (h % 7));
            request.type = 0;
            request.channel = c;
            request.position = row;
            request.hopsProcessed = h;
            for (int mode = 0; mode <= 8; ++mode)
                computeCombinedWindowStatistic (mode, ring - 1, request);

            // One channel takes the double path and the other the float path, so both are covered.
            if (c == 0)
                source.pushDouble (c, audioDouble.data(), hop);
            else
                source.push (c, audio.data(), hop);
            output.push (c, audio.data(), hop);
            sourceQueue.push ({ c, source.acquire (c, true), 0 }, true, h * 100.0);
            outputQueue.push ({ c, output.acquire (c, true), 3 }, true, h * 100.0);
        }
        // Advancing after the channel loop lets both channels' jobs of a hop share one stamp.
        sourceQueue.advance();
        outputQueue.advance();
        // Running only every third hop leaves jobs waiting in between, so queueing and running are
        // both exercised.
        if (h % 3 == 0)
        {
            sourceQueue.runDue (h * 100.0);
            outputQueue.runDue (h * 100.0);
        }
        // The row goes from 0 to 8 and back to 0, so old rows are overwritten many times.
        row = row < ring - 1 ? row + 1 : 0;
    }
    histograms.getGatedMean (0, 0, 1);
    // The queues are flushed with different flags, and before the count is read, so the work of
    // emptying them is included.
    sourceQueue.flush (false, 0.0);
    outputQueue.flush (true, 0.0);
    EXPECT_EQ (counter.count(), 0);
}
