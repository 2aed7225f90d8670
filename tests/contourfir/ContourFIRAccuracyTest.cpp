// The response of the filters the running contour builds from the compiled-in tables, read at the
// third-octave centres against the equal-loudness curves: at every table level of both ISO 226 editions,
// both variants (full weight and full compensation), both phase modes, at each table rate as loaded (the
// highest row resampled to 96 kHz). The minimum-phase design must keep the linear-phase magnitude.

#include "ContourFIRFixture.h"
#include "LoudnessContourCurves/LoudnessContourCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>

namespace
{
constexpr std::array<double, 29> accuracyCentres { 20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 80.0, 100.0,
                                                   125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0,
                                                   800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 3150.0, 4000.0,
                                                   5000.0, 6300.0, 8000.0, 10000.0, 12500.0 };

// Within 0.1 dB from 25 Hz up and 0.5 dB at 20 Hz, where the curves are held below and the filters
// cannot follow the bend while they meet 25 Hz. The compensations at 110 and 120 phon bend sharply right
// above 20 Hz (their boost saturates there); met exactly at the centres, their response would swing
// between them and rise in the infrasound, so they keep a smooth fit: within 0.4 dB in the bass, 1.1 dB
// at 20 Hz.
double accuracyToleranceDb (double frequency, double phon, int variant)
{
    const bool saturatedBoost = variant == 1 && phon >= 110.0;
    if (frequency < 25.0)
        return saturatedBoost ? 1.1 : 0.5;
    if (saturatedBoost && frequency < 200.0)
        return 0.4;
    return saturatedBoost ? 0.12 : 0.1;
}

double responseDb (const double* taps, int count, double rate, double frequency)
{
    std::complex<double> sum;
    const std::complex<double> step = std::polar (1.0, -2.0 * 3.14159265358979323846 * frequency / rate);
    std::complex<double> rotation (1.0, 0.0);
    for (int k = 0; k < count; ++k)
    {
        sum += taps[k] * rotation;
        rotation *= step;
    }
    return 20.0 * std::log10 (std::max (std::abs (sum), 1e-300));
}
} // namespace

TEST (ContourFIRAccuracy, BuiltIsoFiltersFollowTheCurvesAtTheThirdOctaveCentresInBothPhaseModes)
{
    const std::vector<double> silence (1024, 0.0);
    std::vector<double> out (silence.size());
    for (const double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0 })
    {
        std::array<std::array<double, accuracyCentres.size()>, 2> worst {};
        // [level][variant][centre]: the linear-phase response, compared with the minimum-phase one below
        std::vector<std::array<double, accuracyCentres.size()>> linearDb;
        for (const int phaseMode : { LoudnessContourFIR::phaseLinear, LoudnessContourFIR::phaseMinimum })
        {
            ContourFIRFixture f (1024, rate);
            f.setContour (3, 20.0f, 100.0f);
            f.prepare (1, phaseMode, rate);
            f.fir.loadContourType (4); // a prepare loads the selected type only
            const int n = f.fir.getFilterLength();
            std::size_t index = 0;
            for (const int type : { 3, 4 })
                for (int level = 0; level < 11; ++level)
                    for (const float weight : { 100.0f, -100.0f })
                    {
                        const double phon = 20.0 + 10.0 * level;
                        const int variant = weight < 0.0f ? 1 : 0;
                        SCOPED_TRACE (::testing::Message() << rate << " Hz, phase mode " << phaseMode << ", type " << type
                                                           << ", " << phon << " phon, variant " << variant);
                        f.setContour (type, static_cast<float> (phon), weight);
                        f.fir.process (0, silence.data(), out.data(), static_cast<int> (silence.size()), 1.0);
                        const auto key = f.fir.getChannelState (0)->builtKey;
                        ASSERT_EQ (key.type, type);
                        ASSERT_EQ (key.level, static_cast<float> (phon));
                        ASSERT_EQ (key.weight, weight / 100.0f);

                        if (phaseMode == LoudnessContourFIR::phaseLinear)
                            linearDb.emplace_back();
                        auto& linear = linearDb[index++];
                        for (std::size_t c = 0; c < accuracyCentres.size(); ++c)
                        {
                            const double frequency = accuracyCentres[c];
                            if (frequency > 0.45 * rate)
                                continue;
                            const double got = responseDb (f.fir.getDesign(), n, rate, frequency);
                            const double error = got - getContourCurveDb (type, variant, frequency, phon);
                            EXPECT_LT (std::abs (error), accuracyToleranceDb (frequency, phon, variant)) << "at " << frequency << " Hz";
                            auto& w = worst[static_cast<std::size_t> (phaseMode == LoudnessContourFIR::phaseMinimum)][c];
                            w = std::max (w, std::abs (error));
                            if (phaseMode == LoudnessContourFIR::phaseLinear)
                                linear[c] = got;
                            else
                                EXPECT_NEAR (got, linear[c], 0.01) << "minimum phase changes the magnitude at " << frequency << " Hz";
                        }
                    }
        }
        // The figures behind the tolerances, per table rate.
        for (std::size_t mode = 0; mode < 2; ++mode)
        {
            std::string line = (mode == 0 ? "linear " : "minimum ");
            for (std::size_t c = 0; c < accuracyCentres.size(); ++c)
                if (accuracyCentres[c] <= 0.45 * rate)
                    line += " " + std::to_string (accuracyCentres[c]).substr (0, 5) + ":" + std::to_string (worst[mode][c]).substr (0, 5);
            RecordProperty ("worst_db_" + std::to_string (static_cast<int> (rate)) + "_" + std::to_string (mode), line);
        }
    }
}
