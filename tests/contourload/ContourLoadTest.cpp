// Loading of the compiled-in contour filters for a host rate: common length and FFT size, centring,
// row choice, resampling of the 192 kHz row with its delay removed and its gain kept, and a load
// that a stop gives up.

#include "LoudnessContourFIR/LoudnessContourFIR.h"
#include "LoudnessContourFilterTable/LoudnessContourFilterTable.h"
#include "LoudnessParams/LoudnessParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
// The full symmetric filter of a table entry, read as the table layout defines it.
std::vector<double> expandTableFilter (int row, int type, int level, int variant)
{
    const auto& entry = embeddedContourFilters[((row * 99 + type * 11 + level) * 2 + variant)];
    const int half = entry.byteSize / 4 - 1;
    std::vector<double> taps (static_cast<std::size_t> (2 * half - 1));
    for (int i = 0; i < half; ++i)
    {
        taps[static_cast<std::size_t> (i)] = entry.data[1 + i];
        taps[taps.size() - 1 - static_cast<std::size_t> (i)] = entry.data[1 + i];
    }
    return taps;
}

float tableOffset (int row, int type, int level, int variant)
{
    return embeddedContourFilters[((row * 99 + type * 11 + level) * 2 + variant)].data[0];
}

std::complex<double> response (const double* taps, int count, double rate, double frequency)
{
    std::complex<double> sum;
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    for (int k = 0; k < count; ++k)
        sum += taps[k] * std::polar (1.0, -w * k);
    return sum;
}

double responseDb (const double* taps, int count, double rate, double frequency)
{
    return 20.0 * std::log10 (std::abs (response (taps, count, rate, frequency)));
}

struct LoadedContour
{
    LoudnessParams params;
    LoudnessContourFIR fir;

    explicit LoadedContour (double rate, int phaseMode = LoudnessContourFIR::phaseLinear)
    {
        params.setInt (PluginParamInt::phaseMode, phaseMode, false, nullptr);
        fir.setParameters (&params);
        fir.configure (2, std::nullopt, nullptr, false, rate);
        // A prepare loads only the selected type; these tests read them all.
        for (int type = 0; type < 9; ++type)
            fir.loadContourType (type);
    }

    const double* filter (int type, int level, int variant) const
    {
        const auto* state = fir.getContourState (type);
        return (variant == 0 ? state->filtersV0 : state->filtersV1)[static_cast<std::size_t> (level)].get();
    }
};
} // namespace

TEST (ContourLoad, CommonLengthFFTSizeAndLatencyPerHostRate)
{
    // n is the longest filter at the host rate made odd; N the smallest power of two of at least 2n.
    // The table rows' lengths at 22050/32000/44100/48000 Hz are 1793/2817/3585/4097 taps; other rates
    // take the 15617 taps of the 192 kHz row times hostRate / 192000, rounded up.
    struct Case
    {
        double rate;
        int n;
        int N;
    };
    const Case cases[] { { 48000.0, 4097, 16384 }, { 44100.0, 3585, 8192 }, { 96000.0, 7809, 16384 }, { 22050.0, 1793, 4096 }, { 32000.0, 2817, 8192 }, { 88200.0, 7175, 16384 }, { 44100.0005, 3585, 8192 }, { 44100.01, 3589, 8192 }, { 192000.0, 15617, 32768 } };

    for (const auto& c : cases)
    {
        LoadedContour linear (c.rate);
        EXPECT_EQ (linear.fir.getFilterLength(), c.n) << c.rate;
        EXPECT_EQ (linear.fir.getFFTSize(), c.N) << c.rate;
        EXPECT_EQ (linear.fir.getLatency(), (c.n - 1) / 2) << c.rate;
        EXPECT_EQ (linear.fir.getHop(), c.N - (c.n - 1)) << c.rate;
        EXPECT_EQ (linear.fir.getResponseSize(), 0) << "configured without responses";
    }

    LoadedContour minimum (48000.0, LoudnessContourFIR::phaseMinimum);
    EXPECT_EQ (minimum.fir.getFilterLength(), 4097);
    EXPECT_EQ (minimum.fir.getLatency(), 0) << "a minimum-phase contour adds no delay";
}

TEST (ContourLoad, TableFiltersAreCentredOnTheCommonCentreWithTheirOffsets)
{
    LoadedContour loaded (48000.0);
    constexpr int n = 4097; // every filter is stored at the common length, centred
    constexpr int centre = 2048;

    for (int type = 0; type < 9; ++type)
    {
        const auto* state = loaded.fir.getContourState (type);
        const int levels = (type >= 3 && type <= 5) ? 11 : 1;
        ASSERT_EQ (state->getLevelCount(), levels) << type;

        for (int level = 0; level < levels; ++level)
        {
            for (int variant = 0; variant < 2; ++variant)
            {
                const auto expected = expandTableFilter (3, type, level, variant);
                const int length = static_cast<int> (expected.size());
                const int expectedLength = type == 0 ? 257 : (type == 3 || type == 4) ? 3073
                                                                                      : 4097;
                ASSERT_EQ (length, expectedLength) << type;

                const int start = centre - (length - 1) / 2;
                const double* buffer = loaded.filter (type, level, variant);
                int mismatches = 0;
                ASSERT_EQ ((variant == 0 ? state->filtersV0 : state->filtersV1)[static_cast<std::size_t> (level)].getSize(), static_cast<std::size_t> (n));
                for (int i = 0; i < n; ++i)
                {
                    const double want = (i >= start && i < start + length) ? expected[static_cast<std::size_t> (i - start)] : 0.0;
                    mismatches += buffer[i] != want;
                }
                EXPECT_EQ (mismatches, 0) << "type " << type << " level " << level << " variant " << variant;

                const auto& gains = variant == 0 ? state->gainsV0 : state->gainsV1;
                EXPECT_EQ (gains[static_cast<std::size_t> (level)], static_cast<double> (tableOffset (3, type, level, variant)));
            }
        }
    }

    // The published 48 kHz offsets of the fixed weightings travel into the loaded gains.
    EXPECT_NEAR (loaded.fir.getContourState (7)->gainsV0[0], 1.579, 0.05) << "A-weighting, variant 0";
    EXPECT_NEAR (loaded.fir.getContourState (8)->gainsV0[0], 1.568, 0.05) << "C-weighting, variant 0";

    // Type 0 and the identity are one unit impulse at the common centre, so switching keeps the delay.
    for (int index : { 0, LoudnessContourFIR::identityState })
    {
        const auto* state = loaded.fir.getContourState (index);
        for (const auto* set : { &state->filtersV0, &state->filtersV1 })
        {
            const double* buffer = (*set)[0].get();
            int nonZero = 0;
            for (int i = 0; i < n; ++i)
                nonZero += buffer[i] != 0.0;
            EXPECT_EQ (nonZero, 1) << index;
            EXPECT_EQ (buffer[centre], 1.0) << index;
        }
    }
    EXPECT_EQ (loaded.fir.getContourState (LoudnessContourFIR::identityState)->gainsV0[0], 0.0);
}

TEST (ContourLoad, HostRateWithinAThousandthOfAHertzUsesItsRowUnresampled)
{
    const auto tableTaps = expandTableFilter (2, 7, 0, 0); // A-weighting, 44.1 kHz row
    const int start = (3585 - 1) / 2 - (static_cast<int> (tableTaps.size()) - 1) / 2;

    LoadedContour close (44100.0005);
    const double* closeFilter = close.filter (7, 0, 0);
    int mismatches = 0;
    for (std::size_t i = 0; i < tableTaps.size(); ++i)
        mismatches += closeFilter[start + static_cast<int> (i)] != tableTaps[i];
    EXPECT_EQ (mismatches, 0);

    // 0.01 Hz off is another rate: the 192 kHz row resampled, with 3588 taps (ceil(15617 x 44100.01 / 192000))
    // padded to the odd 3589.
    LoadedContour off (44100.01);
    EXPECT_EQ (off.fir.getFilterLength(), 3589);
    const double* offFilter = off.filter (7, 0, 0);
    double difference = 0.0;
    for (std::size_t i = 0; i < tableTaps.size(); ++i)
        difference = std::max (difference, std::abs (offFilter[start + static_cast<int> (i)] - tableTaps[i]));
    EXPECT_GT (difference, 0.0);
    EXPECT_EQ (off.fir.getContourState (7)->gainsV0[0], static_cast<double> (tableOffset (4, 7, 0, 0)))
        << "a resampled filter keeps the offset of its 192 kHz entry";
}

TEST (ContourLoad, ResampledFiltersKeepTheirMagnitudeResponse)
{
    struct Filter
    {
        int type, level, variant;
    };
    const Filter filters[] { { 7, 0, 0 }, { 8, 0, 0 }, { 1, 0, 1 }, { 3, 0, 0 }, { 3, 0, 1 }, { 4, 10, 1 }, { 5, 0, 1 }, { 6, 0, 1 }, { 2, 0, 0 } };

    for (double rate : { 96000.0, 44100.01, 88200.0 })
    {
        LoadedContour loaded (rate);
        const int n = loaded.fir.getFilterLength();

        for (const auto& f : filters)
        {
            const auto original = expandTableFilter (4, f.type, f.level, f.variant);
            const double* resampled = loaded.filter (f.type, f.level, f.variant);

            double worst = 0.0;
            double worstFrequency = 0.0;
            const double top = 0.45 * rate;
            for (double frequency = 20.0; frequency <= top; frequency *= 1.12)
            {
                const double error = std::abs (responseDb (resampled, n, rate, frequency)
                                               - responseDb (original.data(), static_cast<int> (original.size()), 192000.0, frequency));
                if (error > worst)
                {
                    worst = error;
                    worstFrequency = frequency;
                }
            }
            EXPECT_LT (worst, 0.05) << "rate " << rate << " type " << f.type << " level " << f.level << " variant " << f.variant
                                    << ", worst at " << worstFrequency << " Hz";
        }
    }
}

TEST (ContourLoad, ResamplingAnImpulseRemovesTheResamplerDelayExactly)
{
    // A unit impulse at tap c of the 192 kHz row lies at time c / 192000 s. After resampling it must lie
    // at exactly c x hostRate / 192000 samples: the output's phase is that pure delay (the resampler is
    // linear phase and adds none of its own), and its gain at DC stays 1.
    constexpr int length = 15617;
    constexpr int c = (length - 1) / 2;
    std::vector<double> impulse (length, 0.0);
    impulse[c] = 1.0;

    for (double rate : { 96000.0, 88200.0, 44100.01, 48000.0, 22050.0, 384000.0 })
    {
        const auto out = LoudnessContourFIR::resampleTableFilter (impulse, 192000.0, rate);
        const double ratio = rate / 192000.0;
        ASSERT_EQ (out.size(), static_cast<std::size_t> (std::ceil (length * ratio))) << rate;

        const double delay = c * ratio;
        double worstPhase = 0.0;
        for (double frequency = 50.0; frequency <= 0.4 * std::min (rate, 192000.0); frequency *= 1.3)
        {
            const auto h = response (out.data(), static_cast<int> (out.size()), rate, frequency)
                           * std::polar (1.0, 2.0 * std::numbers::pi * frequency / rate * delay);
            worstPhase = std::max (worstPhase, std::abs (std::arg (h)));
            EXPECT_NEAR (std::abs (h), 1.0, 1e-4) << rate << " Hz at " << frequency;
        }
        // One sample of delay error would show as a phase of 2 pi x 0.4 here.
        EXPECT_LT (worstPhase, 1e-6) << rate;

        double sum = 0.0;
        for (double v : out)
            sum += v;
        EXPECT_NEAR (sum, 1.0, 1e-6) << "gain kept at " << rate;
    }

    // Halving the rate puts the impulse's peak on sample c / 2 with a symmetric response around it.
    const auto half = LoudnessContourFIR::resampleTableFilter (impulse, 192000.0, 96000.0);
    const auto peak = static_cast<int> (std::max_element (half.begin(), half.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); }) - half.begin());
    EXPECT_EQ (peak, c / 2);
    double asymmetry = 0.0;
    for (int k = 1; k < 1000; ++k)
        asymmetry = std::max (asymmetry, std::abs (half[static_cast<std::size_t> (peak - k)] - half[static_cast<std::size_t> (peak + k)]));
    EXPECT_LT (asymmetry, 1e-9);
}

TEST (ContourLoad, UnusableRateFailsLoudlyAndLeavesNothingLoaded)
{
    LoudnessContourFIR fir;
    for (double rate : { 0.0, -48000.0, std::nan (""), std::numeric_limits<double>::infinity(), 1.0e9 })
    {
        EXPECT_THROW (fir.configure (2, std::nullopt, nullptr, true, rate), std::invalid_argument) << rate;
        EXPECT_EQ (fir.getChannels(), 0);
        EXPECT_EQ (fir.getFilterLength(), 0);
        EXPECT_EQ (fir.getFFTSize(), 0);
        EXPECT_EQ (fir.getLatency(), 0);
        EXPECT_EQ (fir.getResponse (0), nullptr);
    }

    // A bus without channels loads nothing and adds no delay.
    fir.configure (0, std::nullopt, nullptr, true, 48000.0);
    EXPECT_EQ (fir.getFilterLength(), 0);
    EXPECT_EQ (fir.getLatency(), 0);

    // The same object prepares normally afterwards.
    fir.configure (2, std::nullopt, nullptr, true, 48000.0);
    EXPECT_EQ (fir.getFilterLength(), 4097);
    EXPECT_EQ (fir.getResponseSize(), 16384 / 2 + 1);
    ASSERT_NE (fir.getResponse (1), nullptr);
}

// A load that the process's stop check gives up (a command-line run that a signal stopped) leaves
// nothing of itself in the shared bank: the type is not marked loaded, its minimum-phase data is not
// either, and a load afterwards, without the check, loads them whole, as a bank that never saw the
// stopped load has them. The check is asked between filters, so a load gives up part of the way.
TEST (ContourLoad, AStoppedLoadLeavesNothingOfItselfAndALaterOneLoadsWhole)
{
    static std::atomic<int> asked { 0 }, allowed { 0 };
    const auto stopAfterAllowed = []() noexcept { return asked.fetch_add (1) >= allowed.load(); };
    struct Unset
    {
        ~Unset() { LoudnessContourFIR::setLoadStopCheck (nullptr); }
    } unset;

    constexpr double rate = 48000.0;
    constexpr int type = 3; // level-dependent: 11 levels, 2 variants
    LoadedContour minimum (rate, LoudnessContourFIR::phaseMinimum);
    const int minimumPhaseSize = minimum.fir.getMinimumPhaseFFTSize();
    ASSERT_GT (minimumPhaseSize, 0);
    const auto reference = LoudnessContourFIR::buildFilterBank (rate, type);

    // Stopped among the filters: the type stays unloaded; a few filters were loaded, not all.
    const auto bank = LoudnessContourFIR::buildFilterBank (rate, 100); // the identity alone
    ASSERT_FALSE (bank->isLoaded (type));
    asked = 0;
    allowed = 5;
    LoudnessContourFIR::setLoadStopCheck (stopAfterAllowed);
    EXPECT_THROW (LoudnessContourFIR::loadContourType (*bank, type, minimumPhaseSize), LoudnessContourFIR::LoadStopped);
    EXPECT_FALSE (bank->isLoaded (type));
    EXPECT_FALSE (bank->isMinimumPhaseLoaded (type));
    EXPECT_GT (asked.load(), 5) << "the check was asked between the filters";

    // Stopped in the minimum-phase analysis, after the filters (22 of them, then once more).
    asked = 0;
    allowed = 2 * LoudnessContourFIR::levelCount + 1;
    EXPECT_THROW (LoudnessContourFIR::loadContourType (*bank, type, minimumPhaseSize), LoudnessContourFIR::LoadStopped);
    EXPECT_TRUE (bank->isLoaded (type));
    EXPECT_FALSE (bank->isMinimumPhaseLoaded (type));

    // Without the check (the plug-in's case) the load runs to its end, and holds what a bank that
    // never saw the stops holds.
    LoudnessContourFIR::setLoadStopCheck (nullptr);
    LoudnessContourFIR::loadContourType (*bank, type, minimumPhaseSize);
    ASSERT_TRUE (bank->isLoaded (type));
    EXPECT_TRUE (bank->isMinimumPhaseLoaded (type));
    const auto& loaded = bank->states[(size_t) type];
    const auto& expected = reference->states[(size_t) type];
    ASSERT_EQ (loaded.getLevelCount(), expected.getLevelCount());
    for (int level = 0; level < loaded.getLevelCount(); ++level)
        for (int variant = 0; variant < 2; ++variant)
        {
            const auto& a = (variant == 0 ? loaded.filtersV0 : loaded.filtersV1)[(size_t) level];
            const auto& b = (variant == 0 ? expected.filtersV0 : expected.filtersV1)[(size_t) level];
            EXPECT_TRUE (std::equal (a.get(), a.get() + bank->filterLength, b.get())) << "level " << level << " variant " << variant;
            EXPECT_EQ ((variant == 0 ? loaded.gainsV0 : loaded.gainsV1)[(size_t) level],
                       (variant == 0 ? expected.gainsV0 : expected.gainsV1)[(size_t) level]);
        }
}
