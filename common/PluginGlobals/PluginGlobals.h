#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "PluginUiScale/PluginUiScale.h"

#include <memory>

// The framework side of the user's global settings file: one properties file
// shared by every instance on the machine, plus hooks through which the
// product loads and saves its own keys.
//
// Thread rules: message thread only (engine construction and destruction,
// editor settings handlers). The properties file guards its own values; the
// interface scale has its own process-wide lock.
class PluginGlobals
{
public:
    static constexpr const char* applicationName = "QEL Tonlane";
    static constexpr const char* filenameSuffix = "global.settings";
    static constexpr const char* settingsFolder = "~/.config";

    PluginGlobals() = default;
    virtual ~PluginGlobals() = default; // closing `properties` writes pending changes

    PluginGlobals (const PluginGlobals&) = delete;
    PluginGlobals& operator= (const PluginGlobals&) = delete;

    void getSettingsOptions();

    // Opens the settings file through the fallback chain of names; without a
    // file every later load and save does nothing.
    void open();
    void close();
    void reload();
    bool save();
    bool resetToDefaults();

    juce::PropertiesFile* getUserSettings() const noexcept { return userSettings; }

    /** The user settings of `properties`, opened only when JUCE may read the file on disk
        (PluginNestingLimit::scanPropertiesFile). A refused file is not touched: `standIn` becomes
        an empty set that is never saved, the settings start from their defaults and the refusal
        is logged. A value JUCE's XML reader may not meet is taken out (it takes its default) and
        logged with its key; the rest of the file is read. Message thread. */
    static juce::PropertiesFile* openUserSettings (juce::ApplicationProperties& properties,
                                                   const juce::PropertiesFile::Options& options,
                                                   std::unique_ptr<juce::PropertiesFile>& standIn);

    /** Writes the settings file as PluginOutputFile writes every file (a link's file replaced and
        the link kept; owner, group, mode, access list and extended attributes kept), in JUCE's XML
        form with every value as text, so that each reads back as it was set, and marks it saved.
        Fails with the reason, leaving the file as it was. The product's settings files never
        save themselves (their options say so): this is their only writer. Message thread. */
    static juce::Result writeSettingsFile (juce::PropertiesFile& file);

protected:
    virtual void loadSettings (juce::PropertiesFile& /*file*/) {}
    virtual void saveSettings (juce::PropertiesFile& /*file*/) {}
    virtual void settingsHook() {}

    juce::ApplicationProperties properties;
    juce::PropertiesFile* userSettings = nullptr;             // owned by properties or refusedFileStandIn; null until opened
    std::unique_ptr<juce::PropertiesFile> refusedFileStandIn; // while the file on disk is refused
    PluginUiScale uiScale;                                    // acts on the process-wide scale text

private:
    bool writeAndSave (juce::PropertiesFile& file);
    /** writeSettingsFile, with a failure logged; false when the file could not be written. */
    static bool saveAsText (juce::PropertiesFile& file);
};
