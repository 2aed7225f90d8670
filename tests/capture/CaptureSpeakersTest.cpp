// The capture reads its input as the File Check does: WAV files other programs write (sizes a pipe
// left open, zero-length chunks, any name) and channels without speaker positions, which the engine
// measures instead of leaving out.

#include "LoudnessCapture/LoudnessCapture.h"
#include "PluginCaptureAudioFile/PluginCaptureAudioFile.h"

#include "support/ScratchFolder.h"
#include "support/WavBytes.h"

#include <gtest/gtest.h>

namespace
{
using CS = juce::AudioChannelSet;

struct CaptureSpeakers : ::testing::Test
{
    CaptureSpeakers() : folder (qel_test::makeScratchFolder ("capture-speakers")) { folder.setAsCurrentWorkingDirectory(); }
    ~CaptureSpeakers() override
    {
        previous.setAsCurrentWorkingDirectory();
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI gui;
    juce::File previous = juce::File::getCurrentWorkingDirectory();
    juce::File folder;
};

// Seeded noise at about -20 dBFS RMS on every channel.
juce::AudioBuffer<float> noise (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    juce::Random random (20261215);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.173f * (random.nextFloat() * 2.0f - 1.0f));
    return audio;
}
} // namespace

TEST_F (CaptureSpeakers, AnInputWithoutSpeakerPositionsIsMeasured)
{
    // Three channels in an extensible header with mask 0, as sox writes them: the audio library
    // reads them as three channels without a position, which the meter used to leave out, so
    // that every measurement row read 0 while the output played.
    qel_test::writeWavBytes (folder.getChildFile ("three.wav"), { 0xFFFE, 3, 48000, 32, 0, 3 }, qel_test::float32 (noise (3, 96000)));

    LoudnessCapture capture ({ "--capture", "--inputPath=three.wav", "--outputPath=out.wav", "--measurementsPath=m.csv", "--novideo" });
    ::testing::internal::CaptureStderr();
    const int code = capture.run();
    const auto error = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ (code, 0) << error;
    EXPECT_EQ (capture.getLoudness().getChannelSet(), std::optional<CS> (CS::createLCR()));

    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("m.csv").loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_GT (lines.size(), 50);
    int measured = 0;
    // Past the first second; the output is measured one latency later, so the last rows have none.
    for (int row = lines.size() / 2; row < lines.size() * 3 / 4; ++row)
    {
        const auto fields = juce::StringArray::fromTokens (lines[row], ",", "");
        ASSERT_EQ (fields.size(), 6) << lines[row];
        EXPECT_GT (fields[1].getDoubleValue(), 0.0) << "source, row " << lines[row];
        EXPECT_GT (fields[3].getDoubleValue(), 0.0) << "output, row " << lines[row];
        ++measured;
    }
    EXPECT_GT (measured, 10);
}

TEST_F (CaptureSpeakers, InputsAreReadAsTheFileCheckReadsThem)
{
    const auto audio = noise (4, 4800);
    CS sides;
    for (const auto type : { CS::left, CS::right, CS::leftSurroundSide, CS::rightSurroundSide })
        sides.addChannel (type);
    struct Case
    {
        const char* name;
        qel_test::WavFormat format; // 32-bit float
        CS speakers;
    };
    const Case cases[] = {
        { "take", { 0xFFFE, 4, 48000, 32, 0, 3 }, CS::quadraphonic() },                       // L R Ls Rs, no extension
        { "piped.wav", { 0xFFFE, 4, 48000, 32, 0, 3, false, true }, CS::quadraphonic() },     // sizes left open by a pipe
        { "padded.rf64", { 3, 4, 48000, 32, 0, 1, false, false, true }, CS::quadraphonic() }, // a zero-length chunk
        { "sides.wav", { 0xFFFE, 4, 48000, 32, 0x603, 3 }, sides },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qel_test::writeWavBytes (folder.getChildFile (c.name), c.format, qel_test::float32 (audio));
        PluginCaptureAudioFile input;
        ASSERT_TRUE (input.openInputs (c.name, {}, 1)) << input.getLastError();
        EXPECT_EQ (input.getMainInfo().length, 4800);
        EXPECT_EQ (input.getMainInfo().numChannels, 4);
        EXPECT_EQ (input.getMainInfo().channelSet, std::optional<CS> (c.speakers));
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ (input.readMainInput (4799, 1).getSample (ch, 0), audio.getSample (ch, 4799)) << ch;
    }

    // A header that claims more channels than anything reads is refused with its count.
    qel_test::writeWavBytes (folder.getChildFile ("wide.wav"), { 1, 65535 }, {});
    PluginCaptureAudioFile input;
    EXPECT_FALSE (input.openInputs ("wide.wav", {}, 1));
    EXPECT_EQ (input.getLastError(), "Cannot use the capture input " + folder.getChildFile ("wide.wav").getFullPathName()
                                         + ": Too many audio channels: the header claims 65535; at most 64 are read.");
}
