#pragma once

#include "PluginRampProcessor/PluginRampProcessor.h"

/**
    The product's ramp policy. Every contour filter owns one; the filter's crossfaded updates are
    the ramps of this product, so the policy adds no state or operation to the framework's ramp
    step (PluginRampProcessor::applyRamp).
*/
class LoudnessRampProcessor : public PluginRampProcessor
{
public:
    LoudnessRampProcessor() = default;
    ~LoudnessRampProcessor() override = default;
};
