// Running audio files through the fixture's engine, and writing generated signals to files.

#include "LoudnessTest/LoudnessTest.h"

#include "Ebur128State/Ebur128State.h"
#include "LoudnessMeter/LoudnessMeter.h"

#include <cmath>
#include <memory>

namespace
{
// Only meant for values of 0 or more. With 1000 and 512 it computes (1000 + 511) / 512 = 2 and
// returns 1024; a multiple of 0 or less returns the value unchanged, which avoids dividing by
// zero.
std::int64_t roundUp (std::int64_t value, std::int64_t multiple)
{
    return multiple > 0 ? (value + multiple - 1) / multiple * multiple : value;
}

// Paths starting with / or ~ are taken as they stand, others are looked up from the working
// folder. The null check keeps a null pointer out of fromUTF8.
juce::File resolve (const char* path)
{
    const auto text = juce::String::fromUTF8 (path != nullptr ? path : "");
    if (text.startsWithChar ('/') || text.startsWithChar ('~'))
        return juce::File (text);
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace

// Reports a failed expectation naming both the full path tried and the working folder, because a
// relative path depends on where the process was started.
void LoudnessTest::expectAsset (const char* file)
{
    const auto found = resolve (file);
    if (found.existsAsFile())
        return;
    const auto text = juce::String::fromUTF8 (file != nullptr ? file : "");
    const auto folder = juce::File::getCurrentWorkingDirectory().getFullPathName();
    LoudnessTest::expect (false,
                          ("the self-test audio file \"" + text + "\" is missing: looked for " + found.getFullPathName()
                           + " (relative to the working folder " + folder
                           + "); start the self-tests from the folder that holds test/")
                              .toStdString(),
                          __FILE__, __LINE__, "expectAsset");
}

// Packs its arguments into a ReadFileArgs and hands over to the overload below. It does not set
// onBlock, so a caller who needs that hook must fill in the struct.
bool LoudnessTest::readFile (const char* file, bool fastAnalysis, int loopCount, float gainStepDb, int lookaheadSamples,
                             bool prepare, float gainDb, bool analyse, bool markTail, bool spareFlag)
{
    ReadFileArgs args;
    args.file = file;
    args.fastAnalysis = fastAnalysis;
    args.loopCount = loopCount;
    args.gainStepDb = gainStepDb;
    args.lookaheadSamples = lookaheadSamples;
    args.prepare = prepare;
    args.gainDb = gainDb;
    args.analyse = analyse;
    args.markTail = markTail;
    args.spareFlag = spareFlag;
    return readFile (std::move (args));
}

bool LoudnessTest::readFile (ReadFileArgs&& args)
{
    using F = PluginParamFloat;
    using I = PluginParamInt;
    using B = PluginParamBool;

    // The old reader goes first, so a missing or unreadable file leaves no reader of an earlier
    // run behind. createReaderFor hands over ownership and gives null when no registered format
    // can read the file.
    reader.reset();
    const auto file = resolve (args.file);
    if (file.existsAsFile())
        reader.reset (formatManager.createReaderFor (file));
    if (reader == nullptr)
        return false;

    const double rate = reader->sampleRate;
    const int length = (int) reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    const int loops = juce::jmax (args.loopCount, 0);
    const std::int64_t inputLength = (std::int64_t) length * loops;

    // The look-ahead, also when it is 0, in milliseconds at the file's rate.
    const float lookaheadMs = (float) (args.lookaheadSamples / (rate / 1000.0));
    // Budget and look-ahead get the same length, since a budget smaller than the look-ahead would
    // cut it. Unit 1 makes the budget count in milliseconds: 4410 samples at 44100 Hz become 100
    // ms.
    setFloat (F::lookaheadBudgetMs, false, nullptr, lookaheadMs);
    setInt (I::lookaheadBudgetUnits, 1, false, nullptr);
    setFloat (F::lookaheadMsV2, false, nullptr, lookaheadMs);
    // The changes are settled before the block size and latency are read below, as the buffer
    // sizes are worked out from both.
    settleParameterChanges (*this);

    if (args.prepare)
    {
        // The file's channel layout is set before the two prepare calls. Without args.prepare the
        // engine runs with whatever preparation the caller has made.
        setChannelSet (reader->getChannelLayout());
        prepareToPlay (getBlocksize(), channels, channels, rate);
        prepareProcessing (channels, channels, false, rate);
    }

    if (args.analyse)
    {
        resetOptimization();
        setOptimizationState (2);
    }

    // The real delay of the output, whether or not it is reported to a host.
    const int latency = args.fastAnalysis ? 0 : getProcessingLatency();

    // The extra samples at the end are silence that pushes the last delayed output out of the
    // engine. setSize does not clear by default, so the clear is needed.
    inputBuffer.setSize (channels, (int) (inputLength + latency));
    inputBuffer.clear();
    for (int i = 0; i < loops; ++i)
    {
        // Each pass reads the file from its start and places it behind the previous copy. The gain
        // grows by one step per copy: with a step of 3 dB, three loops play at 0, 3 and 6 dB.
        reader->read (&inputBuffer, i * length, length, 0, true, true);
        inputBuffer.applyGain (i * length, length, decibelsToGain (false, (float) i * args.gainStepDb));
    }

    const int blockSize = getBlocksize();
    // Whole blocks only, so the loop below can copy a full block at each position. The new samples
    // at the end are cleared and the existing audio is kept.
    const int runLength = (int) roundUp (inputLength + latency, blockSize);
    inputBuffer.setSize (channels, runLength, true, true);

    outputBuffer.makeCopyOf (inputBuffer);
    // The spare block is for measureType, which reads the output shifted by the latency. With 1024
    // samples, blocks of 512 and a latency of 100, its last read covers 612 to 1123, past the end
    // of the run.
    outputBuffer.setSize (channels, runLength + blockSize, true, true);

    // args.gainDb goes into this copy only; inputBuffer keeps the audio without it.
    juce::AudioBuffer<float> runInput;
    runInput.makeCopyOf (inputBuffer);
    runInput.applyGain (decibelsToGain (false, args.gainDb));

    if (args.fastAnalysis)
    {
        // fastAnalyze gets its own copy, because runInput is still needed unchanged for the input
        // meter.
        juce::AudioBuffer<float> analysed;
        analysed.makeCopyOf (runInput);
        fastAnalyze (analysed);
        for (int c = 0; c < channels; ++c)
            outputBuffer.copyFrom (c, 0, analysed, c, 0, runLength);
    }
    else
    {
        juce::AudioBuffer<float> block (channels, blockSize);
        for (int position = 0; position < runLength; position += blockSize)
        {
            for (int c = 0; c < channels; ++c)
                block.copyFrom (c, 0, runInput, c, position, blockSize);
            // The tail begins with the first block that holds nothing but padding. For 1000 input
            // samples and blocks of 512, the block at 512 is still input and the one at 1024 is
            // tail.
            if (args.markTail)
                tailRendering.exchange (position >= inputLength);
            if (args.onBlock)
                args.onBlock (position, block);
            // The same buffer serves as input and output, so the block holds the processed audio
            // afterwards. onBlock has already run and sees it before processing.
            processBlock (channels, channels, block, block, block, position, false);
            for (int c = 0; c < channels; ++c)
                outputBuffer.copyFrom (c, position, block, c, 0, blockSize);
        }
    }
    // Cleared after the run so that the tail mark does not carry over into the next one.
    tailRendering.exchange (false);

    // A row the recording had no room for would make the timeline checks below read a gap.
    LOUDNESS_EXPECT (getDroppedStatisticsRows() == 0);

    // Held until the function returns, because measureType and collectMeasurements read the
    // timeline too. A std::mutex cannot be locked twice by one thread, so measureType must not
    // take it again.
    const std::lock_guard<std::mutex> lock (statisticsMutex);
    const auto& timeline = getStatisticsTimeline();

    // Without latency the engine's timeline must hold exactly one block per engine block of input.
    if (latency == 0)
    {
        const int blockCount = timeline.getBlockCount();
        const auto lengthInSamples = (std::int64_t) length;
        // Two loops of 1000 samples with blocks of 512 give 2048 / 512 = 4 blocks.
        LoudnessTest::expect (blockCount == roundUp (lengthInSamples * args.loopCount, blockSize) / blockSize,
                              "blockCount == roundUp(lengthInSamples * args.loopCount, blockSize) / blockSize", __FILE__,
                              __LINE__, "operator()");
    }

    // measureType replaces only the entry of the type it is given, so the single-type branch
    // leaves the values of other types as they were.
    if (args.analyse && getBool (B::analyzeAll))
    {
        for (const int type : loudnessTypeOrder)
            measureType (type, channels, rate, latency, blockSize, runInput);
    }
    else
    {
        measureType (getInt (I::loudnessTypeV2), channels, rate, latency, blockSize, runInput);
    }

    collectMeasurements (timeline);
    return true;
}

// Measures input and output again with two separate meters and stores the results by type and
// channel. The caller must hold statisticsMutex, as the timeline is read here.
void LoudnessTest::measureType (int type, int fileChannels, double fileRate, int latency, int blockSize,
                                const juce::AudioBuffer<float>& runInput)
{
    using F = PluginParamFloat;
    using I = PluginParamInt;
    using B = PluginParamBool;

    // Per-channel types yield one value for each timeline channel, the others a single one. This
    // may differ from fileChannels, which counts the channels fed to the meters.
    const int channels = PluginParams::isPerChannelType (type) ? getStatisticsTimeline().getChannelCount (0) : 1;

    LoudnessMeter inputMeter, outputMeter;
    // Identical settings on both meters mean that a difference between their results comes from
    // the audio alone.
    for (auto* meter : { &inputMeter, &outputMeter })
    {
        meter->configure (fileChannels, type, 0, getBool (B::enableGainCorrection), getChannelSet(), fileRate,
                          &getChannelTypes());
        meter->setRmsWindowMs (getFloat (F::rmsWindowMs));
        meter->setMomentaryWindowMs (getFloat (F::momentaryWindowMs));
        meter->setShortTermWindowMs (getFloat (F::shortTermWindowMs));
        meter->adaptiveType = getInt (I::adaptiveType);
        meter->adaptiveEdges = getBool (B::adaptiveEdges);
        meter->adaptiveThreshold = getFloat (F::adaptiveThreshold);
        if (getBool (B::adaptiveStartup))
            meter->armAdaptiveStartup (true);
    }

    // Both meters see the same span of audio: the output read `latency` samples later.
    const int runLength = runInput.getNumSamples();
    for (int position = 0; position < runLength - latency; position += blockSize)
    {
        for (int c = 0; c < fileChannels; ++c)
        {
            inputMeter.process (c, runInput.getReadPointer (c, position), blockSize);
            outputMeter.process (c, outputBuffer.getReadPointer (c, position + latency), blockSize);
        }
    }

    // Replaced as a whole, so no channel of an earlier run with more channels stays behind.
    auto& in = inputMeterValues[type];
    auto& out = outputMeterValues[type];
    in.clear();
    out.clear();
    for (int c = 0; c < channels; ++c)
    {
        in[c] = inputMeter.getMeasurement (c, type, true);
        out[c] = outputMeter.getMeasurement (c, type, true);
    }
}

// Replaces the file at the path. If the writer cannot be made or the writing fails, the partial
// file is removed and false is returned.
bool LoudnessTest::writeWaveFile (const char* path, const juce::AudioBuffer<float>& buffer, float sampleRate)
{
    const auto file = resolve (path);
    // A JUCE FileOutputStream appends to an existing file, so the old one has to go first.
    file.deleteFile();

    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    // The writer takes over the stream only when it is created successfully, hence get() here and
    // release() further down. At 32 bits the samples are stored as floating point, so peaks above
    // full scale survive.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), (double) sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
    {
        // The stream still belongs to this function here, and it is closed before its file is
        // deleted.
        stream.reset();
        file.deleteFile();
        return false;
    }
    stream.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset(); // finishes the header and closes the file
    if (! written)
        file.deleteFile();
    return written;
}
