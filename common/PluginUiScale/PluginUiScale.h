#pragma once

#include <functional>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The process-wide interface scale: one text ("85%", "100%", ...) shared by
// every instance and editor in the process, its parsing rules, its settings
// key and the combo boxes that choose it.
//
// Thread rules: the text lives behind one process-wide mutex; every read and
// write of it holds that mutex and does nothing else under it. Parsing is done
// on a copy outside the lock. The combo-box and editor operations belong to
// the message thread.
class PluginUiScale
{
public:
    static constexpr const char* settingsKey = "scaleFactor";
    static constexpr const char* defaultScaleText = "100%";
    static constexpr float minimumPercent = 70.0f;
    static constexpr float maximumPercent = 150.0f;
    static constexpr int comboBoxItemCount = 9;
    static constexpr int defaultComboBoxId = 4; // the 100% item

    // The factor of a scale text: the number before the first "%", trimmed;
    // anything outside 70..150 percent means 1.0.
    static float parseScale (const juce::String& text);

    static float getScale();
    static juce::String getScaleText();
    // Stores the normalised text: the integer percent of the parsed factor.
    static void setScaleText (const juce::String& text);

    static void loadScale (juce::PropertiesFile& file);
    static void save (juce::PropertiesFile& file);
    static void resetScale();

    static void fillComboBox (juce::ComboBox& box, const juce::String& suffix);
    static int getComboBoxId (const juce::String& text);
    static juce::String getComboBoxText (const juce::ComboBox& box);

    // Selects the stored scale without notification and stores every later
    // selection; onChanged runs after the store while owner still exists.
    // It does not apply the scale.
    static void bindComboBox (juce::Component* owner, juce::ComboBox& box, std::function<void()> onChanged);

    // Sets the desktop-wide scale and makes the hosting window lay itself out
    // again at the new scale, keeping the editor where it was.
    static void applyScale (juce::Component& editor, int width, int height, float factor);
};
