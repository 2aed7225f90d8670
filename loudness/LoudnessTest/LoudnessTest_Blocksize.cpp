// The bypassed signal path: the output level equals the input level for every loudness type,
// block size and range, and the output does not depend on how the input is cut into blocks.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <algorithm>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using F = PluginParamFloat;
using I = PluginParamInt;
using B = PluginParamBool;

// The three settings both suites read with: no contour, linear phase, bypass on.
void setBypassedLinearPhase (LoudnessTest& fixture)
{
    fixture.setInt (I::loudnessContourType, 0, false, nullptr);
    fixture.setInt (I::phaseMode, 1, false, nullptr);
    fixture.setBool (B::bypass, true, false, nullptr);
}
} // namespace

bool LoudnessTest::readFileUnchanged (const char* file)
{
    expectAsset (file);
    return readFile (file, false, 1, 0.0f, 0, true, 0.0f, false, true, true);
}

//==============================================================================
void LoudnessTest::startBlocksizeTests (PluginTests* tests)
{
    tests->queueTest (
        getTestTypeName (blocksizeTestType), "Blocksize-base",
        [] {
            LoudnessTest fixture (blocksizeTestType);
            fixture.runBlocksizeTest();
        },
        true);
}

int LoudnessTest::expectTimelinesAgreeAtHalfBlockSize (const LoudnessTimeline& curr, const LoudnessTimeline& prev)
{
    // Row i at block size 2B ends on the same input sample as row 2i + 1 at block size B. The two
    // runs are rounded up to whole blocks of their own size, so the last row of one may have no
    // partner in the other: the rows both runs measured are compared, and there must be some.
    const int rows = std::min (curr.getBlockCount(), prev.getBlockCount() / 2);
    LOUDNESS_EXPECT_TEXT (rows > 0, "the statistics timelines hold rows to compare (" + std::to_string (curr.getBlockCount())
                                        + " and " + std::to_string (prev.getBlockCount()) + ")");
    LOUDNESS_EXPECT (curr.getChannelCount (0) == prev.getChannelCount (0));

    for (const int type : loudnessTypeOrder)
    {
        if (PluginParams::isPeakType (type))
            continue;

        for (int i = 0; i < rows; ++i)
        {
            for (int c = 0; c < curr.getChannelCount (type); ++c)
            {
                for (const int m : { measurementSource, measurementNormal, measurementTarget, measurementOutput })
                {
                    const float measurementCurr = curr.readValue (i, type, c, m);
                    const float measurementPrev = prev.readValue (2 * i + 1, type, c, m);
                    if (measurementCurr == measurementPrev)
                        continue;
                    std::ostringstream text;
                    text << "measurementCurr == measurementPrev (loudness type " << type << ", channel " << c << ", component "
                         << m << ", row " << i << " against row " << 2 * i + 1 << " at half the block size: " << measurementCurr
                         << " against " << measurementPrev << ")";
                    LOUDNESS_EXPECT_TEXT (false, text.str());
                }
            }
        }
    }
    return rows;
}

void LoudnessTest::runBlocksizeTest()
{
    // The statistics timeline as it stands, copied under the lock its writers take.
    const auto snapshot = [this] {
        const std::lock_guard<std::mutex> lock (statisticsMutex);
        return getStatisticsTimeline();
    };

    // The output of the last read from the engine's latency on, every channel over the file's
    // length, one channel after the other.
    const auto alignedOutput = [this] {
        const int latency = getProcessingLatency();
        const int length = reader != nullptr ? (int) reader->lengthInSamples : 0;
        std::vector<float> samples;
        samples.reserve ((std::size_t) (outputBuffer.getNumChannels() * length));
        for (int c = 0; c < outputBuffer.getNumChannels(); ++c)
            for (int i = 0; i < length && latency + i < outputBuffer.getNumSamples(); ++i)
                samples.push_back (outputBuffer.getSample (c, latency + i));
        return samples;
    };

    setBypassedLinearPhase (*this);

    LOUDNESS_EXPECT (readFileUnchanged (pinkNoise5s));
    LOUDNESS_EXPECT (unchanged());

    // The output comparison below must have something to compare: the whole file, every channel.
    auto outputPrev = alignedOutput();
    const auto expectedSamples = (std::size_t) (reader->numChannels * reader->lengthInSamples);
    LOUDNESS_EXPECT (! outputPrev.empty() && outputPrev.size() == expectedSamples);
    auto curr = snapshot();

    for (int repetition = 0; repetition < 2; ++repetition)
    {
        const int blockSize = getBlocksize();
        const auto prev = curr;
        setFloat (F::blockSize, false, nullptr, (float) (2 * blockSize));

        LOUDNESS_EXPECT (readFileUnchanged (pinkNoise5s));
        const auto outputCurr = alignedOutput();
        LOUDNESS_EXPECT (outputCurr == outputPrev);
        LOUDNESS_EXPECT (unchanged());

        curr = snapshot();
        expectTimelinesAgreeAtHalfBlockSize (curr, prev);
        outputPrev = outputCurr;
    }
}

//==============================================================================
void LoudnessTest::startPassthroughTests (PluginTests* tests)
{
    for (const float blockSize : { 32.0f, 16384.0f })
        for (const float threshold : { 40.0f, -160.0f })
            for (const float ratio : { 1.0f })
                for (const int loudnessType : loudnessTypeOrder)
                {
                    std::ostringstream name;
                    name << std::fixed << std::setprecision (2) << "Pass-through (blockSize: " << blockSize
                         << ", threshold: " << threshold << ", ratio: " << ratio << ", loudnessType: " << loudnessType << ")";
                    tests->queueTest (
                        getTestTypeName (passthroughTestType), name.str(),
                        [blockSize, threshold, ratio, loudnessType] {
                            LoudnessTest fixture (passthroughTestType);
                            fixture.runPassthroughTest (blockSize, threshold, ratio, loudnessType);
                        },
                        true);
                }
}

void LoudnessTest::runPassthroughTest (float blockSize, float threshold, float ratio, int loudnessType)
{
    setFloat (F::blockSize, false, nullptr, blockSize);
    setInt (I::loudnessTypeV2, loudnessType, false, nullptr);

    const bool peak = PluginParams::isPeakType (loudnessType);
    const float targetMax = threshold - threshold / ratio;
    setFloat (peak ? F::sourceMinDBFS : F::sourceMinLUFS, false, nullptr, threshold);
    setFloat (peak ? F::sourceMaxDBFS : F::sourceMaxLUFS, false, nullptr, 0.0f);
    setFloat (peak ? F::targetMinDBFS : F::targetMinLUFS, false, nullptr, threshold);
    setFloat (peak ? F::targetMaxDBFS : F::targetMaxLUFS, false, nullptr, targetMax);
    setFloat (F::distributionMin, false, nullptr, threshold);
    setFloat (F::distributionMax, false, nullptr, threshold);

    setBypassedLinearPhase (*this);

    LOUDNESS_EXPECT (readFileUnchanged (pinkNoise5s));
    LOUDNESS_EXPECT (unchanged());
}
