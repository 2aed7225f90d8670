#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qel_test
{
/** Every kind of text a user can type into a stored setting (an export pattern, a folder): a first
    letter outside ASCII, a leading '<', markup left open or closed with text after it, '&' in any
    form, quotes, a line break, leading spaces, a space outside ASCII, a character outside the Basic
    Multilingual Plane. None of it may cost the settings file, and each must come back as typed. */
inline std::vector<juce::String> typedSettingTexts()
{
    return {
        juce::String::fromUTF8 ("\xc3\x9c"
                                "berarbeitet-%filename%"),
        juce::String::fromUTF8 ("\xd0\x9c\xd0\xb0\xd1\x81\xd1\x82\xd0\xb5\xd1\x80-%filename%"),
        "<%filename%>-mastered",
        "<b>text",
        "<b>text</b>-%filename%",
        "<a x='1'/>",
        "%filename% & more &amp; &#38; &unknown;",
        "\"quoted\" and 'single'",
        "first line\nsecond line",
        "  leading and trailing spaces  ",
        juce::String::fromUTF8 ("\xe3\x80\x80<b>after a wide space</b>"),
        juce::String::fromUTF8 ("\xf0\x9f\x8e\xb5 %filename%"),
    };
}
} // namespace qel_test
