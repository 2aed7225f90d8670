#include "PluginUiScale/PluginUiScale.h"

#include <cmath>
#include <mutex>

namespace
{
// Created at module load, before any plug-in instance, and shared by all of them.
struct ProcessScaleState
{
    std::mutex mutex; // guards text
    juce::String text { PluginUiScale::defaultScaleText };
};

ProcessScaleState processScaleState;

float readPercent (const juce::String& text)
{
    const auto percent = text.indexOfChar ('%');
    const auto number = percent >= 0 ? text.substring (0, percent) : text;
    return number.trim().getFloatValue();
}

bool isInRange (float percent)
{
    return percent >= PluginUiScale::minimumPercent && percent <= PluginUiScale::maximumPercent;
}
} // namespace

float PluginUiScale::parseScale (const juce::String& text)
{
    const auto percent = readPercent (text);
    return isInRange (percent) ? percent / 100.0f : 1.0f;
}

float PluginUiScale::getScale()
{
    return parseScale (getScaleText());
}

juce::String PluginUiScale::getScaleText()
{
    std::lock_guard<std::mutex> lock (processScaleState.mutex);
    return processScaleState.text;
}

void PluginUiScale::setScaleText (const juce::String& text)
{
    const auto normalised = juce::String (std::lroundf (parseScale (text) * 100.0f)) + "%";
    std::lock_guard<std::mutex> lock (processScaleState.mutex);
    processScaleState.text = normalised;
}

void PluginUiScale::loadScale (juce::PropertiesFile& file)
{
    setScaleText (file.getValue (settingsKey, defaultScaleText));
}

void PluginUiScale::save (juce::PropertiesFile& file)
{
    file.setValue (settingsKey, getScaleText());
}

void PluginUiScale::resetScale()
{
    setScaleText (defaultScaleText);
}

void PluginUiScale::fillComboBox (juce::ComboBox& box, const juce::String& suffix)
{
    box.clear (juce::dontSendNotification);

    for (int i = 0; i < comboBoxItemCount; ++i)
        box.addItem (juce::String (70 + 10 * i) + "% " + suffix, i + 1);
}

int PluginUiScale::getComboBoxId (const juce::String& text)
{
    const auto percent = readPercent (text);

    if (! isInRange (percent))
        return defaultComboBoxId;

    const long steps = std::lroundf (percent / 100.0f * 100.0f) - 70;

    if (steps > 80 || steps % 10 != 0)
        return defaultComboBoxId;

    return static_cast<int> (steps / 10) + 1;
}

juce::String PluginUiScale::getComboBoxText (const juce::ComboBox& box)
{
    const int id = box.getSelectedId();

    if (id < 1)
        return defaultScaleText;

    const int percent = 10 * id + 60;
    return percent <= 150 ? juce::String (percent) + "%" : juce::String (defaultScaleText);
}

void PluginUiScale::bindComboBox (juce::Component* owner, juce::ComboBox& box, std::function<void()> onChanged)
{
    juce::Component::SafePointer<juce::Component> safeOwner (owner);
    const bool hasOwner = owner != nullptr;
    auto* boxPointer = &box;

    box.onChange = [safeOwner, hasOwner, boxPointer, onChanged] {
        setScaleText (getComboBoxText (*boxPointer));

        // An owner that has gone away no longer wants to hear about the change.
        if (onChanged != nullptr && (! hasOwner || safeOwner != nullptr))
            onChanged();
    };

    box.setSelectedId (getComboBoxId (getScaleText()), juce::dontSendNotification);
}

void PluginUiScale::applyScale (juce::Component& editor, int width, int height, float factor)
{
    const auto position = editor.getPosition();

    juce::Desktop::getInstance().setGlobalScaleFactor (factor);

    if (auto* window = editor.findParentComponentOfClass<juce::ResizableWindow>())
    {
        const auto previous = window->getBounds();
        // Growing and shrinking back forces the window to lay itself out at the new scale.
        window->setBounds (previous.getX() - 50, previous.getY() - 50,
                           juce::jmax (0, previous.getWidth() + 100),
                           juce::jmax (0, previous.getHeight() + 100));
        window->setBounds (previous);
    }

    editor.setBounds (position.x, position.y, width, height);
}
