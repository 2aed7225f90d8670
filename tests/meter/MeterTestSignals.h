#pragma once

// Synthesised test signals for the meter tests: tones with level segments, as EBU Tech 3341 and 3342
// describe them, and a small seeded noise source. Levels are peak levels in dBFS.

#include <cmath>
#include <cstdint>
#include <vector>

namespace meter_test
{
struct Segment
{
    double seconds;
    double levelDb; // peak level of the sine; -inf or below -200 means silence
};

/** A 1 kHz (or `frequency`) sine on `channels` channels with per-channel level offsets, phase-continuous
    across segments. */
inline std::vector<float> toneSegments (double rate, const std::vector<Segment>& segments, int channels = 2,
                                        double frequency = 1000.0, const std::vector<double>& channelOffsetsDb = {})
{
    std::vector<double> gains ((size_t) channels, 1.0);
    for (size_t c = 0; c < gains.size() && c < channelOffsetsDb.size(); ++c)
        gains[c] = std::pow (10.0, channelOffsetsDb[c] / 20.0);
    uint64_t total = 0;
    for (const auto& s : segments)
        total += (uint64_t) std::llround (s.seconds * rate);
    std::vector<float> out ((size_t) (total * (uint64_t) channels));
    uint64_t n = 0;
    float* p = out.data();
    for (const auto& s : segments)
    {
        const auto frames = (uint64_t) std::llround (s.seconds * rate);
        const double amp = s.levelDb < -200.0 ? 0.0 : std::pow (10.0, s.levelDb / 20.0);
        for (uint64_t i = 0; i < frames; ++i, ++n)
        {
            const double v = amp == 0.0 ? 0.0 : amp * std::sin (2.0 * M_PI * frequency * (double) n / rate);
            for (int c = 0; c < channels; ++c)
                *p++ = (float) (v * gains[(size_t) c]);
        }
    }
    return out;
}

/** Deterministic uniform noise in [-1, 1) (xorshift64*). */
class Noise
{
public:
    explicit Noise (uint64_t seed) : state (seed * 2685821657736338717ull + 1) {}
    double next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const uint64_t v = state * 2685821657736338717ull;
        return (double) (v >> 11) / (double) (1ull << 52) - 1.0;
    }

private:
    uint64_t state;
};
} // namespace meter_test
