#pragma once

#include <juce_core/juce_core.h>

// A number for a JSON document. JSON has no NaN or infinity, so those are
// written as the texts "nan", "inf" and "-inf"; every finite value stays a
// double. The parameter-traits dump and the File Check reports write their
// numbers through it.
juce::var jsonNumber (double value);

/**
    Reading JSON that other programs wrote.

    JUCE's reader turns each "\uXXXX" escape into one character on its own, so a character outside
    the Basic Multilingual Plane, which JSON writes as two escapes (a surrogate pair, as Python's
    json.dump writes every emoji), would come out as two broken characters. The escapes of a pair
    become the one character they stand for before the reader sees them; an escape of half a pair
    becomes U+FFFD. The nesting guard (PluginNestingLimit) runs before the reader.

    Pure functions; any thread.
*/
namespace PluginJson
{
/** The text with every surrogate-pair escape inside a string replaced by its character. */
juce::String joinSurrogateEscapes (const juce::String& text);

/** Parses the text behind the nesting guard, surrogate pairs joined; a failure says why. */
juce::Result parse (const juce::String& text, juce::var& result);

/** The text of a file's bytes when they are UTF-8 (a byte-order mark is passed over), or why not:
    "it is UTF-16 text, not UTF-8" (or UTF-32), "it holds a zero byte, which no UTF-8 text does".
    Empty bytes give empty text. */
juce::Result textOfFile (const juce::MemoryBlock& bytes, juce::String& text);
} // namespace PluginJson
