#include "PluginThemeColours/PluginThemeColours.h"

#include <cmath>

std::uint8_t PluginThemeColours::componentToChannel (float component)
{
    // Only the low 8 bits survive, so wrapping through a 64-bit integer is
    // exact for every value whose truncation is representable.
    if (! std::isfinite (component) || std::fabs (component) >= 9.0e18f)
        return 0;

    const auto whole = static_cast<std::int64_t> (component);
    return static_cast<std::uint8_t> (static_cast<std::uint64_t> (whole) & 0xffu);
}

PluginThemeColours::Colours PluginThemeColours::fromComponents (const Components& components)
{
    Colours colours;

    for (int i = 0; i < colourCount; ++i)
        colours[(size_t) i] = juce::Colour (componentToChannel (components[(size_t) (3 * i)]),
                                            componentToChannel (components[(size_t) (3 * i + 1)]),
                                            componentToChannel (components[(size_t) (3 * i + 2)]));

    return colours;
}

PluginThemeColours::Components PluginThemeColours::toComponents (const Colours& colours)
{
    Components components;

    for (int i = 0; i < colourCount; ++i)
    {
        components[(size_t) (3 * i)] = colours[(size_t) i].getRed();
        components[(size_t) (3 * i + 1)] = colours[(size_t) i].getGreen();
        components[(size_t) (3 * i + 2)] = colours[(size_t) i].getBlue();
    }

    return components;
}
