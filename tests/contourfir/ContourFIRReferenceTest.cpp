// The running FIR contour against a plain reference of what it is meant to compute: each filter designed
// straight from the table filters (mixed in the time domain, made minimum phase by the taps-based design),
// applied by the direct sum y[t] = sum_k h[k] x[t - k] over the whole input, and a redesign crossfaded
// linearly over its block. The level moves every block, so nearly every block redesigns and crossfades.
// Also: two renders of the same input after a re-prepare are the same bits.

#include "ContourFIRFixture.h"
#include "support/CepstralReference.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>

namespace
{
double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

// The design rule, written from the description of the filter: the two table filters around the level,
// weighted and blended with the centred impulse, each scaled by the output gain and its makeup offset.
std::vector<double> referenceDesign (const LoudnessContourFIR& fir, const LoudnessContourFIR::FilterKey& key, int phaseMode,
                                     PluginMinimumPhase& minimumPhase, double rate)
{
    const int n = fir.getFilterLength();
    const auto* set = fir.getContourState (key.type);
    const auto* identitySet = fir.getContourState (LoudnessContourFIR::identityState);
    const double* identity = identitySet->filtersV0.front().get();

    int lo = 0, hi = 0;
    double frac = 0.0;
    if (set->getLevelCount() >= 2 && key.level >= 20.0f)
    {
        if (key.level >= 120.0f)
            lo = hi = 10;
        else
        {
            const int m = static_cast<int> (std::floor (key.level / 10.0));
            lo = m - 2;
            hi = m - 1;
            frac = (key.level - 10.0 * m) / 10.0;
        }
    }

    const double g0 = dbToGain (key.outputGainDb);
    std::vector<double> taps (static_cast<std::size_t> (n));
    const double w = key.weight;
    if (std::abs (w) < 0.001)
    {
        for (int i = 0; i < n; ++i)
            taps[static_cast<std::size_t> (i)] = identity[i] * g0;
    }
    else
    {
        const bool compensation = w < 0.0;
        const auto& filters = compensation ? set->filtersV1 : set->filtersV0;
        const auto& gains = compensation ? set->gainsV1 : set->gainsV0;
        const double a = std::abs (w);
        const double gLo = dbToGain (key.outputGainDb + (key.makeup ? gains[static_cast<std::size_t> (lo)] : 0.0));
        const double gHi = dbToGain (key.outputGainDb + (key.makeup ? gains[static_cast<std::size_t> (hi)] : 0.0));
        for (int i = 0; i < n; ++i)
            taps[static_cast<std::size_t> (i)] = (filters[static_cast<std::size_t> (lo)].get()[i] * gLo * (1.0 - frac)
                                                  + filters[static_cast<std::size_t> (hi)].get()[i] * gHi * frac)
                                                     * a
                                                 + identity[i] * g0 * (1.0 - a);
    }

    if (phaseMode == LoudnessContourFIR::phaseMinimum)
        minimumPhase.design (taps.data(), n, rate, 1000.0);
    return taps;
}

double directSum (const std::vector<double>& x, const std::vector<double>& h, std::size_t t)
{
    double y = 0.0;
    const std::size_t last = std::min (h.size() - 1, t);
    for (std::size_t k = 0; k <= last; ++k)
        y += h[k] * x[t - k];
    return y;
}

struct Render
{
    std::vector<double> output;
    std::vector<LoudnessContourFIR::FilterKey> keys; // the key heard after each block
    std::vector<bool> redesigned;
};

const int blockPlan[] { 1440, 480, 1440, 2048, 100, 1440, 1000 };

std::vector<double> makeInput (std::size_t count)
{
    std::mt19937 generator (5);
    std::uniform_real_distribution<double> dist (-0.3, 0.3);
    std::vector<double> x (count);
    for (auto& v : x)
        v = dist (generator);
    return x;
}

// Runs the input in blocks of the plan, moving the level (and once the sign of the weight) every block.
Render render (ContourFIRFixture& f, const std::vector<double>& input)
{
    Render r;
    r.output.assign (input.size(), 0.0);
    std::size_t position = 0;
    for (std::size_t b = 0; position < input.size(); ++b)
    {
        const auto count = std::min<std::size_t> (input.size() - position, static_cast<std::size_t> (blockPlan[b % std::size (blockPlan)]));
        f.setFloat (PluginParamFloat::referenceSPL, 58.0f + 9.37f * static_cast<float> (b % 5) + 0.013f * static_cast<float> (b));
        if (b == 9)
            f.setFloat (PluginParamFloat::contourWeight, -60.0f);
        const auto designs = f.fir.getDesignCount();
        f.fir.setProcessedHops (static_cast<std::int64_t> (b));
        f.fir.process (0, input.data() + position, r.output.data() + position, static_cast<int> (count), 1.0);
        r.keys.push_back (f.fir.getChannelState (0)->builtKey);
        r.redesigned.push_back (f.fir.getDesignCount() > designs);
        position += count;
    }
    return r;
}
} // namespace

TEST (ContourFIRReference, OutputEqualsDirectConvolutionOfTheDesignsCrossfadedInBothPhaseModes)
{
    for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
    {
        ContourFIRFixture f (1440);
        f.setContour (3, 58.0f, 70.0f);
        f.params.setBool (PluginParamBool::enableMakeupGain, true, false, nullptr);
        f.setFloat (PluginParamFloat::outputGainV2, -2.0f);
        f.prepare (1, phaseMode);

        const int n = f.fir.getFilterLength();
        PluginMinimumPhase minimumPhase;
        ASSERT_TRUE (minimumPhase.prepare (n));

        const auto input = makeInput (20000);
        const auto initialKey = f.fir.getChannelState (0)->builtKey;
        const auto r = render (f, input);

        auto heard = referenceDesign (f.fir, initialKey, phaseMode, minimumPhase, 48000.0);
        double worst = 0.0, peak = 0.0;
        int crossfades = 0;
        std::size_t position = 0;
        for (std::size_t b = 0; b < r.keys.size(); ++b)
        {
            const auto count = std::min<std::size_t> (input.size() - position, static_cast<std::size_t> (blockPlan[b % std::size (blockPlan)]));
            std::vector<double> next;
            if (r.redesigned[b])
            {
                next = referenceDesign (f.fir, r.keys[b], phaseMode, minimumPhase, 48000.0);
                ++crossfades;
            }
            for (std::size_t j = 0; j < count; ++j)
            {
                const std::size_t t = position + j;
                double expected = directSum (input, heard, t);
                if (! next.empty())
                {
                    const double share = static_cast<double> (j + 1) / static_cast<double> (count);
                    expected = (1.0 - share) * expected + share * directSum (input, next, t);
                }
                worst = std::max (worst, std::abs (r.output[t] - expected));
                peak = std::max (peak, std::abs (expected));
            }
            if (! next.empty())
                heard = std::move (next);
            position += count;
        }

        EXPECT_GE (crossfades, static_cast<int> (r.keys.size()) - 2) << "the level moved every block";
        // The convolution runs in single precision (below -120 dB of the peak); the minimum-phase design
        // does too.
        const double tolerance = phaseMode == LoudnessContourFIR::phaseLinear ? 1e-6 : 2e-6;
        EXPECT_LT (worst / peak, tolerance) << "phase mode " << phaseMode << ": worst error " << worst << " at peak " << peak;
    }
}

TEST (ContourFIRReference, RendersAreBitIdenticalAfterARePrepare)
{
    for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
    {
        ContourFIRFixture f (1440);
        f.setContour (3, 58.0f, 70.0f);
        f.prepare (2, phaseMode);
        const auto input = makeInput (12000);
        const auto first = render (f, input);

        // Other audio in between, then a prepare: the next render starts from nothing of it.
        f.setContour (4, 90.0f, 100.0f);
        render (f, makeInput (5000));
        f.setContour (3, 58.0f, 70.0f);
        f.prepare (2, phaseMode);
        const auto second = render (f, input);

        ASSERT_EQ (first.output.size(), second.output.size());
        for (std::size_t i = 0; i < first.output.size(); ++i)
            ASSERT_EQ (first.output[i], second.output[i]) << "phase mode " << phaseMode << ", sample " << i;

        // The same after a reset without a prepare (what a host's transport stop does).
        render (f, makeInput (3000));
        f.setContour (3, 58.0f, 70.0f);
        f.fir.reset();
        const auto third = render (f, input);
        for (std::size_t i = 0; i < first.output.size(); ++i)
            ASSERT_EQ (first.output[i], third.output[i]) << "after a reset, phase mode " << phaseMode << ", sample " << i;
    }
}

TEST (ContourFIRReference, TheResponseAskedForIsThatOfTheNewestDesign)
{
    // The display response is computed when asked for, from the filter designed last.
    ContourFIRFixture f (1440);
    f.setContour (3, 60.0f, 100.0f);
    f.prepare (1, LoudnessContourFIR::phaseMinimum);
    const auto input = makeInput (1440);
    std::vector<double> out (1440);
    f.fir.process (0, input.data(), out.data(), 1440, 1.0);
    (void) f.fir.consumeResponseChanged (0);

    f.setFloat (PluginParamFloat::referenceSPL, 85.0f);
    f.fir.process (0, input.data(), out.data(), 1440, 1.0);
    ASSERT_TRUE (f.fir.consumeResponseChanged (0));

    const float* response = f.fir.getResponse (0);
    ASSERT_NE (response, nullptr);
    const int size = f.fir.getFFTSize();
    const double* taps = f.fir.getDesign();
    for (const int bin : { 1, 7, 42, 341, 2000, 8191 })
    {
        std::complex<double> sum;
        for (int k = 0; k < f.fir.getFilterLength(); ++k)
            sum += taps[k] * std::polar (1.0, -2.0 * 3.14159265358979323846 * bin * k / size);
        EXPECT_NEAR (response[bin], std::abs (sum), 1e-6 * std::max (1.0, std::abs (sum))) << "bin " << bin;
    }
}

TEST (ContourFIRReference, MinimumPhaseDesignsMatchTheDoublePrecisionMethodAtTwiceTheTransformSize)
{
    // The design pads to four times the filter's span. For the contour filters more padding changes the
    // result by less than the design's own single-precision rounding: each design, as the running filter
    // makes it (from the mixed amplitudes), against the cepstral method in double precision on twice as
    // many points. Types with level-dependent and fixed curves, both weight signs, levels on and between
    // the table's rows, at a table rate with a power-of-two span (48 kHz) and one without (44.1 kHz).
    struct Case
    {
        int type;
        float level, weight;
    };
    const Case cases[] { { 3, 20.0f, 100.0f }, { 3, 63.7f, 80.0f }, { 3, 101.0f, -60.0f }, { 4, 35.5f, 100.0f }, { 5, 77.0f, 100.0f }, { 8, 50.0f, -100.0f }, { 1, 60.0f, 100.0f } };
    for (const double rate : { 48000.0, 44100.0 })
    {
        ContourFIRFixture f (1440, rate);
        f.prepare (1, LoudnessContourFIR::phaseMinimum, rate);
        const int n = f.fir.getFilterLength();
        PluginMinimumPhase sizes;
        ASSERT_TRUE (sizes.prepare (n));
        const int m = sizes.getFFTSize();
        EXPECT_GE (m, 4 * (n - 1));
        const std::vector<double> silence (1440, 0.0);
        std::vector<double> out (silence.size());

        for (const auto& c : cases)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, type " << c.type << ", " << c.level << " phon, weight " << c.weight);
            f.setContour (c.type, c.level, c.weight);
            const auto designs = f.fir.getDesignCount();
            f.fir.process (0, silence.data(), out.data(), static_cast<int> (silence.size()), 1.0);
            ASSERT_GT (f.fir.getDesignCount(), designs);
            const double* designed = f.fir.getDesign();
            const auto key = f.fir.getChannelState (0)->builtKey;
            const auto linear = referenceDesign (f.fir, key, LoudnessContourFIR::phaseLinear, sizes, rate);
            const auto padded = cepstral_reference::minimumPhase (linear, m, rate, 1000.0);
            const auto reference = cepstral_reference::minimumPhase (linear, 2 * m, rate, 1000.0);

            double worstDesign = 0.0, worstPadding = 0.0, peak = 0.0;
            for (std::size_t k = 0; k < static_cast<std::size_t> (n); ++k)
            {
                worstDesign = std::max (worstDesign, std::abs (designed[k] - reference[k]));
                worstPadding = std::max (worstPadding, std::abs (padded[k] - reference[k]));
                peak = std::max (peak, std::abs (reference[k]));
            }
            // In double precision the doubled size moves no tap by a hundredth of what single precision
            // rounds; half the size would move some by about a millionth.
            EXPECT_LT (worstPadding / peak, 1e-8);
            EXPECT_LT (worstDesign / peak, 4e-6);
        }
    }
}
