/*
 * Turns parameter values and engine state into the small decisions and text lines the raster
 * display needs before it draws. Each function works from its arguments alone and keeps no state,
 * so the calls can come in any order. The lines that carry numbers are formatted through one
 * shared helper. An empty string means there is nothing to show.
 */
#include "LoudnessRasterStatus/LoudnessRasterStatus.h"

#include "LoudnessParams/LoudnessParams.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Text beyond 254 characters is cut off, since snprintf keeps the last byte for the terminator. A
// pattern with a single conversion leaves b unused.
juce::String format255 (const char* pattern, double a, double b = 0.0)
{
    char text[255];
    std::snprintf (text, sizeof (text), pattern, a, b);
    return text;
}
} // namespace

int LoudnessRasterStatus::getBinCount (int index) noexcept
{
    if (index < 0 || index > 9)
        return 1025;

    // Index 4 gives 128 << 4 = 2048 and so 1025 bins, the same count the fallback returns.
    return (128 << index) / 2 + 1;
}

// The order of the tests decides: output 1 or 3 wins over source 4, which in turn wins over output
// 2 or 4. So source 4 with output 2 gives 0, while source 0 with output 2 gives 3.
int LoudnessRasterStatus::getReferenceType (int s, int t, int o) noexcept
{
    if (o == 1 || o == 3)
        return 3;
    if (s == 4)
        return 0;
    if (o == 2 || o == 4)
        return 3;
    if (o == 0 && (s == 0 || s == 1))
        return t == 0 ? 3 : 2;
    if (o == 0 && (s == 2 || s == 3))
        return 0;
    return 3;
}

// Lines are added to whatever the list already holds. With the bypass switch on and the output
// type set to delta, both lines appear.
void LoudnessRasterStatus::appendModeLines (const LoudnessParams& params, float ballisticsPhase,
                                            std::vector<juce::String>& lines)
{
    const int outputType = params.getInt (PluginParamInt::outputType);

    if (outputType == outputBypass || params.getBool (PluginParamBool::bypass))
        lines.push_back ("bypassed");

    if (outputType == outputDelta)
        lines.push_back ("delta");

    if (params.getBool (PluginParamBool::vibeCheck))
        lines.push_back (ballisticsPhase < 0.0f ? "vibe check: attack phase" : "vibe check: release phase");
}

juce::String LoudnessRasterStatus::getParameterContextLine (const LoudnessParams& params, int id)
{
    if (id == -1 || ! params.getBool (PluginParamBool::showParamContext))
        return {};

    const bool peak = PluginParams::isPeakType (params.getInt (PluginParamInt::loudnessTypeV2));
    const auto value = [&params] (PluginParamFloat p) { return (double) params.getFloat (p); };
    const auto range = [] (double lo, double hi, const char* name) {
        // The name becomes part of the printf pattern, so it must not contain a percent sign.
        // Limits of -30 and -10 print as "avg: -20.00, rng: 20.00".
        const juce::String pattern = juce::String (name) + " [avg: %.02f, rng: %.02f]\n";
        return format255 (pattern.toRawUTF8(), 0.5 * (lo + hi), hi - lo);
    };

    using F = PluginParamFloat;
    switch (static_cast<F> (id))
    {
        // Touching a limit of either family shows the family of the current loudness type, so
        // moving a dBFS limit under a LUFS type prints the LUFS range.
        case F::sourceMinLUFS:
        case F::sourceMaxLUFS:
        case F::sourceMinDBFS:
        case F::sourceMaxDBFS:
        case F::sourceMinPercentile:
        case F::sourceMaxPercentile:
            return peak ? range (value (F::sourceMinDBFS), value (F::sourceMaxDBFS), "source")
                        : range (value (F::sourceMinLUFS), value (F::sourceMaxLUFS), "source");

        case F::targetMinLUFS:
        case F::targetMaxLUFS:
        case F::targetMinDBFS:
        case F::targetMaxDBFS:
        case F::distributionMin:
        case F::distributionMax:
        case F::distributionLoudness:
        case F::distributionRange:
            return peak ? range (value (F::targetMinDBFS), value (F::targetMaxDBFS), "target")
                        : range (value (F::targetMinLUFS), value (F::targetMaxLUFS), "target");

        case F::thresholdLUFS:
        case F::thresholdDBFS:
            return format255 ("threshold [%.02f]\n", peak ? value (F::thresholdDBFS) : value (F::thresholdLUFS));

        default: return {};
    }
}

juce::String LoudnessRasterStatus::getBufferingLine (int latency, int waiting, int block, double sampleRate,
                                                     bool nonRealtime)
{
    // Widening before the addition keeps the sum of waiting and block from overflowing an int.
    const long long L = latency;
    const long long F = (long long) waiting + block;
    // Takes the smaller of the missing and the filled part, so one comparison tests both. At 48
    // kHz the limit is 19200 samples: latency 96000 with 24000 filled gives 24000 and prints
    // 25.00%, while 90000 filled leaves 6000 and prints nothing.
    const long long missing = std::min (std::max (0LL, L - F), F);

    // The zero test also protects the division below, because a sample rate of 0 would make the
    // threshold 0 and let a zero latency through.
    if (L == 0 || nonRealtime || missing < (long long) (0.4 * sampleRate))
        return {};

    return format255 ("buffer %.2f%% ...\n", (double) (100.0f * (float) F / (float) L));
}
