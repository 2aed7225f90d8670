#pragma once

#include "PluginCaptureAutomation/PluginCaptureAutomation.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

/** The automation store of a capture: turns the command line's automation and script arguments
    into ranges and applies them whenever the capture advances.

    Arguments: "--<parameter id>=value[,start[,end]]" moves a parameter from the value it has when
    the range starts to the value, along a smoothstep between start and end; "--<command>=value
    [,start[,end]]" (or "--special:<command id>=...") runs a script command once when its start is
    reached. Times are seconds or h:m:s. Pieces are split at "=" and "," outside single quotes, so
    a quoted text may hold both.

    Thread rules: used on the capture's thread only. */
class PluginCaptureParameters
{
public:
    using Range = PluginCaptureAutomation::Range;

    /** Script commands, by id. */
    enum Command : int
    {
        loop = 0,
        zoom,
        load,
        optimize,
        exportFile,
        startPlayback,
        terminate,
        textBubble,
        sampleRate,
        autoPanZoom,
        reference,
        captureView,
        numCommands
    };

    using Filter = std::function<bool (int kind, int index)>;
    using IdFunction = std::function<juce::String (int kind, int index)>;
    using CountFunction = std::function<int (int kind)>;
    using Fallback = std::function<bool (const juce::String& argument)>;
    using Getter = std::function<float (int kind, int index)>;
    using Setter = std::function<void (int kind, int index, float value)>;
    /** Runs a command range at a time; false stops the pass (and the capture). */
    using Handler = std::function<bool (Range& range, float time)>;

    /** The command's name ("loop" .. "captureView"); empty outside 0 .. 11. */
    static juce::String getCommandName (int id);

    /** Registers the automatable parameters (kinds 0, 1, 2 in index order, those the filter
        accepts), then reads every argument into ranges: parameter arguments first, then commands;
        an argument that is no command goes to the fallback. Nothing without filter, id and count. */
    void addParameters (const Filter& filter, const IdFunction& id, const CountFunction& count, const Fallback& fallback,
                        const juce::StringArray& arguments);

    /** A script command argument was recognised and added. */
    bool parseCommand (const juce::String& argument);

    /** Adds the range an argument describes for (kind, index); false with fewer than two pieces. */
    bool addRange (const juce::String& argument, int kind, int index);

    /** Seconds: "h:m:s" with exactly three fields, otherwise the leading decimal number (0 when
        there is none), so "1:30" reads as 1. */
    static float parseTime (const juce::String& text);

    /** The argument's pieces, split at "=" and "," outside single quotes; empty pieces count. */
    static juce::StringArray splitArgument (const juce::String& argument);

    /** Snapshots the automated parameters, applies the ranges due at the time and snapshots again
        when the pass completed. False when a command stopped the pass. */
    bool processAutomation (float time, bool runCommands, const Getter& get, const Setter& set, const Handler& handler);

    /** Applies every range that has started, in list order, and erases those whose end has passed.
        Parameter ranges follow a smoothstep from their first value to their target; commands run
        only with runCommands; a handler's false ends the pass at once (nothing erased). */
    bool applyRanges (bool runCommands, const Getter& get, const Setter& set, const Handler& handler, float time);

    /** The smoothstep x^2 (3 - 2x) of x clamped to 0 .. 1. */
    static float smoothstep (float x) noexcept;

    const std::vector<Range>& getRanges() const noexcept { return ranges; }
    std::vector<Range>& getRanges() noexcept { return ranges; }
    const std::vector<std::pair<int, int>>& getAutomatedParameters() const noexcept { return automated; }

private:
    void takeSnapshot (const Getter& get);
    float readSnapshot (int kind, int index);

    std::vector<Range> ranges;                  // command-line order; appended and erased, never reordered
    std::vector<std::pair<int, int>> automated; // (kind, index), kinds in order, then indices
    std::map<int, float> floatValues;
    std::map<int, int> intValues;
    std::map<int, bool> boolValues;
};
