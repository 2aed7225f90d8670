#include "PluginGlobals/PluginGlobals.h"

namespace
{
juce::PropertiesFile::Options makeOptions (const juce::String& name, const juce::String& suffix, const juce::String& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = suffix;
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = folder;
    return options;
}
} // namespace

void PluginGlobals::getSettingsOptions()
{
    properties.setStorageParameters (makeOptions (applicationName, filenameSuffix, settingsFolder));
}

void PluginGlobals::open()
{
    userSettings = nullptr;

    getSettingsOptions();
    userSettings = properties.getUserSettings();

    if (userSettings == nullptr)
    {
        properties.setStorageParameters (makeOptions ("QEL", "Tonlane.globals", {}));
        userSettings = properties.getUserSettings();
    }

    if (userSettings == nullptr)
    {
        properties.setStorageParameters (makeOptions ("QEL", {}, {}));
        userSettings = properties.getUserSettings();
    }

    if (userSettings == nullptr)
        return;

    PluginUiScale::loadScale (*userSettings);
    loadSettings (*userSettings);
}

void PluginGlobals::close()
{
    getSettingsOptions();
    auto* file = properties.getUserSettings();

    if (file == nullptr)
        return;

    writeAndSave (*file);
}

void PluginGlobals::reload()
{
    if (userSettings == nullptr)
        return;

    PluginUiScale::loadScale (*userSettings);
    loadSettings (*userSettings);
}

bool PluginGlobals::save()
{
    if (userSettings == nullptr)
        return false;

    return writeAndSave (*userSettings);
}

bool PluginGlobals::resetToDefaults()
{
    PluginUiScale::resetScale();
    settingsHook();
    return save();
}

bool PluginGlobals::writeAndSave (juce::PropertiesFile& file)
{
    // The scale goes first so the product's keys are written after it.
    PluginUiScale::save (file);
    saveSettings (file);
    return file.save();
}
