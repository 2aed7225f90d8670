/*
 * Tests that resetting parameters to their defaults spares what it is told to exclude and reaches
 * everything else the host can see. The exclusion case moves two floats and resets with a filter
 * that names one of them. The coverage case walks the host's parameters by kind, compares their
 * ranges with the store's, tries the clamping and moves each off its value. It then resets with a
 * listener attached and reports those for which no change was notified.
 */
#include "PluginTest/PluginTest.h"

#include "PluginAudioProcessor/PluginAudioProcessor.h"
#include "PluginParams/PluginParams.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int sourceR = static_cast<int> (PluginParamFloat::sourceR);
constexpr int sourceG = static_cast<int> (PluginParamFloat::sourceG);
constexpr int floatKind = static_cast<int> (PluginParamKind::floatParam);

// Equality is tested first so that equal infinite range ends match; their difference would be NaN.
bool within (float a, float b, float tolerance)
{
    return a == b || std::abs (a - b) < tolerance;
}

// Gives a value exactly one away for ordinary magnitudes: 1 becomes 0, 0 becomes 1, -3 becomes -2.
float movedByOne (float value)
{
    return value > 0.0f ? value - 1.0f : value + 1.0f;
}

// Which parameters a reset notified.
class ResetCoverageListener final : public PluginParamsListener
{
public:
    void paramFloatChanged (int index, bool, float, float) override { mark (floats, index); }
    void paramIntChanged (int index, int, int, bool) override { mark (ints, index); }
    void paramBoolChanged (int index, bool, bool, bool) override { mark (bools, index); }

    // Flags are set and not cleared again, so a listener should watch one reset only.
    std::array<bool, PluginParameterState::numFloats> floats {};
    std::array<bool, PluginParameterState::numInts> ints {};
    std::array<bool, PluginParameterState::numBools> bools {};

private:
    template <std::size_t N>
    static void mark (std::array<bool, N>& flags, int index)
    {
        // As unsigned, a negative index becomes very large, so the single comparison rejects it
        // along with those past the end.
        if ((unsigned) index < N)
            flags[(std::size_t) index] = true;
    }
};

// Puts the number of entries between prefix and suffix, then each entry on its own indented line,
// so one failure message names every parameter concerned.
std::string listing (const char* prefix, const char* suffix, const std::vector<std::string>& entries)
{
    auto text = prefix + std::to_string (entries.size()) + suffix;
    for (const auto& entry : entries)
        text += "\n  " + entry;
    return text;
}
} // namespace

void PluginTest::runParameterResetExclusionTest (const PluginParamDefinitions& definitions)
{
    PluginParams store (definitions);
    store.setDefaults (true, true, true, nullptr);

    // The default is read back from the freshly reset store, so the case needs no knowledge of the
    // product's values.
    const float defaultG = store.getFloat (sourceG);
    // The exact comparison at the end needs this value to be legal for sourceR: if the store
    // clamped or snapped it, the check would fail although the exclusion worked.
    const float movedR = movedByOne (store.getFloat (sourceR));
    store.setFloat (sourceR, false, nullptr, movedR);
    store.setFloat (sourceG, false, nullptr, movedByOne (defaultG));

    // The filter must test the kind as well as the index, because floats, ints and bools are each
    // numbered from 0.
    store.setDefaults (true, false, true, [] (int kind, int index) { return kind == floatKind && index == sourceR; });

    check (store.getFloat (sourceR) == movedR, "expected reset exclusions to preserve excluded parameters");
    check (store.getFloat (sourceG) == defaultG, "expected reset exclusions not to suppress other parameters");
}

void PluginTest::runParameterResetCoverageTest (const PluginParamDefinitions& definitions)
{
    PluginAudioProcessor processor (definitions);
    auto& store = processor.getParams();
    store.setDefaults (true, true, true, nullptr);

    std::array<bool, PluginParameterState::numFloats> dirtyFloats {};
    std::array<bool, PluginParameterState::numInts> dirtyInts {};
    std::array<bool, PluginParameterState::numBools> dirtyBools {};
    int dirtied = 0;
    std::vector<std::string> unchanged;

    for (int i = 0; i < PluginParameterState::numFloats; ++i)
    {
        // An index without a host parameter is passed over: it is neither dirtied nor expected in
        // the reset.
        auto* host = processor.getHostFloatParameter (i);
        if (host == nullptr)
            continue;
        const std::string id = definitions.getFloatId (i);
        const float start = store.getFloat (i);

        float min = 0.0f, max = 0.0f, interval = 0.0f;
        check (store.getFloatRange (i, min, max, interval), "expected mirrored float range for " + id);
        const auto& range = host->getNormalisableRange();
        check (within (range.start, min, 0.001f) && within (range.end, max, 0.001f)
                   && within (range.interval, interval, 0.001f),
               "expected matching float range for " + id);

        // A range that is infinite or holds a single value cannot be overshot or moved within, so
        // it counts neither as dirtied nor as a failure.
        if (! std::isfinite (min) || ! std::isfinite (max) || ! (min < max))
            continue;

        // Overshoots by a full span: for 0 to 10 it writes -10 and 20. The expected result is the
        // end snapped to the interval, which need not be the end itself: with an interval of 3, 10
        // snaps to 9.
        const float span = max - min;
        store.setFloat (i, true, nullptr, min - span);
        check (within (store.getFloat (i), range.snapToLegalValue (min), 0.001f), "expected lower float clamping for " + id);
        store.setFloat (i, true, nullptr, max + span);
        check (within (store.getFloat (i), range.snapToLegalValue (max), 0.001f), "expected upper float clamping for " + id);

        // Goes to the end away from the starting value. A range narrower than the 0.001 tolerance
        // cannot show a move and is listed as unchanged.
        store.setFloat (i, true, nullptr, within (start, min, 0.001f) ? max : min);
        if (within (store.getFloat (i), start, 0.001f))
            unchanged.push_back ("float " + id);
        else
        {
            dirtyFloats[(std::size_t) i] = true;
            ++dirtied;
        }
    }

    for (int j = 0; j < PluginParameterState::numInts; ++j)
    {
        auto* host = processor.getHostIntParameter (j);
        if (host == nullptr)
            continue;
        const std::string id = definitions.getIntId (j);
        const int start = store.getInt (j);
        const int hostStart = host->getRange().getStart();
        const int hostEnd = std::max (host->getRange().getEnd(), hostStart);

        int min = 0, max = 0;
        check (store.getIntRange (j, min, max), "expected mirrored int range for " + id);
        check (min == hostStart && max == hostEnd, "expected matching int range for " + id);

        if (! (min < max))
            continue;

        // Stepping below the smallest int, or above the largest in the next block, would overflow,
        // which is undefined for signed values; such an end is left untried. For 0 to 3 the values
        // written are -1 and 4.
        if (min != std::numeric_limits<int>::min())
        {
            store.setInt (j, min - 1, true, nullptr);
            check (store.getInt (j) == min, "expected lower int clamping for " + id);
        }
        if (max != std::numeric_limits<int>::max())
        {
            store.setInt (j, max + 1, true, nullptr);
            check (store.getInt (j) == max, "expected upper int clamping for " + id);
        }

        // The value is the second argument here and for bools, but the last one for floats.
        store.setInt (j, start == min ? max : min, true, nullptr);
        if (store.getInt (j) == start)
            unchanged.push_back ("int " + id);
        else
        {
            dirtyInts[(std::size_t) j] = true;
            ++dirtied;
        }
    }

    for (int k = 0; k < PluginParameterState::numBools; ++k)
    {
        if (processor.getHostBoolParameter (k) == nullptr)
            continue;
        const std::string id = definitions.getBoolId (k);
        const bool start = store.getBool (k);

        bool min = false, max = false;
        check (store.getBoolRange (k, min, max), "expected mirrored bool range for " + id);
        check (! min && max, "expected standard bool range for " + id);

        // A false to true range has nothing outside it, so clamping is tried with a range that
        // allows only true: writing false must then read back as true.
        store.setBoolRange (k, true, true);
        store.setBool (k, false, true, nullptr);
        check (store.getBool (k), "expected bool clamping for " + id);

        // The full range must be back before the flip; otherwise a parameter that started true
        // could not become false and would be listed as unchanged.
        store.setBoolRange (k, false, true);
        store.setBool (k, ! start, true, nullptr);
        if (store.getBool (k) == start)
            unchanged.push_back ("bool " + id);
        else
        {
            dirtyBools[(std::size_t) k] = true;
            ++dirtied;
        }
    }

    // Without this, a processor that registered nothing would pass, since every loop would skip
    // all its entries.
    check (dirtied > 0, "expected at least one registered parameter to be dirtied");
    if (! unchanged.empty())
        throw std::runtime_error (
            listing ("reset coverage test could not dirty ", " registered parameter(s):", unchanged));

    // Attached only after the parameters are dirtied, so its flags come from the reset alone, and
    // removed before it goes out of scope, while the store lives on.
    ResetCoverageListener listener;
    store.addListener (&listener);
    store.setDefaults (true, true, true, nullptr);
    store.removeListener (&listener);

    // Coverage is judged by notification, not by reading values back, so it relies on the listener
    // being called before setDefaults returns.
    std::vector<std::string> notReset;
    for (int i = 0; i < PluginParameterState::numFloats; ++i)
        if (dirtyFloats[(std::size_t) i] && ! listener.floats[(std::size_t) i])
            notReset.push_back (std::string ("float ") + definitions.getFloatId (i));
    for (int j = 0; j < PluginParameterState::numInts; ++j)
        if (dirtyInts[(std::size_t) j] && ! listener.ints[(std::size_t) j])
            notReset.push_back (std::string ("int ") + definitions.getIntId (j));
    for (int k = 0; k < PluginParameterState::numBools; ++k)
        if (dirtyBools[(std::size_t) k] && ! listener.bools[(std::size_t) k])
            notReset.push_back (std::string ("bool ") + definitions.getBoolId (k));

    if (! notReset.empty())
        throw std::runtime_error (listing ("resetParams did not reset ", " dirty registered parameter(s):", notReset));
}
