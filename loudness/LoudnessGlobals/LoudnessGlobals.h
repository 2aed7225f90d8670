#pragma once

#include <array>
#include <map>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "LoudnessGlobalData/LoudnessGlobalData.h"
#include "PluginGlobals/PluginGlobals.h"

// The range and listening-level lists, by slot. Slot 4 repeats the "spl" list.
enum class RangeListKind
{
    source = 0,
    target = 1,
    visual = 2,
    spl = 3,
    splSecondary = 4
};

// The product's part of the user's global settings: the built-in data sets
// compiled into the module, merged with the user's own presets, themes and
// channel arrangements from the settings file; range lists, calibration,
// export settings and the process-wide view settings.
//
// One per plug-in instance (a base of the engine). Several instances share
// one settings file, each with its own copy of the values: when saving, an
// instance writes back only the data sets it changed itself and takes the
// others from the file as it is now on disk (merging item by item when both
// sides changed a list), so one instance's close never undoes what another
// instance saved.
//
// Everything read from the settings file is outside input: malformed items
// are skipped with a reason written to the log.
//
// Thread rules: the view settings live in PluginViewSettings behind its own
// mutex and may be used from any thread. Everything else here (data sets,
// export settings, migration tables, range lists) is message-thread only and
// has no lock.
class LoudnessGlobals : public PluginGlobals
{
public:
    static constexpr const char* fullResetName = "Full Reset";
    static constexpr const char* defaultExportPattern = "%filename%-optimized";

    // The data set keys written back to the settings file, in writing order.
    static constexpr std::array<const char*, 6> savedDataSetKeys {
        "defaultPreset", "presets", "themes", "paramsMigration",
        "channelArrangementPresets", "channelArrangementDefaults"
    };

    LoudnessGlobals();
    ~LoudnessGlobals() override; // writes nothing

    // PluginGlobals hooks: open/reload load, save/close save.
    void loadSettings (juce::PropertiesFile& file) override;
    void saveSettings (juce::PropertiesFile& file) override;

    void loadViewSettings (juce::PropertiesFile& file, bool loadPresetRangesDefault);
    void saveViewSettings (juce::PropertiesFile& file);

    void loadDataSets (juce::PropertiesFile& file);
    juce::var loadDataSet (juce::PropertiesFile& file, const juce::String& key, const juce::String& defaultText, bool objectValued);
    void saveDataSets (juce::PropertiesFile& file);

    // The merge of one stored data set with its built-in text: built-in items
    // first, then stored items with "user": true whose name no built-in item
    // has. A stored value that does not parse gives the built-in data set.
    static juce::var mergeDataSet (const juce::String& storedText, const juce::String& key,
                                   const juce::String& defaultText, bool objectValued);

    // Whether an item is the user's ("user": true as a boolean or integer):
    // only such items survive a reload, and only under a name no built-in has.
    static bool isUserItem (const juce::var& item);

    // JSON parse as the settings file uses it: empty text is void; anything
    // not starting with '{' or '[' fails.
    static bool parseJson (const juce::String& text, juce::var& result);

    // Multi-line JSON with at most 15 decimal places; empty for void.
    static juce::String toJsonText (const juce::var& value);

    // Makes object a JSON object when it is not one, then sets name to value.
    static void setJsonProperty (juce::var& object, const juce::Identifier& name, const juce::var& value);

    // Back to the built-in shader texts: the embedded set's "shaders" becomes the
    // data set's "shaders" (the data set made an object first when it is not
    // one). Nothing changes when the embedded text does not parse.
    void resetShaderDataSet();

    // Back to the built-in presets (themes) until the next save and reload.
    void restoreFactoryPresets();
    void restoreFactoryThemes();

    // Stores a copy of preset as the default preset and saves the settings
    // file. Refused (error text, nothing stored) for a non-object or for
    // "Full Reset", which would make the default preset apply itself.
    juce::String setDefaultPreset (const juce::var& preset);
    void clearDefaultPreset();

    // Replaces an old index (a decimal text) by the current id; false and id
    // unchanged when id is no index of the table.
    bool migrateIntId (juce::String& id) const;
    bool migrateFloatId (juce::String& id) const;
    bool migrateBoolId (juce::String& id) const;

    juce::var getRangeListItem (int index, RangeListKind kind) const;
    int getRangeListSize (RangeListKind kind) const;
    const juce::var& getCalibration() const noexcept { return calibration.dataSet; }

    LoudnessGlobalData& getData() noexcept { return data; }
    const LoudnessGlobalData& getData() const noexcept { return data; }

    const juce::String& getExportDirectory() const noexcept { return exportDirectory; }
    const juce::String& getExportPattern() const noexcept { return exportPattern; }
    void setExportDirectory (const juce::String& folder) { exportDirectory = folder; }
    void setExportPattern (const juce::String& pattern) { exportPattern = pattern; }
    /** The update feed's address as the settings file gives it ("updateFeedUrl"). */
    const juce::String& getUpdateFeedUrl() const noexcept { return updateFeedUrl; }

    // Owned by the range-mode controls; a full parameter reset clears
    // manualRange unless its filter keeps the range-auto switch.
    struct RangeModeState
    {
        std::array<std::int32_t, 4> values {};
        bool manualRange = false;
    };

    RangeModeState rangeModeState;

private:
    struct DefaultAndDataSet
    {
        juce::String defaultText;
        juce::var dataSet;
    };

    juce::var* dataSetForKey (const juce::String& key);
    juce::String defaultTextForKey (const juce::String& key) const;
    static bool isObjectValued (const juce::String& key) { return key == "channelArrangementDefaults"; }
    juce::var normaliseDefaultPreset (const juce::var& stored) const;
    void rebuildMigrationTables();
    void rememberBaseline();

    std::array<DefaultAndDataSet, 5> rangeLists; // by RangeListKind
    DefaultAndDataSet calibration;
    juce::String exportDirectory;
    juce::String exportPattern;
    juce::String updateFeedUrl;
    LoudnessGlobalData data;

    // What this instance last read from or wrote to the settings file, as
    // JSON text per saved key (plus the export settings): a data set whose
    // text still equals its baseline has not been changed here, so saving
    // takes the file's current value instead of this instance's stale copy.
    std::map<juce::String, juce::String> baseline;
};
