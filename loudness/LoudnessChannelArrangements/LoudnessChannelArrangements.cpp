/*
 * Works out the row each channel runs with (type, processed, soloed, muted) and publishes the
 * result as tables for the audio thread. The rows come from an override held here or, without one,
 * from a default stored as JSON in the globals, and are laid over the current layout by position.
 * The override setters first change the override and then call applyArrangement(), which rebuilds
 * all tables and swaps them in together. Presets and defaults are only read and written as JSON
 * here; storing one does not rebuild the tables.
 */
#include "LoudnessChannelArrangements/LoudnessChannelArrangements.h"

#include <algorithm>
#include <mutex>

#include <cmath>
#include <limits>

#include <juce_audio_basics/juce_audio_basics.h>

#include "LoudnessGlobals/LoudnessGlobals.h"

namespace
{
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}

// An integer, a 64-bit integer, a floating value or a non-empty numeric text;
// anything else (and anything outside int's range) gives 0.
int readChannelType (const juce::var& value)
{
    // Going through double lets one range check cover all number kinds before the cast to int,
    // which would be undefined for NaN or a value out of range. A fraction is cut off, so 2.9
    // gives 2.
    double number = 0.0;

    if (value.isInt() || value.isInt64() || value.isDouble())
        number = static_cast<double> (value);
    else if (value.isString() && value.toString().trim().isNotEmpty())
        number = static_cast<double> (value.toString().trim().getLargeIntValue());
    else
        return 0;

    if (! std::isfinite (number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return 0;

    return static_cast<int> (number);
}

// A missing key and a value of another kind both give the default: "enabled" stored as the text
// "false" still reads as true.
bool readFlag (const juce::var& row, const char* key, bool defaultValue)
{
    const auto value = row.getProperty (key, defaultValue);

    if (value.isBool() || value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<bool> (value);

    return defaultValue;
}

// Unlike a channel type, a count stored as text is not accepted and gives 0.
// getDefaultArrangement() rejects counts below 1, so such an entry never matches there.
int readChannelCount (const juce::var& entry)
{
    const auto value = entry.getProperty ("channelCount", 0);

    if (value.isInt() || value.isInt64() || value.isDouble())
        return readChannelType (value);

    return 0;
}

ChannelRows rowsOfTypes (std::initializer_list<int> types)
{
    ChannelRows rows;

    for (int type : types)
        rows.push_back ({ type, true, false, false });

    return rows;
}
} // namespace

juce::var LoudnessChannelArrangements::arrangementToJson (const ChannelRows& rows)
{
    juce::Array<juce::var> channels;

    for (const auto& row : rows)
    {
        auto object = newObject();
        auto* properties = object.getDynamicObject();
        properties->setProperty ("type", row.type);
        properties->setProperty ("enabled", row.enabled);
        properties->setProperty ("solo", row.solo);
        properties->setProperty ("mute", row.mute);
        channels.add (object);
    }

    auto arrangement = newObject();
    arrangement.getDynamicObject()->setProperty ("channels", channels);
    return arrangement;
}

// Returns nothing unless at least one row could be read, so callers can treat an empty or
// malformed arrangement as none at all.
std::optional<ChannelRows> LoudnessChannelArrangements::arrangementFromJson (const juce::var& value)
{
    if (! isJsonObject (value))
        return std::nullopt;

    const auto channels = value["channels"];
    const auto* elements = channels.getArray();

    if (elements == nullptr)
        return std::nullopt;

    ChannelRows rows;

    for (const auto& element : *elements)
    {
        // A skipped element leaves no gap: the rows after it move up by one channel. An object
        // with an unreadable type, in contrast, keeps its place with type 0.
        if (! isJsonObject (element))
            continue;

        ChannelRow row;
        row.type = readChannelType (element["type"]);
        row.enabled = readFlag (element, "enabled", true);
        row.solo = readFlag (element, "solo", false);
        row.mute = readFlag (element, "mute", false);
        rows.push_back (row);
    }

    if (rows.empty())
        return std::nullopt;

    return rows;
}

// No override becomes a void value, which setArrangement() turns back into no override, so the
// pair can store and restore the state.
juce::var LoudnessChannelArrangements::getOverrideJson (const std::optional<ChannelRows>& arrangementOverride)
{
    if (! arrangementOverride.has_value())
        return {};

    return arrangementToJson (*arrangementOverride);
}

juce::String LoudnessChannelArrangements::getChannelTypeName (const ChannelRows& rows, int index)
{
    // Type 0 means that no type is known, so it gets an empty name just like an index outside the
    // rows.
    if (index < 0 || index >= static_cast<int> (rows.size()) || rows[static_cast<size_t> (index)].type == 0)
        return {};

    return juce::AudioChannelSet::getChannelTypeName (
        static_cast<juce::AudioChannelSet::ChannelType> (rows[static_cast<size_t> (index)].type));
}

void LoudnessChannelArrangements::addArrangementPreset (juce::Array<juce::var>& list, const juce::String& name, const ChannelRows& rows)
{
    auto preset = newObject();
    auto* properties = preset.getDynamicObject();
    properties->setProperty ("name", name);
    properties->setProperty ("user", false);
    properties->setProperty ("arrangement", arrangementToJson (rows));
    list.add (preset);
}

juce::var LoudnessChannelArrangements::getArrangementPresets() const
{
    juce::Array<juce::var> presets;
    // The numbers are JUCE channel types, and their order matters because rows are later matched
    // to channels by position, not by type.
    addArrangementPreset (presets, "Stereo", rowsOfTypes ({ 1, 2 }));
    addArrangementPreset (presets, "5.1 ITU", rowsOfTypes ({ 1, 2, 3, 4, 5, 6 }));
    addArrangementPreset (presets, "7.1 ITU", rowsOfTypes ({ 1, 2, 3, 4, 10, 11, 20, 21 }));
    addArrangementPreset (presets, "7.1.4 ITU", rowsOfTypes ({ 1, 2, 3, 4, 10, 11, 20, 21, 13, 15, 16, 18 }));

    if (const auto* stored = getUserArrangementPresets().getArray())
        presets.addArray (*stored);

    return presets;
}

juce::var LoudnessChannelArrangements::getUserArrangementPresets() const
{
    if (globals == nullptr)
        return {};

    return globals->getData().channelArrangementPresets["channelArrangementPresets"];
}

// Without globals the presets are dropped silently, and the getter then returns a void value.
void LoudnessChannelArrangements::setUserArrangementPresets (const juce::var& presets)
{
    if (globals != nullptr)
        LoudnessGlobals::setJsonProperty (globals->getData().channelArrangementPresets, "channelArrangementPresets", presets);
}

juce::var LoudnessChannelArrangements::getArrangementDefaults() const
{
    if (globals == nullptr)
        return {};

    return globals->getData().channelArrangementDefaults["channelArrangementDefaults"];
}

void LoudnessChannelArrangements::setArrangementDefaults (const juce::var& defaults)
{
    if (globals != nullptr)
        LoudnessGlobals::setJsonProperty (globals->getData().channelArrangementDefaults, "channelArrangementDefaults", defaults);
}

std::optional<ChannelRows> LoudnessChannelArrangements::getDefaultArrangement (int channelCount) const
{
    if (channelCount <= 0)
        return std::nullopt;

    const auto defaults = getArrangementDefaults();

    if (! isJsonObject (defaults))
        return std::nullopt;

    // An entry for the exact count wins over "all". If its arrangement cannot be read the search
    // goes on, and "all" is used only when no matching entry yields rows.
    if (const auto* counts = defaults["counts"].getArray())
        for (const auto& entry : *counts)
            if (isJsonObject (entry) && readChannelCount (entry) == channelCount)
                if (auto rows = arrangementFromJson (entry["arrangement"]))
                    return rows;

    return arrangementFromJson (defaults["all"]);
}

void LoudnessChannelArrangements::saveDefaultArrangement (const ChannelRows& rows, int channelCount, bool forAll)
{
    auto defaults = getArrangementDefaults();

    if (! isJsonObject (defaults))
        defaults = newObject();

    // Saving for all counts leaves the "counts" entries in place, so a default saved earlier for 2
    // channels still wins for a 2-channel layout.
    if (forAll)
    {
        defaults.getDynamicObject()->setProperty ("all", arrangementToJson (rows));
    }
    else
    {
        juce::Array<juce::var> counts;

        if (const auto* stored = defaults["counts"].getArray())
            counts.addArray (*stored);

        bool replaced = false;

        for (auto& entry : counts)
        {
            // The first entry with this count is updated in place, so saving twice for 6 channels
            // does not add a second entry.
            if (isJsonObject (entry) && readChannelCount (entry) == channelCount)
            {
                entry.getDynamicObject()->setProperty ("arrangement", arrangementToJson (rows));
                replaced = true;
                break;
            }
        }

        if (! replaced)
        {
            auto entry = newObject();
            entry.getDynamicObject()->setProperty ("channelCount", channelCount);
            entry.getDynamicObject()->setProperty ("arrangement", arrangementToJson (rows));
            counts.add (entry);
        }

        defaults.getDynamicObject()->setProperty ("counts", counts);
    }

    setArrangementDefaults (defaults);
}

//==============================================================================
// The effective channel arrangement: the current layout merged with the user's override or the stored
// default, and the tables the block processing, the meter and the contour read.

ChannelRows LoudnessChannelArrangements::mergeArrangement (const ChannelRows& defaults, const std::optional<ChannelRows>& arrangement)
{
    if (! arrangement.has_value())
        return defaults;
    // With no known layout the arrangement's own rows set the channel count; otherwise the result
    // is always as long as the layout.
    if (defaults.empty())
        return *arrangement;

    ChannelRows merged = defaults;
    // For a layout of 6 channels and an arrangement of 2 rows, shared is 2 and channels 3 to 6
    // take the else branch. With the sizes reversed, the last 4 rows are ignored.
    const std::size_t shared = std::min (defaults.size(), arrangement->size());

    for (std::size_t i = 0; i < merged.size(); ++i)
    {
        if (i < shared)
        {
            const auto& a = (*arrangement)[i];
            // Type 0 keeps the layout's type, so a row can change the flags without naming a
            // channel type.
            if (a.type != 0)
                merged[i].type = a.type;
            merged[i].enabled = a.enabled;
            merged[i].solo = a.solo;
            merged[i].mute = a.mute;
        }
        else
        {
            // A channel the arrangement does not describe is left unprocessed but audible.
            merged[i].enabled = false;
            merged[i].solo = false;
            merged[i].mute = false;
        }
    }
    return merged;
}

// The first flag of a state says whether the channel is processed, the second whether it is heard.
// Any solo turns off both for the channels without solo. With rows A (enabled, solo) and B
// (enabled), A gets true, true and B gets false, false. Mute still applies to a soloed channel,
// and it does not stop the processing.
std::vector<LoudnessChannelArrangements::ChannelState> LoudnessChannelArrangements::computeChannelStates (const ChannelRows& entries, bool& solo)
{
    // This needs a full pass before the loop, since a solo on the last row already changes the
    // state of the first.
    solo = std::any_of (entries.begin(), entries.end(), [] (const ChannelRow& e) { return e.solo; });

    std::vector<ChannelState> states;
    states.reserve (entries.size());
    for (const auto& e : entries)
        states.emplace_back (e.enabled && (! solo || e.solo), ! e.mute && (! solo || e.solo));
    return states;
}

void LoudnessChannelArrangements::applyArrangement (bool notify)
{
    ChannelRows defaults;
    if (channelSet.has_value())
    {
        for (const auto type : channelSet->getChannelTypes())
            defaults.push_back ({ static_cast<int> (type), true, false, false });
    }
    else if (const int busChannels = getPreparedInputChannels(); busChannels >= 1)
    {
        // Only the number of channels is known here, so the rows keep their default values.
        defaults.assign (static_cast<std::size_t> (busChannels), ChannelRow {});
    }

    std::optional<ChannelRows> arrangement = arrangementOverride;
    // An override hides the stored default completely; the two are never combined. The default is
    // looked up by channel count, so it needs a known layout.
    if (! arrangement.has_value() && ! defaults.empty())
        arrangement = getDefaultArrangement (static_cast<int> (defaults.size()));

    // Everything is built here, on the calling thread; the audio thread's tables are swapped in under
    // the processing mutex, so a block never sees them half-built.
    ChannelRows merged = mergeArrangement (defaults, arrangement);
    juce::Array<int> types;
    for (const auto& e : merged)
        types.add (e.type);
    bool solo = false;
    auto states = computeChannelStates (merged, solo);

    {
        // The lock stays empty when there is no mutex to take, and the swap then runs without one.
        std::unique_lock<std::mutex> lock;
        if (auto* audioTableLock = getAudioTableLock())
            lock = std::unique_lock<std::mutex> (*audioTableLock);
        // Swapping hands the old tables to the locals, which are freed at the end of the function,
        // after the lock is released, so the audio thread does not wait for the deallocation.
        channels.swap (merged);
        channelTypes.swapWith (types);
        channelStates.swap (states);
        anySolo.store (solo);
    }

    // Called after the lock is released, so a handler sees the new tables and can take the same
    // non-recursive mutex without a deadlock.
    if (notify)
        arrangementChanged();
}

void LoudnessChannelArrangements::setArrangement (const juce::var& json)
{
    // JSON without a readable row clears the override, and the stored default or the plain layout
    // applies again.
    arrangementOverride = arrangementFromJson (json);
    applyArrangement (true);
}

// The rows are taken as given: even an empty list counts as an override and keeps the stored
// default from being used.
void LoudnessChannelArrangements::setArrangementChannels (ChannelRows entries)
{
    arrangementOverride = std::move (entries);
    applyArrangement (true);
}

void LoudnessChannelArrangements::clearArrangement()
{
    arrangementOverride.reset();
    applyArrangement (true);
}
