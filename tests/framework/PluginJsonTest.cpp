#include "PluginJson/PluginJson.h"

#include <gtest/gtest.h>

// JSON that other programs write is read as they meant it: the two escapes of a surrogate pair are
// one character, half a pair is U+FFFD, and nothing else changes; a file's bytes are UTF-8 or named.

TEST (PluginJson, SurrogatePairEscapesAreOneCharacter)
{
    const auto u = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };
    const struct
    {
        const char* json;
        juce::String expected;
    } cases[] {
        { R"(["\ud83c\udfb5"])", u ("\xf0\x9f\x8e\xb5") },                         // U+1F3B5, as Python writes it
        { R"(["\uD83D\uDE00 and \u00e9"])", u ("\xf0\x9f\x98\x80 and \xc3\xa9") }, // upper-case hex, a BMP escape beside it
        { R"(['\ud83c\udfb5'])", u ("\xf0\x9f\x8e\xb5") },                         // the reader's single quotes
        { R"(["\ud83c"])", u ("\xef\xbf\xbd") },                                   // a high half alone
        { R"(["\udfb5x"])", u ("\xef\xbf\xbdx") },                                 // a low half alone
        { R"(["\ud83c\u0041"])", u ("\xef\xbf\xbd"
                                    "A") },                      // a high half before another escape
        { R"(["\\ud83c\\udfb5"])", u (R"(\ud83c\udfb5)") },      // escaped backslashes are text
        { R"(["a\"\ud83c\udfb5"])", u ("a\"\xf0\x9f\x8e\xb5") }, // an escaped quote does not end the string
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        juce::var parsed;
        ASSERT_TRUE (PluginJson::parse (juce::String::fromUTF8 (c.json), parsed).wasOk());
        ASSERT_TRUE (parsed.isArray());
        EXPECT_EQ (parsed[0].toString(), c.expected);
        EXPECT_EQ (parsed[0].toString().length(), c.expected.length());
    }

    // The nesting guard still stands in front of the reader.
    juce::var deep;
    EXPECT_EQ (PluginJson::parse (juce::String::repeatedString ("[", 70000), deep).getErrorMessage(), "nested deeper than 256 levels");
}

TEST (PluginJson, FileBytesAreUtf8OrNamed)
{
    const auto bytesOf = [] (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); };
    const struct
    {
        std::string bytes;
        juce::String text;
        juce::String error;
    } cases[] {
        { "[\"a\"]", "[\"a\"]", "" },
        { "\xef\xbb\xbf[\"a\"]", "[\"a\"]", "" }, // the byte-order mark is not text
        { "", "", "" },
        { std::string ("\xff\xfe[\0\"\0", 6), "", "it is UTF-16 text, not UTF-8" },
        { std::string ("\xfe\xff\0[\0\"", 6), "", "it is UTF-16 text, not UTF-8" },
        { std::string ("[\0\"\0a\0", 6), "", "it is UTF-16 text, not UTF-8" },
        { std::string ("\0[\0\"\0a", 6), "", "it is UTF-16 text, not UTF-8" },
        { std::string ("\xff\xfe\0\0[\0\0\0", 8), "", "it is UTF-32 text, not UTF-8" },
        { std::string ("[\0\0\0\"\0\0\0", 8), "", "it is UTF-32 text, not UTF-8" },
        { std::string ("[\"a\0\"]", 6), "", "it holds a zero byte, which no UTF-8 text does" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()));
        juce::String text;
        const auto result = PluginJson::textOfFile (bytesOf (c.bytes), text);
        EXPECT_EQ (result.getErrorMessage(), c.error);
        EXPECT_EQ (text, c.text);
    }
}
