#include "PluginFFTPlanner/PluginFFTPlanner.h"

#include <fftw3.h>

static_assert (PluginFFTPlanner::planFlags == FFTW_ESTIMATE, "planFlags must stay FFTW_ESTIMATE");

std::mutex& PluginFFTPlanner::getMutex() noexcept
{
    // A function-local static: constructed on first use, so plans made during static set-up of
    // other translation units still find a working mutex.
    static std::mutex plannerMutex;

    // FFTW is a shared library of the host process: another plug-in may plan at the same moment
    // without knowing our mutex. FFTW's own planner lock covers every caller in the process.
    static const bool libraryLockInstalled = [] {
        fftw_make_planner_thread_safe();
        fftwf_make_planner_thread_safe();
        return true;
    }();
    (void) libraryLockInstalled;

    return plannerMutex;
}
