// Reproducible white noise (xorshift64*, +-0.25) that the meter benchmarks feed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<float> benchNoise (std::size_t samples, std::uint64_t seed)
{
    std::vector<float> v (samples);
    std::uint64_t s = seed;
    for (auto& x : v)
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        x = (float) ((double) ((s * 2685821657736338717ull) >> 40) / (double) (1ull << 24) - 0.5) * 0.5f;
    }
    return v;
}
