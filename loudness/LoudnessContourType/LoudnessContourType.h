#pragma once

#include <string_view>

// The contour types of the int parameter "loudnessContourType". The values are stored in states and
// presets: never renumber them.
enum LoudnessContourType : int
{
    contourNone = 0,
    contourKWeighting = 1,
    contourEcma418 = 2,
    contourIso226_2003 = 3,
    contourIso226_2023 = 4,
    contourFletcherMunson = 5,
    contourItu468 = 6,
    contourAWeighting = 7,
    contourCWeighting = 8,
};

constexpr int loudnessContourTypeCount = 9;

// The text id of a type ("none", "k-weighting", ...); any value outside 0..8 gives "none".
const char* getContourTypeId (int type);

// The display label ("None (Flat)", ...); any value outside 0..8 gives "Unknown".
const char* getContourTypeLabel (int type);

// Reads a text id, forgiving case, surrounding blanks and "_" for "-"; also accepts "flat" and "off"
// (0) and "ecma" and "ecma-418" (2). Returns false and leaves `type` untouched for any other text.
bool parseContourTypeId (std::string_view text, int& type);

// True for the equal-loudness types (ISO 226:2003, ISO 226:2023, Fletcher-Munson), whose curves
// change with the listening level.
bool isLevelDependentContour (int type);
