// A rebuild (a new phase mode, a restore that changes how the engine is built) builds the new
// configuration beside the running one and frees the old one after it. Everything the audio thread
// writes must be in memory before it does; bringing fresh pages into memory for it on every rebuild
// made each one cost as much as a first prepare (each fresh page traps to a hypervisor on a virtual
// machine). The storage the previous configuration gave back is in memory already and serves the
// next one, so a rebuild takes few fresh pages.

#include "EngineTestSupport.h"

#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace
{
// Page faults of the whole process: the filters are designed and loaded on other threads too.
long processPageFaults() noexcept
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}
} // namespace

TEST (EngineRebuild, TakesTheStorageThePreviousConfigurationGaveBack)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Loudness engine;
        engine.setBool (PluginParamBool::delayCompensation, true, false, nullptr);
        engine.prepareToPlay (512, 2, 2, rate);
        const int phases[] = { LoudnessContourFIR::phaseMinimum, LoudnessContourFIR::phaseLinear };
        // Each phase mode once, so that its filters are designed and loaded: what is counted is the
        // configuration's own storage.
        for (const int phase : phases)
            engine.setInt (PluginParamInt::phaseMode, phase, false, nullptr);

        constexpr int rebuilds = 4;
        const auto before = processPageFaults();
        for (int i = 0; i < rebuilds; ++i)
        {
            const int latency = engine.getLatencySamples();
            engine.setInt (PluginParamInt::phaseMode, phases[i % 2], false, nullptr);
            ASSERT_NE (engine.getLatencySamples(), latency) << "the phase mode rebuilt the engine";
        }
        // A configuration keeps about 43 MiB (48 kHz) to 72 MiB (96 kHz) in memory for the audio
        // thread, 11,000 to 18,000 pages, which each rebuild faulted in anew (4,000 to 6,000 faults
        // counted, the kernel mapping several pages at once); what a rebuild may still fault in is
        // the heap's small change around it.
        EXPECT_LT ((processPageFaults() - before) / rebuilds, 1000);
    }
}
