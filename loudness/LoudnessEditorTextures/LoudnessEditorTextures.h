#pragma once

#include "PluginViewSettings/PluginViewSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class PluginLookAndFeelManager;

/**
    The editor's four textures (background, panel, meter, slider): their texture slots, the view
    settings that name a user's image file, the embedded default images, and the loading the
    editor's background pass runs.

    A texture's source is a user's image file while its flag setting is on (the file setting then
    holds the full path), else the embedded image. Only formats JUCE decodes (PNG, JPEG, GIF) are
    offered or accepted.

    Threads: the view settings are process-wide and guarded by their own mutex; loadTextures runs
    on the OpenGL render thread and the look-and-feel manager guards its slots itself.
*/
class LoudnessEditorTextures
{
public:
    struct Texture
    {
        int slot;             // texture slot of the look-and-feel manager
        const char* resource; // embedded default image (BinaryData name)
        int width, height;    // the size the slot's image is made at
        const char* caption;  // row caption
        const char* labelName;
        const char* browseName;
        const char* browseTooltip;
        const char* dropName;
        const char* dropTooltip;
    };

    static constexpr int count = 4;
    static constexpr int background = 0, panel = 1, meter = 2, slider = 3;

    // The patterns the file chooser offers.
    static constexpr const char* imageFilePatterns = "*.jpg;*.jpeg;*.png;*.gif";

    // By texture slot (PluginLookAndFeelManager::TextureSlotIndex).
    static const Texture& getTexture (int slot);

    // The chosen file of a slot, empty while the embedded image is used.
    static juce::String getSourceKey (const PluginViewSettings::Values& settings, int slot);
    // A file path makes the file the slot's source; an empty path returns it to the embedded image.
    static void setSource (PluginViewSettings::Values& settings, int slot, const juce::String& path);

    // Whether JUCE has a decoder for the file's format (by its extension).
    static bool isDecodableImageFile (const juce::File& file);

    // Makes the four texture images current in the order background, panel, meter, slider; true
    // when any of them was (re)loaded. Without a current OpenGL context it does nothing and
    // returns false. The caller holds the view settings it passes (a copy read under their mutex).
    static bool loadTextures (PluginLookAndFeelManager& manager, const PluginViewSettings::Values& settings);

    // The four requests of loadTextures without the context check.
    static bool requestTextures (PluginLookAndFeelManager& manager, const PluginViewSettings::Values& settings);
};
