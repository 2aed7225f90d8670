// The file player opens WAV files as the File Check reads them (content over name, sizes a pipe left
// open, zero-length chunks) and places their channels by the same rule, so that its analysis and
// playback take every channel.

#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"
#include "PluginRunMode/PluginRunMode.h"
#include "support/ScratchFolder.h"
#include "support/WavBytes.h"

#include "TestAudio.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
using CS = juce::AudioChannelSet;
// The files are written at this rate too, so samples can be compared one to one without
// resampling.
constexpr double playerRate = 48000.0;

class PlayerSpeakers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // In test mode file jobs run inline, so openAudioFiles() has finished when it returns and
        // the tests can check its result on the next line.
        ASSERT_TRUE (PluginRunMode::isTestMode());
        folder = qel_test::makeScratchFolder ("qel-speakers");
        processor = std::make_unique<LoudnessAudioProcessor> ("QELTest");
        processor->setRateAndBufferSizeDetails (playerRate, 512);
        processor->prepareToPlay (playerRate, 512);
    }

    void TearDown() override
    {
        processor.reset();
        folder.deleteRecursively();
    }

    // Outlives the processor, which is declared after it and so destroyed first.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder;
    std::unique_ptr<LoudnessAudioProcessor> processor;
};

// Builds layouts JUCE has no ready-made set for. A channel set keeps its speakers in its own fixed
// order, so the order of the arguments does not matter.
CS speakers (std::initializer_list<CS::ChannelType> types)
{
    CS set;
    for (const auto type : types)
        set.addChannel (type);
    return set;
}
} // namespace

TEST_F (PlayerSpeakers, FilesOtherProgramsWriteLoadWithEveryChannelPlaced)
{
    struct Case
    {
        const char* name;
        qel_test::WavFormat format; // 32-bit float
        CS layout;
    };
    // Tag 3 is float data and 0xFFFE the extensible header, whose sub-format 3 again means float.
    // A mask of 0 names no speakers, so the layout follows from the channel count; 0x3 names left
    // and right only, which leaves the third channel discrete.
    const Case cases[] = {
        { "quad", { 0xFFFE, 4, 48000, 32, 0, 3 }, CS::quadraphonic() },                                                                                                 // no extension, mask 0
        { "three.wav", { 0xFFFE, 3, 48000, 32, 0, 3 }, CS::createLCR() },                                                                                               // mask 0: not three unplaced channels
        { "piped.wav", { 0xFFFE, 5, 48000, 32, 0, 3, false, true }, CS::create5point0() },                                                                              // sizes left open by a pipe
        { "padded.rf64", { 3, 2, 48000, 32, 0, 1, false, false, true }, CS::stereo() },                                                                                 // a zero-length chunk
        { "seven.bwf", { 3, 7, 48000, 32 }, speakers ({ CS::left, CS::right, CS::centre, CS::LFE, CS::centreSurround, CS::leftSurroundSide, CS::rightSurroundSide }) }, // L R C LFE Cs Ls Rs
        { "partial.wav", { 0xFFFE, 3, 48000, 32, 0x3, 3 }, speakers ({ CS::left, CS::right, CS::discreteChannel0 }) },                                                  // the third without a position
    };
    // One reference serves all cases, because the processor keeps the same file object across
    // opening and closing.
    auto& file = processor->getAudioFile();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int channels = c.format.channels;
        const auto source = qel_test::makeTestSignal (channels, 4800, playerRate);
        const auto path = folder.getChildFile (c.name);
        qel_test::writeWavBytes (path, c.format, qel_test::float32 (source));

        processor->openAudioFiles (juce::StringArray (path.getFullPathName()));
        ASSERT_TRUE (file.isFileLoaded()) << file.getLastError();
        EXPECT_EQ (file.channelCount, channels);
        EXPECT_EQ (file.length, 4800);
        // Compared as an optional, so a file left without a layout fails here too.
        EXPECT_EQ (file.channelLayout, std::optional<CS> (c.layout));
        // The last frame has to match exactly, which shows that reading reached the true end of
        // the data even where the header leaves the sizes open.
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ (file.samples.getSample (ch, 4799), source.getSample (ch, 4799)) << ch;
        processor->closeAudioFile();
    }
}

TEST_F (PlayerSpeakers, AHeaderBeyondTheChannelLimitIsRefusedWithItsCount)
{
    const auto path = folder.getChildFile ("wide.wav");
    // 65535 is the largest count the header's 16-bit channel field can hold. No samples follow, so
    // the refusal has to come from the header.
    qel_test::writeWavBytes (path, { 1, 65535 }, {});

    processor->openAudioFiles (juce::StringArray (path.getFullPathName()));
    auto& file = processor->getAudioFile();
    // A refused file leaves the player closed, with the reason kept in the last error.
    EXPECT_TRUE (file.isFileClosed());
    EXPECT_EQ (file.getLastError(),
               "Error: Failed to read file: the header claims 65535 channels; at most 64 are read. (" + path.getFullPathName() + ")");
}
