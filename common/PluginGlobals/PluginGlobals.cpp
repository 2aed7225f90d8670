#include "PluginGlobals/PluginGlobals.h"

#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginOutputFile/PluginOutputFile.h"
#include "PluginStopSignals/PluginStopSignals.h"

namespace
{
juce::PropertiesFile::Options makeOptions (const juce::String& name, const juce::String& suffix, const juce::String& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = suffix;
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = folder;
    // JUCE saves through a temporary file of its own, which replaces the user's file with one that
    // has this process's owner and default mode and turns a link into a file: the product writes
    // the file itself (writeSettingsFile), and JUCE never.
    options.doNotSave = true;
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
    auto* settings = properties.getUserSettings();
    // A value JUCE's XML reader may not meet costs that value alone: it takes its default.
    if (settings != nullptr)
    {
        for (const auto& [key, refusal] : PluginNestingLimit::removeUnsafeValues (*settings))
            juce::Logger::writeToLog ("Settings: the value \"" + key + "\" in " + file.getFullPathName() + " is not read (" + refusal
                                      + "); it takes its default");
        // Every key falls back to the common settings, which with a folder under "~" are this same
        // file: the value must leave them too, or it would come back from there.
        if (auto* fallback = settings->getFallbackPropertySet())
            PluginNestingLimit::removeUnsafeValues (*fallback);
    }
    return settings;
}

juce::Result PluginGlobals::writeSettingsFile (juce::PropertiesFile& file)
{
    const auto path = file.getFile();
    if (path == juce::File())
        return juce::Result::fail ("it has no file name");

    // JUCE's own save keeps a value that parses as XML as an element, which comes back reformatted
    // and without whatever followed its root element ("<b>x</b>-%filename%" would come back as
    // "<b>x</b>"); in an attribute every value comes back exactly as it was, and JUCE reads both.
    juce::XmlElement document ("PROPERTIES");
    {
        const juce::ScopedLock lock (file.getLock());
        const auto& values = file.getAllProperties();
        for (int i = 0; i < values.size(); ++i)
        {
            auto* element = document.createNewChildElement ("VALUE");
            element->setAttribute ("name", values.getAllKeys()[i]);
            element->setAttribute ("val", values.getAllValues()[i]);
        }
    }

    // Through the writer of every other file: a link in a dotfiles folder stays a link, and the
    // file keeps its owner, group, mode, access list and extended attributes. The settings folder
    // is made when missing. Whenever the user changes a setting, never as an output of a run.
    PluginOutputFile output (path);
    output.setMissingFolders (PluginOutputFile::MissingFolders::create);
    output.setJoinsGroup (false);
    if (const auto opened = output.open(); opened.failed())
        return opened;
    document.writeTo (output.getStream(), {});
    if (const auto committed = output.commit(); committed.failed())
        return committed;
    file.setNeedsToBeSaved (false);
    return juce::Result::ok();
}

bool PluginGlobals::saveAsText (juce::PropertiesFile& file)
{
    const auto written = writeSettingsFile (file);
    // A run that a signal stopped leaves every file as it was and has said so.
    if (written.failed() && file.getFile() != juce::File() && PluginStopSignals::stopRequested() == 0)
        juce::Logger::writeToLog ("Settings: " + file.getFile().getFullPathName() + " is not written (" + written.getErrorMessage()
                                  + "); it is left as it was");
    return written.wasOk();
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
    return saveAsText (file);
}
