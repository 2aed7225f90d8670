#pragma once

// Debian's libebur128 as a test oracle. Its header declares the same C names as the product's meter core,
// so it is only ever included in Libebur128Oracle.cpp.

#include <cstddef>
#include <cstdint>

namespace meter_test
{
class Libebur128Oracle
{
public:
    struct Modes
    {
        bool truePeak = false;
        bool histogram = false;
    };

    /** Momentary, short-term, integrated and loudness range always; true peak and histogram on request. */
    Libebur128Oracle (unsigned channels, unsigned long rate, Modes modes);
    ~Libebur128Oracle();
    Libebur128Oracle (const Libebur128Oracle&) = delete;
    Libebur128Oracle& operator= (const Libebur128Oracle&) = delete;

    /** Codes as in the product: 0 unused, 1 left, 2 right, 3 centre, 4 left surround, 5 right surround. */
    void setChannel (unsigned channel, int code);
    void addFrames (const float* interleaved, size_t frames);
    double momentary() const;
    double shortTerm() const;
    double integrated() const;
    double range() const;
    double truePeak (unsigned channel) const;

private:
    void* state = nullptr;
};
} // namespace meter_test
