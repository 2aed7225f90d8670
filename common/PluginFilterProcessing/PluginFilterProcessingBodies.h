#pragma once

// The bodies of PluginFilterProcessing, for the one source of each filter that instantiates them.

#include "PluginFilterProcessing/PluginFilterProcessing.h"

// clang-format off
template <typename Filter> void PluginFilterProcessing<Filter>::process (int c, const float* in, float* out, int n, double s) { filter().processChannel (c, in, out, n, s); }
template <typename Filter> void PluginFilterProcessing<Filter>::process (int c, const float* in, double* out, int n, double s) { filter().processChannel (c, in, out, n, s); }
template <typename Filter> void PluginFilterProcessing<Filter>::process (int c, const double* in, float* out, int n, double s) { filter().processChannel (c, in, out, n, s); }
template <typename Filter> void PluginFilterProcessing<Filter>::process (int c, const double* in, double* out, int n, double s) { filter().processChannel (c, in, out, n, s); }
template <typename Filter> void PluginFilterProcessing<Filter>::processInterleaved (const float* in, float* out, int n, double s) { filter().processFrames (in, out, n, s); }
template <typename Filter> void PluginFilterProcessing<Filter>::processInterleaved (const float* in, double* out, int n, double s) { filter().processFrames (in, out, n, s); }
template <typename Filter> void PluginFilterProcessing<Filter>::processInterleaved (const double* in, float* out, int n, double s) { filter().processFrames (in, out, n, s); }
template <typename Filter> void PluginFilterProcessing<Filter>::processInterleaved (const double* in, double* out, int n, double s) { filter().processFrames (in, out, n, s); }
// clang-format on
