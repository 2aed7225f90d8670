/*
 * Turns command-line arguments into timed ranges and replays them against the plug-in's parameters
 * as capture time advances. addParameters first builds the list of automated parameters, since
 * arguments are matched against it, then appends parameter and command ranges to one shared list.
 * processAutomation snapshots the parameters, runs that list through the caller's callbacks and
 * drops ranges that have ended. A range keeps its starting value between passes, so the list
 * carries state.
 */
#include "PluginCaptureParameters/PluginCaptureParameters.h"

#include <cmath>

namespace
{
// Indexed by Command id, so the order must follow the enum; the assertion below checks the count
// only.
constexpr const char* commandNames[] = { "loop", "zoom", "load", "optimize",
                                         "export", "startPlayback", "terminate", "textBubble",
                                         "sampleRate", "autoPanZoom", "reference", "captureView" };
static_assert (std::size (commandNames) == PluginCaptureParameters::numCommands);

bool isTextCommand (int id) noexcept
{
    return id == PluginCaptureParameters::textBubble || id == PluginCaptureParameters::captureView;
}

/** The leading decimal number of a text, 0 when it has none. */
float readNumber (const juce::String& text)
{
    return text.trim().getFloatValue();
}

juce::String unquote (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.length() >= 2 && trimmed.startsWithChar ('\'') && trimmed.endsWithChar ('\''))
        return trimmed.substring (1, trimmed.length() - 1);
    return text;
}
} // namespace

juce::String PluginCaptureParameters::getCommandName (int id)
{
    return id >= 0 && id < numCommands ? juce::String (commandNames[id]) : juce::String();
}

void PluginCaptureParameters::addParameters (const Filter& filter, const IdFunction& id, const CountFunction& count,
                                             const Fallback& fallback, const juce::StringArray& arguments)
{
    if (! filter || ! id || ! count)
        return;

    for (int kind = PluginCaptureAutomation::floatParameter; kind <= PluginCaptureAutomation::boolParameter; ++kind)
        for (int index = 0, n = count (kind); index < n; ++index)
            if (filter (kind, index))
                automated.emplace_back (kind, index);

    for (const auto& argument : arguments)
    {
        // The "=" in the prefix keeps an id from matching a longer one that begins with it. There
        // is no early exit: parameters sharing an id each get a range, and a matched argument is
        // still tried as a command.
        for (const auto& [kind, index] : automated)
            if (const auto name = id (kind, index); name.isNotEmpty() && argument.startsWith ("--" + name + "="))
                addRange (argument, kind, index);

        if (! parseCommand (argument) && fallback)
            fallback (argument);
    }
}

bool PluginCaptureParameters::parseCommand (const juce::String& argument)
{
    for (int id = 0; id < numCommands; ++id)
        if (argument.startsWith ("--" + getCommandName (id) + "=") || argument.startsWith ("--special:" + juce::String (id) + "="))
            return addRange (argument, PluginCaptureAutomation::command, id);

    return false;
}

juce::StringArray PluginCaptureParameters::splitArgument (const juce::String& argument)
{
    juce::StringArray pieces;
    juce::String piece;
    bool quoted = false;

    for (auto p = argument.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Quotes toggle the state but stay in the piece: --textBubble='a, b',2,5 gives
        // --textBubble, 'a, b', 2 and 5.
        if (c == '\'')
            quoted = ! quoted;
        if (! quoted && (c == '=' || c == ','))
        {
            pieces.add (piece);
            piece.clear();
            continue;
        }
        piece += juce::String::charToString (c);
    }
    pieces.add (piece);
    return pieces;
}

bool PluginCaptureParameters::addRange (const juce::String& argument, int kind, int index)
{
    const auto pieces = splitArgument (argument);
    if (pieces.size() < 2)
        return false;

    Range range;
    range.kind = kind;
    range.index = index;

    if (kind == PluginCaptureAutomation::command && isTextCommand (index))
        range.text = unquote (pieces[1]);
    else
        range.target = readNumber (pieces[1]);

    // --zoom=2,1,3 runs from 1 s to 3 s; without an end the range has no length, and further
    // pieces are ignored.
    range.start = pieces.size() >= 3 ? parseTime (pieces[2]) : 0.0f;
    range.end = pieces.size() >= 4 ? parseTime (pieces[3]) : range.start;
    ranges.push_back (range);
    return true;
}

float PluginCaptureParameters::parseTime (const juce::String& text)
{
    const auto fields = juce::StringArray::fromTokens (text, ":", "");
    // 1:02:03.5 gives 3600 + 120 + 3.5 = 3723.5 seconds.
    if (fields.size() == 3)
        return readNumber (fields[0]) * 3600.0f + readNumber (fields[1]) * 60.0f + readNumber (fields[2]);
    return readNumber (text);
}

float PluginCaptureParameters::smoothstep (float x) noexcept
{
    x = juce::jlimit (0.0f, 1.0f, x);
    return x * x * (3.0f - 2.0f * x);
}

void PluginCaptureParameters::takeSnapshot (const Getter& get)
{
    for (const auto& [kind, index] : automated)
    {
        const float value = get ? get (kind, index) : 0.0f;
        switch (kind)
        {
            case PluginCaptureAutomation::floatParameter: floatValues[index] = value; break;
            // Truncated toward zero, as for bools below, where 0.9 is stored as false.
            case PluginCaptureAutomation::intParameter: intValues[index] = static_cast<int> (std::trunc (value)); break;
            case PluginCaptureAutomation::boolParameter: boolValues[index] = static_cast<int> (std::trunc (value)) != 0; break;
            default: break;
        }
    }
}

float PluginCaptureParameters::readSnapshot (int kind, int index)
{
    switch (kind)
    {
        case PluginCaptureAutomation::floatParameter: return floatValues[index];
        case PluginCaptureAutomation::intParameter: return static_cast<float> (intValues[index]);
        case PluginCaptureAutomation::boolParameter: return boolValues[index] ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

bool PluginCaptureParameters::processAutomation (float time, bool runCommands, const Getter& get, const Setter& set,
                                                 const Handler& handler)
{
    takeSnapshot (get);
    // Ranges read the snapshot, not the live getter, so a starting value taken in this pass is
    // unaffected by what an earlier range has just set.
    const bool completed = applyRanges (
        runCommands, [this] (int kind, int index) { return readSnapshot (kind, index); }, set, handler, time);
    if (completed)
        takeSnapshot (get);
    return completed;
}

bool PluginCaptureParameters::applyRanges (bool runCommands, const Getter& get, const Setter& set, const Handler& handler,
                                           float time)
{
    // Indexed, not iterated: a handler may append nothing, but it receives the range by reference.
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        auto& range = ranges[i];
        // Skipped rather than ending the loop: the list is not sorted by start, so a later entry
        // may be due.
        if (range.start > time)
            continue;

        if (range.kind <= PluginCaptureAutomation::boolParameter)
        {
            // Infinity marks a starting value not yet taken. It is read on the first due pass and
            // kept, so later passes blend from the same value.
            if (std::isinf (range.from))
                range.from = get ? get (range.kind, range.index) : 0.0f;

            // Holds for a range without length and from its end onwards. In between, going from 0
            // to 1 over 2 s to 4 s, time 2.5 gives p = 0.25 and s = 0.0625 x 2.5 = 0.15625.
            float value = range.target;
            if (const float span = range.end - range.start; span > 0.0f)
            {
                const float p = (time - range.start) / span;
                if (p <= 0.0f)
                    value = range.from;
                else if (p < 1.0f)
                {
                    const float s = smoothstep (p);
                    value = range.target * s + (1.0f - s) * range.from;
                }
            }
            if (set)
                set (range.kind, range.index, value);
        }
        else if (range.kind == PluginCaptureAutomation::command)
        {
            // An infinite target skips the command. The handler gets the range itself, so setting
            // its target to infinity prevents another call while the range is still listed.
            if (runCommands && ! std::isinf (range.target) && handler && ! handler (range, time))
                return false;
        }
    }

    // Runs after the values are set, so a range lying wholly between two passes still lands on its
    // target. A range ending exactly at time stays for another pass.
    ranges.erase (std::remove_if (ranges.begin(), ranges.end(), [time] (const Range& r) { return r.end < time; }), ranges.end());
    return true;
}
