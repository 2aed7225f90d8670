#pragma once

// Debian's libebur128 in histogram mode, measured beside the product's meter core. Its header declares
// the same C names as the meter core, so it is only included in Libebur128Runner.cpp.

#include <cstddef>

class Libebur128Runner
{
public:
    Libebur128Runner (unsigned channels, unsigned long rate, bool truePeak);
    ~Libebur128Runner();
    Libebur128Runner (const Libebur128Runner&) = delete;
    Libebur128Runner& operator= (const Libebur128Runner&) = delete;

    void addFrames (const float* interleaved, size_t frames);
    double momentary() const;
    double shortTerm() const;
    double integrated() const;
    double range() const;

private:
    void* state = nullptr;
};
