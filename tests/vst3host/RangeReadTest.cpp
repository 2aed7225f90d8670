// A host loads states whose look-ahead budgets differ on one thread while another of its threads (its
// GUI) reads the look-ahead time through the edit controller: the normalised value, the text of a
// value, the value of a text. The range those reads go through ends at the budget and changes with
// the load: each read sees one whole range, one of the two budgets'. Under ThreadSanitizer, a range
// rewritten in place while a reader reads through it is a reported race.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <array>
#include <atomic>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rangereads
{
using namespace Steinberg;
using vst3host::Instance;

juce::String textOf (Vst::IEditController& controller, Vst::ParamID id, double normalised)
{
    Vst::String128 text {};
    return controller.getParamStringByValue (id, normalised, text) == kResultOk ? vst3host::toJuceString (text) : juce::String();
}
} // namespace rangereads

TEST (Vst3RangeReads, AHostThreadReadsTheLookaheadTimeWhileAnotherLoadsStatesWithOtherBudgets)
{
    using namespace rangereads;
    constexpr int loads = 200;
    Instance track;
    track.handler.resendOnReread = false;
    const auto lookahead = track.parameterId ("Lookahead (ms)");
    const auto budget = track.parameterId ("Look-ahead budget (ms)");
    auto& controller = track.editController();

    // Two states, one with each budget, and the top of the look-ahead range each gives.
    std::array<std::vector<char>, 2> states;
    std::array<juce::String, 2> tops;
    for (size_t k = 0; k < states.size(); ++k)
    {
        Vst::ParamValue value = 0.0;
        ASSERT_EQ (controller.getParamValueByString (budget, (Vst::TChar*) juce::String (k == 0 ? "100" : "250").toUTF16().getAddress(), value),
                   kResultOk);
        track.setParameter (budget, value);
        track.process (vst3host::steadySignal (0, 512), 256);
        states[k] = track.getState();
        track.loadPreset (states[k], {}, false);
        tops[k] = textOf (controller, lookahead, 1.0);
    }
    ASSERT_NE (tops[0], tops[1]) << "the state's budget does not move the look-ahead range";

    std::atomic<bool> loading { true };
    std::atomic<int> reads { 0 }, outside { 0 };
    std::mutex firstLock;
    juce::String firstOutside;
    std::thread gui ([&] {
        while (loading.load())
        {
            const auto top = textOf (controller, lookahead, 1.0);
            Vst::ParamValue value = -1.0;
            controller.getParamValueByString (lookahead, (Vst::TChar*) juce::String ("1").toUTF16().getAddress(), value);
            const auto normalised = controller.getParamNormalized (lookahead);
            if ((top != tops[0] && top != tops[1]) || ! (value >= 0.0 && value <= 1.0) || ! (normalised >= 0.0 && normalised <= 1.0))
            {
                const std::lock_guard<std::mutex> lock (firstLock);
                if (outside++ == 0)
                    firstOutside = top;
            }
            ++reads;
        }
    });
    for (int i = 0; i < loads; ++i)
        track.loadPreset (states[(size_t) (i % 2)], {}, false);
    loading = false;
    gui.join();

    EXPECT_EQ (outside.load(), 0) << "reads through neither budget's range, of " << reads.load() << " (first: " << firstOutside << ")";
    std::cout << loads << " state loads beside " << reads.load() << " reads of the look-ahead time (range tops " << tops[0] << ", "
              << tops[1] << ")\n";
    track.close();
}
