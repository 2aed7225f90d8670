// Makes the calibration signals as 16-bit mono WAV files: a 1 kHz sine, pink
// noise (full band or band-limited) shaped in the frequency domain from seeded
// Gaussian noise, and speech renderings levelled to a stated RMS. Everything
// is computed from fixed formulas and seeds, so the output is the same on
// every run. make-calibration-audio.sh encodes the results as FLAC.
//
//   sine   <out.wav> <rate> <seconds> <frequency> <peak dBFS>
//   pink   <out.wav> <rate> <seconds> <low Hz> <high Hz> <peak dBFS> <rms dBFS> <seed>
//   speech <in.raw (32-bit float mono)> <out.wav> <rate> <samples> <rms dBFS> <peak dBFS>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "../generatorcommon/GeneratorMath.h"

namespace
{
constexpr double pi = 3.14159265358979323846;

// Unit-variance Gaussian by the Box-Muller transform.
double gaussian (generatormath::Random& random)
{
    const double u = random.uniformOpen(), v = random.uniformOpen();
    return std::sqrt (-2.0 * std::log (u)) * std::cos (2.0 * pi * v);
}

// In-place iterative radix-2 FFT; inverse when sign is +1 (unscaled).
void fft (std::vector<std::complex<double>>& data, int sign)
{
    const std::size_t n = data.size();

    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    for (std::size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = sign * 2.0 * pi / (double) length;
        const std::complex<double> step (std::cos (angle), std::sin (angle));

        for (std::size_t start = 0; start < n; start += length)
        {
            std::complex<double> w (1.0, 0.0);
            for (std::size_t k = 0; k < length / 2; ++k)
            {
                const auto a = data[start + k], b = data[start + k + length / 2] * w;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
                w *= step;
            }
        }
    }
}

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

double rmsOf (const std::vector<double>& x)
{
    double sum = 0.0;
    for (double v : x)
        sum += v * v;
    return std::sqrt (sum / (double) x.size());
}

// Scales to the RMS and holds peaks at the ceiling; repeats so both hold together.
void levelTo (std::vector<double>& x, double rmsDb, double peakDb)
{
    const double ceiling = dbToGain (peakDb);

    for (int pass = 0; pass < 8; ++pass)
    {
        const double gain = dbToGain (rmsDb) / rmsOf (x);
        for (double& v : x)
            v = std::clamp (v * gain, -ceiling, ceiling);
    }
}

bool writeWav (const std::string& path, const std::vector<double>& x, int rate)
{
    std::ofstream out (path, std::ios::binary);
    auto u32 = [&] (std::uint32_t v) { out.put ((char) (v & 255)); out.put ((char) ((v >> 8) & 255)); out.put ((char) ((v >> 16) & 255)); out.put ((char) (v >> 24)); };
    auto u16 = [&] (std::uint16_t v) { out.put ((char) (v & 255)); out.put ((char) (v >> 8)); };
    const auto bytes = (std::uint32_t) (x.size() * 2);

    out.write ("RIFF", 4);
    u32 (36 + bytes);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    u32 (16);
    u16 (1);
    u16 (1);
    u32 ((std::uint32_t) rate);
    u32 ((std::uint32_t) rate * 2);
    u16 (2);
    u16 (16);
    out.write ("data", 4);
    u32 (bytes);

    for (double v : x)
        u16 ((std::uint16_t) (std::int16_t) std::lround (std::clamp (v * 32768.0, -32768.0, 32767.0)));

    return static_cast<bool> (out);
}

std::vector<double> makeSine (int rate, double seconds, double frequency, double peakDb)
{
    std::vector<double> x ((std::size_t) std::lround (rate * seconds));
    const double amplitude = dbToGain (peakDb);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * std::sin (2.0 * pi * frequency * (double) i / rate);
    return x;
}

// Gaussian noise given a 1/f power spectrum between two corner frequencies,
// with fourth-order Butterworth-shaped edges.
std::vector<double> makePink (int rate, double seconds, double low, double high, double peakDb, double rmsDb, std::uint64_t seed)
{
    const auto length = (std::size_t) std::lround (rate * seconds);
    std::size_t n = 1;
    while (n < length)
        n <<= 1;

    generatormath::Random random (seed);
    std::vector<std::complex<double>> spectrum (n);
    for (auto& v : spectrum)
        v = { gaussian (random), 0.0 };

    fft (spectrum, -1);

    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        const double f = (double) k * rate / (double) n;
        double gain = 0.0;

        if (f > 0.0)
            gain = 1.0 / std::sqrt (f) / std::sqrt (1.0 + std::pow (low / f, 8.0)) / std::sqrt (1.0 + std::pow (f / high, 8.0));

        spectrum[k] *= gain;
        if (k != 0 && k != n / 2)
            spectrum[n - k] = std::conj (spectrum[k]);
    }

    fft (spectrum, +1);

    std::vector<double> x (length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = spectrum[i].real();

    levelTo (x, rmsDb, peakDb);
    return x;
}

std::vector<double> readRaw (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<double> x;
    float sample = 0.0f;
    while (in.read (reinterpret_cast<char*> (&sample), sizeof (sample)))
        x.push_back ((double) sample);
    return x;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    std::vector<double> x;
    std::string out;
    int rate = 0;

    if (mode == "sine" && argc == 7)
    {
        out = argv[2];
        rate = std::atoi (argv[3]);
        x = makeSine (rate, std::atof (argv[4]), std::atof (argv[5]), std::atof (argv[6]));
    }
    else if (mode == "pink" && argc == 10)
    {
        out = argv[2];
        rate = std::atoi (argv[3]);
        x = makePink (rate, std::atof (argv[4]), std::atof (argv[5]), std::atof (argv[6]), std::atof (argv[7]),
                      std::atof (argv[8]), std::strtoull (argv[9], nullptr, 10));
    }
    else if (mode == "speech" && argc == 8)
    {
        out = argv[3];
        rate = std::atoi (argv[4]);
        x = readRaw (argv[2]);
        if (x.empty())
        {
            std::cerr << "calibration-audio: no speech samples in " << argv[2] << "\n";
            return 1;
        }
        x.resize ((std::size_t) std::atol (argv[5]), 0.0); // trimmed or padded with silence
        levelTo (x, std::atof (argv[6]), std::atof (argv[7]));
    }
    else
    {
        std::cerr << "usage: see the comment at the top of CalibrationAudio.cpp\n";
        return 2;
    }

    double peak = 0.0;
    for (double v : x)
        peak = std::max (peak, std::fabs (v));
    std::printf ("%s: %zu samples at %d Hz, peak %.2f dBFS, RMS %.2f dBFS\n", out.c_str(), x.size(), rate,
                 20.0 * std::log10 (peak), 20.0 * std::log10 (rmsOf (x)));

    return writeWav (out, x, rate) ? 0 : 1;
}
