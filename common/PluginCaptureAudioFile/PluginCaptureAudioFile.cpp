#include "PluginCaptureAudioFile/PluginCaptureAudioFile.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"

#include "PluginAudioFileReader/PluginAudioFileReader.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginOpusAudioFormat/PluginOpusAudioFormat.h"
#include "PluginStopSignals/PluginStopSignals.h"
#include "PluginWavOutput/PluginWavOutput.h"

#include <cmath>
#include <limits>
#include <new>

namespace
{
juce::File resolve (const juce::String& path)
{
    return PluginCommandLineFiles::resolvePath (path);
}
} // namespace

PluginCaptureAudioFile::PluginCaptureAudioFile()
{
    formats.registerBasicFormats();
    formats.registerFormat (new PluginOpusAudioFormat(), false);
}

PluginCaptureAudioFile::~PluginCaptureAudioFile() = default;

bool PluginCaptureAudioFile::fail (const juce::String& reason)
{
    lastError = reason;
    return false;
}

bool PluginCaptureAudioFile::openInput (juce::AudioFormatManager& formatManager, const juce::String& path, int loopCount,
                                        InputInfo& info, juce::AudioBuffer<float>& buffer)
{
    info = {};
    buffer.setSize (0, 0);

    const auto file = resolve (path);
    // Opening a FIFO or device would wait for data that may never come, and a folder is no audio.
    if (const auto kind = PluginInputFile::examine (file); path.isNotEmpty() && kind != PluginInputFile::Kind::regularFile
                                                           && kind != PluginInputFile::Kind::missing)
        return fail ("Cannot read the capture input " + file.getFullPathName() + ": " + PluginInputFile::describe (kind) + ".");

    auto opened = path.isNotEmpty() && file.existsAsFile() ? PluginAudioFileReader::open (formatManager, file) : PluginAudioFileReader::Opened {};
    auto& reader = opened.reader;
    if (reader == nullptr)
        return fail ("Cannot read the capture input " + file.getFullPathName() + ": "
                     + (file.existsAsFile() ? opened.refusalText() : juce::String ("the file does not exist"))
                     + ".");

    const std::int64_t fileLength = std::max<std::int64_t> (reader->lengthInSamples, 0);
    const std::int64_t loops = std::max (loopCount, 0);
    const int channels = static_cast<int> (reader->numChannels);

    // The total is checked before it is formed, so neither the product nor the buffer size can
    // overflow, and nothing is allocated for an input that is refused.
    if (fileLength > 0 && loops > maxLength / fileLength)
        return fail ("The capture input " + file.getFullPathName() + " is too long: " + juce::String (fileLength) + " samples x "
                     + juce::String (loops) + " loops exceeds the limit of " + juce::String (maxLength) + " samples per channel.");
    if (channels < 1 || channels > maxChannels)
        return fail ("The capture input " + file.getFullPathName() + " has " + juce::String (channels)
                     + " channels; a capture takes 1 to " + juce::String (maxChannels) + ".");
    if (! (reader->sampleRate > 0.0) || ! std::isfinite (reader->sampleRate))
        return fail ("The capture input " + file.getFullPathName() + " has no valid sample rate.");

    info.length = loops * fileLength;
    info.numChannels = channels;
    info.sampleRate = reader->sampleRate;
    // The file's speakers, also where the file names none, so that the engine weights every channel
    // as the File Check does.
    info.channelSet = opened.speakers.layout;

    try
    {
        buffer.setSize (channels, static_cast<int> (info.length));
    }
    catch (const std::bad_alloc&)
    {
        info = {};
        return fail ("Not enough memory for the capture input " + file.getFullPathName() + ".");
    }
    buffer.clear();

    for (std::int64_t i = 0; i < loops && fileLength > 0; ++i)
    {
        const int offset = static_cast<int> (i * fileLength);
        std::vector<float*> destination;
        for (int c = 0; c < channels; ++c)
            destination.push_back (buffer.getWritePointer (c, offset));
        if (! reader->read (destination.data(), channels, 0, static_cast<int> (fileLength)))
            return fail ("Reading the capture input " + file.getFullPathName() + " failed.");
    }
    return true;
}

bool PluginCaptureAudioFile::openInputs (const juce::String& mainPath, const juce::String& sidechainPath, int loopCount)
{
    sidechainInfo = {};
    sidechainBuffer.setSize (0, 0);
    outputBuffer.setSize (0, 0);
    lastError.clear();

    if (mainPath.isEmpty())
        return fail ("No capture input was given (--inputPath).");
    if (! openInput (formats, mainPath, loopCount, mainInfo, mainBuffer))
        return false;

    if (sidechainPath.isEmpty())
        return true;
    if (! openInput (formats, sidechainPath, loopCount, sidechainInfo, sidechainBuffer))
        return false;
    if (sidechainInfo.sampleRate != mainInfo.sampleRate)
        return fail ("Capture main and sidechain files must have the same sample rate.");
    return true;
}

bool PluginCaptureAudioFile::openOutput (const juce::String& path)
{
    writer.reset();
    outputFile.reset();

    if (path.isEmpty())
        return fail ("No capture output was given (--outputPath).");
    if (mainInfo.numChannels < 1 || ! (mainInfo.sampleRate > 0.0))
        return fail ("The capture output needs an opened input.");

    outputTarget = resolve (path);
    if (! outputTarget.getParentDirectory().isDirectory())
        return fail ("Cannot create the capture output " + outputTarget.getFullPathName() + ": the folder does not exist.");
    // An existing output stays untouched until the new one is complete; a device, FIFO or
    // descriptor gets a streamed WAV as the audio is processed.
    outputFile = std::make_unique<PluginOutputFile> (outputTarget);
    if (const auto opened = outputFile->open(); opened.failed())
    {
        outputFile.reset();
        return fail ("Cannot create the capture output " + outputTarget.getFullPathName() + ": " + opened.getErrorMessage() + ".");
    }
    writer = PluginWavOutput::createWriter (*outputFile, mainInfo.sampleRate, mainInfo.numChannels);
    if (writer == nullptr)
    {
        outputFile.reset();
        return fail ("Cannot create the capture output " + outputTarget.getFullPathName() + ": no WAV writer for "
                     + juce::String (mainInfo.numChannels) + " channels at " + juce::String (mainInfo.sampleRate) + " Hz.");
    }
    written = 0;
    outputFailed = false;
    return true;
}

bool PluginCaptureAudioFile::processBlocks (juce::AudioProcessor& processor, int latency, int blockSize,
                                            const FilterCallback& filter, const BlockCallback& block)
{
    const int channels = mainInfo.numChannels;
    const double rate = mainInfo.sampleRate;
    if (channels < 1 || ! (rate > 0.0) || blockSize < 1 || latency < 0)
        return fail ("The capture cannot process: " + juce::String (channels) + " channels at " + juce::String (rate)
                     + " Hz, block size " + juce::String (blockSize) + ", latency " + juce::String (latency) + ".");

    const std::int64_t padded = mainInfo.length + latency;
    const std::int64_t total = (padded + blockSize - 1) / blockSize * blockSize;
    if (total > std::numeric_limits<int>::max())
        return fail ("The capture input is too long for its latency and block size.");
    const int length = static_cast<int> (total);

    try
    {
        mainBuffer.setSize (channels, length, true, true, false);
        outputBuffer.setSize (channels, length, false, false, false);
        if (sidechainInfo.numChannels > 0)
            sidechainBuffer.setSize (sidechainInfo.numChannels, length, true, true, false);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("Not enough memory to process the capture input.");
    }

    // The output starts as the padded input; every processed block overwrites its part, so a loop
    // that ends early leaves the rest unprocessed.
    if (mainBuffer.hasBeenCleared())
        outputBuffer.clear();
    else
        for (int c = 0; c < channels; ++c)
            outputBuffer.copyFrom (c, 0, mainBuffer, c, 0, length);

    // The main buses carry the input's own layout (a 5.1 file stays 5.1, not the canonical set
    // for six channels); a side-chain takes input bus 1, every other bus is off.
    auto layout = processor.getBusesLayout();
    const auto mainSet = mainInfo.channelSet.value_or (juce::AudioChannelSet::canonicalChannelSet (channels));
    for (auto* buses : { &layout.inputBuses, &layout.outputBuses })
        for (int i = 0; i < buses->size(); ++i)
            buses->getReference (i) = i == 0 ? mainSet : juce::AudioChannelSet::disabled();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return fail ("The capture processor has no main input and output.");

    if (sidechainInfo.numChannels > 0)
    {
        if (layout.inputBuses.size() < 2)
            return fail ("The capture processor has no side-chain input for the side-chain file.");
        layout.inputBuses.getReference (1) = sidechainInfo.channelSet.value_or (
            juce::AudioChannelSet::canonicalChannelSet (sidechainInfo.numChannels));
    }
    if (! processor.setBusesLayout (layout))
        return fail ("The capture processor refuses " + juce::String (channels) + " channels"
                     + (sidechainInfo.numChannels > 0 ? " with a side-chain of " + juce::String (sidechainInfo.numChannels) : juce::String())
                     + ".");
    processor.setRateAndBufferSizeDetails (rate, blockSize);

    processor.prepareToPlay (rate, blockSize);

    const int blockChannels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> blockBuffer (std::max (blockChannels, channels), blockSize);
    juce::MidiBuffer midi;

    for (int position = 0; position < length; position += blockSize)
    {
        blockBuffer.clear();
        for (int c = 0; c < channels; ++c)
            blockBuffer.copyFrom (c, 0, mainBuffer, c, position, blockSize);

        if (sidechainInfo.numChannels > 0)
        {
            const int sideChannels = std::min (sidechainInfo.numChannels, processor.getChannelCountOfBus (true, 1));
            for (int c = 0; c < sideChannels; ++c)
            {
                const int target = processor.getChannelIndexInProcessBlockBuffer (true, 1, c);
                if (target >= 0 && target < blockBuffer.getNumChannels())
                    blockBuffer.copyFrom (target, 0, sidechainBuffer, c, position, blockSize);
            }
        }

        // A stop signal ends the capture here; its output is not written.
        if (PluginStopSignals::stopRequested() != 0)
            return fail ("The capture was stopped by " + PluginStopSignals::signalName() + "; its outputs were not written.");

        const BlockInfo info { position, latency, static_cast<float> (position / rate) };
        if (filter && ! filter (info))
            break;

        midi.clear();
        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.processBlock (blockBuffer, midi);
        }

        if (block)
            block (info);

        for (int c = 0; c < channels; ++c)
            outputBuffer.copyFrom (c, position, blockBuffer, c, 0, blockSize);
        writeProcessed (position + blockSize);
    }
    return true;
}

void PluginCaptureAudioFile::writeProcessed (std::int64_t available)
{
    // The output goes out as it is processed: a reader of a pipe gets it at once, and nothing waits
    // in memory beside the output buffer. An output that fails (a reader that left) stops being
    // written and says why at the end; the capture and its other outputs go on.
    if (writer == nullptr || streamStart < 0 || outputFailed)
        return;
    const std::int64_t end = std::min (available, streamStart + mainInfo.length);
    const std::int64_t from = streamStart + written;
    if (end <= from)
        return;
    if (! writer->writeFromAudioSampleBuffer (outputBuffer, static_cast<int> (from), static_cast<int> (end - from)))
        outputFailed = true;
    written = end - streamStart;
}

bool PluginCaptureAudioFile::process (juce::AudioProcessor& processor, const InputCallback& input, const FilterCallback& filter,
                                      const BlockCallback& block, const FinishedCallback& finished)
{
    if (! input)
        return fail ("The capture has no input preparation.");

    const auto processing = input (mainInfo);
    if (! processing.has_value())
        return fail ("The capture processor cannot be prepared for " + juce::String (mainInfo.numChannels) + " channels at "
                     + juce::String (mainInfo.sampleRate) + " Hz.");

    streamStart = processing->latency;
    const bool processed = processBlocks (processor, processing->latency, processing->blockSize, filter, block);
    streamStart = -1;
    if (! processed)
        return false;

    if (finished)
        finished (mainInfo, *processing);

    return writeOutput (processing->latency, static_cast<int> (mainInfo.length));
}

bool PluginCaptureAudioFile::writeOutput (int start, int count)
{
    if (writer == nullptr || outputFile == nullptr)
        return fail ("The capture output is not open.");
    if (start < 0 || count < 0 || start + (std::int64_t) count > outputBuffer.getNumSamples())
        return fail ("The capture output range lies outside the processed audio.");

    // What went out while the blocks were processed is not written again.
    const int done = static_cast<int> (std::min<std::int64_t> (written, count));
    const bool wrote = ! outputFailed && writer->writeFromAudioSampleBuffer (outputBuffer, start + done, count - done) && writer->flush();

    // The commit knows why a write failed ("Broken pipe", "No space left on device").
    const auto name = outputTarget.getFullPathName();
    writer.reset(); // finishes the file
    const auto committed = outputFile->commit();
    outputFile.reset();
    if (committed.failed())
        return fail ("The finished capture output " + name + " could not be written: " + committed.getErrorMessage() + ".");
    if (! wrote)
        return fail ("Writing the capture output " + name + " failed (disk full?).");
    return true;
}
