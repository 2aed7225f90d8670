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

/** A programme of tone segments from EBU Tech 3341 or 3342, on `channels` channels with per-channel level
    offsets, and the reading the document expects of it. */
struct EbuProgramme
{
    const char* name;
    int channels;
    std::vector<Segment> segments;
    std::vector<double> channelOffsetsDb;
    double expected;
};

/** Tech 3341 cases 3 to 6: integrated loudness -23.0 LUFS. The relative gate removes the -36 dBFS parts (3, 4),
    the absolute gate the -72 dBFS ones (4); case 5 balances 20.1 s at -20 against 40 s at -26 dBFS; case 6 weighs
    the surround channels of L R C Ls Rs by 1.41, and its six-channel form (L R C LFE Ls Rs) leaves the LFE out,
    which a loud tone on it would reveal. */
inline std::vector<EbuProgramme> tech3341IntegratedCases()
{
    return {
        { "3", 2, { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, {}, -23.0 },
        { "4", 2, { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, {}, -23.0 },
        { "5", 2, { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, {}, -23.0 },
        { "6 (5 channels)", 5, { { 20.0, 0.0 } }, { -28.0, -28.0, -24.0, -30.0, -30.0 }, -23.0 },
        { "6 (6 channels)", 6, { { 20.0, 0.0 } }, { -28.0, -28.0, -24.0, -20.0, -30.0, -30.0 }, -23.0 },
    };
}

/** Tech 3342 cases 1 to 4: loudness range of 20 s steps of a stereo 1 kHz tone. */
inline std::vector<EbuProgramme> tech3342RangeCases()
{
    return {
        { "1", 2, { { 20.0, -20.0 }, { 20.0, -30.0 } }, {}, 10.0 },
        { "2", 2, { { 20.0, -20.0 }, { 20.0, -15.0 } }, {}, 5.0 },
        { "3", 2, { { 20.0, -40.0 }, { 20.0, -20.0 } }, {}, 20.0 },
        { "4", 2, { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }, {}, 15.0 },
    };
}

/** The programme's samples at `rate`, interleaved. */
inline std::vector<float> render (const EbuProgramme& programme, double rate)
{
    return toneSegments (rate, programme.segments, programme.channels, 1000.0, programme.channelOffsetsDb);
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
