/*
 * Checks reading and writing state files, first as raw blocks through readStateFile and
 * writeStateFile, then with a processor attached through saveProcessorState and
 * loadProcessorState. Failures come back as a juce::Result whose exact text is compared, including
 * the full path, so changing a message means changing these tests. The failure tests also check
 * what must stay as it was: the caller's block, the files on disk or the processor's state. Each
 * test works in a scratch folder of its own, created before it and deleted after it.
 */
#include "BridgeTestHelpers.h"

#include "PluginStateFile/PluginStateFile.h"

#include "support/ScratchFolder.h"
#include <filesystem>
#include <sys/stat.h>

namespace
{
// Holds the scratch folder. The ASSERT in SetUp stops a test from running its body without a
// folder, and TearDown still runs then. Files a test creates go under this folder, so they need no
// clean-up of their own.
class StateFile : public MessageThreadTest
{
protected:
    void SetUp() override
    {
        folder = qel_test::makeScratchFolder ("qel-statefile-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    static juce::String pathOf (const juce::File& f) { return f.getFullPathName(); }

    juce::File folder;
};

// A processor whose saved state is empty.
struct SilentProcessor : PluginAudioProcessor
{
    SilentProcessor() : PluginAudioProcessor (LoudnessParams::getDefinitions()) {}
    // Adds nothing to the block, so saving this processor must end in the same refusal that
    // writeStateFile gives for an empty block.
    void getStateInformation (juce::MemoryBlock&) override {}
};

constexpr int attackMs = static_cast<int> (PluginParamFloat::attackMs);
} // namespace

TEST_F (StateFile, ReadingFailuresNameTheFile)
{
    const auto missing = folder.getChildFile ("missing.state");
    const auto empty = folder.getChildFile ("empty.state");
    ASSERT_TRUE (empty.create());

    struct Case
    {
        juce::File file;
        const char* message;
    };
    // Reading a FIFO would wait for a writer that may never come.
    const auto fifo = folder.getChildFile ("fifo.state");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // The block starts with recognisable content, so the comparison after the call shows that a
    // failed read neither clears nor partly fills the caller's block.
    juce::MemoryBlock unread ("keep", 4);
    EXPECT_EQ (PluginStateFile::readStateFile (fifo, unread).getErrorMessage(),
               "State file " + pathOf (fifo) + " cannot be read: it is a FIFO (named pipe), not a file");
    EXPECT_EQ (unread, juce::MemoryBlock ("keep", 4));

    for (const auto& c : { Case { missing, "State file does not exist: " },
                           Case { folder, "State file does not exist: " }, // a folder is not a state file
                           Case { empty, "State file is empty: " } })
    {
        // A fresh block for each case, so that one case cannot hide what another did to it.
        juce::MemoryBlock block ("keep", 4);
        const auto result = PluginStateFile::readStateFile (c.file, block);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), c.message + pathOf (c.file));
        EXPECT_EQ (block, juce::MemoryBlock ("keep", 4));
    }
}

TEST_F (StateFile, AFileFarLargerThanAnyStateIsNotRead)
{
    const auto big = folder.getChildFile ("big.state");
    ASSERT_TRUE (big.create());
    // Sets the length without the test having to write that much data. One byte above
    // maximumStateBytes is also a size that loadStateInformation refuses, so both ways in apply
    // the same limit.
    std::filesystem::resize_file (big.getFullPathName().toStdString(), (std::uintmax_t) PluginAudioProcessor::maximumStateBytes + 1);

    juce::MemoryBlock block;
    const auto result = PluginStateFile::readStateFile (big, block);
    EXPECT_EQ (result.getErrorMessage(), "State file is too large: " + pathOf (big));
    // The size has to be checked before the read: loading the file first and refusing it
    // afterwards could leave its bytes in the block.
    EXPECT_TRUE (block.isEmpty());
}

TEST_F (StateFile, WritingFailuresNameTheFileOrFolderAndTouchNothing)
{
    const juce::MemoryBlock data ("state", 5);

    // An empty block is refused; no file appears.
    const auto target = folder.getChildFile ("a.state");
    auto result = PluginStateFile::writeStateFile (target, {});
    EXPECT_EQ (result.getErrorMessage(), "Refusing to write an empty state file: " + pathOf (target));
    EXPECT_FALSE (target.exists());

    // A missing folder is named and not created.
    const auto missingFolder = folder.getChildFile ("no").getChildFile ("such");
    // Two folder levels are missing here, no and no/such. The message must name the outer one, the
    // first that does not exist on the way down, and not the direct parent of the file.
    const auto inMissing = missingFolder.getChildFile ("b.state");
    result = PluginStateFile::writeStateFile (inMissing, data);
    EXPECT_EQ (result.getErrorMessage(), pathOf (inMissing) + ": the folder " + pathOf (folder.getChildFile ("no")) + " does not exist");
    EXPECT_FALSE (folder.getChildFile ("no").exists());

    // A path that names a folder is not replaced by a file.
    const auto aFolder = folder.getChildFile ("folder.state");
    // From here on the scratch folder has this folder as one entry and a.state, written below, as
    // the other. They are the two that the final count expects.
    ASSERT_TRUE (aFolder.createDirectory());
    result = PluginStateFile::writeStateFile (aFolder, data);
    EXPECT_EQ (result.getErrorMessage(), pathOf (aFolder) + ": it is a folder, not a file");
    EXPECT_TRUE (aFolder.isDirectory());

    // A processor whose saved state is empty never overwrites an existing file.
    ASSERT_TRUE (target.replaceWithText ("old"));
    SilentProcessor silent;
    result = PluginStateFile::saveProcessorState (silent, target);
    EXPECT_EQ (result.getErrorMessage(), "Refusing to write an empty state file: " + pathOf (target));
    // The refusal has to come before the target is opened for writing or replaced, otherwise the
    // old text would be gone although the save failed.
    EXPECT_EQ (target.loadFileAsString(), "old");

    // Nothing but the two files made here is left in the folder (no temporary files).
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST_F (StateFile, SaveThenLoadRestoresParametersAndEditorSize)
{
    const auto file = folder.getChildFile ("session.state");
    // Starting from an existing file shows that a save replaces the whole content. Any rest of
    // this text would break the byte comparison below.
    ASSERT_TRUE (file.replaceWithText ("an older file that the save replaces"));

    ClockedProcessor source;
    *source.getHostFloatParameter (attackMs) = 1234.5f;
    *source.getHostBoolParameter (static_cast<int> (PluginParamBool::bypass)) = true;
    // The editor size is no parameter and is kept in plain members, so it needs its own check
    // after the load.
    source.editorWidth = 1500;
    source.editorHeight = 900;
    ASSERT_TRUE (PluginStateFile::saveProcessorState (source, file).wasOk());

    // The file holds exactly the saved state.
    juce::MemoryBlock expected, onDisk;
    // Asks the processor for its state again and compares it byte for byte, so the file has no
    // header or trailer of its own around the block.
    source.getStateInformation (expected);
    ASSERT_TRUE (file.loadFileAsData (onDisk));
    EXPECT_EQ (onDisk, expected);

    ClockedProcessor target;
    const auto result = PluginStateFile::loadProcessorState (target, file);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    // Exact equality works because 1234.5 lies on the 0.01 grid of attackMs and inside its range
    // 0..3000, so snapping leaves it alone.
    EXPECT_FLOAT_EQ (target.getParams().getFloat (attackMs), 1234.5f);
    EXPECT_TRUE (target.getParams().getBool (static_cast<int> (PluginParamBool::bypass)));
    EXPECT_EQ (target.editorWidth, 1500);
    EXPECT_EQ (target.editorHeight, 900);

    // Compares the parameters that were not touched as well, so a load that disturbs a
    // neighbouring value is noticed. Both processors are built from the same definitions, so equal
    // indices mean the same parameter.
    const auto& from = source.getParameters();
    const auto& to = target.getParameters();
    for (int i = 0; i < from.size(); ++i)
        EXPECT_FLOAT_EQ (to[i]->getValue(), from[i]->getValue()) << i;
}

// A file that the processor cannot take has loaded nothing and is reported as a failure.
TEST_F (StateFile, AFileThatIsNotAStateIsAFailedLoad)
{
    ClockedProcessor p;
    *p.getHostFloatParameter (attackMs) = 444.0f;
    // Taken once attackMs is at 444, away from its default of 30, so both a reset and a partial
    // load would change the later snapshot.
    juce::MemoryBlock before;
    p.getStateInformation (before);

    const auto notes = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("not a saved state"));
    const auto foreign = folder.getChildFile ("foreign.state");
    // This file decodes properly and fails only on its tag name, while notes.txt is not in the
    // binary form at all. Both must give the same message, and the attackMs of 1 must not reach
    // the processor.
    juce::XmlElement other ("OtherProduct");
    other.setAttribute ("attackMs", 1.0);
    juce::MemoryBlock otherState;
    juce::AudioProcessor::copyXmlToBinary (other, otherState);
    ASSERT_TRUE (foreign.replaceWithData (otherState.getData(), otherState.getSize()));

    for (const auto& file : { notes, foreign })
    {
        const auto result = PluginStateFile::loadProcessorState (p, file);
        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), "State file does not hold a state of this product: " + pathOf (file));
    }

    // A read failure is passed on as it is.
    const auto missing = folder.getChildFile ("missing.state");
    EXPECT_EQ (PluginStateFile::loadProcessorState (p, missing).getErrorMessage(),
               "State file does not exist: " + pathOf (missing));

    // One snapshot at the end covers all three failed loads, the two refused files and the missing
    // one.
    juce::MemoryBlock after;
    p.getStateInformation (after);
    EXPECT_EQ (after, before);
}
