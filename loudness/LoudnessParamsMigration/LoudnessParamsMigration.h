#pragma once

#include <juce_core/juce_core.h>

// The old position numbers of the first preset format. Version 1 presets and
// themes named parameters by the index they had then; the "paramsMigration"
// data set keeps, per kind, the id each old index stood for, and the find
// functions turn a preset key (an id, or in version 1 an old index) into
// today's store index.
//
// Threads: the tables are rebuilt and read on the message thread (data-set
// loading, preset and theme loading and matching); nothing here is for the
// audio thread.
class LoudnessParamsMigration
{
public:
    // Empties the three tables, then fills each from the array under its key
    // ("parametersInt", "parametersFloat", "parametersBool") of the data set's
    // "paramsMigration" object. A missing key or a value that is not an array
    // leaves that table empty.
    void readParamsMigration (const juce::var& dataSet);

    // Reads the compiled-in paramsMigration.json. Returns an error text, empty
    // on success; on failure the tables are left empty.
    juce::String loadEmbedded();

    void clear();

    // The store index that a key of a preset's "parametersInt",
    // "parametersFloat" or "parametersBool" map names, or -1. A key made only
    // of digits (an empty key counts as such) is an old index in a version 1
    // preset and names nothing in any other version; ids match exactly.
    int findIntIndex (int presetVersion, const juce::String& key) const;
    int findFloatIndex (int presetVersion, const juce::String& key) const;
    int findBoolIndex (int presetVersion, const juce::String& key) const;

    // The same resolution against a table held elsewhere (element k: the id of old index k).
    static int findIntIndex (const juce::StringArray& table, int presetVersion, const juce::String& key);
    static int findFloatIndex (const juce::StringArray& table, int presetVersion, const juce::String& key);
    static int findBoolIndex (const juce::StringArray& table, int presetVersion, const juce::String& key);

    const juce::StringArray& getIntTable() const noexcept { return intTable; }
    const juce::StringArray& getFloatTable() const noexcept { return floatTable; }
    const juce::StringArray& getBoolTable() const noexcept { return boolTable; }

    // The resource name of the compiled-in data set.
    static constexpr const char* resourceName = "paramsMigration_json";

private:
    juce::StringArray intTable, floatTable, boolTable;
};
