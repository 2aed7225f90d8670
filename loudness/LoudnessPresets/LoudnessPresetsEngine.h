#pragma once

#include "PluginParams/PluginParams.h"

// What applying presets and themes needs of the engine that owns the
// parameter store: its suspend barrier and its one parameter-reset path. The
// engine implements it; without one, presets reset the store directly and
// take no barrier (nothing processes audio then).
//
// Thread rules: called on the message thread only.
class LoudnessPresetsEngine
{
public:
    virtual ~LoudnessPresetsEngine() = default;

    // Returns once a block that the audio thread was processing has ended.
    // Calls nest: each suspend is matched by one resume.
    virtual void suspendProcessing() = 0;
    virtual void resumeProcessing() = 0;

    // The engine's reset: listeners told before and after, the store set to
    // its defaults except what the filter (may be null) keeps, and the manual
    // range flag cleared unless the range-auto switch is kept.
    virtual void resetParameters (bool all, bool timing, bool changeSource, PluginParams::Filter filter) = 0;
};
