/*
 * Drives a Loudness engine's snapshot menu, file import and file export, with dialogs answered
 * from a script, so that no window waits for a user. A test queues file or confirm answers,
 * triggers a menu item or engine call, then checks the engine's state, the stored spectra, and the
 * requests and messages the script recorded. Answers must be queued before the call that uses
 * them. The snapshots belong to the engine and are shared under its snapshotMutex, so the helpers
 * that touch spectra or the channel count take that lock.
 */
#include "ManagersFixture.h"

#include "LoudnessPanelMenus/LoudnessPanelMenus.h"

#include <sys/stat.h>

namespace
{
// Three values each, matching the bin count of 3 given to store(). The two share no value, so a
// swapped channel cannot pass a comparison.
const std::vector<float> spectrumA { 1.0f, 2.0f, 3.0f };
const std::vector<float> spectrumB { 7.0f, 8.0f, 9.0f };

// Copies the spectrum out under the lock, so the result stays valid after it is released. A caller
// must not already hold snapshotMutex, which is not recursive.
std::vector<float> storedOf (Loudness& engine, int type, int channel)
{
    const std::lock_guard<std::mutex> lock (engine.snapshotMutex);
    const auto& stored = engine.getSnapshots().getData (type).stored;

    // The size test must come before the index. A channel out of range or without a buffer gives
    // an empty vector, which fails a comparison with spectrumA or spectrumB instead of crashing.
    if (channel >= (int) stored.spectra.size() || stored.spectra[(size_t) channel] == nullptr)
        return {};

    // The buffer is a bare pointer, so binCount sets its end: with 3 bins this copies elements 0
    // to 2.
    return { stored.spectra[(size_t) channel], stored.spectra[(size_t) channel] + stored.binCount };
}
} // namespace

class SnapshotFiles : public ManagersFixture
{
protected:
    // Starts each test with one channel, so a two-channel file has more than the engine takes
    // until a test calls setChannels (2).
    SnapshotFiles()
    {
        script.attachTo (engine.getDialogs());
        setChannels (1);
    }

    void setChannels (int n)
    {
        const std::lock_guard<std::mutex> lock (engine.snapshotMutex);
        engine.getSnapshots().setChannelCount (n);
    }

    // A Target snapshot file of two channels, written the way an export writes it.
    juce::File twoChannelFile()
    {
        // A separate LoudnessSnapshots, so making the file leaves the engine under test untouched.
        // Type 2 is stored whichever panel a test later imports into.
        LoudnessSnapshots source;
        source.setChannelCount (2);
        source.store (2, 0, 3, spectrumA.data(), true, 2.0f);
        source.store (2, 1, 3, spectrumB.data(), true, 2.0f);
        const auto file = folder.getChildFile ("two.xml");
        EXPECT_EQ (source.writeSnapshotFile (2, file), "");
        return file;
    }

    // Builds a new menu on each call, so the item reflects the engine's state now, unlike one kept
    // from an earlier menu. It is returned by value and outlives that menu.
    juce::PopupMenu::Item snapshotItem (const char* panel, const char* text)
    {
        const auto menu = LoudnessPanelMenus::createSnapshotsMenu (engine);
        return itemNamed (*itemNamed (menu, panel).subMenu, text);
    }

    Loudness engine;
    ScriptedDialogs script;
};

TEST_F (SnapshotFiles, MenuShowsEachPanelsStateAndActsOnTheValueItShowed)
{
    engine.setSnapshotEnabled (measurementTarget, true);
    engine.setSnapshotFill (measurementSource, true);

    const auto menu = LoudnessPanelMenus::createSnapshotsMenu (engine);
    EXPECT_EQ (textsOf (menu), juce::StringArray ({ "Snapshot: Source", "Snapshot: Target", "Snapshot: Output" }));
    const auto source = *itemNamed (menu, "Snapshot: Source").subMenu;
    EXPECT_EQ (textsOf (source), juce::StringArray ({ "Save snapshot", "Fill snapshot", "Show snapshot", "Copy snapshot to target",
                                                      "Copy snapshot to output", "---", "Import snapshot ...", "Export snapshot ..." }));
    EXPECT_TRUE (itemNamed (source, "Fill snapshot").isTicked);
    EXPECT_FALSE (itemNamed (source, "Save snapshot").isTicked);
    EXPECT_EQ (textsOf (*itemNamed (menu, "Snapshot: Target").subMenu)[0], "Clear snapshot");
    // The copy entries sit at indexes 3 and 4 and skip the panel itself: Target offers source
    // first, Output has target second.
    EXPECT_EQ (textsOf (*itemNamed (menu, "Snapshot: Target").subMenu)[3], "Copy snapshot to source");
    EXPECT_EQ (textsOf (*itemNamed (menu, "Snapshot: Output").subMenu)[4], "Copy snapshot to target");

    // Fill changed elsewhere while the menu was open: the item still stores the negation of what it showed.
    const auto fill = itemNamed (source, "Fill snapshot");
    // Fill was on when the menu was built, so the action stores false. Toggling the live value
    // would turn false back into true and fail the check below.
    engine.setSnapshotFill (measurementSource, false);
    fill.action();
    EXPECT_FALSE (engine.getSnapshotFill (measurementSource));

    itemNamed (*itemNamed (menu, "Snapshot: Target").subMenu, "Clear snapshot").action();
    EXPECT_FALSE (engine.getSnapshotEnabled (measurementTarget));

    // A copy switches the destination on.
    snapshotItem ("Snapshot: Target", "Copy snapshot to output").action();
    // Target was cleared just before, so this also shows that the copied panel need not be on.
    EXPECT_TRUE (engine.getSnapshotEnabled (measurementOutput));
}

TEST_F (SnapshotFiles, ImportOfATwoChannelFileIntoAOneChannelEngineLoadsOne)
{
    script.fileAnswers.push_back (twoChannelFile());
    snapshotItem ("Snapshot: Source", "Import snapshot ...").action();

    EXPECT_EQ (script.fileRequests, juce::StringArray ({ "Import snapshot... (open) *.xml" }));
    EXPECT_TRUE (engine.getSnapshotEnabled (measurementSource));
    EXPECT_EQ (storedOf (engine, measurementSource, 0), spectrumA) << "the file's Target child goes to the chosen panel";
    EXPECT_FALSE (engine.getSnapshots().isCaptureRequested (measurementSource, 0)) << "the imported channel is frozen";
    EXPECT_TRUE (script.messages.isEmpty());

    // The other way round: a two-channel engine takes both.
    setChannels (2);
    // Takes the file directly, with no dialog, and returns an empty string on success or the error
    // text.
    EXPECT_EQ (engine.importSnapshotFile (measurementOutput, twoChannelFile()), "");
    EXPECT_EQ (storedOf (engine, measurementOutput, 1), spectrumB);
}

TEST_F (SnapshotFiles, ABadFileIsRefusedWithAMessageAndThePanelStaysAsItWas)
{
    const auto good = twoChannelFile().loadFileAsString();
    struct Case
    {
        const char* what;
        juce::String text;
    };
    // The foreign file has a Target child but Presets as its root. The last case claims 4 bins
    // over spectra of 3 values; it depends on the writer's exact spelling of binCount, since a
    // replace that matched nothing would leave a good file.
    const Case cases[] {
        { "not XML", "snapshot? no" },
        { "truncated", good.substring (0, good.length() / 2) },
        { "a foreign XML file", "<?xml version=\"1.0\"?><Presets channelCount=\"2\"><Target binCount=\"3\"/></Presets>" },
        { "a spectrum of the wrong size for every channel", good.replace ("binCount=\"3\"", "binCount=\"4\"") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every case starts with the panel off, so being on afterwards could only come from the
        // refused import.
        engine.setSnapshotEnabled (measurementTarget, false);
        const auto file = folder.getChildFile ("bad.xml");
        ASSERT_TRUE (file.replaceWithText (c.text));
        script.messages.clear();
        script.fileAnswers.push_back (file);

        engine.importSnapshot (measurementTarget);

        EXPECT_FALSE (engine.getSnapshotEnabled (measurementTarget)) << "no live snapshot in place of the file";
        EXPECT_FALSE (engine.getSnapshots().isCaptureRequested (measurementTarget, 0));
        ASSERT_EQ (script.messages.size(), 1);
        EXPECT_TRUE (script.messages[0].startsWith ("Import snapshot: Target"));
    }

    // A panel that was on keeps its own snapshot.
    ASSERT_EQ (engine.importSnapshotFile (measurementTarget, twoChannelFile()), "");
    // bad.xml still holds the text of the last case, the wrong bin count.
    ASSERT_NE (engine.importSnapshotFile (measurementTarget, folder.getChildFile ("bad.xml")), "");
    EXPECT_TRUE (engine.getSnapshotEnabled (measurementTarget));
    EXPECT_EQ (storedOf (engine, measurementTarget, 0), spectrumA);

    // A FIFO is refused by its kind, not read (a read would wait for a writer that never comes).
    const auto fifo = folder.getChildFile ("pipe.xml");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (engine.importSnapshotFile (measurementTarget, fifo),
               "Snapshot file cannot be read: " + fifo.getFullPathName() + ": it is a FIFO (named pipe), not a file");
    EXPECT_EQ (storedOf (engine, measurementTarget, 0), spectrumA);

    // Cancelling does nothing and says nothing.
    script.messages.clear();
    // A default-constructed File stands for a cancelled dialog.
    script.fileAnswers.push_back (juce::File());
    engine.importSnapshot (measurementSource);
    EXPECT_FALSE (engine.getSnapshotEnabled (measurementSource));
    EXPECT_TRUE (script.messages.isEmpty());
}

TEST_F (SnapshotFiles, ExportAsksBeforeReplacingAndReportsWhatItCouldNotWrite)
{
    // An empty panel writes nothing and says so.
    const auto empty = folder.getChildFile ("empty.xml");
    script.fileAnswers.push_back (empty);
    engine.exportSnapshot (measurementOutput);
    EXPECT_FALSE (empty.exists());
    ASSERT_EQ (script.messages.size(), 1);

    ASSERT_EQ (engine.importSnapshotFile (measurementSource, twoChannelFile()), "");

    // A name without an extension gets ".xml".
    script.fileAnswers.push_back (folder.getChildFile ("named"));
    engine.exportSnapshot (measurementSource);
    const auto named = folder.getChildFile ("named.xml");
    EXPECT_TRUE (named.loadFileAsString().contains ("<Snapshots"));
    // Index 1, because the export of the empty panel had already asked for a file as request 0.
    EXPECT_EQ (script.fileRequests[1], "Export snapshot... (save) *.xml");

    // Over an existing file: asked; "Cancel" leaves it, "Replace" replaces it.
    const auto existing = folder.getChildFile ("existing.xml");
    ASSERT_TRUE (existing.replaceWithText ("keep me"));
    script.fileAnswers.push_back (existing);
    script.confirmAnswers.push_back (false);
    engine.exportSnapshot (measurementSource);
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    // One in total: the earlier exports, to names not yet in use, asked for no confirmation.
    ASSERT_EQ (script.confirmations.size(), 1);
    EXPECT_TRUE (script.confirmations[0].contains ("existing.xml"));

    script.fileAnswers.push_back (existing);
    script.confirmAnswers.push_back (true);
    engine.exportSnapshot (measurementSource);
    EXPECT_TRUE (existing.loadFileAsString().contains ("<Snapshots"));

    // A folder that does not exist: reported, nothing written.
    script.messages.clear();
    // The parent folder is never created, so the write has to fail.
    const auto nowhere = folder.getChildFile ("missing").getChildFile ("s.xml");
    script.fileAnswers.push_back (nowhere);
    engine.exportSnapshot (measurementSource);
    EXPECT_FALSE (nowhere.exists());
    ASSERT_EQ (script.messages.size(), 1);
    EXPECT_TRUE (script.messages[0].startsWith ("Export snapshot: Source"));
    script.expectAllAnswered();
}
