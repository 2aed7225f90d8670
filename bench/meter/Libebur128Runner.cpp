#include "Libebur128Runner.h"

#include <ebur128.h>

namespace
{
ebur128_state* cast (void* p) { return static_cast<ebur128_state*> (p); }

double query (int (*f) (ebur128_state*, double*), void* st)
{
    double v = 0.0;
    f (cast (st), &v);
    return v;
}
} // namespace

Libebur128Runner::Libebur128Runner (unsigned channels, unsigned long rate, bool truePeak)
{
    int mode = EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM;
    if (truePeak)
        mode |= EBUR128_MODE_TRUE_PEAK;
    state = ebur128_init (channels, rate, mode);
}

Libebur128Runner::~Libebur128Runner()
{
    auto* st = cast (state);
    ebur128_destroy (&st);
}

void Libebur128Runner::addFrames (const float* interleaved, size_t frames) { ebur128_add_frames_float (cast (state), interleaved, frames); }
double Libebur128Runner::momentary() const { return query (ebur128_loudness_momentary, state); }
double Libebur128Runner::shortTerm() const { return query (ebur128_loudness_shortterm, state); }
double Libebur128Runner::integrated() const { return query (ebur128_loudness_global, state); }
double Libebur128Runner::range() const { return query (ebur128_loudness_range, state); }
