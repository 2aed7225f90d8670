/*
 * The two menu calls open a file chooser and pass the picked file, with the measurement type, to
 * the matching file method. That method has LoudnessSnapshots do the transfer, shows any error
 * text and returns it too, so a caller with a path can skip the chooser.
 */
#include "Loudness/Loudness.h"

// The engine's side of the snapshot menu's file items: the dialogs that pick a file and the reports
// of what went wrong. The snapshot data itself lives in LoudnessSnapshots.

namespace
{
const char* panelName (int type)
{
    switch (type)
    {
        case measurementSource: return "Source";
        case measurementTarget: return "Target";
        case measurementOutput: return "Output";
        default: return "Normal";
    }
}
} // namespace

void Loudness::importSnapshot (int type)
{
    dialogs.chooseFile ({ "Import snapshot...", juce::File(), "*.xml", false }, [this, type] (const juce::File& file) {
        // An empty file means nothing was chosen: no import, no message.
        if (file != juce::File())
            importSnapshotFile (type, file);
    });
}

void Loudness::exportSnapshot (int type)
{
    dialogs.chooseFile ({ "Export snapshot...", juce::File(), "*.xml", true }, [this, type] (const juce::File& chosen) {
        if (chosen == juce::File())
            return;

        // A different extension is replaced, so "take.txt" becomes "take.xml".
        const auto file = chosen.hasFileExtension ("xml") ? chosen : chosen.withFileExtension ("xml");

        // Asked about the final name, since adding the extension can turn a new name into an
        // existing file's.
        if (file.exists()
            && ! dialogs.confirm ("Replace snapshot file?", "\"" + file.getFullPathName() + "\" already exists. Replace it?",
                                  "Replace"))
            return;

        exportSnapshotFile (type, file);
    });
}

juce::String Loudness::importSnapshotFile (int type, const juce::File& file)
{
    // The mutex is handed over, not locked here, so this method holds no lock while the message
    // shows.
    const auto error = LoudnessSnapshots::importSnapshot (*this, snapshotMutex, snapshots, type, file);

    if (error.isNotEmpty())
        dialogs.showMessage (juce::String ("Import snapshot: ") + panelName (type), error);

    return error;
}

juce::String Loudness::exportSnapshotFile (int type, const juce::File& file)
{
    const auto error = LoudnessSnapshots::exportSnapshot (snapshotMutex, snapshots, type, file);

    if (error.isNotEmpty())
        dialogs.showMessage (juce::String ("Export snapshot: ") + panelName (type), error);

    return error;
}
