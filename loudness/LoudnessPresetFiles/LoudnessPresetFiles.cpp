/*
 * Turns list selections into JSON arrays, writes such arrays to disk and reads them back. Export
 * goes from selectedItemsToJson to writeItemsToFile, which formats through itemsToFileText; import
 * goes from readImportFile through parseImportText to appendImportedItems. Nothing is kept between
 * calls, and failures come back as text for the caller to show. Row numbers become array indices
 * through firstRowItem, so export and delete apply the same shift.
 */
#include "LoudnessPresetFiles/LoudnessPresetFiles.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginNestingLimit/PluginNestingLimit.h"
#include "PluginOutputFile/PluginOutputFile.h"

namespace
{
const char* itemNoun (LoudnessPresetFiles::Kind kind)
{
    return kind == LoudnessPresetFiles::Kind::presets ? "presets" : "themes";
}
} // namespace

juce::var LoudnessPresetFiles::selectedItemsToJson (const juce::var& items, Kind kind, const juce::SparseSet<int>& selectedRows)
{
    juce::Array<juce::var> selected;
    const auto* array = items.getArray();

    // A var without an array gives an empty array, not a void value, so callers need only look at
    // size().
    if (array == nullptr)
        return selected;

    // A SparseSet enumerates its values in ascending order.
    for (int i = 0; i < selectedRows.size(); ++i)
    {
        // With presets the shift is 1, so row 0 is item 1; with themes row 0 is item 0. The items
        // are cloned, so later changes to the data set do not reach the result.
        const int row = selectedRows[i];
        const int item = row + firstRowItem (kind);

        if (row >= 0 && item < array->size())
            selected.add (array->getReference (item).clone());
    }

    return selected;
}

juce::var LoudnessPresetFiles::remainingItemsAfterDelete (const juce::var& items, Kind kind, const juce::SparseSet<int>& selectedRows)
{
    juce::Array<juce::var> remaining;
    const auto* array = items.getArray();

    if (array == nullptr)
        return remaining;

    const int first = firstRowItem (kind);

    // With presets, rows 0 and 2 of the items A B C D E remove B and D and leave A C E. The test
    // against first also keeps a negative row number from reaching contains.
    for (int item = 0; item < array->size(); ++item)
        if (item < first || ! selectedRows.contains (item - first))
            remaining.add (array->getReference (item));

    return remaining;
}

juce::String LoudnessPresetFiles::itemsToFileText (const juce::var& items)
{
    return juce::JSON::toString (items, false, 15);
}

juce::String LoudnessPresetFiles::writeItemsToFile (const juce::File& file, const juce::var& items)
{
    // Both refusals come before anything is written, so an existing target keeps its content.
    if (! items.isArray())
        return "Nothing to export: the items are not a list.";

    // Not juce::File::isDirectory, which takes a socket or a block device for a folder.
    if (file == juce::File() || PluginInputFile::examine (file) == PluginInputFile::Kind::folder)
        return "Cannot export to \"" + file.getFullPathName() + "\": not a file name.";

    if (const auto written = PluginOutputFile::writeText (file, itemsToFileText (items)); written.failed())
        return "Cannot write \"" + file.getFullPathName() + "\": " + written.getErrorMessage() + ".";

    return {};
}

LoudnessPresetFiles::ImportResult LoudnessPresetFiles::parseImportText (const juce::String& text, Kind kind)
{
    ImportResult result;
    juce::var parsed;
    const auto trimmed = text.trimStart();
    const auto nesting = PluginNestingLimit::scanJson (trimmed);
    // The nesting scan has to pass first: && then keeps overly deep text away from the recursive
    // parser. Text that starts with neither bracket, such as a bare 5, counts as invalid JSON
    // without being parsed.
    const bool parsedOk = ! nesting.refused() && (trimmed.startsWithChar ('[') || trimmed.startsWithChar ('{'))
                          && juce::JSON::parse (trimmed, parsed).wasOk();

    if (! parsedOk || ! parsed.isArray())
    {
        juce::Logger::writeToLog ("Failed to parse JSON data");

        // A refused text leaves parsedOk false as well, so the refusal is tested first to get its
        // own message.
        if (nesting.refused())
            result.error = "Failed to parse JSON data: the file is " + nesting.refusal + ".";
        else if (! parsedOk)
            result.error = "Failed to parse JSON data: the file is not valid JSON.";
        else
            result.error = juce::String ("Failed to parse JSON data: the file must hold a list of ") + itemNoun (kind)
                           + ", not a single " + (parsed.getDynamicObject() != nullptr ? "object." : "value.");

        return result;
    }

    for (int i = 0; i < parsed.size(); ++i)
    {
        const auto& element = parsed[i];
        juce::String reason;

        // Reasons count from 1: the element at index 0 is reported as element 1.
        if (element.getDynamicObject() == nullptr)
            reason = "element " + juce::String (i + 1) + " is not an object";
        else if (! element["name"].isString() || element["name"].toString().isEmpty())
            reason = "element " + juce::String (i + 1) + " has no name";

        if (reason.isNotEmpty())
        {
            juce::Logger::writeToLog ("Import: skipped " + reason);
            result.skipped.add (reason);
            continue;
        }

        result.items.add (element);
    }

    return result;
}

LoudnessPresetFiles::ImportResult LoudnessPresetFiles::readImportFile (const juce::File& file, Kind kind)
{
    if (! file.existsAsFile())
    {
        ImportResult result;
        result.error = "Cannot read \"" + file.getFullPathName() + "\": no such file.";
        return result;
    }

    // Reading a FIFO or a device would wait for data that may never come.
    if (const auto kind = PluginInputFile::examine (file); kind != PluginInputFile::Kind::regularFile)
    {
        ImportResult result;
        result.error = "Cannot read \"" + file.getFullPathName() + "\": " + PluginInputFile::describe (kind) + ".";
        return result;
    }

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        ImportResult result;
        result.error = "Cannot read \"" + file.getFullPathName() + "\": " + stream.getStatus().getErrorMessage();
        return result;
    }

    // An empty file gives empty text, which parseImportText rejects with an error.
    return parseImportText (stream.readEntireStreamAsString(), kind);
}

juce::var LoudnessPresetFiles::appendImportedItems (const juce::var& items, const ImportResult& imported)
{
    juce::Array<juce::var> combined;

    // Items that are not an array count as an empty list, so the imported ones then stand alone.
    if (const auto* array = items.getArray())
        combined.addArray (*array);

    combined.addArray (imported.items);
    return combined;
}
