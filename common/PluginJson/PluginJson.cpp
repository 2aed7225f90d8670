/*
 * Prepares JSON text from other programs for JUCE's reader, and turns doubles into values a JSON
 * document can hold. textOfFile makes text of raw bytes or refuses their encoding; parse takes
 * text, rewrites its surrogate escapes and passes it to the nesting guard. The rewriting is one
 * forward scan that tracks whether it is inside a string, and it copies whatever it does not
 * replace.
 */
#include "PluginJson/PluginJson.h"

#include "PluginNestingLimit/PluginNestingLimit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

juce::var jsonNumber (double value)
{
    if (std::isnan (value))
        return "nan";

    if (std::isinf (value))
        return value > 0.0 ? "inf" : "-inf";

    return value;
}

namespace PluginJson
{
namespace
{
// The code unit of a "\uXXXX" escape whose backslash is at `at`, or -1.
int escapedUnit (const char* text, size_t size, size_t at)
{
    // The length is tested before any byte is read, so a caller may pass a position past the end,
    // as the look-ahead for a second escape does.
    if (at + 6 > size || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i)
    {
        const int digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[i]);
        if (digit < 0)
            return -1;
        // The digits 0, 0, e, 9 give 0, 0, 14 and then 14 * 16 + 9 = 233.
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate (int unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate (int unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }
} // namespace

juce::String joinSurrogateEscapes (const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    const size_t size = std::strlen (bytes);
    if (std::strstr (bytes, "\\u") == nullptr)
        return text;

    juce::MemoryOutputStream out (size);
    char quote = 0; // the quote of the string the scan is in, 0 outside strings
    for (size_t i = 0; i < size;)
    {
        const char c = bytes[i];
        if (quote == 0)
        {
            if (c == '"' || c == '\'')
                quote = c;
            out.writeByte (c);
            ++i;
            continue;
        }
        // Only the quote that opened the string closes it: an apostrophe inside a double-quoted
        // string is plain text.
        if (c == quote)
        {
            quote = 0;
            out.writeByte (c);
            ++i;
            continue;
        }
        if (c != '\\')
        {
            out.writeByte (c);
            ++i;
            continue;
        }

        const int unit = escapedUnit (bytes, size, i);
        if (unit >= 0 && isHighSurrogate (unit))
        {
            // A second escape that is absent or malformed gives -1, which is no low surrogate, so
            // the high one falls through to the replacement below.
            if (const int low = escapedUnit (bytes, size, i + 6); isLowSurrogate (low))
            {
                out.appendUTF8Char ((juce::juce_wchar) (0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                i += 12;
                continue;
            }
        }
        if (unit >= 0 && (isHighSurrogate (unit) || isLowSurrogate (unit)))
        {
            // Only this escape is skipped, so one right after it is examined afresh and may still
            // begin a valid pair.
            out.appendUTF8Char (0xFFFD);
            i += 6;
            continue;
        }
        // Any other escape goes to the reader as it is, with the character it takes along.
        out.writeByte (c);
        // Copying both bytes together keeps an escaped quote from ending the string, and the
        // second of two backslashes from starting an escape.
        if (i + 1 < size)
            out.writeByte (bytes[i + 1]);
        i += 2;
    }
    return out.toUTF8();
}

juce::Result parse (const juce::String& text, juce::var& result)
{
    return PluginNestingLimit::parseJson (joinSurrogateEscapes (text), result);
}

juce::Result textOfFile (const juce::MemoryBlock& bytes, juce::String& text)
{
    text = {};
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    const size_t size = bytes.getSize();
    if (size == 0)
        return juce::Result::ok();

    // A byte-order mark names the encoding; without one, the zero bytes that ASCII characters
    // leave in UTF-16 and UTF-32 give it away.
    const auto startsWith = [data, size] (std::initializer_list<unsigned char> mark) {
        return size >= mark.size() && std::equal (mark.begin(), mark.end(), data);
    };
    // The UTF-32 marks come first, because the little-endian one begins with the UTF-16 mark FF
    // FE.
    if (startsWith ({ 0xFF, 0xFE, 0, 0 }) || startsWith ({ 0, 0, 0xFE, 0xFF }))
        return juce::Result::fail ("it is UTF-32 text, not UTF-8");
    if (startsWith ({ 0xFF, 0xFE }) || startsWith ({ 0xFE, 0xFF }))
        return juce::Result::fail ("it is UTF-16 text, not UTF-8");
    if (const auto* zero = static_cast<const unsigned char*> (std::memchr (data, 0, size)); zero != nullptr)
    {
        // The letter A is 41 00 00 00 or 00 00 00 41 in UTF-32, but 41 00 or 00 41 in UTF-16,
        // where exactly one of the first two bytes is zero.
        if (size >= 4 && ((data[1] == 0 && data[2] == 0 && data[3] == 0) || (data[0] == 0 && data[1] == 0 && data[2] == 0)))
            return juce::Result::fail ("it is UTF-32 text, not UTF-8");
        if (size >= 2 && (data[0] == 0) != (data[1] == 0))
            return juce::Result::fail ("it is UTF-16 text, not UTF-8");
        return juce::Result::fail ("it holds a zero byte, which no UTF-8 text does");
    }

    const bool mark = startsWith ({ 0xEF, 0xBB, 0xBF });
    text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data) + (mark ? 3 : 0), (int) (size - (mark ? 3 : 0)));
    return juce::Result::ok();
}
} // namespace PluginJson
