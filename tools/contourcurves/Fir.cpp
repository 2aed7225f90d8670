#include "Fir.h"

#include "../generatorcommon/GeneratorMath.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <mutex>

namespace contourgen
{
namespace
{
constexpr double pi = 3.14159265358979323846;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

int fftSizeFor (int length)
{
    int n = 4096;
    while (n < 4 * length)
        n *= 2;
    return n;
}

// FFTW's planner is not thread-safe; plans are made under one lock and executed freely.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

struct FftwFree
{
    void operator() (void* p) const { fftw_free (p); }
};

// Power of BS.1770 K-weighting (analog prototype) at f.
double kWeightingPower (double f)
{
    return std::norm (generatormath::kWeightingResponse (f));
}
} // namespace

double firAmplitude (const std::vector<double>& taps, double sampleRate, double frequency)
{
    const int half = int (taps.size() / 2);
    const double w = 2.0 * pi * frequency / sampleRate;
    double sum = taps[size_t (half)];
    for (int m = 1; m <= half; ++m)
        sum += 2.0 * taps[size_t (half + m)] * std::cos (w * m);
    return sum;
}

namespace
{
// Zero-phase amplitude of a half filter (centre tap first) of a symmetric FIR: the cosine series
// h0 + 2 sum h_m cos(m w), by Clenshaw's recurrence (two multiply-adds per tap instead of a cosine).
double halfAmplitude (const std::vector<double>& half, double sampleRate, double frequency)
{
    const double c = std::cos (2.0 * pi * frequency / sampleRate);
    double b1 = 0.0, b2 = 0.0;
    for (size_t m = half.size() - 1; m >= 1; --m)
    {
        const double b0 = 2.0 * half[m] + 2.0 * c * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    return half[0] + c * b1 - b2;
}

// Amplitude at angular frequency w of the full-length symmetric filter whose taps are cos(a m),
// m = -half..half: the sum of two Dirichlet kernels.
double cosineAmplitude (double a, double w, int half)
{
    auto dirichlet = [half] (double x) {
        const double s = std::sin (0.5 * x);
        if (std::abs (s) < 1e-12)
            return double (2 * half + 1);
        return std::sin ((half + 0.5) * x) / s;
    };
    return 0.5 * (dirichlet (a - w) + dirichlet (a + w));
}

void addCosine (std::vector<double>& half, double a, double size)
{
    for (size_t m = 0; m < half.size(); ++m)
        half[m] += size * std::cos (a * double (m));
}

// Solves the small dense system a x = b (row-major, n x n) by Gaussian elimination with partial pivoting.
std::vector<double> solveLinear (std::vector<double> a, std::vector<double> b)
{
    const size_t n = b.size();
    for (size_t c = 0; c < n; ++c)
    {
        size_t pivot = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::abs (a[r * n + c]) > std::abs (a[pivot * n + c]))
                pivot = r;
        for (size_t k = 0; k < n; ++k)
            std::swap (a[c * n + k], a[pivot * n + k]);
        std::swap (b[c], b[pivot]);
        for (size_t r = c + 1; r < n; ++r)
        {
            const double factor = a[r * n + c] / a[c * n + c];
            for (size_t k = c; k < n; ++k)
                a[r * n + k] -= factor * a[c * n + k];
            b[r] -= factor * b[c];
        }
    }
    std::vector<double> x (n);
    for (size_t r = n; r-- > 0;)
    {
        double s = b[r];
        for (size_t k = r + 1; k < n; ++k)
            s -= a[r * n + k] * x[k];
        x[r] = s / a[r * n + r];
    }
    return x;
}

// Least-squares solution of a x ~ b (row-major, rows x cols, rows >= cols) by Householder QR, which keeps
// the accuracy the normal equations would square away (the rows span a wide range of sizes).
std::vector<double> solveLeastSquares (std::vector<double> a, std::vector<double> b, size_t rows, size_t cols)
{
    for (size_t c = 0; c < cols; ++c)
    {
        double norm = 0.0;
        for (size_t r = c; r < rows; ++r)
            norm += a[r * cols + c] * a[r * cols + c];
        norm = std::sqrt (norm);
        if (norm == 0.0)
            continue;
        const double alpha = a[c * cols + c] > 0.0 ? -norm : norm;
        // v = x - alpha e1, stored in place of the column; beta = v'v / 2
        a[c * cols + c] -= alpha;
        const double vv = norm * norm - 2.0 * alpha * (a[c * cols + c] + alpha) + alpha * alpha;
        if (vv == 0.0)
            continue;
        for (size_t k = c + 1; k < cols; ++k)
        {
            double dot = 0.0;
            for (size_t r = c; r < rows; ++r)
                dot += a[r * cols + c] * a[r * cols + k];
            const double f = 2.0 * dot / vv;
            for (size_t r = c; r < rows; ++r)
                a[r * cols + k] -= f * a[r * cols + c];
        }
        double dot = 0.0;
        for (size_t r = c; r < rows; ++r)
            dot += a[r * cols + c] * b[r];
        const double f = 2.0 * dot / vv;
        for (size_t r = c; r < rows; ++r)
            b[r] -= f * a[r * cols + c];
        a[c * cols + c] = alpha;
    }
    std::vector<double> x (cols, 0.0);
    for (size_t r = cols; r-- > 0;)
    {
        double sum = b[r];
        for (size_t k = r + 1; k < cols; ++k)
            sum -= a[r * cols + k] * x[k];
        x[r] = a[r * cols + r] != 0.0 ? sum / a[r * cols + r] : 0.0;
    }
    return x;
}

// The design's own frequency-sampling grid: full-length cosines at the multiples of rate / length up to
// `topHz`, as angular frequencies.
std::vector<double> gridCosines (int h, double sampleRate, double topHz)
{
    const double spacing = sampleRate / (2 * h + 1);
    std::vector<double> angles;
    for (int j = 0; j * spacing <= topHz; ++j)
        angles.push_back (2.0 * pi * j * spacing / sampleRate);
    return angles;
}

// The bass is where a filter of these lengths runs out of resolution: the curves bend within a few tens
// of hertz (the loud compensations rise steeply below 31.5 Hz, every curve is held below 20 Hz), which the
// windowed design smooths over. The bass fit meets the curve exactly at every third-octave centre from
// 25 to 250 Hz and follows it in the least-squares sense (relative amplitude error) between them, up to
// 2.5 kHz so that its cosines' sidelobes cannot spoil the band above; its freedom is the cosines of the
// filter's frequency-sampling grid up to 1 kHz, tapered to the filter's ends. The 20 Hz centre counts
// `lowestCentreScale` times as much as the points between centres.
//
// Below 20 Hz the curves are held at their 20 Hz value, a bend that no filter of these lengths can follow
// while it meets 25 Hz. There the fit follows the curve's slope between 20 and 25 Hz, eased to flat at
// 13 Hz (a parabola in log frequency, held below) and loosely (errors count a quarter): a cut deepens a
// little below 20 Hz, a boost grows a little.
std::vector<std::vector<double>> fitBass (const std::vector<double>& half, const Curve& curve, double sampleRate, double top,
                                          const std::vector<double>& lowestCentreScales)
{
    constexpr double basisTopHz = 1000.0, judgedTopHz = 2500.0, exactFromHz = 25.0, exactToHz = 250.0;
    constexpr double infrasoundScale = 0.25, flatBelowHz = 13.0;
    const int h = int (half.size()) - 1;
    const std::vector<double> angles = gridCosines (h, sampleRate, basisTopHz);
    // Each cosine is tapered by a Hann window over the filter's span (0.5 + 0.5 cos (taperAngle m)), so
    // the fit leaves the filter's ends alone: a cosine cut off at full height leaks a sidelobe floor over
    // the whole band, which shows where the curve lies 70 dB down (the treble of the soft weightings) and
    // where a resampled filter loses the ends' smear. The taper's amplitude is three shifted kernels.
    const double taperAngle = pi / (h + 1);

    const double at20 = readCurve (curve, 20.0), slope = (readCurve (curve, 25.0) - at20) / std::log (25.0 / 20.0);
    const double bendEnd = std::log (flatBelowHz / 20.0);
    auto targetDb = [&] (double f) {
        if (f >= 20.0)
            return readCurve (curve, f);
        const double u = std::max (std::log (f / 20.0), bendEnd);
        return at20 + slope * u - slope * u * u / (2.0 * bendEnd);
    };

    std::vector<double> points, scale, exactAt;
    std::vector<size_t> lowestCentres; // indices into points
    for (double f = 2.0; f < 20.0; f *= 1.05)
    {
        points.push_back (f);
        scale.push_back (infrasoundScale);
    }
    const double judgedTop = std::min (judgedTopHz, top);
    for (double f = 20.0; f <= judgedTop; f *= 1.01)
    {
        points.push_back (f);
        scale.push_back (1.0);
    }
    for (double f : thirdOctaveCentres)
    {
        if (f < exactFromHz)
        {
            lowestCentres.push_back (points.size());
            points.push_back (f);
            scale.push_back (lowestCentreScales.front());
        }
        else if (f <= exactToHz)
            exactAt.push_back (f);
    }

    // Rows: scale x (amplitude / target - 1), linear in the sizes of the cosines. The exact rows carry an
    // overwhelming weight and go first: Householder QR keeps its accuracy with rows of very different
    // weights only when the heavy ones are eliminated first.
    constexpr double exactWeight = 1e4;
    const size_t p = angles.size(), c = exactAt.size(), rows = c + points.size();
    std::vector<double> a (rows * p), b (rows);
    auto fillRow = [&] (size_t r, double f, double s) {
        const double w = 2.0 * pi * f / sampleRate;
        const double target = std::pow (10.0, targetDb (f) / 20.0) / s;
        for (size_t j = 0; j < p; ++j)
            a[r * p + j] = (0.5 * cosineAmplitude (angles[j], w, h)
                            + 0.25 * (cosineAmplitude (angles[j] + taperAngle, w, h) + cosineAmplitude (angles[j] - taperAngle, w, h)))
                           / target;
        b[r] = s - halfAmplitude (half, sampleRate, f) / target;
    };
    for (size_t k = 0; k < c; ++k)
        fillRow (k, exactAt[k], exactWeight);
    for (size_t k = 0; k < points.size(); ++k)
        fillRow (c + k, points[k], scale[k]);

    // cos (a m) by the three-term recurrence, one multiply-add per tap instead of a cosine (the fit adds
    // dozens of cosines to filters of up to 7,809 half taps, several times per filter).
    std::vector<double> taper (half.size());
    for (size_t m = 0; m < half.size(); ++m)
        taper[m] = 0.5 + 0.5 * std::cos (taperAngle * double (m));

    // One fit per weight of the lowest centre; only its rows change between them.
    std::vector<std::vector<double>> fits;
    for (double lowestCentreScale : lowestCentreScales)
    {
        for (size_t k : lowestCentres)
            fillRow (c + k, points[k], lowestCentreScale);
        const std::vector<double> sizes = solveLeastSquares (a, b, rows, p);
        std::vector<double> fitted = half;
        for (size_t j = 0; j < p; ++j)
        {
            const double twoCos = 2.0 * std::cos (angles[j]);
            double previous = std::cos (angles[j]), current = 1.0;
            for (size_t m = 0; m < fitted.size(); ++m)
            {
                fitted[m] += sizes[j] * current * taper[m];
                const double next = twoCos * current - previous;
                previous = current;
                current = next;
            }
        }
        fits.push_back (std::move (fitted));
    }
    return fits;
}

// The fallback where the bass fit above costs too much elsewhere (a sharp bend of the curve right above
// 20 Hz, a curve that ends at 25 Hz): a minimax fit of full-length cosines at the multiples of
// rate / length up to 110 Hz (the filter's own frequency-sampling grid), judged on the relative amplitude
// error from 25 to 160 Hz. Between 2 and 25 Hz the held 20 Hz value is followed loosely (errors count a
// quarter), so the response cannot wander off in the infrasound. The minimax fit is Lawson's
// iteratively reweighted least squares.
void refineDeepBass (std::vector<double>& half, const Curve& curve, double sampleRate)
{
    constexpr double looseScale = 0.25, topCentreHz = 110.0;
    const int h = int (half.size()) - 1;
    const double spacing = sampleRate / (2 * h + 1);
    std::vector<double> centres;
    for (int j = 0; j * spacing <= topCentreHz; ++j)
        centres.push_back (2.0 * pi * j * spacing / sampleRate);

    std::vector<double> points, scale;
    for (double f = 2.0; f < 25.0; f *= 1.05)
    {
        points.push_back (f);
        scale.push_back (looseScale);
    }
    for (double f = 25.0; f <= 160.0; f *= 1.01)
    {
        points.push_back (f);
        scale.push_back (1.0);
    }
    const size_t p = centres.size(), q = points.size();

    // Rows: scale x (amplitude / target - 1), linear in the sizes of the cosines.
    std::vector<double> basis (q * p), residual (q);
    for (size_t k = 0; k < q; ++k)
    {
        const double w = 2.0 * pi * points[k] / sampleRate;
        const double target = std::pow (10.0, readCurve (curve, points[k]) / 20.0) / scale[k];
        residual[k] = halfAmplitude (half, sampleRate, points[k]) / target - scale[k];
        for (size_t j = 0; j < p; ++j)
            basis[k * p + j] = cosineAmplitude (centres[j], w, h) / target;
    }

    std::vector<double> weight (q, 1.0 / double (q)), sizes (p, 0.0);
    for (int round = 0; round < 30; ++round)
    {
        std::vector<double> normal (p * p, 0.0), rhs (p, 0.0);
        for (size_t k = 0; k < q; ++k)
            for (size_t i = 0; i < p; ++i)
            {
                rhs[i] -= weight[k] * basis[k * p + i] * residual[k];
                for (size_t j = 0; j < p; ++j)
                    normal[i * p + j] += weight[k] * basis[k * p + i] * basis[k * p + j];
            }
        for (size_t i = 0; i < p; ++i)
            normal[i * p + i] *= 1.0 + 1e-9;
        sizes = solveLinear (normal, rhs);
        // Lawson's update moves the weight to where the error is largest.
        double total = 0.0;
        for (size_t k = 0; k < q; ++k)
        {
            double e = residual[k];
            for (size_t j = 0; j < p; ++j)
                e += basis[k * p + j] * sizes[j];
            weight[k] *= std::abs (e) + 1e-12;
            total += weight[k];
        }
        for (auto& w : weight)
            w /= total;
    }
    for (size_t j = 0; j < p; ++j)
        addCosine (half, centres[j], sizes[j]);
}

// Makes the amplitude equal the curve at every telling frequency the rate carries, by adding one
// full-length cosine at each of them. The amplitude is linear in the taps, so one solve is exact; each
// cosine is narrow (a Dirichlet kernel of the filter's length), so the rest of the band barely moves.
void meetTellingFrequencies (std::vector<double>& half, const Curve& curve, double sampleRate, double top)
{
    const int h = int (half.size()) - 1;
    std::vector<double> angles, missing;
    for (double f : firTellingFrequencies)
    {
        if (f > top)
            continue;
        angles.push_back (2.0 * pi * f / sampleRate);
        missing.push_back (std::pow (10.0, readCurve (curve, f) / 20.0) - halfAmplitude (half, sampleRate, f));
    }
    const size_t p = angles.size();
    std::vector<double> matrix (p * p);
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < p; ++j)
            matrix[i * p + j] = cosineAmplitude (angles[j], angles[i], h);
    const std::vector<double> sizes = solveLinear (matrix, missing);
    for (size_t j = 0; j < p; ++j)
        addCosine (half, angles[j], sizes[j]);
}

// Whether a bass fit keeps the response sound where it is not pinned: within 0.45 dB of the curve
// everywhere from 25 Hz to the top of the checked band, and below 20 Hz never more than 1.2 dB above the
// held 20 Hz value (a boost must not grow in the infrasound) nor more than 10 dB below it.
bool withinBassGuards (const std::vector<double>& half, const Curve& curve, double sampleRate, double top)
{
    for (int i = 0; i <= 240; ++i)
    {
        const double f = 25.0 * std::pow (top / 25.0, i / 240.0);
        const double error = 20.0 * std::log10 (std::max (std::abs (halfAmplitude (half, sampleRate, f)), 1e-300)) - readCurve (curve, f);
        if (std::abs (error) > 0.45)
            return false;
    }
    for (double f = 2.0; f < 20.0; f *= 1.05)
    {
        const double error = 20.0 * std::log10 (std::max (std::abs (halfAmplitude (half, sampleRate, f)), 1e-300)) - readCurve (curve, f);
        if (error > 1.2 || error < -10.0)
            return false;
    }
    return true;
}

// The worst deviation at the third-octave centres the rate carries, each against its aim: 0.5 dB at 20 Hz,
// 0.1 dB from 25 Hz up.
double centreScore (const std::vector<double>& half, const Curve& curve, double sampleRate, double top)
{
    double worst = 0.0;
    for (double f : thirdOctaveCentres)
    {
        if (f > top)
            break;
        const double error = 20.0 * std::log10 (std::max (std::abs (halfAmplitude (half, sampleRate, f)), 1e-300)) - readCurve (curve, f);
        worst = std::max (worst, std::abs (error) / (f < 25.0 ? 0.5 : 0.1));
    }
    return worst;
}
} // namespace

FirDesign designFir (const Curve& curve, double sampleRate, int length, const FirOptions& options)
{
    const int n = fftSizeFor (length);
    const int bins = n / 2 + 1;
    const int half = (length - 1) / 2;

    std::unique_ptr<double, FftwFree> timeBuf (static_cast<double*> (fftw_malloc (sizeof (double) * size_t (n))));
    std::unique_ptr<fftw_complex, FftwFree> freqBuf (static_cast<fftw_complex*> (fftw_malloc (sizeof (fftw_complex) * size_t (bins))));
    double* t = timeBuf.get();
    fftw_complex* spec = freqBuf.get();
    fftw_plan inverse, forward;
    {
        std::lock_guard<std::mutex> lock (plannerMutex());
        inverse = fftw_plan_dft_c2r_1d (n, spec, t, FFTW_ESTIMATE);
        forward = fftw_plan_dft_r2c_1d (n, t, spec, FFTW_ESTIMATE);
    }

    std::vector<double> target (static_cast<size_t> (bins));
    std::vector<double> window (static_cast<size_t> (half + 1));
    for (int k = 0; k < bins; ++k)
        target[size_t (k)] = readCurve (curve, k * sampleRate / n);
    std::vector<double> design = target;
    const double beta = options.kaiserBeta;
    for (int m = 0; m <= half; ++m)
    {
        const double r = double (m) / double (half + 1);
        window[size_t (m)] = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
    }

    // The band the error is judged over: where the curve is defined and the rate can carry it.
    const double checkLow = 25.0, checkHigh = std::min (16000.0, 0.45 * sampleRate);

    // Writes the half filter as a zero-phase filter and transforms it (the spectrum is real).
    auto transform = [&] (const std::vector<double>& h) {
        std::fill (t, t + n, 0.0);
        t[0] = h[0];
        for (int m = 1; m <= half; ++m)
            t[m] = t[n - m] = h[size_t (m)];
        fftw_execute (forward);
    };

    double bestError = 1e30;
    std::vector<double> best, h (size_t (half + 1));
    for (int iteration = 0; iteration <= options.iterations; ++iteration)
    {
        for (int k = 0; k < bins; ++k)
        {
            spec[k][0] = std::pow (10.0, design[size_t (k)] / 20.0);
            spec[k][1] = 0.0;
        }
        fftw_execute (inverse);
        for (int m = 0; m <= half; ++m)
            h[size_t (m)] = t[m] / n * window[size_t (m)];
        transform (h);

        double maxError = 0.0;
        for (int k = 0; k < bins; ++k)
        {
            const double f = k * sampleRate / n;
            const double got = 20.0 * std::log10 (std::max (std::abs (spec[k][0]), 1e-12));
            const double error = target[size_t (k)] - got;
            if (f >= checkLow && f <= checkHigh)
                maxError = std::max (maxError, std::abs (error));
            // Below the curve's range the response is left free, so the taps serve the band that counts.
            if (f >= 20.0)
                design[size_t (k)] += std::clamp (error, -6.0, 6.0);
        }
        if (maxError < bestError)
        {
            bestError = maxError;
            best = h;
        }
    }

    if (options.fitBass)
    {
        // The more the 20 Hz centre counts, the nearer it comes to its curve and the more the fit swings
        // elsewhere. Of the fits that pass the guards, the one whose worst centre is smallest against its
        // aim (0.1 dB from 25 Hz up, 0.5 dB at 20 Hz) is kept; the first such on a tie.
        std::vector<double> kept;
        double keptScore = 1e30;
        for (auto& fitted : fitBass (best, curve, sampleRate, checkHigh, { 4.0, 6.0, 8.0, 10.0, 12.0, 16.0 }))
        {
            if (options.meetTellingFrequencies)
                meetTellingFrequencies (fitted, curve, sampleRate, checkHigh);
            if (! withinBassGuards (fitted, curve, sampleRate, checkHigh))
                continue;
            const double score = centreScore (fitted, curve, sampleRate, checkHigh);
            if (score < keptScore)
            {
                keptScore = score;
                kept = std::move (fitted);
            }
        }
        if (! kept.empty())
            best = std::move (kept);
        else
        {
            refineDeepBass (best, curve, sampleRate);
            if (options.meetTellingFrequencies)
                meetTellingFrequencies (best, curve, sampleRate, checkHigh);
        }
    }
    else if (options.meetTellingFrequencies)
        meetTellingFrequencies (best, curve, sampleRate, checkHigh);
    transform (best);

    FirDesign result;
    // Pink noise has equal power per octave, so per hertz it falls as 1/f; weighted by K and summed over
    // the whole band up to Nyquist on the uniform bin grid. No lower band limit: K's high-pass already
    // removes the deep bass, and the filter's own response there is part of what the noise goes through.
    double dry = 0.0, wet = 0.0;
    for (int k = 1; k < bins; ++k)
    {
        const double f = k * sampleRate / n;
        const double gain = spec[k][0];
        if (f >= checkLow && f <= checkHigh)
            result.maxErrorDb = std::max (result.maxErrorDb,
                                          std::abs (target[size_t (k)] - 20.0 * std::log10 (std::max (std::abs (gain), 1e-12))));
        const double w = kWeightingPower (f) / f;
        dry += w;
        wet += w * gain * gain;
    }
    result.levelOffsetDb = -10.0 * std::log10 (wet / dry);
    result.taps.assign (size_t (length), 0.0);
    for (int m = 0; m <= half; ++m)
        result.taps[size_t (half + m)] = result.taps[size_t (half - m)] = best[size_t (m)];

    {
        std::lock_guard<std::mutex> lock (plannerMutex());
        fftw_destroy_plan (inverse);
        fftw_destroy_plan (forward);
    }
    return result;
}

} // namespace contourgen
