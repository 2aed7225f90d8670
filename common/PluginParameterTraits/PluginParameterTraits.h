#pragma once

#include <juce_core/juce_core.h>

class PluginAudioProcessor;
class PluginParams;

/** The parameter-traits file: one JSON object describing every parameter of a processor, for
    documentation tools and host tests. For each float, int and bool parameter: its index, whether
    the host sees it, its latency flags and stored value, and for the host-visible ones the id,
    texts, default, current value, range and JUCE flags of the host parameter.

    The file is the object on one line followed by CR LF, UTF-8 without a byte-order mark. Float
    values are single-precision values widened to double; NaN and infinities are written as the
    strings "nan", "inf" and "-inf", since JSON has no numbers for them.

    Message thread (the processor's host parameters are read). */
namespace PluginParameterTraits
{
/** The object of the file, keys in the order written. The product id is the type of the
    processor's state tree, the display name the processor's name. */
juce::var createTraits (PluginAudioProcessor& processor, const PluginParams& store, juce::Time generatedAt);

/** The text of the file: the object on one line and a line feed (stored as CR LF). */
juce::String toText (const juce::var& traits);

/** Where a path given on the command line writes: an empty path gives "<productId>-param-traits.json"
    in the working directory, an absolute path (also "~/...") is used as it is, any other path is
    taken under the working directory. */
juce::File resolveOutputFile (const juce::String& path, const juce::String& productId);
} // namespace PluginParameterTraits

/** Writes the traits file of the processor and its store to the path (see resolveOutputFile),
    creating missing folders. Returns whether the file was written; the outcome is logged to the
    JUCE logger (standard error), with the reason on failure. */
bool writeParameterTraits (PluginAudioProcessor& processor, const PluginParams& store, const juce::String& path);
