#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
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
// As a base of the engine it also keeps the two inputs of the effective
// arrangement, the layout of the bus (channelSet) and the user's override,
// and the tables derived from them: the effective channel list, the channel
// types the meter and the contour read, and per channel whether it is
// processed and audible.
//
// Thread rules: message thread only (the editor's pages, state save and
// restore, host prepare); the data sets have no lock. The tables the audio
// thread reads (channelStates, anySolo) are rebuilt aside and swapped in
// under the owner's lock (getAudioTableLock), never edited in place.
class LoudnessChannelArrangements
{
public:
    using ChannelEntry = ChannelRow;
    using ChannelState = std::pair<bool, bool>; // (processed, audible)

    // Without globals the getters give void (getArrangementPresets the
    // built-ins only) and the setters do nothing.
    explicit LoudnessChannelArrangements (LoudnessGlobals* globalsToUse = nullptr) noexcept
        : globals (globalsToUse) {}
    virtual ~LoudnessChannelArrangements() = default;

    // Called after every applyArrangement (true); the engine rebuilds its
    // meter and contour for the new arrangement.
    virtual void arrangementChanged() {}

    // What the owner (the engine) supplies. The prepared bus's input channel
    // count gives a bus without a layout its channels; 0 without an owner.
    virtual int getPreparedInputChannels() const noexcept { return 0; }
    // The lock under which the audio thread reads the tables; without an
    // owner there is no block to keep out.
    virtual std::mutex* getAudioTableLock() noexcept { return nullptr; }

    // Rebuilds the effective channels and the tables from the layout, the
    // override and the stored defaults.
    void applyArrangement (bool notify);
    // A parsed arrangement becomes the override; one that does not parse
    // clears it.
    void setArrangement (const juce::var& json);
    void setArrangementChannels (ChannelRows entries);
    void clearArrangement();

    // Merges the layout's default entries with an arrangement (see
    // applyArrangement).
    static ChannelRows mergeArrangement (const ChannelRows& defaults, const std::optional<ChannelRows>& arrangement);
    // (processed, audible) per entry; anySolo tells whether any entry is soloed.
    static std::vector<ChannelState> computeChannelStates (const ChannelRows& entries, bool& anySolo);

    const std::optional<ChannelRows>& getArrangementOverride() const noexcept { return arrangementOverride; }
    const ChannelRows& getEffectiveChannels() const noexcept { return channels; }
    const std::vector<ChannelState>& getChannelStates() const noexcept { return channelStates; }
    const juce::Array<int>& getChannelTypes() const noexcept { return channelTypes; }
    bool isAnySolo() const noexcept { return anySolo.load(); }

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

protected:
    std::optional<juce::AudioChannelSet> channelSet; // the bus layout; empty until set
    std::optional<ChannelRows> arrangementOverride;  // the user's arrangement; empty when none
    juce::Array<int> channelTypes;                   // borrowed by the meter and the contour
    ChannelRows channels;                            // the effective channel list
    std::vector<ChannelState> channelStates;         // audio thread, under the processing mutex
    std::atomic<bool> anySolo { false };

private:
    LoudnessGlobals* globals;
};
