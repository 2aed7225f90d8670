#pragma once

#include <mutex>

/**
    The one lock around FFTW's planner in this process.

    FFTW's planner (fftw_plan_*, fftwf_plan_*, fftw_destroy_plan, fftwf_destroy_plan and the
    wisdom functions, in both precisions) keeps global state and is not thread-safe, while several
    threads make plans at once (the contour filter's parallel loading tasks, spectrum rows, offline
    analysis workers). Every call into the planner holds getMutex(). Executing an existing plan on
    new arrays (fftw_execute_dft_r2c and friends) needs no lock and is what the audio thread does.

    Plans are made with planFlags: FFTW_ESTIMATE, because measuring a 16384-point plan takes close
    to a second on first use, which a host's prepare call cannot afford, while the estimated plan
    runs within a small factor of the measured one. FFTW_ESTIMATE also leaves the arrays untouched
    during planning.
*/
class PluginFFTPlanner
{
public:
    static std::mutex& getMutex() noexcept;

    /** FFTW_ESTIMATE (spelled out so that this header does not need fftw3.h). */
    static constexpr unsigned planFlags = 1U << 6;

    using ScopedLock = std::lock_guard<std::mutex>;
};
