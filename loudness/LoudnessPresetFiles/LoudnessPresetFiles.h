#pragma once

#include <juce_core/juce_core.h>

// Preset ("*.preset") and theme ("*.theme") files: a JSON array of preset or
// theme objects copied unchanged from the data set. The manager page lists
// the data-set array from firstRowItem on (the presets list hides "Full
// Reset"), so list rows and array items differ by that offset.
//
// Everything here is plain data work: the file choosers stay with the page.
// Thread rules: none of its own; the page calls it on the message thread.
class LoudnessPresetFiles
{
public:
    enum class Kind
    {
        presets = 0,
        themes = 1
    };

    static int firstRowItem (Kind kind) noexcept { return kind == Kind::presets ? 1 : 0; }
    static const char* dataSetKey (Kind kind) noexcept { return kind == Kind::presets ? "presets" : "themes"; }
    static const char* filePattern (Kind kind) noexcept { return kind == Kind::presets ? "*.preset" : "*.theme"; }

    // For each selected row in ascending order, a copy of array item
    // row + firstRowItem; rows beyond the array are ignored.
    static juce::var selectedItemsToJson (const juce::var& items, Kind kind, const juce::SparseSet<int>& selectedRows);

    // Items before firstRowItem always, then every item whose row is not
    // selected, in array order.
    static juce::var remainingItemsAfterDelete (const juce::var& items, Kind kind, const juce::SparseSet<int>& selectedRows);

    // The file's text: multi-line JSON with at most 15 decimal places.
    static juce::String itemsToFileText (const juce::var& items);

    // Writes the items to a temporary file beside the target and then
    // replaces the target, so a failed write never leaves a truncated file.
    // Returns an error text, empty on success.
    static juce::String writeItemsToFile (const juce::File& file, const juce::var& items);

    struct ImportResult
    {
        juce::Array<juce::var> items; // the valid elements, unchanged and in order
        juce::StringArray skipped;    // why each invalid element was left out
        juce::String error;           // empty when the file could be used at all

        bool wasOk() const noexcept { return error.isEmpty(); }
    };

    // The text must be a JSON array; its elements must be objects with a
    // non-empty text "name". Other elements are skipped with a logged reason;
    // a text that is not an array is rejected as a whole.
    static ImportResult parseImportText (const juce::String& text, Kind kind);
    static ImportResult readImportFile (const juce::File& file, Kind kind);

    // The data set's array with the imported items appended (a new array; the
    // caller stores it, saves and reloads, which keeps only user items).
    static juce::var appendImportedItems (const juce::var& items, const ImportResult& imported);
};
