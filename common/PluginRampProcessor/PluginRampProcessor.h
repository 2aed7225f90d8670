#pragma once

/**
    Base of a product's ramp policy: the gain ramps that smooth a change of level over one block.

    The ramp step scales a block by a gain that follows a loudness ramp: sample i carries the
    loudness start + (i + 1) x step, never beyond the target start + count x step, so the last
    sample lands exactly on the target whatever the rounding of the intermediate values. The
    loudness is in decibels or, with the loudness flag, in LUFS (decibelsToGain of
    PluginLevelConversions). All arithmetic is single precision.

    Threading: stateless; the ramp step allocates nothing and may run on the audio thread.
*/
class PluginRampProcessor
{
public:
    virtual ~PluginRampProcessor() = default;

    /** Writes count samples of source x gain(loudness of the sample) into output and returns the
        loudness the ramp ends on (start for a step of 0). A sample whose gain is not finite is 0.
        source and output may be the same block; count <= 0 writes nothing and returns start. */
    static float applyRamp (bool loudnessScale, float start, float step, int count,
                            const float* source, float* output) noexcept;
};
