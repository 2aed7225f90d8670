#include "LoudnessContourType.h"

#include <string>

namespace
{
constexpr const char* typeIds[loudnessContourTypeCount] {
    "none",
    "k-weighting",
    "ecma418",
    "iso226-2003",
    "iso226-2023",
    "fletcher-munson",
    "itu468",
    "a-weighting",
    "c-weighting",
};

constexpr const char* typeLabels[loudnessContourTypeCount] {
    "None (Flat)",
    "K-weighting (LUFS)",
    "ECMA-418 (Precise)",
    "ISO 226:2003 (Modern)",
    "ISO 226:2023 (Refined)",
    "Fletcher-Munson (Classic)",
    "ITU-R 468 (Broadcast)",
    "A-Weighting (Environmental)",
    "C-Weighting (High-SPL)",
};

bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
} // namespace

const char* getContourTypeId (int type)
{
    return type >= 0 && type < loudnessContourTypeCount ? typeIds[type] : typeIds[0];
}

const char* getContourTypeLabel (int type)
{
    return type >= 0 && type < loudnessContourTypeCount ? typeLabels[type] : "Unknown";
}

bool parseContourTypeId (std::string_view text, int& type)
{
    while (! text.empty() && isBlank (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isBlank (text.back()))
        text.remove_suffix (1);

    std::string key;
    key.reserve (text.size());
    for (char c : text)
    {
        if (c == '_')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = char (c - 'A' + 'a');
        key.push_back (c);
    }

    for (int i = 0; i < loudnessContourTypeCount; ++i)
    {
        if (key == typeIds[i])
        {
            type = i;
            return true;
        }
    }
    if (key == "flat" || key == "off")
    {
        type = contourNone;
        return true;
    }
    if (key == "ecma" || key == "ecma-418")
    {
        type = contourEcma418;
        return true;
    }
    return false;
}

bool isLevelDependentContour (int type)
{
    return type >= contourIso226_2003 && type <= contourFletcherMunson;
}
