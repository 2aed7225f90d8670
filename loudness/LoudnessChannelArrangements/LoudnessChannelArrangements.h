#pragma once

#include <optional>

#include <juce_core/juce_core.h>

#include "ChannelRow/ChannelRow.h"

class LoudnessGlobals;

// Channel arrangements as JSON: {"channels": [{"type", "enabled", "solo",
// "mute"}, ...]}; the four built-in arrangement presets; the user's named
// presets and the per-channel-count defaults, kept in the global data sets
// "channelArrangementPresets" and "channelArrangementDefaults".
//
// Everything read back is outside input: elements that are not objects are
// skipped, missing keys take the row defaults, and an arrangement without
// rows counts as absent.
//
// Thread rules: message thread only (the editor's pages, state save and
// restore); the data sets have no lock.
class LoudnessChannelArrangements
{
public:
    // Without globals the getters give void (getArrangementPresets the
    // built-ins only) and the setters do nothing.
    explicit LoudnessChannelArrangements (LoudnessGlobals* globalsToUse = nullptr) noexcept : globals (globalsToUse) {}

    static juce::var arrangementToJson (const ChannelRows& rows);
    static std::optional<ChannelRows> arrangementFromJson (const juce::var& value);

    // The arrangement object of an override, void without one.
    static juce::var getOverrideJson (const std::optional<ChannelRows>& arrangementOverride);

    // JUCE's full name of the row's channel type; empty for a bad index or type 0.
    static juce::String getChannelTypeName (const ChannelRows& rows, int index);

    // Appends {"name", "user": false, "arrangement"}; used for the built-ins.
    static void addArrangementPreset (juce::Array<juce::var>& list, const juce::String& name, const ChannelRows& rows);

    // "Stereo", "5.1 ITU", "7.1 ITU", "7.1.4 ITU", then the stored presets unchanged.
    juce::var getArrangementPresets() const;

    juce::var getUserArrangementPresets() const;
    void setUserArrangementPresets (const juce::var& presets);

    juce::var getArrangementDefaults() const;
    void setArrangementDefaults (const juce::var& defaults);

    // The stored default for channelCount, else the "all" default; nothing
    // for channelCount <= 0.
    std::optional<ChannelRows> getDefaultArrangement (int channelCount) const;

    // Replaces (or adds) the default for channelCount, or sets "all". The
    // caller saves the settings file.
    void saveDefaultArrangement (const ChannelRows& rows, int channelCount, bool forAll);

private:
    LoudnessGlobals* globals;
};
