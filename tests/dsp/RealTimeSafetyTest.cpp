/*
 * Proves that filter design, convolution and spectrum analysis make no heap allocation once their
 * prepare calls are done. One counter around the setup must see allocations, which shows that
 * counting works; a second one around the processing calls must stay at zero.
 */
#include <gtest/gtest.h>

#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"
#include "PluginMinimumPhase/PluginMinimumPhase.h"
#include "PluginOverlapAddConvolver/PluginOverlapAddConvolver.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "support/AllocationCounter.h"

QEL_DEFINE_ALLOCATION_COUNTER()

TEST (RealTimeSafety, ProcessingAndDesignAllocateNothingAfterPrepare)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "allocation counting needs the plain allocator";
#endif
    PluginOverlapAddConvolver conv;
    PluginMinimumPhase minimumPhase;
    PluginFFTAnalyzer analyzer;
    PluginOverlapAddConvolver::ConvolverSlot active, spare;
    {
        CountAllocations setUp; // the counter does see allocations: prepare makes buffers and plans
        ASSERT_TRUE (conv.prepare (4097));
        ASSERT_TRUE (minimumPhase.prepare (4097));
        ASSERT_TRUE (analyzer.prepare (16384, PluginFFTAnalyzer::windowKaiser, 7.0));
        ASSERT_TRUE (conv.prepareSlot (active));
        ASSERT_TRUE (conv.prepareSlot (spare));
        EXPECT_GT (setUp.count(), 0);
    }

    // Test buffers are made before the second counter starts, or they would be counted. A
    // 16384-point real transform has 8193 magnitude bins.
    std::vector<double> taps (4097, 0.0), spectrum (16384), inD (30000, 0.25), outD (30000);
    std::vector<float> inF (30000, 0.5f), outF (30000), mags (8193);
    // Symmetric taps around the centre give a magnitude of 1 + 0.5 cos(2w), between 0.5 and 1.5,
    // so the minimum-phase design meets no spectral zero.
    taps[2048] = 1.0;
    taps[2050] = 0.25;
    taps[2046] = 0.25;

    CountAllocations counter;
    minimumPhase.design (taps.data(), 4097, 48000.0, 1000.0);
    conv.setFilter (active, taps.data(), 4097);
    conv.setFilter (spare, taps.data(), 4097);
    // 12288 is one hop for 4097 taps in 16384 points; the sizes around it reach the partial, exact
    // and multi-hop cases, with float and double mixed on both sides.
    for (int block : { 1, 64, 512, 12288, 12289, 30000 })
    {
        conv.convolve (active, inF.data(), outF.data(), block);
        conv.convolve (active, inD.data(), outD.data(), block, 2.0);
        conv.convolve (spare, inF.data(), outD.data(), block);
        conv.convolve (spare, inD.data(), outF.data(), block);
        conv.convolve (spare, inD.data(), (double*) nullptr, block);
    }
    conv.copyTail (active, spare);
    conv.resetSlot (active);
    analyzer.analyze (inF.data(), mags.data());
    analyzer.transformForward (inD.data(), spectrum.data());
    analyzer.multiplySpectra (spectrum.data(), spectrum.data(), spectrum.data(), 0.5f);
    analyzer.transformInverse (spectrum.data(), outD.data());
    analyzer.reorder (spectrum.data(), outD.data());
    analyzer.getMagnitudes (spectrum.data(), mags.data(), false);
    EXPECT_EQ (counter.count(), 0);
}
