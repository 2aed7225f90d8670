#pragma once

#include <functional>
#include <mutex>

#include <juce_core/juce_core.h>

// The process-wide view settings shared by every instance and editor: one
// record behind one mutex, set to these defaults when the module loads. The
// product reads and writes it with its settings keys.
//
// Thread rules: every access goes through read() (a copy under the mutex) or
// update() (a change under the mutex); nothing else is done while it is held.
class PluginViewSettings
{
public:
    struct Values
    {
        int renderBPP = 8;
        bool velocitySensitiveKnobs = false;
        bool resetOnPresetLoad = true;
        bool loadPresetVisuals = true;
        bool loadPresetRanges = false;
        juce::String scaleFactorAxis { "100%" };
        juce::String meterFilename, panelFilename, sliderFilename, backgroundFilename;
        bool meterExternal = false, panelExternal = false, sliderExternal = false, backgroundExternal = false;
    };

    static Values read();
    static void update (const std::function<void (Values&)>& change);
};
