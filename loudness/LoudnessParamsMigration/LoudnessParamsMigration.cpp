#include "LoudnessParamsMigration/LoudnessParamsMigration.h"

#include "LoudnessParams/LoudnessParams.h"

#include <BinaryData.h>

namespace
{
void readTable (juce::StringArray& table, const juce::var& migration, const char* key)
{
    table.clear();

    if (const auto* items = migration.getProperty (key, {}).getArray())
        for (const auto& item : *items)
            table.add (item.toString());
}

bool isAllDigits (const juce::String& key)
{
    return key.containsOnly ("0123456789"); // true for an empty key
}

// Resolves a key against one kind's table and ids.
int findIndex (const juce::StringArray& table, int presetVersion, juce::String key,
               int count, const char* (*idOf) (int) noexcept)
{
    if (isAllDigits (key))
    {
        if (presetVersion != 1)
            return -1;

        // More than nine digits cannot index any table; such a key stays as it is
        // (and so matches no id).
        if (key.length() <= 9)
        {
            const auto n = key.getIntValue();

            if (n < table.size())
                key = table[n];
        }
    }

    for (int i = 0; i < count; ++i)
        if (key == juce::String::fromUTF8 (idOf (i)))
            return i;

    return -1;
}
} // namespace

void LoudnessParamsMigration::readParamsMigration (const juce::var& dataSet)
{
    const auto migration = dataSet.getProperty ("paramsMigration", {});
    readTable (intTable, migration, "parametersInt");
    readTable (floatTable, migration, "parametersFloat");
    readTable (boolTable, migration, "parametersBool");
}

juce::String LoudnessParamsMigration::loadEmbedded()
{
    clear();

    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr || size <= 0)
        return "Parameter migration table is missing";

    juce::var parsed;
    const auto result = juce::JSON::parse (juce::String::fromUTF8 (data, size), parsed);

    if (result.failed())
        return "Parameter migration table does not parse: " + result.getErrorMessage();

    readParamsMigration (parsed);
    return {};
}

void LoudnessParamsMigration::clear()
{
    intTable.clear();
    floatTable.clear();
    boolTable.clear();
}

int LoudnessParamsMigration::findIntIndex (const juce::StringArray& table, int presetVersion, const juce::String& key)
{
    return findIndex (table, presetVersion, key, pluginParamIntCount, &LoudnessParams::getIntParamId);
}

int LoudnessParamsMigration::findFloatIndex (const juce::StringArray& table, int presetVersion, const juce::String& key)
{
    return findIndex (table, presetVersion, key, pluginParamFloatCount, &LoudnessParams::getFloatParamId);
}

int LoudnessParamsMigration::findBoolIndex (const juce::StringArray& table, int presetVersion, const juce::String& key)
{
    return findIndex (table, presetVersion, key, pluginParamBoolCount, &LoudnessParams::getBoolParamId);
}

int LoudnessParamsMigration::findIntIndex (int presetVersion, const juce::String& key) const
{
    return findIntIndex (intTable, presetVersion, key);
}

int LoudnessParamsMigration::findFloatIndex (int presetVersion, const juce::String& key) const
{
    return findFloatIndex (floatTable, presetVersion, key);
}

int LoudnessParamsMigration::findBoolIndex (int presetVersion, const juce::String& key) const
{
    return findBoolIndex (boolTable, presetVersion, key);
}
