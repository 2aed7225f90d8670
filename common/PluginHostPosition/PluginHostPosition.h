#pragma once

#include <cstdint>

/** The host's own time in samples of the block being processed, for a plug-in wrapper that receives
    more than the framework's play head passes on: the project's VST3 wrapper hands over the host's
    project time before the play head clamps a negative one (a latency pre-roll that starts before
    the range at 0) to 0, so that a pre-roll reads as the continuous run it is.

    The wrapper holds a Scope around its call of the processor's block, on the block's thread; the
    processor asks inside that block. Outside such a scope (another wrapper, a direct call, the
    standalone application) nothing is known and the play head's position stands. The fields are
    plain: one processor's blocks never overlap, and a host that moves them between its threads
    orders them. Nothing here allocates or locks. */
class PluginHostPosition
{
public:
    /** Whether the wrapper gave the time of the block being processed. */
    bool isKnown() const noexcept { return known; }
    /** The host's time in samples of the block's first sample; negative in a pre-roll. */
    std::int64_t getTimeInSamples() const noexcept { return timeInSamples; }

    /** Gives the block's time for its lifetime; a null position gives nothing. */
    class Scope
    {
    public:
        Scope (PluginHostPosition* positionToSet, std::int64_t hostTimeInSamples) noexcept
            : position (positionToSet)
        {
            if (position != nullptr)
            {
                position->timeInSamples = hostTimeInSamples;
                position->known = true;
            }
        }
        ~Scope()
        {
            if (position != nullptr)
                position->known = false;
        }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        PluginHostPosition* const position;
    };

private:
    std::int64_t timeInSamples = 0;
    bool known = false;
};

/** Implemented by a processor that reads the host's own time of its blocks. */
class PluginHostPositionReceiver
{
public:
    virtual ~PluginHostPositionReceiver() = default;
    virtual PluginHostPosition& getHostPosition() noexcept = 0;
};
