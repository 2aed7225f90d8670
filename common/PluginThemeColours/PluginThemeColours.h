#pragma once

#include <array>
#include <cstdint>

#include <juce_graphics/juce_graphics.h>

// The theme's four colour roles in the order the store keeps them. The
// look-and-feel manager numbers its colour roles and its look-and-feel slots
// the same way.
namespace ThemeSlot
{
enum Index : int
{
    source = 0, // the accent
    normal = 1, // the base surface
    target = 2,
    output = 3
};
} // namespace ThemeSlot

// The four theme colours (source, normal, target, output) as the parameter
// store keeps them: twelve floats, R, G, B per colour, each 0..255.
class PluginThemeColours
{
public:
    static constexpr int colourCount = 4;
    static constexpr int componentCount = 12;

    using Components = std::array<float, componentCount>;
    using Colours = std::array<juce::Colour, colourCount>;

    // One stored component to a colour channel: truncated to an integer, then
    // its low 8 bits. A value that is not a finite number gives 0.
    static std::uint8_t componentToChannel (float component);

    // Four opaque colours in the order source, normal, target, output.
    static Colours fromComponents (const Components& components);

    // The twelve components of four colours (alpha is not stored).
    static Components toComponents (const Colours& colours);
};
