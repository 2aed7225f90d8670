#pragma once

#include <array>

/** Output parameter changes placed at sample positions inside the block being processed, for a
    plug-in wrapper that hands them to the host that way (the project's VST3 wrapper writes each
    one as a point of the host's output parameter changes at its sample offset, after the block).

    The processor adds points on the audio thread while it processes a block; the wrapper takes
    them all after the block and empties the list. Fixed capacity, no allocation: a point that
    does not fit is dropped and add() says so. Points of one parameter must be added in order of
    their sample offsets.

    Threads: the audio thread only (the wrapper drains it on the same thread, after the block). */
class PluginOutputParameterPoints
{
public:
    struct Point
    {
        int parameterIndex = -1; // the processor's parameter index
        float value = 0.0f;      // normalised, 0..1
        int sampleOffset = 0;    // inside the block
    };

    static constexpr int capacity = 64;

    bool add (int parameterIndex, float normalisedValue, int sampleOffset) noexcept
    {
        if (count >= capacity || parameterIndex < 0)
            return false;
        points[(size_t) count++] = { parameterIndex, normalisedValue < 0.0f ? 0.0f : (normalisedValue > 1.0f ? 1.0f : normalisedValue),
                                     sampleOffset < 0 ? 0 : sampleOffset };
        return true;
    }

    int size() const noexcept { return count; }
    /** Moves the points from index first on later by offset samples: points a wrapper's piece of a
        longer block placed inside the piece, moved to their places in the whole block. */
    void moveFrom (int first, int offset) noexcept
    {
        for (int i = first < 0 ? 0 : first; i < count; ++i)
            points[(size_t) i].sampleOffset += offset;
    }
    const Point& operator[] (int index) const noexcept { return points[(size_t) index]; }
    void clear() noexcept { count = 0; }

private:
    std::array<Point, capacity> points {};
    int count = 0;
};

/** Implemented by a processor that places output parameter changes at sample positions. */
class PluginOutputParameterPointSource
{
public:
    virtual ~PluginOutputParameterPointSource() = default;
    virtual PluginOutputParameterPoints& getOutputParameterPoints() noexcept = 0;
};
