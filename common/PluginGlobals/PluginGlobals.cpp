#include "PluginGlobals/PluginGlobals.h"

#include "PluginNestingLimit/PluginNestingLimit.h"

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

juce::PropertiesFile* PluginGlobals::openUserSettings (juce::ApplicationProperties& properties,
                                                       const juce::PropertiesFile::Options& options,
                                                       std::unique_ptr<juce::PropertiesFile>& standIn)
{
    properties.setStorageParameters (options);
    const auto file = options.getDefaultFile();

    if (const auto scan = PluginNestingLimit::scanPropertiesFile (file); scan.refused())
    {
        juce::Logger::writeToLog ("Settings: " + file.getFullPathName() + " is not read (" + scan.refusal
                                  + "); the settings start from their defaults and the file is left as it is");
        // No file name: nothing is read, and a save writes nothing.
        standIn = std::make_unique<juce::PropertiesFile> (juce::File(), options);
        return standIn.get();
    }

    standIn.reset();
    return properties.getUserSettings();
}

void PluginGlobals::getSettingsOptions()
{
    properties.setStorageParameters (makeOptions (applicationName, filenameSuffix, settingsFolder));
}

void PluginGlobals::open()
{
    userSettings = nullptr;

    for (const auto& options : { makeOptions (applicationName, filenameSuffix, settingsFolder),
                                 makeOptions ("QEL", "Tonlane.globals", {}), makeOptions ("QEL", {}, {}) })
        if (userSettings == nullptr)
            userSettings = openUserSettings (properties, options, refusedFileStandIn);

    if (userSettings == nullptr)
        return;

    PluginUiScale::loadScale (*userSettings);
    loadSettings (*userSettings);
}

void PluginGlobals::close()
{
    // A refused file is left as it is.
    if (refusedFileStandIn != nullptr)
        return;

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
