#include "PluginFFTPlanner/PluginFFTPlanner.h"

#include <fftw3.h>

static_assert (PluginFFTPlanner::planFlags == FFTW_ESTIMATE, "planFlags must stay FFTW_ESTIMATE");

std::mutex& PluginFFTPlanner::getMutex() noexcept
{
    // A function-local static: constructed on first use, so plans made during static set-up of
    // other translation units still find a working mutex.
    static std::mutex plannerMutex;
    return plannerMutex;
}
