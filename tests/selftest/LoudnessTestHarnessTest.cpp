// The product fixture's harness: its assertion, the measurement collection and comparison,
// reading files through the engine and writing WAV files.

#include <gtest/gtest.h>

#include "LoudnessTest/LoudnessTest.h"
#include "PluginTestThreadContext/PluginTestThreadContext.h"
#include "SelftestSupport.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace selftest;

namespace
{
// Negated, this is the level the tests use for silence and for "nothing measured".
constexpr float inf = std::numeric_limits<float>::infinity();
// Compares unequal to everything, itself included, so an expected NaN has to be checked with
// std::isnan and not with EXPECT_EQ.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

/** A stereo 44.1 kHz file of a 441 Hz sine at 0.25 written into the scratch folder. */
juce::File writeSineFile (const Scratch& scratch, int length, const char* name = "sine.wav")
{
    juce::AudioBuffer<float> buffer (2, length);
    // Both channels carry the same signal. The phase is computed in double and converted last, so
    // long files do not collect rounding errors.
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
    const auto file = scratch.file (name);
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void. After a failed write the caller still gets the file and fails when reading
    // it.
    EXPECT_TRUE (LoudnessTest::writeWaveFile (file.getFullPathName().toRawUTF8(), buffer, 44100.0f));
    return file;
}

/** A contour that lets its filter output through as "not a number": an engine whose output is
    broken while the input is fine. */
class NotANumberContour : public LoudnessContour
{
public:
    // The base class runs first, so its own handling of the signal goes on as usual, and only then
    // is the result overwritten. The output pointer may be null, in which case there is nothing to
    // overwrite.
    void process (int channel, const float* in, float* out, int count, double scale) override
    {
        LoudnessContour::process (channel, in, out, count, scale);
        if (out != nullptr)
            std::fill (out, out + count, notANumber);
    }
};

// The engine may build its contour while the fixture is still being constructed, when this
// class's createContour is not yet the one called: dropping it makes the next prepare build ours.
class NotANumberFixture : public LoudnessTest
{
public:
    NotANumberFixture() : LoudnessTest (nullTestType) { getBus().contour.reset(); }

protected:
    std::unique_ptr<LoudnessContour> createContour() override { return std::make_unique<NotANumberContour>(); }
};

/** The fixture with the engine's filtering contour replaced by a plain pass-through one. */
class PassThroughFixture : public LoudnessTest
{
public:
    PassThroughFixture() : LoudnessTest (nullTestType) { getBus().contour.reset(); }

protected:
    std::unique_ptr<LoudnessContour> createContour() override { return std::make_unique<LoudnessContour>(); }
};
} // namespace

TEST (LoudnessTestHarness, AFailedExpectationLeavesFourLinesAndThrowsTheExpression)
{
    // The text belongs to the thread and outlives a test, so it is cleared here and again at the
    // end. Otherwise the exact comparison below would see leftovers, and later tests would see
    // ours.
    PluginTestThreadContext::get().clear();
    try
    {
        LoudnessTest::expect (false, "x == y", "LoudnessTest/LoudnessTest.cpp", 42, "f");
        // Reached only if expect returned normally. Without it a version that never throws would
        // skip the catch block and its check unnoticed.
        FAIL() << "expect did not throw";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "x == y");
    }
    const std::string text = "Test failure: x == y\n  File: LoudnessTest/LoudnessTest.cpp\n  Line: 42\n  Func: f\n";
    EXPECT_EQ (PluginTestThreadContext::get(), text);

    // A passing assertion changes nothing, also not the earlier text.
    LoudnessTest::expect (true, "a", "b", 1, "c");
    EXPECT_EQ (PluginTestThreadContext::get(), text);

    // The macro reports the enclosing function, "operator()" inside a lambda.
    const auto inLambda = [] { LOUDNESS_EXPECT (1 + 1 == 3); };
    // The throw happens when the lambda is called, not where it is defined. The macro turns the
    // expression into text as written, so the message holds "1 + 1 == 3" and not its value.
    EXPECT_THROW (inLambda(), std::runtime_error);
    // Searched for and not compared as a whole, because the file and line in the message depend on
    // this source file.
    EXPECT_NE (PluginTestThreadContext::get().find ("Test failure: 1 + 1 == 3\n"), std::string::npos);
    EXPECT_NE (PluginTestThreadContext::get().find ("  Func: operator()\n"), std::string::npos);
    PluginTestThreadContext::get().clear();
}

TEST (LoudnessTestHarness, CollectionAveragesTheFiniteValuesOfEveryTypeAndChannel)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    LoudnessTest fixture (nullTestType);

    LoudnessTimeline timeline;
    // Two channels and three blocks. Cells are addressed by block, loudness type and channel, in
    // that order.
    ASSERT_TRUE (timeline.initialize (2, 3));
    // The silent middle block must be left out: (1 + 3) / 2 = 2. Counted in, a single -inf would
    // pull the whole average down to -inf.
    const float momentary[] { 1.0f, -inf, 3.0f };
    for (int block = 0; block < 3; ++block)
    {
        timeline.getCell (block, 0, 1)[measurementSource] = momentary[block];
        timeline.getCell (block, 0, 1)[measurementTarget] = block == 1 ? notANumber : 5.0f;
        // Gives 0, -2 and -4 over the three blocks, an average of -2. The 0 is a finite value and
        // has to count; without it the result would be -3.
        timeline.getCell (block, 5, 0)[measurementOutput] = -2.0f * (float) block; // linked: channel 0 only
    }
    fixture.collectMeasurements (timeline);

    EXPECT_EQ (fixture.measurements.source[0][1], 2.0f);
    EXPECT_EQ (fixture.measurements.target[0][1], 5.0f); // NaN left out
    EXPECT_EQ (fixture.measurements.output[5][0], -2.0f);
    // A linked type has one value for all channels, so its map must hold channel 0 and no entry
    // for channel 1.
    EXPECT_EQ (fixture.measurements.output[5].size(), 1u);
    // Channel 0 of type 0 was never written. Its cells must not start as zeros, since those are
    // finite and would average to 0 instead of -inf.
    EXPECT_EQ (fixture.measurements.source[0][0], -inf); // nothing finite
    for (const int type : loudnessTypeOrder)
        EXPECT_EQ (fixture.measurements.source[type].size(), PluginParams::isPerChannelType (type) ? 2u : 1u) << type;

    // A timeline without blocks gives -inf everywhere.
    LoudnessTimeline empty;
    ASSERT_TRUE (empty.initialize (2, 0));
    // The same fixture is used again on purpose: averages of the first collection, such as the 2.0
    // above, must not survive the second one.
    fixture.collectMeasurements (empty);
    for (const auto* map : { &fixture.measurements.source, &fixture.measurements.target, &fixture.measurements.output })
        for (const auto& [type, channels] : *map)
            for (const auto& [channel, value] : channels)
                EXPECT_EQ (value, -inf) << type << "/" << channel;
}

TEST (LoudnessTestHarness, UnchangedFailsOnNotANumberAndMissingEntries)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    LoudnessTest fixture (nullTestType);
    fixture.prepareToPlay (1024, 2, 2, 44100.0); // a timeline of two channels

    using Map = std::map<int, float>;
    struct Case
    {
        const char* what;
        int type;
        Map input, output;
        float tolerance, offset;
        bool expected;
    };
    // The offset is the expected change from input to output: -20 + 3 = -17 passes with a
    // tolerance of 0. Two silent channels must match although -inf minus -inf is NaN. The NaN rows
    // have a generous tolerance of 1, because a check of the form "difference > tolerance" is
    // false for NaN and would let them through. Missing entries fail, so a run that measured
    // nothing cannot count as unchanged.
    const Case cases[] {
        { "equal", 0, { { 0, -20.0f }, { 1, -21.0f } }, { { 0, -20.0f }, { 1, -21.0f } }, 0.0f, 0.0f, true },
        { "within the tolerance", 0, { { 0, -20.0f }, { 1, -21.0f } }, { { 0, -20.05f }, { 1, -21.0f } }, 0.1f, 0.0f, true },
        { "beyond the tolerance", 0, { { 0, -20.0f }, { 1, -21.0f } }, { { 0, -20.2f }, { 1, -21.0f } }, 0.1f, 0.0f, false },
        { "with the offset", 0, { { 0, -20.0f }, { 1, -21.0f } }, { { 0, -17.0f }, { 1, -18.0f } }, 0.0f, 3.0f, true },
        { "both silent", 0, { { 0, -inf }, { 1, -inf } }, { { 0, -inf }, { 1, -inf } }, 0.0f, 0.0f, true },
        { "silence out of sound", 0, { { 0, -20.0f }, { 1, -21.0f } }, { { 0, -inf }, { 1, -21.0f } }, 0.0f, 0.0f, false },
        { "output not a number", 0, { { 0, -20.0f }, { 1, -21.0f } }, { { 0, notANumber }, { 1, -21.0f } }, 1.0f, 0.0f, false },
        { "input not a number", 0, { { 0, notANumber }, { 1, -21.0f } }, { { 0, -20.0f }, { 1, -21.0f } }, 1.0f, 0.0f, false },
        { "a channel missing", 0, { { 0, -20.0f }, { 1, -21.0f } }, { { 0, -20.0f } }, 0.0f, 0.0f, false },
        { "channel counts differ", 0, { { 0, -20.0f }, { 1, -21.0f } }, { { 0, -20.0f }, { 1, -21.0f }, { 2, 0.0f } }, 0.0f, 0.0f, false },
        { "nothing measured", 0, {}, {}, 0.0f, 0.0f, false },
        { "linked: channel 0 only", 5, { { 0, -20.0f } }, { { 0, -20.0f } }, 0.0f, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        // The comparison takes no type argument, so the type under test is selected through the
        // parameter before each call.
        fixture.setInt (PluginParamInt::loudnessTypeV2, c.type, false, nullptr);
        fixture.inputMeterValues.clear();
        fixture.outputMeterValues.clear();
        // For an empty row the type gets no entry at all; assigning would create one through
        // operator[], which is a different situation from nothing having been measured.
        if (! c.input.empty())
            fixture.inputMeterValues[c.type] = c.input;
        if (! c.output.empty())
            fixture.outputMeterValues[c.type] = c.output;
        EXPECT_EQ (fixture.unchanged (c.tolerance, c.offset), c.expected) << c.what;
    }
}

TEST (LoudnessTestHarness, ReadFileRunsTheRepeatedFileThroughTheEngine)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const Scratch scratch;
    const int length = 5000;
    const auto file = writeSineFile (scratch, length);

    LoudnessTest fixture (nullTestType);
    // A file that cannot be opened gives false and leaves no reader behind. The same fixture must
    // still be usable for the real file below.
    EXPECT_FALSE (fixture.readFile (scratch.file ("missing.wav").getFullPathName().toRawUTF8()));
    EXPECT_EQ (fixture.reader, nullptr);

    // Has to be set before the file is read, since the processing happens inside readFile. Only in
    // bypass can the output be compared with the input sample by sample.
    fixture.setBool (PluginParamBool::bypass, true, false, nullptr);
    LoudnessTest::ReadFileArgs args;
    // Kept in a named string so that the pointer from c_str stays valid through the call to
    // readFile.
    const auto path = file.getFullPathName().toStdString();
    args.file = path.c_str();
    args.loopCount = 3;
    args.gainStepDb = 6.0f;
    int blocks = 0;
    args.onBlock = [&blocks] (int position, juce::AudioBuffer<float>& block) {
        // The position is the first sample of the block within the run: 0, 1024, 2048 and so on,
        // without gaps or repeats.
        EXPECT_EQ (position, blocks * block.getNumSamples());
        ++blocks;
    };
    ASSERT_TRUE (fixture.readFile (std::move (args)));
    ASSERT_NE (fixture.reader, nullptr);
    EXPECT_EQ (fixture.reader->numChannels, 2u);
    EXPECT_FALSE (fixture.tailRendering.load());

    const int latency = fixture.getProcessingLatency();
    // The run covers the three repetitions plus the latency, so the delayed end of the signal
    // still comes out, rounded up to whole blocks. With a latency of 0 that would be (15000 +
    // 1023) / 1024 = 15 blocks, or 15360 samples. The integer division does the rounding.
    const int runLength = (3 * length + latency + 1023) / 1024 * 1024;
    EXPECT_EQ (fixture.inputBuffer.getNumSamples(), runLength);
    // The output buffer has room for one block more than the input.
    EXPECT_EQ (fixture.outputBuffer.getNumSamples(), runLength + 1024);
    EXPECT_EQ (blocks, runLength / 1024);

    // Repetition i is louder by i x 6 dB; past the repetitions the input is silent.
    const float gain = juce::Decibels::decibelsToGain (6.0f);
    EXPECT_FLOAT_EQ (fixture.inputBuffer.getSample (0, length + 100), gain * fixture.inputBuffer.getSample (0, 100));
    EXPECT_FLOAT_EQ (fixture.inputBuffer.getSample (1, 2 * length + 100), gain * gain * fixture.inputBuffer.getSample (1, 100));
    EXPECT_EQ (fixture.inputBuffer.getMagnitude (3 * length, runLength - 3 * length), 0.0f);

    // Bypassed, the output is the input delayed by the latency, and the meters agree.
    for (int i = 0; i < runLength - latency; i += 97)
        ASSERT_EQ (fixture.outputBuffer.getSample (0, i + latency), fixture.inputBuffer.getSample (0, i)) << i;
    EXPECT_TRUE (fixture.unchanged());
    // Shows that real sound was measured. Two silent meters would also count as unchanged, so the
    // check above could otherwise pass without any signal.
    EXPECT_GT (fixture.inputMeterValues[0][0], -20.0f);
}

TEST (LoudnessTestHarness, UnchangedCatchesAnEngineThatOutputsNotANumber)
{
    const juce::ScopedJuceInitialiser_GUI messageThread;
    const Scratch scratch;
    const auto file = writeSineFile (scratch, 20000);
    const auto path = file.getFullPathName().toStdString();

    // The control: the broken contour below derives from this same pass-through one, so the NaN
    // output is the only difference between the two runs.
    PassThroughFixture passThrough;
    ASSERT_TRUE (passThrough.readFile (path.c_str()));
    EXPECT_TRUE (passThrough.unchanged());

    NotANumberFixture broken;
    ASSERT_TRUE (broken.readFile (path.c_str()));
    // Makes sure the NaN has really reached the output, past the latency. Otherwise unchanged
    // could return false for some other reason and the test would prove nothing.
    ASSERT_TRUE (std::isnan (broken.outputBuffer.getSample (0, broken.getProcessingLatency() + 100)));
    EXPECT_FALSE (broken.unchanged());
}

TEST (LoudnessTestHarness, WriteWaveFileWritesFloatAndReplacesAnEarlierFile)
{
    const Scratch scratch;
    const auto file = scratch.file ("written.wav");
    // JUCE's FileOutputStream opens an existing file at its end. Unless the old content is
    // removed, the WAV header would follow this text and the file could not be read back.
    ASSERT_TRUE (file.replaceWithText ("not audio"));

    juce::AudioBuffer<float> buffer (2, 48000);
    for (int i = 0; i < 48000; ++i)
    {
        buffer.setSample (0, i, (float) i / 48000.0f);
        buffer.setSample (1, i, 2.0f); // above full scale: float keeps it
    }
    ASSERT_TRUE (LoudnessTest::writeWaveFile (file.getFullPathName().toRawUTF8(), buffer, 48000.0f));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // createReaderFor hands over ownership, and gives null if no registered format recognises the
    // file.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 48000);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // Both this and the next check are needed: 32 bits alone could also be an integer format,
    // which would clip the 2.0 in channel 1.
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    juce::AudioBuffer<float> back (2, 48000);
    reader->read (&back, 0, 48000, 0, true, true);
    // Exact equality is right here, since float samples are stored without conversion. The ramp
    // makes every sample of channel 0 different, so a shifted read would show up.
    EXPECT_EQ (back.getSample (0, 12345), buffer.getSample (0, 12345));
    EXPECT_EQ (back.getSample (1, 47999), 2.0f);

    // No writer for a path below a missing folder: false, and nothing is written.
    const auto nowhere = scratch.file ("missing-folder").getChildFile ("x.wav");
    EXPECT_FALSE (LoudnessTest::writeWaveFile (nowhere.getFullPathName().toRawUTF8(), buffer, 48000.0f));
    EXPECT_FALSE (nowhere.exists());
}
