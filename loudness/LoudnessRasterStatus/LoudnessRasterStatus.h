#pragma once

#include <juce_core/juce_core.h>

#include <vector>

class LoudnessParams;

/**
    What the raster pass decides from the parameters and the engine's state before it draws: the
    FFT bin count of "fftWindowSize", the reference type of the panel layout, the mode lines
    ("bypassed", "delta", the vibe-check phase), the parameter-context line shown while a range
    parameter is being changed, and the buffering line shown while the latency fills.

    Plain functions; texts are formatted into a fixed 255-byte buffer.
*/
struct LoudnessRasterStatus
{
    /** size / 2 + 1 for the FFT sizes 128 .. 65536 of indices 0 .. 9; 1025 for any other index. */
    static int getBinCount (int fftWindowSizeIndex) noexcept;

    /** The reference type of the layout modes (source, target, output). */
    static int getReferenceType (int sourceMode, int targetMode, int outputMode) noexcept;

    /** "bypassed" ("outputType" 1 or "bypass"), then "delta" ("outputType" 2), then with
        "vibeCheck" the phase: attack below 0, else release. */
    static void appendModeLines (const LoudnessParams& params, float ballisticsPhase, std::vector<juce::String>& lines);

    /** The context line of a highlighted float parameter (-1: none) while "showParamContext" is on:
        the source or target range's average and span, or the threshold, of the current loudness
        type's family (dBFS for peak types, else LUFS); empty for any other parameter. */
    static juce::String getParameterContextLine (const LoudnessParams& params, int highlightedId);

    /** "buffer p% ...\n" while at least 0.4 s of the latency is filled and at least 0.4 s still
        missing (F = waiting + block samples, L the latency), outside offline rendering; empty
        otherwise. */
    static juce::String getBufferingLine (int latencySamples, int waitingSamples, int blockSamples, double sampleRate,
                                          bool nonRealtime);
};
