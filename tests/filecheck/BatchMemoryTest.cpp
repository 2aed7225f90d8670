#include <gtest/gtest.h>

#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include "support/ScratchFolder.h"
#include "support/WavBytes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

namespace
{
class FileCheckBatch : public ::testing::Test
{
protected:
    FileCheckBatch() : folder (qel_test::makeScratchFolder ("qel-filecheck-batch")) {}
    ~FileCheckBatch() override { folder.deleteRecursively(); }

    // Noise whose level differs per channel and per file, so that no two files read alike.
    juce::File writeNoise (const juce::String& name, int channels, uint32_t rate, double seconds, int seed, uint32_t mask = 0)
    {
        juce::Random random (seed);
        qel_test::Planar planar ((size_t) channels, std::vector<float> ((size_t) (seconds * rate)));
        for (int c = 0; c < channels; ++c)
        {
            const float level = 0.05f + 0.4f * random.nextFloat();
            for (auto& sample : planar[(size_t) c])
                sample = level * (2.0f * random.nextFloat() - 1.0f);
        }
        qel_test::WavFormat format;
        format.channels = channels;
        format.rate = rate;
        if (mask != 0)
        {
            format.tag = 0xFFFE;
            format.mask = mask;
        }
        const auto file = folder.getChildFile (name);
        qel_test::writeWavBytes (file, format, qel_test::pcm16 (planar));
        return file;
    }

    juce::File folder;
};

void expectSameMeasurement (const LoudnessFileCheck::Result& batch, const LoudnessFileCheck::Result& alone)
{
    SCOPED_TRACE (alone.file.getFileName());
    ASSERT_EQ (batch.state, LoudnessFileCheck::ScanState::Complete) << batch.error;
    ASSERT_EQ (alone.state, LoudnessFileCheck::ScanState::Complete) << alone.error;
    EXPECT_EQ (batch.file, alone.file);
    EXPECT_EQ (batch.channels, alone.channels);
    EXPECT_EQ (batch.layout, alone.layout);
    for (size_t m = 0; m < batch.values.size(); ++m)
    {
        // Bit for bit: a meter used for an earlier file measures as a new one.
        EXPECT_TRUE (batch.values[m] == alone.values[m] || (std::isnan (batch.values[m]) && std::isnan (alone.values[m])))
            << "metric " << m << ": " << batch.values[m] << " in the batch, " << alone.values[m] << " alone";
        EXPECT_EQ (batch.unavailable[m], alone.unavailable[m]);
    }
}
} // namespace

// A worker measures file after file with the same meter: every file reads exactly as it reads alone,
// whether the layout and rate repeat (the meter restarts in place) or change (it is built again), a
// loud file before a quiet one included, and a file that cannot be read in between.
TEST_F (FileCheckBatch, AWorkersFilesMeasureAsTheyMeasureAlone)
{
    constexpr uint32_t fivePointOne = 0x3F;
    std::vector<juce::File> files {
        writeNoise ("stereo-a.wav", 2, 48000, 3.5, 1),
        writeNoise ("stereo-b.wav", 2, 48000, 3.5, 2),
        writeNoise ("mono.wav", 1, 44100, 0.8, 3),
        writeNoise ("surround.wav", 6, 48000, 3.2, 4, fivePointOne),
        folder.getChildFile ("missing.wav"),
        writeNoise ("stereo-c.wav", 2, 48000, 0.3, 5),
        writeNoise ("stereo-96k.wav", 2, 96000, 1.0, 6),
        writeNoise ("stereo-d.wav", 2, 48000, 4.0, 7),
    };
    std::vector<LoudnessFileCheck::Result> alone;
    for (const auto& file : files)
        alone.push_back (LoudnessFileCheck::measure (file));

    for (const unsigned workers : { 1u, 3u })
    {
        SCOPED_TRACE (juce::String (workers) + " workers");
        const auto batch = LoudnessFileCheck::measureAll (files, workers);
        ASSERT_EQ (batch.size(), files.size());
        for (size_t i = 0; i < files.size(); ++i)
        {
            if (alone[i].state != LoudnessFileCheck::ScanState::Complete)
            {
                EXPECT_EQ (batch[i].state, alone[i].state);
                EXPECT_EQ (batch[i].error, alone[i].error);
                continue;
            }
            expectSameMeasurement (batch[i], alone[i]);
        }
    }
}

// Wide files are measured only as many at a time as the memory their meters need allows, however
// many workers there are: 8 files of 64 channels on 8 workers never measure more at once than the
// budget holds (at least one).
TEST_F (FileCheckBatch, WideFilesAreMeasuredNoMoreAtOnceThanTheMemoryBudgetHolds)
{
    constexpr int channels = 64;
    std::vector<juce::File> files;
    for (int i = 0; i < 8; ++i)
        files.push_back (writeNoise ("wide" + juce::String (i) + ".wav", channels, 48000, 1.0, 100 + i));

    const auto perFile = (size_t) channels * LoudnessFileCheck::meterBytesPerChannel;
    const auto allowed = std::max<size_t> (1, LoudnessFileCheck::measuringMemoryBudget() / perFile);
    ASSERT_LT (allowed, files.size()) << "the budget must hold fewer wide files than the batch has";

    // A file is being measured from its first block past the start until its last progress call.
    std::mutex lock;
    std::set<size_t> measuring;
    size_t most = 0;
    const auto results = LoudnessFileCheck::measureAll (files, 8, [&] (size_t index, double fraction) {
        const std::lock_guard<std::mutex> locked (lock);
        if (fraction >= 1.0)
            measuring.erase (index);
        else if (fraction > 0.0)
            measuring.insert (index);
        most = std::max (most, measuring.size());
        return true;
    });

    ASSERT_EQ (results.size(), files.size());
    for (const auto& result : results)
        EXPECT_EQ (result.state, LoudnessFileCheck::ScanState::Complete) << result.error;
    EXPECT_GE (most, 1u);
    EXPECT_LE (most, allowed) << "files of " << channels << " channels measured at once";
}
