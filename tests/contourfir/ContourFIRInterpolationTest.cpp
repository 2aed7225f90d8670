// A filter that follows a moving listening level is interpolated from filters designed at fixed levels.
// Over the whole level range of every level-dependent contour, both weight signs, with and without
// makeup and output gain, in both phase modes: the interpolated filter's magnitude at every third-octave
// centre from 20 Hz to 20 kHz stays within a few thousandths of a dB of the filter designed at the level
// itself (in linear phase, where the mix is linear in the level, it is the same filter up to rounding).

#include "ContourFIRFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Third-octave centres 20 Hz .. 20 kHz below 0.45 x the rate, with e^(-i w k) tables for a dot product.
struct CentreResponses
{
    std::vector<double> frequencies;
    std::vector<std::vector<double>> cosines, sines;

    CentreResponses (double rate, int n)
    {
        for (int k = -17; k <= 13; ++k)
        {
            const double f = 1000.0 * std::pow (10.0, k / 10.0);
            if (f >= 0.45 * rate)
                continue;
            frequencies.push_back (f);
            auto& c = cosines.emplace_back (static_cast<std::size_t> (n));
            auto& s = sines.emplace_back (static_cast<std::size_t> (n));
            const double w = 2.0 * 3.14159265358979323846 * f / rate;
            for (int i = 0; i < n; ++i)
            {
                c[static_cast<std::size_t> (i)] = std::cos (w * i);
                s[static_cast<std::size_t> (i)] = std::sin (w * i);
            }
        }
    }

    std::vector<double> db (const double* taps) const
    {
        std::vector<double> result;
        for (std::size_t p = 0; p < frequencies.size(); ++p)
        {
            double re = 0.0, im = 0.0;
            for (std::size_t i = 0; i < cosines[p].size(); ++i)
            {
                re += taps[i] * cosines[p][i];
                im += taps[i] * sines[p][i];
            }
            result.push_back (10.0 * std::log10 (re * re + im * im));
        }
        return result;
    }
};

struct Case
{
    int phaseMode;
    double rate;
    int type;
    float weight;
    bool makeup;
    float outputGainDb;
};

// The largest difference in dB between the interpolated and the designed filter over the level range.
double worstInterpolationError (const Case& c)
{
    ContourFIRFixture f (512, c.rate);
    f.setContour (c.type, 60.0f, 100.0f * c.weight);
    f.prepare (1, c.phaseMode, c.rate);
    const int n = f.fir.getFilterLength();
    const CentreResponses centres (c.rate, n);
    std::vector<double> designed (static_cast<std::size_t> (n));
    std::vector<float> spectrum (f.fir.getDesignSpectrumSize());

    LoudnessContourFIR::FilterKey key;
    key.type = c.type;
    key.weight = c.weight;
    key.makeup = c.makeup;
    key.outputGainDb = c.outputGainDb;

    double worst = 0.0;
    int levels = 0;
    // Off the nodes (every 2.5 phon) and on them, below and above the tables' range.
    for (double level = 14.0; level <= 126.0; level += 0.83)
    {
        key.level = static_cast<float> (level);
        if (! f.fir.designFromNodes (key))
        {
            ADD_FAILURE() << "level " << level << " was not interpolated";
            return 1e9;
        }
        const auto interpolated = centres.db (f.fir.getDesign());
        f.fir.designFromTables (key, designed.data(), spectrum.data());
        const auto exact = centres.db (designed.data());
        for (std::size_t p = 0; p < exact.size(); ++p)
            worst = std::max (worst, std::abs (interpolated[p] - exact[p]));
        ++levels;
    }
    EXPECT_GT (levels, 130);
    return worst;
}
} // namespace

TEST (ContourFIRInterpolation, InterpolatedFiltersMatchTheirDesignsOverTheWholeLevelRange)
{
    std::vector<Case> cases;
    for (const int phaseMode : { LoudnessContourFIR::phaseMinimum, LoudnessContourFIR::phaseLinear })
        for (const int type : { 3, 4, 5 })
            for (const float weight : { 1.0f, 0.3f, -1.0f })
                for (const bool makeup : { false, true })
                    cases.push_back ({ phaseMode, 48000.0, type, weight, makeup, makeup ? -7.3f : 0.0f });
    cases.push_back ({ LoudnessContourFIR::phaseMinimum, 96000.0, 3, 1.0f, true, 0.0f });
    cases.push_back ({ LoudnessContourFIR::phaseMinimum, 44100.0, 4, -0.6f, false, 2.5f });

    double worstMinimum = 0.0, worstLinear = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << (c.phaseMode == LoudnessContourFIR::phaseMinimum ? "minimum" : "linear") << " phase, "
                                           << c.rate << " Hz, type " << c.type << ", weight " << c.weight << ", makeup " << c.makeup
                                           << ", gain " << c.outputGainDb);
        const double worst = worstInterpolationError (c);
        if (c.phaseMode == LoudnessContourFIR::phaseMinimum)
        {
            // Together with the redesign tolerance (0.005 dB) the applied filter stays within 0.01 dB of
            // the design at its level. The largest differences (about 0.004 dB) are the single-precision
            // design's own rounding at responses near -70 dB (20 Hz at the lowest levels).
            EXPECT_LT (worst, 0.0045);
            worstMinimum = std::max (worstMinimum, worst);
        }
        else
        {
            EXPECT_LT (worst, 1e-6);
            worstLinear = std::max (worstLinear, worst);
        }
    }
    RecordProperty ("worst_minimum_phase_db", std::to_string (worstMinimum));
    RecordProperty ("worst_linear_phase_db", std::to_string (worstLinear));
}

TEST (ContourFIRInterpolation, KeysWithoutALevelDependenceAreDesignedDirectly)
{
    ContourFIRFixture f;
    f.prepare (1, LoudnessContourFIR::phaseMinimum);
    LoudnessContourFIR::FilterKey key;
    key.level = 63.0f;
    key.weight = 1.0f;
    key.type = 3;
    EXPECT_TRUE (f.fir.designFromNodes (key));
    struct Change
    {
        const char* what;
        void (*apply) (LoudnessContourFIR::FilterKey&);
    };
    const Change changes[] = {
        { "a type without levels", [] (auto& k) { k.type = 7; } },
        { "no weight", [] (auto& k) { k.weight = 0.0f; } },
        { "an LFE channel", [] (auto& k) { k.lfe = true; } },
        { "an output gain that is no number", [] (auto& k) { k.outputGainDb = std::nanf (""); } },
    };
    for (const auto& change : changes)
    {
        auto moved = key;
        change.apply (moved);
        EXPECT_FALSE (f.fir.designFromNodes (moved)) << change.what;
    }
    // The reference rule designs every filter itself.
    f.fir.setResponseTolerance (0.0);
    EXPECT_FALSE (f.fir.designFromNodes (key));
}
