#pragma once

#include <array>
#include <cstdint>

#include <juce_graphics/juce_graphics.h>

// The GUI colour constants, defined once for the whole module as ARGB values
// (opaque unless stated), in their fixed order. Constant-initialised, so they
// are ready before any other static set-up runs.
class PluginGuiColours
{
public:
    static constexpr int count = 32;

    static constexpr std::array<std::uint32_t, count> values {
        0xff000000,
        0xff2b1d32,
        0xff1c0e22,
        0xff2d1637,
        0xff261234,
        0xff0c0713,
        0xff9abeff,
        0xff9abeff,
        0xff0c1109,
        0xffffe58a,
        0xff768fbe,
        0xff8392af,
        0xff373737,
        0xff149df9,
        0xff5c526f,
        0xff22112e,
        0xff180a23,
        0xffceeaff,
        0xa5776f81, // alpha 165
        0xff776f81,
        0xffceebff,
        0xff290b4f,
        0x66190b24, // alpha 0.4
        0xffff7575,
        0xffff3333,
        0xff5f526f,
        0xff429de2,
        0xff149df9,
        0xff429de2,
        0xffd4563f,
        0xff333333,
        0xff686868,
    };

    static juce::Colour get (int index) { return juce::Colour (values[(std::size_t) juce::jlimit (0, count - 1, index)]); }
};
