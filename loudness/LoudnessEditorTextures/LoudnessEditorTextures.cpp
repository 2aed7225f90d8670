/*
 * Ties each texture slot to its embedded default image, the size it is made at, its row texts and
 * the pair of view settings that can replace it with a user's file. A static table holds the fixed
 * data, and a small lookup gives the two settings of a slot, so reading and writing a source go
 * through the same pair. Loading walks the table, works out each slot's source key and hands it
 * with the embedded bytes to the look-and-feel manager.
 */
#include "LoudnessEditorTextures/LoudnessEditorTextures.h"

#include "PluginLookAndFeelManager/PluginLookAndFeelManager.h"

#include "BinaryData.h"

#include <juce_opengl/juce_opengl.h>

namespace
{
// getTexture finds a row by position, so the rows must stand in slot order. The same order is the
// order of the requests in requestTextures.
constexpr std::array<LoudnessEditorTextures::Texture, LoudnessEditorTextures::count> textures { {
    { PluginLookAndFeelManager::backgroundTexture, "background_jpg", 1024, 1024, "Background texture", "backgroundTexture", "browseBackgroundFilename",
      "Browse for background texture file, saved with user scope", "closeBackgroundTexture",
      "Close background texture file, saved with user scope" },
    { PluginLookAndFeelManager::panelTexture, "panel_jpg", 1024, 576, "Panel texture", "panelTexture", "browsePanelFilename",
      "Browse for panel texture file, saved with user scope", "closePanelTexture",
      "Close panel texture file, saved with user scope" },
    { PluginLookAndFeelManager::meterTexture, "meter_jpg", 1024, 1024, "Meter texture", "meterTexture", "browseMeterFilename",
      "Browse for meter texture file, saved with user scope", "closeMeterTexture",
      "Close meter texture file, saved with user scope" },
    { PluginLookAndFeelManager::sliderTexture, "slider_jpg", 1024, 1024, "Slider texture", "sliderTexture", "browseSliderFilename",
      "Browse for slider texture file, saved with user scope", "closeSliderTexture",
      "Close slider texture file, saved with user scope" },
} };

// Pointers to members, so one piece of code can read or write the settings of whichever slot is
// asked for.
struct Setting
{
    juce::String PluginViewSettings::Values::*file;
    bool PluginViewSettings::Values::*external;
};

constexpr Setting settingOf (int slot)
{
    using V = PluginViewSettings::Values;

    switch (slot)
    {
        case PluginLookAndFeelManager::panelTexture: return { &V::panelFilename, &V::panelExternal };
        case PluginLookAndFeelManager::meterTexture: return { &V::meterFilename, &V::meterExternal };
        case PluginLookAndFeelManager::sliderTexture: return { &V::sliderFilename, &V::sliderExternal };
        // The background slot has no case of its own and shares this branch with unknown slots.
        default: return { &V::backgroundFilename, &V::backgroundExternal };
    }
}
} // namespace

const LoudnessEditorTextures::Texture& LoudnessEditorTextures::getTexture (int slot)
{
    return textures[(size_t) juce::jlimit (0, count - 1, slot)];
}

juce::String LoudnessEditorTextures::getSourceKey (const PluginViewSettings::Values& settings, int slot)
{
    const auto setting = settingOf (slot);
    // The flag decides, not the path: a path left in the settings while the flag is off is
    // ignored.
    return settings.*setting.external ? settings.*setting.file : juce::String();
}

void LoudnessEditorTextures::setSource (PluginViewSettings::Values& settings, int slot, const juce::String& path)
{
    const auto setting = settingOf (slot);
    // Flag and path change together, so an empty path also clears the stored file name.
    settings.*setting.external = path.isNotEmpty();
    settings.*setting.file = path;
}

bool LoudnessEditorTextures::isDecodableImageFile (const juce::File& file)
{
    return juce::ImageFileFormat::findImageFormatForFileExtension (file) != nullptr;
}

bool LoudnessEditorTextures::requestTextures (PluginLookAndFeelManager& manager, const PluginViewSettings::Values& settings)
{
    bool reloaded = false;

    for (const auto& texture : textures)
    {
        int size = 0;
        const char* data = BinaryData::getNamedResource (texture.resource, size);
        // The request stands left of the || so that it runs for each texture. With reloaded first,
        // the first reload would short-circuit the remaining requests.
        reloaded = manager.getTextureImage (texture.slot, getSourceKey (settings, texture.slot), texture.width, texture.height,
                                            data, size)
                   || reloaded;
    }

    return reloaded;
}

bool LoudnessEditorTextures::loadTextures (PluginLookAndFeelManager& manager, const PluginViewSettings::Values& settings)
{
    if (juce::OpenGLContext::getCurrentContext() == nullptr)
        return false;

    return requestTextures (manager, settings);
}
