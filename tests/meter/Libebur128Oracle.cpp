#include "Libebur128Oracle.h"

#include <ebur128.h>

namespace meter_test
{
namespace
{
ebur128_state* cast (void* p) { return static_cast<ebur128_state*> (p); }
} // namespace

Libebur128Oracle::Libebur128Oracle (unsigned channels, unsigned long rate, Modes modes)
{
    int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA;
    if (modes.truePeak)
        mode |= EBUR128_MODE_TRUE_PEAK;
    if (modes.histogram)
        mode |= EBUR128_MODE_HISTOGRAM;
    state = ebur128_init (channels, rate, mode);
}

Libebur128Oracle::~Libebur128Oracle()
{
    auto* st = cast (state);
    ebur128_destroy (&st);
}

void Libebur128Oracle::setChannel (unsigned channel, int code)
{
    ebur128_set_channel (cast (state), channel, code);
}

void Libebur128Oracle::addFrames (const float* interleaved, size_t frames)
{
    ebur128_add_frames_float (cast (state), interleaved, frames);
}

double Libebur128Oracle::momentary() const
{
    double v = 0.0;
    ebur128_loudness_momentary (cast (state), &v);
    return v;
}

double Libebur128Oracle::shortTerm() const
{
    double v = 0.0;
    ebur128_loudness_shortterm (cast (state), &v);
    return v;
}

double Libebur128Oracle::integrated() const
{
    double v = 0.0;
    ebur128_loudness_global (cast (state), &v);
    return v;
}

double Libebur128Oracle::range() const
{
    double v = 0.0;
    ebur128_loudness_range (cast (state), &v);
    return v;
}

double Libebur128Oracle::truePeak (unsigned channel) const
{
    double v = 0.0;
    ebur128_true_peak (cast (state), channel, &v);
    return v;
}
} // namespace meter_test
