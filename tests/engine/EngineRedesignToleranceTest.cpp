// The contour's redesign rule: a filter is redesigned only when the smoothed key would move its response
// by more than the tolerance. Measured against the same engine redesigning on every key change (tolerance
// 0), on noise whose level steps, so the listening level both jitters with the noise and ramps after the
// step: the applied filters must agree within 0.01 dB at every third-octave centre at every hop, and the
// renders must stay close, while far fewer filters are designed.

#include "Loudness/Loudness.h"
#include "LoudnessContourFIR/LoudnessContourFIR.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace redesign_tolerance
{
constexpr double rate = 48000.0;
constexpr int block = 512;

struct Render
{
    std::vector<float> output;                  // both channels, block after block
    std::vector<std::vector<double>> responses; // per hop: channel 0's filter in dB at the centres
    std::int64_t designs = 0;                   // filters the channels were given
    std::int64_t tableDesigns = 0;              // of those and the interpolation nodes, the ones designed from the tables
};

// The largest difference in dB at a third-octave centre between two renders' filters, hop by hop.
double worstCentreDifference (const Render& a, const Render& b)
{
    double worst = 0.0;
    for (std::size_t hop = 0; hop < a.responses.size() && hop < b.responses.size(); ++hop)
        for (std::size_t i = 0; i < a.responses[hop].size(); ++i)
            worst = std::max (worst, std::abs (a.responses[hop][i] - b.responses[hop][i]));
    return worst;
}

// |sum h[k] e^(-i w k)| in dB at the third-octave centres 20 Hz .. 20 kHz: the applied filter's own taps.
std::vector<double> centreResponses (const LoudnessContourFIR& fir)
{
    const auto* state = fir.getChannelState (0);
    const double* taps = state->displayTaps.get();
    const int n = static_cast<int> (state->displayTaps.getSize());
    std::vector<double> result;
    for (int k = -17; k <= 13; ++k)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 * std::pow (10.0, k / 10.0) / rate;
        const std::complex<double> step (std::cos (w), -std::sin (w));
        std::complex<double> rotor (1.0, 0.0), sum (0.0, 0.0);
        for (int i = 0; i < n; ++i)
        {
            sum += taps[i] * rotor;
            rotor *= step;
        }
        result.push_back (20.0 * std::log10 (std::abs (sum)));
    }
    return result;
}

enum class Signal
{
    step,  // noise at -20 dBFS for 3 s, then at -10 dBFS for 3 s
    swing, // noise whose level swings by +-8 dB around -14 dBFS over 5 s, for 10 s: the level never rests
};

// The signal through a fresh engine with the default parameters.
Render render (int phaseMode, double toleranceDb, bool withResponses, Signal signal = Signal::step)
{
    Loudness engine;
    engine.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
    engine.prepareToPlay (block, 2, 2, rate);
    auto* fir = dynamic_cast<LoudnessContourFIR*> (engine.getBus().contour.get());
    if (fir == nullptr)
        return {};
    fir->setResponseTolerance (toleranceDb);
    const auto designsAtStart = fir->getDesignCount();
    const auto tableDesignsAtStart = fir->getTableDesignCount();

    Render r;
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, block);
    const int blocks = static_cast<int> ((signal == Signal::step ? 6.0 : 10.0) * rate) / block;
    auto hops = engine.getBus().hopsProcessed;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const double seconds = static_cast<double> (b * block + i) / rate;
            const double db = signal == Signal::step ? (b < blocks / 2 ? -20.0 : -10.0)
                                                     : -14.0 + 8.0 * std::sin (2.0 * juce::MathConstants<double>::pi * seconds / 5.0);
            const auto gain = static_cast<float> (std::pow (10.0, db / 20.0));
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, gain * noise (generator));
        }
        engine.processBlock (2, 2, buffer, static_cast<std::int64_t> (b) * block, false);
        for (int c = 0; c < 2; ++c)
            r.output.insert (r.output.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + block);
        if (withResponses && engine.getBus().hopsProcessed != hops)
            r.responses.push_back (centreResponses (*fir));
        hops = engine.getBus().hopsProcessed;
    }
    r.designs = fir->getDesignCount() - designsAtStart;
    r.tableDesigns = fir->getTableDesignCount() - tableDesignsAtStart;
    return r;
}

class EngineRedesignTolerance : public ::testing::TestWithParam<int>
{
};

TEST_P (EngineRedesignTolerance, TheAppliedFilterStaysWithinAHundredthOfADecibelOfEveryStepDesigned)
{
    const int phaseMode = GetParam();
    const auto exact = render (phaseMode, 0.0, true);
    const auto tolerant = render (phaseMode, LoudnessContourFIR::defaultResponseToleranceDb, true);

    ASSERT_EQ (exact.responses.size(), tolerant.responses.size());
    ASSERT_GT (exact.responses.size(), 100u);
    const double worst = worstCentreDifference (exact, tolerant);
    EXPECT_LE (worst, 0.01) << "largest difference at a third-octave centre, dB";
    RecordProperty ("worst_centre_difference_db", std::to_string (worst));

    // The difference is the programme filtered by a response change of a few thousandths of a dB at
    // the low end: about -77 dB here.
    double error = 0.0, energy = 0.0;
    ASSERT_EQ (exact.output.size(), tolerant.output.size());
    for (std::size_t i = 0; i < exact.output.size(); ++i)
    {
        const double d = static_cast<double> (exact.output[i]) - tolerant.output[i];
        error += d * d;
        energy += static_cast<double> (exact.output[i]) * exact.output[i];
    }
    ASSERT_GT (energy, 0.0);
    EXPECT_LE (10.0 * std::log10 (error / energy), -70.0);
    RecordProperty ("rms_difference_db", std::to_string (10.0 * std::log10 (error / energy)));
    RecordProperty ("designs", std::to_string (tolerant.designs) + " of " + std::to_string (exact.designs));

    // The level jitters on noise: every hop moves the key, but few moves reach the response.
    EXPECT_GT (exact.designs, 150);
    EXPECT_LT (tolerant.designs * 4, exact.designs);
}

TEST_P (EngineRedesignTolerance, ALevelThatNeverRestsIsFollowedByInterpolatedFiltersWithinAHundredthOfADecibel)
{
    // The exact rule designs every filter from the tables; the running rule interpolates most of them
    // from filters designed at fixed levels.
    const int phaseMode = GetParam();
    const auto exact = render (phaseMode, 0.0, true, Signal::swing);
    const auto tolerant = render (phaseMode, LoudnessContourFIR::defaultResponseToleranceDb, true, Signal::swing);

    ASSERT_EQ (exact.responses.size(), tolerant.responses.size());
    ASSERT_GT (exact.responses.size(), 300u);
    const double worst = worstCentreDifference (exact, tolerant);
    EXPECT_LE (worst, 0.01) << "largest difference at a third-octave centre, dB";
    RecordProperty ("worst_centre_difference_db", std::to_string (worst));
    RecordProperty ("designs", std::to_string (tolerant.designs) + " filters, " + std::to_string (tolerant.tableDesigns) + " from the tables");

    // The level moves on most hops; nearly every filter heard comes from nodes.
    EXPECT_EQ (exact.tableDesigns, exact.designs);
    EXPECT_GT (tolerant.designs, 150);
    EXPECT_LT (tolerant.tableDesigns * 3, tolerant.designs);
}

TEST_P (EngineRedesignTolerance, RendersAreBitIdenticalRunToRun)
{
    for (const auto signal : { Signal::step, Signal::swing })
    {
        const auto first = render (GetParam(), LoudnessContourFIR::defaultResponseToleranceDb, false, signal);
        const auto second = render (GetParam(), LoudnessContourFIR::defaultResponseToleranceDb, false, signal);
        ASSERT_FALSE (first.output.empty());
        EXPECT_TRUE (first.output == second.output) << (signal == Signal::swing ? "swing" : "step");
    }
}

INSTANTIATE_TEST_SUITE_P (PhaseModes, EngineRedesignTolerance,
                          ::testing::Values (LoudnessContourFIR::phaseMinimum, LoudnessContourFIR::phaseLinear),
                          [] (const auto& info) { return info.param == LoudnessContourFIR::phaseMinimum ? "MinimumPhase" : "LinearPhase"; });

// The rule itself, on keys, with the probes a prepared contour adds to the shared filters.
TEST (ContourResponseRule, ComparesTheResponseNotTheKey)
{
    Loudness engine;
    engine.prepareToPlay (block, 2, 2, rate);
    const auto bank = LoudnessContourFIR::findLoadedBank (rate);
    ASSERT_NE (bank, nullptr);
    ASSERT_NE (bank->probes, nullptr);

    LoudnessContourFIR::FilterKey base;
    base.type = 3;
    base.level = 85.0f;
    base.weight = 0.3f;

    struct Case
    {
        const char* what;
        void (*change) (LoudnessContourFIR::FilterKey&);
        bool close;
    };
    const Case cases[] = {
        { "the true gain takes no part in the design", [] (auto& k) { k.trueGainDb = 3.0f; }, true },
        { "a hundredth of a phon", [] (auto& k) { k.level += 0.01f; }, true },
        { "a phon", [] (auto& k) { k.level += 1.0f; }, false },
        { "an output gain within the tolerance", [] (auto& k) { k.outputGainDb = 0.004f; }, true },
        { "an output gain beyond it", [] (auto& k) { k.outputGainDb = 0.006f; }, false },
        { "another contour type", [] (auto& k) { k.type = 4; }, false },
        { "the weight's sign (the other variant)", [] (auto& k) { k.weight = -0.3f; }, false },
        { "the LFE exemption", [] (auto& k) { k.lfe = true; }, false },
    };
    for (const auto& c : cases)
    {
        auto moved = base;
        c.change (moved);
        EXPECT_EQ (LoudnessContourFIR::responsesClose (*bank, base, moved, LoudnessContourFIR::defaultResponseToleranceDb), c.close) << c.what;
        EXPECT_EQ (LoudnessContourFIR::responsesClose (*bank, moved, base, LoudnessContourFIR::defaultResponseToleranceDb), c.close) << c.what;
    }

    // A gliding level gets a filter built ahead of it, as far as the response stays within the tolerance.
    auto* fir = dynamic_cast<LoudnessContourFIR*> (engine.getBus().contour.get());
    ASSERT_NE (fir, nullptr);
    LoudnessContourFIR::ChannelState glide;
    glide.previousKey = glide.desiredKey = base;
    glide.desiredKey.level += 0.2f;
    const auto lead = fir->getLeadingKey (glide);
    EXPECT_GT (lead.level, glide.desiredKey.level);
    EXPECT_LE (lead.level, glide.desiredKey.level + 0.4f + 1e-4f);
    EXPECT_TRUE (LoudnessContourFIR::responsesClose (*bank, lead, glide.desiredKey, LoudnessContourFIR::defaultResponseToleranceDb));
    auto further = lead;
    further.level += 0.05f;
    EXPECT_FALSE (LoudnessContourFIR::responsesClose (*bank, further, glide.desiredKey, LoudnessContourFIR::defaultResponseToleranceDb))
        << "the lead goes as far as the tolerance allows";
    glide.desiredKey.level = base.level - 0.2f;
    EXPECT_LT (fir->getLeadingKey (glide).level, glide.desiredKey.level) << "downwards too";

    // No lead for a jump, a key that changes beyond its level, or the reference rule.
    struct NoLead
    {
        const char* what;
        void (*change) (LoudnessContourFIR::ChannelState&);
    };
    const NoLead noLeads[] = {
        { "a jump of a phon and more", [] (auto& s) { s.desiredKey.level = s.previousKey.level + 1.5f; } },
        { "a weight that moves too", [] (auto& s) { s.desiredKey.weight += 0.01f; } },
        { "a level at rest", [] (auto& s) { s.desiredKey.level = s.previousKey.level; } },
    };
    for (const auto& c : noLeads)
    {
        LoudnessContourFIR::ChannelState state;
        state.previousKey = state.desiredKey = base;
        state.desiredKey.level += 0.2f;
        c.change (state);
        EXPECT_EQ (fir->getLeadingKey (state).level, state.desiredKey.level) << c.what;
    }
    fir->setResponseTolerance (0.0);
    glide.desiredKey.level = base.level + 0.2f;
    EXPECT_EQ (fir->getLeadingKey (glide).level, glide.desiredKey.level) << "the reference rule";

    // A type whose filters (and probe responses) are not loaded compares its keys only.
    const auto bare = LoudnessContourFIR::buildFilterBank (rate, 7);
    auto jitter = base;
    jitter.level += 0.01f;
    EXPECT_FALSE (LoudnessContourFIR::responsesClose (*bare, base, jitter, LoudnessContourFIR::defaultResponseToleranceDb));
    EXPECT_TRUE (LoudnessContourFIR::responsesClose (*bare, base, base, LoudnessContourFIR::defaultResponseToleranceDb));
}
} // namespace redesign_tolerance
