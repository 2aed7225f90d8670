/*
 * Checks a store that keeps, per panel and channel, a live spectrum view and a frozen copy with
 * its count. A test typically freezes spectra through store(), moves them by panel copy, XML file
 * or state tree, and reads them back with storedOf(). Functions that read or write files return an
 * error text, empty on success. The later tests put a parameter listener in between: a panel
 * switch changes first, the listener turns that into a capture request under the shared mutex, and
 * the spectrum then arrives and clears the request of its channel.
 */
#include "LoudnessParams/LoudnessParams.h"
#include "LoudnessSnapshots/LoudnessSnapshots.h"
#include "PluginParams/PluginParamsListener.h"

#include <gtest/gtest.h>

#include "support/ScratchFolder.h"
#include <cmath>
#include <vector>

namespace
{
// Results are compared with these by exact float equality, so a path that rounded values such as
// 1e-6 on the way would fail.
const std::vector<float> specA { 1.0f, 2.5f, 0.125f };
const std::vector<float> specB { 4.0f, 0.0f, 1e-6f };
const std::vector<float> specC { 9.0f, 9.0f, 9.0f };

// Copies the frozen spectrum out so that it can be compared by value. A channel without one has a
// null pointer and gives an empty vector, which is how the tests recognise "nothing stored". The
// channel must be one the store has.
std::vector<float> storedOf (const LoudnessSnapshots& s, int type, int channel)
{
    const auto& d = s.getData (type).stored;
    const float* p = d.spectra[(size_t) channel];
    return p == nullptr ? std::vector<float> {} : std::vector<float> (p, p + d.binCount);
}

// A store of the given channel count whose Target panel holds specA, specB, ... per channel (built
// in place: a store holds atomics and is neither copied nor moved).
struct TargetStore : LoudnessSnapshots
{
    // Even channels get specA and odd ones specB, with a count of channel + 2: channel 0 counts 2,
    // channel 1 counts 3. Spectra or counts that end up in the wrong channel therefore show. The
    // flag true freezes the spectrum directly, without a capture request.
    explicit TargetStore (int channels)
    {
        setChannelCount (channels);
        for (int c = 0; c < channels; ++c)
            store (2, c, 3, (c % 2 == 0 ? specA : specB).data(), true, (float) (c + 2));
    }
};

// Ties the folder to the test body: the destructor deletes it with its contents, also when a
// failed ASSERT returns early.
struct ScratchDir
{
    juce::File dir = qel_test::makeScratchFolder ("qel-snapshots");
    ScratchDir() { dir.createDirectory(); }
    ~ScratchDir() { dir.deleteRecursively(); }
};
} // namespace

TEST (Snapshots, CaptureOnNextLiveUpdate)
{
    LoudnessSnapshots s;
    s.setChannelCount (2);

    // No request: a live update touches only the live view.
    s.store (0, 0, 3, specA.data(), false, 1.0f);
    // The live view is the caller's own pointer and not a copy, so the caller's buffer has to
    // outlive its use.
    EXPECT_EQ (s.getData (0).live.spectra[0], specA.data());
    EXPECT_TRUE (storedOf (s, 0, 0).empty());

    // The request is set for the whole panel but consumed channel by channel: the update of
    // channel 1 freezes its spectrum and clears its own request, while channel 0 goes on waiting.
    s.setCapture (0, true);
    EXPECT_TRUE (s.isCaptureRequested (0, 1));
    s.store (0, 1, 3, specB.data(), false, 5.0f);
    EXPECT_EQ (storedOf (s, 0, 1), specB);
    EXPECT_EQ (s.getData (0).stored.counts[1], 5.0f);
    EXPECT_FALSE (s.isCaptureRequested (0, 1));
    EXPECT_TRUE (s.isCaptureRequested (0, 0));

    // Captured once: later live updates do not overwrite the frozen copy.
    s.store (0, 1, 3, specC.data(), false, 6.0f);
    EXPECT_EQ (storedOf (s, 0, 1), specB);

    // Switching capture off also drops what was frozen, and the bin count goes back to 0.
    s.setCapture (0, false);
    EXPECT_TRUE (storedOf (s, 0, 1).empty());
    EXPECT_EQ (s.getData (0).stored.binCount, 0);
}

TEST (Snapshots, CopiesBetweenPanels)
{
    TargetStore s (2);
    // Leaves requests pending on the destination, so that the check after the copy can show that a
    // copied spectrum takes the place of a capture.
    s.setCapture (3, true);

    s.copyStored (2, 2); // to itself: nothing
    EXPECT_EQ (storedOf (s, 2, 0), specA);

    s.copyStored (2, 3);
    EXPECT_EQ (storedOf (s, 3, 0), specA);
    EXPECT_EQ (storedOf (s, 3, 1), specB);
    // The count travels with its spectrum: channel 1 was stored with 1 + 2 = 3.
    EXPECT_EQ (s.getData (3).stored.counts[1], 3.0f);
    EXPECT_FALSE (s.isCaptureRequested (3, 0));
    // The copy owns its floats.
    EXPECT_NE (s.getData (3).stored.spectra[0], s.getData (2).stored.spectra[0]);

    // The order of the list is pinned along with its size: the first entry copies panel 3 to panel
    // 0, the last one panel 0 to panel 3.
    const auto& actions = LoudnessSnapshots::getCopyActions();
    ASSERT_EQ (actions.size(), 6u);
    EXPECT_EQ (actions[0].from, 3);
    EXPECT_EQ (actions[0].to, 0);
    EXPECT_EQ (actions[5].from, 0);
    EXPECT_EQ (actions[5].to, 3);
}

TEST (Snapshots, FileRoundTripsPerChannelSpectraIntoAnyPanel)
{
    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile ("target.xml");
    const TargetStore source (2);
    ASSERT_EQ (source.writeSnapshotFile (2, file), "");

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Snapshots");
    EXPECT_EQ (xml->getStringAttribute ("channelCount"), "2");
    EXPECT_EQ (xml->getStringAttribute ("measurementType"), "Target");
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "Target");
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("binCount"), "3");
    // JUCE writes a binary property as an attribute with the "base64:" prefix, and it is this
    // prefix that turns it back into bytes on reading.
    EXPECT_TRUE (xml->getChildElement (0)->hasAttribute ("base64:channel_1_spectrum"));

    LoudnessSnapshots imported;
    imported.setChannelCount (2);
    // The file was written from panel 2 and is read into panel 3: the argument decides the
    // destination, not the measurementType in the file. The pending request must be gone once the
    // spectrum is loaded.
    imported.setCapture (3, true);
    ASSERT_EQ (imported.readSnapshotFile (3, file), "");
    EXPECT_EQ (storedOf (imported, 3, 0), specA);
    EXPECT_EQ (storedOf (imported, 3, 1), specB);
    EXPECT_EQ (imported.getData (3).stored.counts[0], 2.0f);
    EXPECT_EQ (imported.getData (3).stored.counts[1], 3.0f);
    EXPECT_FALSE (imported.isCaptureRequested (3, 1));

    // A panel without a stored channel exports nothing and says so.
    const auto empty = scratch.dir.getChildFile ("empty.xml");
    EXPECT_NE (imported.writeSnapshotFile (0, empty), "");
    EXPECT_FALSE (empty.exists());
}

TEST (Snapshots, ChannelCountsOfFilesAndStates)
{
    const TargetStore eight (8);

    // A single-panel file of 8 channels fills only the channels the store has.
    LoudnessSnapshots two;
    two.setChannelCount (2);
    // Naming a panel on both sides moves the data of panel 2 into panel 0. Channels 2 to 7 of the
    // tree have no place in a store of two channels and are left out, and the channel count stays
    // 2.
    ASSERT_EQ (two.readState (eight.writeState (8, 2), 0), "");
    EXPECT_EQ (two.getChannelCount(), 2);
    EXPECT_EQ (storedOf (two, 0, 1), specB);

    // A state restore takes the saved channel count.
    ASSERT_EQ (two.readState (eight.writeState (8)), "");
    EXPECT_EQ (two.getChannelCount(), 8);
    EXPECT_EQ (storedOf (two, 2, 6), specA);
    EXPECT_EQ (storedOf (two, 2, 7), specB);
    EXPECT_TRUE (storedOf (two, 3, 0).empty());
}

TEST (Snapshots, SpectrumOfTheWrongSizeKeepsTheChannel)
{
    auto tree = TargetStore (2).writeState (2, 2);
    // A ValueTree is a handle to shared data, so properties set on this child change the tree that
    // is read below.
    auto child = tree.getChild (0);
    juce::MemoryBlock shortBlock (specC.data(), 2 * sizeof (float)); // 4 bytes short of 3 bins
    child.setProperty (LoudnessSnapshots::getSpectrumPropertyName (1), shortBlock, nullptr);
    // 12 bytes are 3 floats, the size that fits the bin count, so channel 0 is taken.
    child.setProperty (LoudnessSnapshots::getSpectrumPropertyName (0), juce::MemoryBlock (specC.data(), 12), nullptr);

    LoudnessSnapshots s;
    s.setChannelCount (2);
    // Gives channel 1 a spectrum of its own beforehand. It differs from the one the file was built
    // with, so the last check can tell a kept channel from an overwritten one.
    s.store (2, 1, 3, specA.data(), true, 1.0f);
    // A spectrum of the wrong length is no error for the whole read: the channel is skipped and
    // the others are still loaded.
    ASSERT_EQ (s.readState (tree, 2), "");
    EXPECT_EQ (storedOf (s, 2, 0), specC);
    EXPECT_EQ (storedOf (s, 2, 1), specA);
}

TEST (Snapshots, HostileFilesAreRefusedAndChangeNothing)
{
    ScratchDir scratch;
    const auto good = scratch.dir.getChildFile ("good.xml");
    ASSERT_EQ (TargetStore (2).writeSnapshotFile (2, good), "");
    const auto text = good.loadFileAsString();
    // The cases below are made by text replacement, which silently does nothing when its pattern
    // is absent. These two checks make sure that patterns are there to be replaced.
    ASSERT_TRUE (text.contains ("binCount=\"3\""));
    // The closing quote is left out so that the pattern fits both "2" and "2.0".
    ASSERT_TRUE (text.contains ("channel_0_accum=\"2"));

    struct Case
    {
        const char* what;
        juce::String content;
    };

    // The edits aim at checks that parsing alone would not make. A lenient number reader takes
    // "3x" as 3, and 2000000000 still fits a 32-bit int. Without the "base64:" prefix the spectrum
    // arrives as a string and not as bytes.
    const std::vector<Case> cases {
        { "not XML", "this is not a snapshot" },
        { "truncated", text.substring (0, text.length() / 2) },
        { "other root", text.replace ("<Snapshots", "<Presets").replace ("</Snapshots>", "</Presets>") },
        { "channel count not a number", text.replace ("channelCount=\"2\"", "channelCount=\"two\"") },
        { "negative channel count", text.replace ("channelCount=\"2\"", "channelCount=\"-1\"") },
        { "huge channel count", text.replace ("channelCount=\"2\"", "channelCount=\"2000000000\"") },
        { "no child", "<?xml version=\"1.0\"?><Snapshots channelCount=\"2\" measurementType=\"Target\"/>" },
        { "bin count not a number", text.replace ("binCount=\"3\"", "binCount=\"3x\"") },
        { "huge bin count", text.replace ("binCount=\"3\"", "binCount=\"99999999\"") },
        { "zero bin count", text.replace ("binCount=\"3\"", "binCount=\"0\"") },
        { "malformed count", text.replace ("channel_0_accum=\"2", "channel_0_accum=\"x2") },
        { "negative count", text.replace ("channel_0_accum=\"2", "channel_0_accum=\"-2") },
        { "spectrum as text", text.replace ("base64:channel_1_spectrum=", "channel_1_spectrum=") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = scratch.dir.getChildFile ("hostile.xml");
        ASSERT_TRUE (file.replaceWithText (c.content));

        // A fresh store per case, with one channel frozen and the other empty, makes a partial
        // load visible in either.
        LoudnessSnapshots s;
        s.setChannelCount (2);
        s.store (0, 0, 3, specC.data(), true, 4.0f);
        s.setCapture (2, true);

        EXPECT_NE (s.readSnapshotFile (0, file), "");
        EXPECT_EQ (storedOf (s, 0, 0), specC);
        EXPECT_EQ (s.getData (0).stored.counts[0], 4.0f);
        EXPECT_TRUE (storedOf (s, 0, 1).empty());
        EXPECT_EQ (s.getChannelCount(), 2);
    }

    // A spectrum holding a value that is no number is refused too.
    auto tree = TargetStore (2).writeState (2, 2);
    // The value is in channel 1, yet channel 0 must stay empty too: the values are judged before
    // anything is stored. This is stricter than for a wrong length, which costs just the one
    // channel.
    const float bad[3] { 1.0f, std::nanf (""), 2.0f };
    tree.getChild (0).setProperty (LoudnessSnapshots::getSpectrumPropertyName (1), juce::MemoryBlock (bad, sizeof bad), nullptr);
    LoudnessSnapshots s;
    s.setChannelCount (2);
    EXPECT_NE (s.readState (tree), "");
    EXPECT_TRUE (storedOf (s, 2, 0).empty());

    EXPECT_NE (s.readSnapshotFile (0, scratch.dir.getChildFile ("missing.xml")), "");
}

TEST (Snapshots, ExportReportsFailureAndLeavesNoPartialFile)
{
    ScratchDir scratch;
    const TargetStore s (2);

    EXPECT_NE (s.writeSnapshotFile (2, scratch.dir.getChildFile ("no-such-folder").getChildFile ("a.xml")), "");

    // Overwriting replaces the old file whole, and no temporary file stays behind.
    const auto file = scratch.dir.getChildFile ("snap.xml");
    ASSERT_TRUE (file.replaceWithText ("old"));
    ASSERT_EQ (s.writeSnapshotFile (2, file), "");
    EXPECT_TRUE (file.loadFileAsString().contains ("<Snapshots"));
    // The count of 1 is the replaced file alone. It also covers the failed export above, which
    // must have left no file in this folder.
    EXPECT_EQ (scratch.dir.getNumberOfChildFiles (juce::File::findFiles), 1);
}

namespace
{
// The engine's reaction to the snapshot switches: setCapture under the snapshot mutex.
struct SnapshotReaction : PluginParamsListener
{
    // Both are references to objects of the test body, which must outlive this listener.
    LoudnessSnapshots& snapshots;
    std::mutex& mutex;
    // Counts handled switch changes, so that a test can tell a switch that moved from one that was
    // already in place.
    int reactions = 0;

    SnapshotReaction (LoudnessSnapshots& s, std::mutex& m) : snapshots (s), mutex (m) {}

    // Takes the mutex itself. std::mutex is not recursive, so code that flips a panel switch must
    // not hold it at that moment.
    void paramBoolChanged (int index, bool, bool newValue, bool) override
    {
        // Other bool parameters have no panel and give an empty optional, so they are ignored.
        if (const auto type = LoudnessSnapshots::getSnapshotTypeOfBoolParam (index))
        {
            const std::lock_guard<std::mutex> lock (mutex);
            snapshots.setCapture (*type, newValue);
            ++reactions;
        }
    }
};
} // namespace

TEST (Snapshots, EngineCopyAndImportSwitchThePanelOn)
{
    LoudnessParams params;
    std::mutex mutex;
    LoudnessSnapshots s;
    s.setChannelCount (2);
    s.store (3, 0, 3, specA.data(), true, 1.0f); // Output holds channel 0 only
    SnapshotReaction reaction (s, mutex);
    params.addListener (&reaction);
    params.setSnapshotEnabled (measurementSource, false);
    // Taken after the setup, so that switching Source off does not count.
    const int before = reaction.reactions;

    // Output to Source: the switch goes on (capture requested everywhere), channel 0 is copied
    // and loses its request, channel 1 waits for its next live update.
    LoudnessSnapshots::copySnapshotTo (params, mutex, s, 3, 0);
    EXPECT_TRUE (params.getSnapshotEnabled (measurementSource));
    EXPECT_EQ (storedOf (s, 0, 0), specA);
    EXPECT_FALSE (s.isCaptureRequested (0, 0));
    EXPECT_TRUE (s.isCaptureRequested (0, 1));

    // Switching on a panel that is already on requests nothing new.
    LoudnessSnapshots::copySnapshotTo (params, mutex, s, 0, 0);
    // The one extra reaction comes from the first copy. The second finds the switch on, so the
    // listener is not called.
    EXPECT_EQ (reaction.reactions, before + 1);
    EXPECT_FALSE (s.isCaptureRequested (0, 0));

    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile ("out.xml");
    ASSERT_EQ (LoudnessSnapshots::exportSnapshot (mutex, s, 0, file), "");
    // Starts from off, so the import has to switch the panel on itself.
    params.setSnapshotEnabled (measurementTarget, false);
    ASSERT_EQ (LoudnessSnapshots::importSnapshot (params, mutex, s, 2, file), "");
    EXPECT_TRUE (params.getSnapshotEnabled (measurementTarget));
    EXPECT_EQ (storedOf (s, 2, 0), specA);
    EXPECT_FALSE (s.isCaptureRequested (2, 0));

    // The listener is destroyed before params, so it has to leave the list first.
    params.removeListener (&reaction);
}

// A snapshot file nested deeper than any the product writes is refused before the XML reader sees
// it (the reader would overrun its stack): the panel keeps its spectra and its switch.
TEST (Snapshots, AFileNestedTooDeepIsRefusedWithItsReasonAndChangesNothing)
{
    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile ("deep.xml");
    TargetStore source (2);
    std::mutex mutex;
    ASSERT_EQ (LoudnessSnapshots::exportSnapshot (mutex, source, 2, file), "");
    const auto written = file.loadFileAsString();
    // Finds the position just behind the '>' of the root's opening tag. The search starts at
    // "<Snapshots" because an XML declaration in front has a '>' of its own; the result is
    // relative to that start, hence the added offset.
    const int rootEnd = written.indexOf ("<Snapshots") + written.substring (written.indexOf ("<Snapshots")).indexOfChar ('>') + 1;
    // As many closing as opening tags keep the XML well formed, so depth is the one thing wrong
    // with it. The original content follows behind.
    const auto deep = juce::String::repeatedString ("<n>", 30000) + juce::String::repeatedString ("</n>", 30000);
    ASSERT_TRUE (file.replaceWithText (written.substring (0, rootEnd) + deep + written.substring (rootEnd)));

    LoudnessParams params;
    LoudnessSnapshots s;
    s.setChannelCount (2);
    s.store (2, 0, 3, specC.data(), true, 4.0f);
    SnapshotReaction reaction (s, mutex);
    params.addListener (&reaction);
    // With the switch off beforehand, a refusal that came after switching on would be noticed.
    params.setSnapshotEnabled (measurementTarget, false);

    // The full text is compared: it names the path and the limit of 256 levels.
    EXPECT_EQ (LoudnessSnapshots::importSnapshot (params, mutex, s, 2, file),
               "Snapshot file cannot be read: " + file.getFullPathName() + ": nested deeper than 256 levels");
    EXPECT_FALSE (params.getSnapshotEnabled (measurementTarget));
    EXPECT_EQ (storedOf (s, 2, 0), specC);
    EXPECT_TRUE (storedOf (s, 2, 1).empty());

    // The file as the product wrote it imports.
    ASSERT_TRUE (file.replaceWithText (written));
    EXPECT_EQ (LoudnessSnapshots::importSnapshot (params, mutex, s, 2, file), "");
    EXPECT_EQ (storedOf (s, 2, 0), specA);
    EXPECT_EQ (storedOf (s, 2, 1), specB);
    params.removeListener (&reaction);
}
