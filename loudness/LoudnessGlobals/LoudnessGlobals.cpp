/*
 * Keeps one plug-in instance's global settings in step with a settings file that other instances
 * also write. The constructor only collects the embedded default texts; loading then merges the
 * stored values with them, rebuilds the parameter id tables and finally records a baseline text
 * for each value that saving compares. Saving reads the file again from disk and decides, from
 * baseline, own value and disk value, which one to keep or whether to merge two lists. The outcome
 * goes to the file object, the member and the baseline together, so the next save starts from an
 * agreed state. Until the first load the migration tables and range lists are empty, and their
 * lookups find nothing.
 */
#include "LoudnessGlobals/LoudnessGlobals.h"

#include <memory>

#include "BinaryData.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginUpdateFeed/PluginUpdateFeed.h"
#include "PluginViewSettings/PluginViewSettings.h"

namespace
{
// An empty result is a usable value further on: parseJson turns it into void, and mergeDataSet
// then takes the stored value as it is because there is no default to merge with.
juce::String embeddedText (const char* resourceName)
{
    int size = 0;
    const char* bytes = BinaryData::getNamedResource (resourceName, size);

    if (bytes == nullptr || size <= 0)
        return {};

    return juce::String::fromUTF8 (bytes, size);
}

void logSettingsProblem (const juce::String& message)
{
    juce::Logger::writeToLog ("Settings: " + message);
}

// A JSON object proper (juce::var counts arrays as objects too).
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

// Both listening-level slots map to the same key, so loadSettings parses the one stored "spl" list
// twice and gives each slot its own copy.
const char* rangeListKey (RangeListKind kind)
{
    switch (kind)
    {
        case RangeListKind::source: return "source";
        case RangeListKind::target: return "target";
        case RangeListKind::visual: return "visual";
        case RangeListKind::spl:
        case RangeListKind::splSecondary: return "spl";
    }

    // Reached only by a value outside the enum; the switch has no default label, so a compiler can
    // still warn about a new kind without a case.
    return "";
}

// Items identified by their one-line JSON text, so two identical items are
// the same item and an edited item is a removal plus an addition.
juce::String itemIdentity (const juce::var& item)
{
    // The limit of 15 decimal places matches toJsonText. In a merge the baseline items were
    // rebuilt from such text while ours come straight from memory, so a different precision here
    // could make an unchanged item look edited.
    return juce::JSON::toString (item, true, 15);
}

// Keeps the order and any duplicates, so index i here is index i of the array; mergeLists relies
// on that to get from an identity back to its item. Anything but an array gives an empty list.
juce::StringArray identitiesOf (const juce::var& array)
{
    juce::StringArray identities;

    if (const auto* items = array.getArray())
        for (const auto& item : *items)
            identities.add (itemIdentity (item));

    return identities;
}

// Both this instance (ours) and another one (theirs) changed a list since the
// common baseline: keep ours except items the other instance removed, then
// add the items only the other instance added.
juce::var mergeLists (const juce::var& base, const juce::var& ours, const juce::var& theirs)
{
    // Example: with base [A, B], ours [A, B, C] and theirs [A, D], B is dropped because the other
    // instance removed it, C stays and D is appended, which gives [A, C, D]. If both sides edited
    // A in different ways, both edited items end up in the list, since neither text is in the
    // base.
    const auto baseIds = identitiesOf (base);
    const auto ourIds = identitiesOf (ours);
    const auto theirIds = identitiesOf (theirs);

    juce::Array<juce::var> merged;

    for (int i = 0; i < ourIds.size(); ++i)
    {
        // Being absent from theirs is not enough: an item that is also absent from the base was
        // added here and has to stay.
        const bool removedByOther = baseIds.contains (ourIds[i]) && ! theirIds.contains (ourIds[i]);

        if (! removedByOther)
            merged.add (ours[i]);
    }

    for (int i = 0; i < theirIds.size(); ++i)
    {
        // An item that is in the base but not in ours was removed here, so the base check keeps it
        // from coming back.
        const bool addedByOther = ! baseIds.contains (theirIds[i]) && ! ourIds.contains (theirIds[i]);

        if (addedByOther)
            merged.add (theirs[i]);
    }

    return merged;
}

// Reads the file into a separate object, because the caller's PropertiesFile holds values from
// when it was loaded. Null means there is nothing to compare with, and the callers then write this
// instance's own values; a file that does not exist yet is the ordinary case and is not logged.
std::unique_ptr<juce::PropertiesFile> readFileAsOnDisk (const juce::PropertiesFile& file)
{
    const auto path = file.getFile();

    if (! path.existsAsFile())
        return nullptr;

    // The nesting check happens as part of the read, so its refusal has to be looked at before the
    // returned object is used.
    PluginNestingLimit::Scan scan;
    auto disk = PluginNestingLimit::readPropertiesFile (path, scan);
    if (scan.refused())
    {
        logSettingsProblem ("the settings file could not be re-read before saving (" + scan.refusal
                            + "); writing this instance's values");
        return nullptr;
    }

    if (! disk->isValidFile())
    {
        logSettingsProblem ("the settings file could not be re-read before saving; writing this instance's values");
        return nullptr;
    }

    return disk;
}
} // namespace

LoudnessGlobals::LoudnessGlobals()
{
    data.presetsText = embeddedText ("presets_json");
    data.themesText = embeddedText ("themes_json");
    data.shadersText = embeddedText ("shaders_json");
    data.paramsMigrationText = embeddedText ("paramsMigration_json");
    data.channelArrangementPresetsText = embeddedText ("channelArrangementPresets_json");
    data.channelArrangementDefaultsText = embeddedText ("channelArrangementDefaults_json");

    // Only the factory preset's name is taken from the parsed text here. The data sets themselves
    // stay void until loadDataSets runs.
    juce::var parsedPresets;

    // An empty text also parses successfully, as void, so the object check is needed besides the
    // parse result.
    if (parseJson (data.presetsText, parsedPresets) && isJsonObject (parsedPresets) && parsedPresets.hasProperty ("factoryDefaultPreset"))
        data.factoryDefaultPreset = parsedPresets["factoryDefaultPreset"].toString();

    const auto splText = embeddedText ("splValues_json");
    rangeLists[static_cast<size_t> (RangeListKind::source)].defaultText = embeddedText ("sourceRanges_json");
    rangeLists[static_cast<size_t> (RangeListKind::target)].defaultText = embeddedText ("targetRanges_json");
    rangeLists[static_cast<size_t> (RangeListKind::visual)].defaultText = embeddedText ("visualRanges_json");
    rangeLists[static_cast<size_t> (RangeListKind::spl)].defaultText = splText;
    rangeLists[static_cast<size_t> (RangeListKind::splSecondary)].defaultText = splText;
    calibration.defaultText = embeddedText ("calibration_json");
}

LoudnessGlobals::~LoudnessGlobals() = default;

bool LoudnessGlobals::isUserItem (const juce::var& item)
{
    // Only a real boolean or integer counts.
    const auto flag = item.getProperty ("user", false);

    if (flag.isBool() || flag.isInt() || flag.isInt64())
        return static_cast<bool> (flag);

    return false;
}

bool LoudnessGlobals::parseJson (const juce::String& text, juce::var& result)
{
    // Cleared first, so that a failed parse leaves void and not the caller's old value. Callers
    // that want to keep an old value on failure parse into a local variable, as loadSettings does.
    result = juce::var();
    const auto trimmed = text.trimStart();

    // Saving writes a void value as empty text, so reading empty text back as void is what lets a
    // cleared default preset survive a reload without an error.
    if (trimmed.isEmpty())
        return true;

    if (! trimmed.startsWithChar ('{') && ! trimmed.startsWithChar ('['))
        return false;

    juce::var parsed;

    // Stored values come from a file anyone can edit: nesting that would overrun the reader's
    // stack is refused before it is read, and the caller's message follows this one.
    if (const auto scan = PluginNestingLimit::scanJson (trimmed); scan.refused())
    {
        logSettingsProblem ("a stored JSON value is " + scan.refusal);
        return false;
    }

    if (juce::JSON::parse (trimmed, parsed).failed())
        return false;

    result = parsed;
    return true;
}

juce::String LoudnessGlobals::toJsonText (const juce::var& value)
{
    // Without this check void would be written as the word null, which parseJson rejects because
    // it starts with neither bracket.
    if (value.isVoid())
        return {};

    return juce::JSON::toString (value, false, 15);
}

void LoudnessGlobals::setJsonProperty (juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    if (! isJsonObject (object))
        object = juce::var (new juce::DynamicObject());

    // The object is changed in place. A juce::var refers to its object by reference count, so
    // other variables that hold the same object see the new property too.
    object.getDynamicObject()->setProperty (name, value);
}

//==============================================================================
void LoudnessGlobals::loadSettings (juce::PropertiesFile& file)
{
    // The data sets and the other values must all be in place before rememberBaseline at the end,
    // which takes its snapshot from the members and not from the file.
    loadViewSettings (file, false);
    loadDataSets (file);

    for (size_t kind = 0; kind < rangeLists.size(); ++kind)
    {
        const auto key = rangeListKey (static_cast<RangeListKind> (kind));
        auto& slot = rangeLists[kind];
        juce::var parsed;

        // The built-in text is used only when the key is absent. A key stored with empty text
        // parses as void and leaves the list empty. These lists and the calibration are read here
        // but not written back by saveSettings.
        if (parseJson (file.getValue (key, slot.defaultText), parsed))
            slot.dataSet = parsed;
        else
            logSettingsProblem (juce::String ("the stored \"") + key + "\" list is not valid JSON; kept the previous list");
    }

    {
        juce::var parsed;

        if (parseJson (file.getValue ("calibration", calibration.defaultText), parsed))
            calibration.dataSet = parsed;
        else
            logSettingsProblem ("the stored \"calibration\" value is not valid JSON; kept the previous value");
    }

    exportDirectory = file.getValue ("exportDirectory",
                                     juce::File::getSpecialLocation (juce::File::userMusicDirectory).getFullPathName());
    exportPattern = file.getValue ("exportPattern", defaultExportPattern);
    updateFeedUrl = file.getValue ("updateFeedUrl", PluginUpdateFeed::defaultFeedAddress);

    // The baseline is taken after merging, so built-in items that the merge added do not count as
    // a change made by this instance.
    rememberBaseline();
}

void LoudnessGlobals::saveSettings (juce::PropertiesFile& file)
{
    // Another instance may have saved since this one loaded: its values win
    // for every key this instance has not changed itself.
    const auto disk = readFileAsOnDisk (file);

    // Example: with baseline "A" and own value "A", a "B" on disk wins; with own value "C", the
    // "C" is kept whatever the disk holds. The comparison needs the old baseline, so baseline
    // entries may be overwritten only after this has run for their key.
    const auto exportValue = [&] (const char* key, const juce::String& ours) {
        if (disk != nullptr && disk->containsKey (key) && baseline[key] == ours)
            return disk->getValue (key);

        return ours;
    };

    // The member takes the chosen value as well, so this instance goes on with what another one
    // saved instead of its older copy.
    exportDirectory = exportValue ("exportDirectory", exportDirectory);
    exportPattern = exportValue ("exportPattern", exportPattern);
    file.setValue ("exportDirectory", exportDirectory);
    file.setValue ("exportPattern", exportPattern);
    baseline["exportDirectory"] = exportDirectory;
    baseline["exportPattern"] = exportPattern;
    // Edited by hand in the file only: written back so that the key can be found there.
    updateFeedUrl = exportValue ("updateFeedUrl", updateFeedUrl);
    file.setValue ("updateFeedUrl", updateFeedUrl);
    baseline["updateFeedUrl"] = updateFeedUrl;

    saveViewSettings (file);
    saveDataSets (file);
}

void LoudnessGlobals::loadViewSettings (juce::PropertiesFile& file, bool loadPresetRangesDefault)
{
    // Tells a new installation from an existing one. With no file and neither key present,
    // resetOnPresetLoad defaults to true; with an existing file that merely lacks that key it
    // defaults to false, so the behaviour of an existing setup does not change.
    const bool firstRun = ! file.getFile().existsAsFile()
                          && ! file.containsKey ("loadPresetVisuals")
                          && ! file.containsKey ("loadPresetRanges");

    // All values are set within one update call, which also covers the reads from the file.
    PluginViewSettings::update ([&] (PluginViewSettings::Values& view) {
        view.renderBPP = file.getIntValue ("renderBPP", 8);
        view.velocitySensitiveKnobs = file.getBoolValue ("velocitySensitiveKnobs", false);
        view.resetOnPresetLoad = file.getBoolValue ("resetOnPresetLoad", firstRun);
        view.loadPresetVisuals = file.getBoolValue ("loadPresetVisuals", true);
        view.loadPresetRanges = file.getBoolValue ("loadPresetRanges", loadPresetRangesDefault);
        view.scaleFactorAxis = file.getValue ("scaleFactorAxis", "100%");
        view.meterFilename = file.getValue ("meterFilename");
        view.panelFilename = file.getValue ("panelFilename");
        view.sliderFilename = file.getValue ("sliderFilename");
        view.backgroundFilename = file.getValue ("backgroundFilename");
        view.meterExternal = file.getBoolValue ("meterExternal", false);
        view.panelExternal = file.getBoolValue ("panelExternal", false);
        view.sliderExternal = file.getBoolValue ("sliderExternal", false);
        view.backgroundExternal = file.getBoolValue ("backgroundExternal", false);
    });
}

// There is no baseline comparison here: the values are shared by the whole process, so an instance
// has no copy of its own that could be out of date.
void LoudnessGlobals::saveViewSettings (juce::PropertiesFile& file)
{
    PluginViewSettings::update ([&] (PluginViewSettings::Values& view) {
        file.setValue ("renderBPP", view.renderBPP);
        file.setValue ("velocitySensitiveKnobs", view.velocitySensitiveKnobs);
        file.setValue ("resetOnPresetLoad", view.resetOnPresetLoad);
        file.setValue ("loadPresetVisuals", view.loadPresetVisuals);
        file.setValue ("loadPresetRanges", view.loadPresetRanges);
        file.setValue ("scaleFactorAxis", view.scaleFactorAxis);
        file.setValue ("meterFilename", view.meterFilename);
        file.setValue ("panelFilename", view.panelFilename);
        file.setValue ("sliderFilename", view.sliderFilename);
        file.setValue ("backgroundFilename", view.backgroundFilename);
        file.setValue ("meterExternal", view.meterExternal);
        file.setValue ("panelExternal", view.panelExternal);
        file.setValue ("sliderExternal", view.sliderExternal);
        file.setValue ("backgroundExternal", view.backgroundExternal);
    });
}

//==============================================================================
void LoudnessGlobals::resetShaderDataSet()
{
    juce::var parsed;

    // The object check catches an empty embedded text, which parses as void; without it the
    // current shaders would be replaced by nothing.
    if (! parseJson (data.shadersText, parsed) || ! parsed.isObject())
        return;

    setJsonProperty (data.shaders, "shaders", parsed["shaders"]);
}

// Callers use the result without checking for null, so a key added to savedDataSetKeys or to the
// list in loadDataSets also needs a branch here, and one in defaultTextForKey if it has built-in
// data.
juce::var* LoudnessGlobals::dataSetForKey (const juce::String& key)
{
    if (key == "defaultPreset")
        return &data.defaultPreset;
    if (key == "presets")
        return &data.presets;
    if (key == "themes")
        return &data.themes;
    if (key == "shaders")
        return &data.shaders;
    if (key == "paramsMigration")
        return &data.paramsMigration;
    if (key == "channelArrangementPresets")
        return &data.channelArrangementPresets;
    if (key == "channelArrangementDefaults")
        return &data.channelArrangementDefaults;
    return nullptr;
}

juce::String LoudnessGlobals::defaultTextForKey (const juce::String& key) const
{
    if (key == "presets")
        return data.presetsText;
    if (key == "themes")
        return data.themesText;
    if (key == "shaders")
        return data.shadersText;
    if (key == "paramsMigration")
        return data.paramsMigrationText;
    if (key == "channelArrangementPresets")
        return data.channelArrangementPresetsText;
    if (key == "channelArrangementDefaults")
        return data.channelArrangementDefaultsText;
    // "defaultPreset" ends here too: it has no built-in text, and an empty default makes
    // mergeDataSet return the stored value unmerged.
    return {};
}

// Applied to the stored preset on loading and to the disk's copy on saving, so an unusable preset
// written by another instance is not taken over either. A preset without a name passes, because
// its name reads as empty text.
juce::var LoudnessGlobals::normaliseDefaultPreset (const juce::var& stored) const
{
    if (stored.isVoid())
        return {};

    if (! isJsonObject (stored))
    {
        logSettingsProblem ("the stored default preset is not a JSON object; using no default preset");
        return {};
    }

    // Applying "Full Reset" applies the default preset: as the default itself it would never end.
    if (stored["name"].toString() == fullResetName)
    {
        logSettingsProblem ("the stored default preset is \"Full Reset\"; using no default preset");
        return {};
    }

    return stored;
}

void LoudnessGlobals::loadDataSets (juce::PropertiesFile& file)
{
    // Handled apart from the loop because it is a single object without a wrapping key or a
    // built-in list, and it has to pass normaliseDefaultPreset.
    data.defaultPreset = normaliseDefaultPreset (loadDataSet (file, "defaultPreset", {}, false));

    for (const char* key : { "presets", "themes", "shaders", "paramsMigration", "channelArrangementPresets", "channelArrangementDefaults" })
        *dataSetForKey (key) = loadDataSet (file, key, defaultTextForKey (key), isObjectValued (key));

    // Has to follow the loop, because the tables are copied out of the "paramsMigration" data set
    // loaded there.
    rebuildMigrationTables();
}

juce::var LoudnessGlobals::loadDataSet (juce::PropertiesFile& file, const juce::String& key,
                                        const juce::String& defaultText, bool objectValued)
{
    return mergeDataSet (file.getValue (key), key, defaultText, objectValued);
}

// Example: built-in items A and B, stored items A, B marked as user, C marked as user, and D
// without the mark. The result is A, B, C: the stored A and D are passed over silently, and the
// stored B is logged and skipped because a built-in has its name. Loading and saving both come
// through here, which makes the disk's value comparable with the baseline.
juce::var LoudnessGlobals::mergeDataSet (const juce::String& storedText, const juce::String& key,
                                         const juce::String& defaultText, bool objectValued)
{
    juce::var user;
    const bool userOk = parseJson (storedText, user);

    if (! userOk)
        logSettingsProblem ("the stored \"" + key + "\" value is not valid JSON; using the built-in data");

    // After a failed parse user is void, so a key without built-in data simply becomes void.
    if (defaultText.isEmpty())
        return user;

    juce::var def;

    if (! parseJson (defaultText, def))
        return user;

    if (! userOk)
        return def;

    const juce::Identifier id (key);

    // Brings older stored forms into the wrapped form before the checks below. A stored array is
    // wrapped when the built-in value is an array, and an object without the key is wrapped when
    // the built-in value is an object.
    if (def.isObject())
    {
        const auto defInner = def[id];
        const auto userInner = isJsonObject (user) ? user[id] : juce::var();

        // A value stored by an older version without the wrapping key.
        if ((defInner.isArray() && user.isArray()) || (isJsonObject (defInner) && isJsonObject (user) && userInner.isVoid()))
        {
            // For the key "presets", a stored [X] becomes {"presets": [X]}.
            auto wrapped = juce::var (new juce::DynamicObject());
            wrapped.getDynamicObject()->setProperty (id, user);
            user = wrapped;
        }
    }

    // This is also the path for a key that is not in the file: its empty text parsed as void, so
    // the built-in data is used without a message.
    if (! isJsonObject (user) || ! isJsonObject (def))
        return def;

    // Looked up again because user may have just been replaced by its wrapped form.
    const auto defInner = def[id];
    const auto userInner = user[id];

    if (! defInner.isArray() || ! userInner.isArray())
    {
        // Here the stored object replaces the built-in one as a whole; nothing is merged property
        // by property.
        if (objectValued && isJsonObject (defInner) && isJsonObject (userInner))
            return user;

        // A data set of objects that only ships built in (the migration table) is written back but
        // not used: its stored copy is no problem worth reporting.
        const bool storedCopyOfBuiltInObject = isJsonObject (defInner) && isJsonObject (userInner);

        if (! userInner.isVoid() && ! storedCopyOfBuiltInObject)
            logSettingsProblem ("the stored \"" + key + "\" value has the wrong form; using the built-in data");

        return def;
    }

    // Starting from the built-in items puts them first, and in their built-in order, whatever
    // order the file has.
    juce::Array<juce::var> merged (*defInner.getArray());
    juce::StringArray builtInNames;

    for (const auto& item : merged)
    {
        const auto name = item["name"].toString();

        // Built-in items without a name are kept in the list but cannot block a user item.
        if (name.isNotEmpty())
            builtInNames.add (name);
    }

    for (int i = 0; i < userInner.size(); ++i)
    {
        const auto& item = userInner[i];

        if (! isJsonObject (item))
        {
            logSettingsProblem ("skipped \"" + key + "\" item " + juce::String (i) + ": not a JSON object");
            continue;
        }

        if (! isUserItem (item))
            continue; // built-in items are saved too and re-added from the embedded data

        const auto name = item["name"];

        if (! name.isString() || name.toString().isEmpty())
        {
            logSettingsProblem ("skipped \"" + key + "\" item " + juce::String (i) + ": it has no name");
            continue;
        }

        // Only built-in names are compared, so two user items that share a name are both kept.
        if (builtInNames.contains (name.toString()))
        {
            logSettingsProblem ("skipped \"" + key + "\" item \"" + name.toString() + "\": a built-in item has that name");
            continue;
        }

        merged.add (item);
    }

    // Only the list is replaced. Other properties beside it come from the stored object, not from
    // the built-in one.
    user.getDynamicObject()->setProperty (id, merged);
    return user;
}

// Three-way decision per key: unchanged here takes the disk's value, changed only here keeps ours,
// and changed on both sides merges when all three values are lists. If the file cannot be read or
// lacks the key, ours is written.
void LoudnessGlobals::saveDataSets (juce::PropertiesFile& file)
{
    const auto disk = readFileAsOnDisk (file);

    for (const char* key : savedDataSetKeys)
    {
        // A reference to the data member, so the assignment at the end of the loop updates this
        // instance's own data set.
        auto& ours = *dataSetForKey (key);
        const auto ourText = toJsonText (ours);
        const auto base = baseline.find (key);
        // Without a baseline, as before the first load, the value counts as changed, so the disk's
        // value does not replace it.
        const bool changedHere = base == baseline.end() || base->second != ourText;
        auto result = ours;

        if (disk != nullptr && disk->containsKey (key))
        {
            // The disk's text goes through the same steps as on loading. Compared raw, it could
            // differ from the baseline just by lacking newly built-in items, and would look like
            // another instance's change.
            const auto theirs = juce::String (key) == "defaultPreset"
                                    ? normaliseDefaultPreset (mergeDataSet (disk->getValue (key), key, {}, false))
                                    : mergeDataSet (disk->getValue (key), key, defaultTextForKey (key), isObjectValued (key));
            const bool changedThere = base == baseline.end() || base->second != toJsonText (theirs);

            if (! changedHere)
            {
                result = theirs;
            }
            else if (changedThere && base != baseline.end())
            {
                // Both sides changed a list: merge item by item. Single values
                // (the default preset, the arrangement defaults) keep this
                // instance's newer change.
                juce::var baseValue;
                // The baseline was written by toJsonText, so parsing it gives back the common
                // starting list that mergeLists needs.
                parseJson (base->second, baseValue);
                const juce::Identifier id (key);

                // The default preset has no property named after its key, and the arrangement
                // defaults hold an object there, so both fail this test and keep our value.
                if (baseValue[id].isArray() && ours[id].isArray() && theirs[id].isArray())
                {
                    result = juce::var (new juce::DynamicObject());
                    result.getDynamicObject()->setProperty (id, mergeLists (baseValue[id], ours[id], theirs[id]));
                }
            }
        }

        const auto resultText = toJsonText (result);
        // The text, the member and the baseline must agree after each key. An old baseline would
        // make the next save take a settled value for a fresh change.
        file.setValue (key, resultText);
        ours = result;
        baseline[key] = resultText;
    }
}

void LoudnessGlobals::rememberBaseline()
{
    for (const char* key : savedDataSetKeys)
        baseline[key] = toJsonText (*dataSetForKey (key));

    baseline["exportDirectory"] = exportDirectory;
    baseline["exportPattern"] = exportPattern;
    baseline["updateFeedUrl"] = updateFeedUrl;
}

void LoudnessGlobals::rebuildMigrationTables()
{
    // When the data set lacks this object or one of its lists, the lookups give void and the table
    // stays empty, so ids of that kind are not migrated.
    const auto inner = data.paramsMigration["paramsMigration"];
    const std::array<std::pair<const char*, juce::StringArray*>, 3> tables {
        { { "parametersInt", &data.intIds }, { "parametersFloat", &data.floatIds }, { "parametersBool", &data.boolIds } }
    };

    for (const auto& [name, table] : tables)
    {
        // Cleared first because a reload runs this again; otherwise the ids would be appended and
        // the new ones would sit at the wrong indexes.
        table->clear();

        // The position in the list is the old index, so each entry is added, whatever its type, to
        // keep the ones after it in place.
        if (const auto* ids = inner[name].getArray())
            for (const auto& id : *ids)
                table->add (id.toString());
    }
}

//==============================================================================
void LoudnessGlobals::restoreFactoryPresets()
{
    juce::var parsed;

    // The object check keeps an empty embedded text, which parses as void, from wiping the current
    // presets. Only the data set in memory changes; nothing is saved here.
    if (parseJson (data.presetsText, parsed) && isJsonObject (parsed))
        setJsonProperty (data.presets, "presets", parsed["presets"]);
}

void LoudnessGlobals::restoreFactoryThemes()
{
    juce::var parsed;

    if (parseJson (data.themesText, parsed) && isJsonObject (parsed))
        setJsonProperty (data.themes, "themes", parsed["themes"]);
}

juce::String LoudnessGlobals::setDefaultPreset (const juce::var& preset)
{
    if (! isJsonObject (preset))
        return "The default preset must be a preset object.";

    if (preset["name"].toString() == fullResetName)
        return "\"Full Reset\" cannot be the default preset: it applies the default preset itself.";

    // A deep copy, so later edits to the caller's preset object do not reach the stored default.
    // When saving fails, the new default still applies in memory.
    data.defaultPreset = preset.clone();
    return save() ? juce::String() : juce::String ("The settings file could not be saved.");
}

void LoudnessGlobals::clearDefaultPreset()
{
    // Void is saved as empty text, which differs from the baseline of a stored preset. The removal
    // therefore counts as this instance's change, and the disk's preset does not come back.
    data.defaultPreset = juce::var();
    save();
}

namespace
{
bool migrateThroughTable (const juce::StringArray& table, juce::String& id)
{
    // Only a plain decimal index is an old id; anything else is left alone.
    if (id.isEmpty() || ! id.containsOnly ("0123456789") || id.length() > 9)
        return false;

    // At most nine digits get this far, so the largest value, 999999999, fits in an int. Leading
    // zeros are accepted: "007" is index 7.
    const int index = id.getIntValue();

    if (index < 0 || index >= table.size())
        return false;

    // Example: with a table of three ids, "1" becomes the second id, while "3" is out of range and
    // stays as it was.
    id = table[index];
    return true;
}
} // namespace

bool LoudnessGlobals::migrateIntId (juce::String& id) const { return migrateThroughTable (data.intIds, id); }
bool LoudnessGlobals::migrateFloatId (juce::String& id) const { return migrateThroughTable (data.floatIds, id); }
bool LoudnessGlobals::migrateBoolId (juce::String& id) const { return migrateThroughTable (data.boolIds, id); }

// Gives void for a bad index and also for a data set that has no list under its key, so callers
// can test the result instead of checking the size first.
juce::var LoudnessGlobals::getRangeListItem (int index, RangeListKind kind) const
{
    const auto& slot = rangeLists[static_cast<size_t> (kind)];
    const auto list = slot.dataSet[rangeListKey (kind)];

    if (! list.isArray() || index < 0 || index >= list.size())
        return {};

    return list[index];
}

int LoudnessGlobals::getRangeListSize (RangeListKind kind) const
{
    const auto list = rangeLists[static_cast<size_t> (kind)].dataSet[rangeListKey (kind)];
    // The array check matters because the stored value may have any JSON form; anything but a list
    // counts as empty.
    return list.isArray() ? list.size() : 0;
}
