#pragma once

// The two themes the drawing tests, the contact sheets and the benchmarks use,
// and the embedded textures as the editor loads them.

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include "BinaryData.h"

#include <utility>

namespace qel_test
{
enum class Theme
{
    dark,
    light
};

inline const char* themeName (Theme t)
{
    return t == Theme::dark ? "dark" : "light";
}

// The built-in default theme; dark is the same theme with the dark preference.
inline void applyTheme (PluginLookAndFeelManager& manager, Theme theme)
{
    manager.setBaseColours (juce::Colour (61, 104, 130), juce::Colour (241, 241, 241), juce::Colour (114, 137, 151),
                            juce::Colour (74, 79, 84), theme == Theme::dark);
}

// The embedded default textures in their slots, as the editor loads them.
inline void loadEmbeddedTextures (PluginLookAndFeelManager& manager)
{
    const std::pair<const char*, std::pair<int, int>> textures[] = {
        { "background_jpg", { 1024, 1024 } },
        { "panel_jpg", { 1024, 576 } },
        { "meter_jpg", { 1024, 1024 } },
        { "slider_jpg", { 1024, 1024 } },
    };

    for (int slot = 0; slot < 4; ++slot)
    {
        int size = 0;
        const char* data = BinaryData::getNamedResource (textures[slot].first, size);
        manager.getTextureImage (slot, {}, textures[slot].second.first, textures[slot].second.second, data, size);
    }
}

} // namespace qel_test
