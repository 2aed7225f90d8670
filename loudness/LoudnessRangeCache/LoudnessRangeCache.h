#pragma once

#include <array>
#include <utility>
#include <vector>

/**
    Per-channel (min, max) pairs for the loudness types 0..11, default (-160, 40). The engine's
    optimisation state keeps three: source range, distribution range, and distribution loudness
    (loudness in the first float, range in the second).

    Threading: no lock; used under the engine's statistics mutex. resize() allocates.
*/
class LoudnessRangeCache
{
public:
    using Record = std::array<std::pair<float, float>, 12>;

    static constexpr float defaultMin = -160.0f;
    static constexpr float defaultMax = 40.0f;

    /** channelCount records; added ones hold the defaults, kept ones their values. */
    void resize (int channelCount);

    /** Type 13 sets every type; channel -1 or a linked type every channel; a channel beyond the
        cache is ignored. */
    void setMin (int type, int channel, float value) noexcept;
    void setMax (int type, int channel, float value) noexcept;
    void setMin (int type, float value) noexcept { setMin (type, -1, value); }
    void setMax (int type, float value) noexcept { setMax (type, -1, value); }

    /** Channel -1: the smallest min over all channels; an invalid channel, type or an empty cache: -160. */
    float getMin (int type, int channel) const noexcept;
    /** Channel -1: the largest max over all channels; an invalid channel, type or an empty cache: 40. */
    float getMax (int type, int channel) const noexcept;

    int getChannelCount() const noexcept { return (int) records.size(); }

private:
    template <typename Set>
    void apply (int type, int channel, Set&& set) noexcept;

    std::vector<Record> records;
};
