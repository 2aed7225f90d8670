#include "PluginCaptureAudioFile/PluginCaptureAudioFile.h"
#include "PluginCommandLineFiles/PluginCommandLineFiles.h"

#include "PluginAudioFileReader/PluginAudioFileReader.h"
#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginMp3AudioFormat/PluginMp3AudioFormat.h"
#include "PluginOpusAudioFormat/PluginOpusAudioFormat.h"
#include "PluginStopSignals/PluginStopSignals.h"
#include "PluginVorbisAudioFormat/PluginVorbisAudioFormat.h"
#include "PluginWavOutput/PluginWavOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace
{
juce::File resolve (const juce::String& path)
{
    return PluginCommandLineFiles::resolvePath (path);
}

// An input that another program wrote to while the capture read it: what the capture made of it
// may hold a mix of the old and the new file.
constexpr const char* changedWhileRead = "The file changed while the capture read it. Recheck the finished file.";
} // namespace

PluginCaptureAudioFile::PluginCaptureAudioFile()
{
    // The inputs are read by the File Check's rule (PluginCheckedAudioReader) in every format the
    // capture reads; Ogg files go to the readers that report what their decoders report.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new PluginVorbisAudioFormat(), false);
    formats.registerFormat (new PluginOpusAudioFormat(), false);
    formats.registerFormat (new PluginMp3AudioFormat(), false);
}

PluginCaptureAudioFile::~PluginCaptureAudioFile() = default;

bool PluginCaptureAudioFile::fail (const juce::String& reason)
{
    lastError = reason;
    return false;
}

bool PluginCaptureAudioFile::openInput (const juce::String& path, int loopCount, InputInfo& info, Source& source)
{
    info = {};
    source = {};

    const auto file = resolve (path);
    // Opening a FIFO or device would wait for data that may never come, and a folder is no audio.
    if (const auto kind = PluginInputFile::examine (file); path.isNotEmpty() && kind != PluginInputFile::Kind::regularFile
                                                           && kind != PluginInputFile::Kind::missing)
        return fail ("Cannot read the capture input " + file.getFullPathName() + ": " + PluginInputFile::describe (kind) + ".");

    if (path.isEmpty() || ! file.existsAsFile())
        return fail ("Cannot read the capture input " + file.getFullPathName() + ": the file does not exist.");

    // Read through once by the File Check's rule before anything is processed: a file it refuses
    // (a name of no format read, a rate it does not take, a header that gives more audio than the
    // file holds, a file cut short or damaged, a non-finite or overloud sample) is refused for its
    // reason before anything is written, never processed with its damage as silence.
    const auto refuse = [this, &file] (const juce::String& reason) {
        return fail ("Cannot use the capture input " + file.getFullPathName() + ": " + reason);
    };
    PluginCheckedAudioReader checked;
    if (const auto reason = checked.open (file, PluginCheckedAudioReader::Formats::all); reason.isNotEmpty())
        return refuse (reason);

    const std::int64_t fileLength = checked.getFrames();
    const std::int64_t loops = std::max (loopCount, 0);
    const int channels = checked.getChannels();
    // The total is checked before it is formed, so the product cannot overflow.
    if (loops > maxLength / fileLength)
        return fail ("The capture input " + file.getFullPathName() + " is too long: " + juce::String (fileLength) + " samples x "
                     + juce::String (loops) + " loops exceeds the limit of " + juce::String (maxLength) + " samples per channel.");
    if (channels > maxChannels)
        return fail ("The capture input " + file.getFullPathName() + " has " + juce::String (channels)
                     + " channels; a capture takes 1 to " + juce::String (maxChannels) + ".");

    {
        constexpr int chunk = 32768;
        juce::AudioBuffer<float> buffer (channels, chunk);
        for (std::int64_t position = 0; position < fileLength; position += chunk)
        {
            if (PluginStopSignals::stopRequested() != 0)
                return fail ("The capture was stopped by " + PluginStopSignals::signalName() + "; its outputs were not written.");
            const int count = (int) std::min<std::int64_t> (chunk, fileLength - position);
            if (const auto reason = checked.read (buffer, position, count); reason.isNotEmpty())
                return refuse (reason);
        }
    }
    checked.close();

    // The blocks read it again as they need it, by the same rule (every read checked as the first
    // pass checked it): the file it was.
    auto reader = std::make_unique<PluginCheckedAudioReader>();
    if (reader->open (file, PluginCheckedAudioReader::Formats::all).isNotEmpty() || reader->getFrames() != fileLength
        || reader->getChannels() != channels || reader->getSampleRate() != checked.getSampleRate() || ! checked.isUnchanged())
        return refuse (changedWhileRead);

    info.length = loops * fileLength;
    info.numChannels = channels;
    info.sampleRate = reader->getSampleRate();
    // The file's speakers, also where the file names none, so that the engine weights every channel
    // as the File Check does.
    info.channelSet = reader->getOpened().speakers.layout;

    if (const auto note = checked.getReadingNote(); note.isNotEmpty())
        inputNotes.add ("the capture input " + file.getFullPathName() + ": " + note);

    source.reader = std::move (reader);
    source.file = file;
    source.fileLength = fileLength;
    source.stamp = checked.getStamp();
    return true;
}

bool PluginCaptureAudioFile::readChunk (Source& source, const InputInfo& info, std::int64_t inFile)
{
    // Read ahead in chunks of this many samples: a few system calls a second, a few hundred
    // kilobytes however long the input.
    constexpr int chunkLength = 32768;
    const auto refuse = [this, &source] (const juce::String& reason) {
        source.cacheStart = -1;
        source.cacheLength = 0;
        return fail ("Cannot use the capture input " + source.file.getFullPathName() + ": " + reason);
    };

    // The reader goes through the file from its start, in order, as the first pass did: an
    // earlier sample (the next loop, the input behind the processed audio) reads it again from
    // the start.
    if (inFile < source.nextRead)
    {
        if (source.reader->open (source.file, PluginCheckedAudioReader::Formats::all).isNotEmpty()
            || source.reader->getFrames() != source.fileLength || source.reader->getChannels() != info.numChannels)
            return refuse (changedWhileRead);
        source.nextRead = 0;
    }
    source.cache.setSize (info.numChannels, chunkLength, false, false, true);
    do
    {
        const int length = (int) std::min<std::int64_t> (chunkLength, source.fileLength - source.nextRead);
        // What the decoder reports ends the capture, as in the first pass: a file damaged since
        // (overwritten in place, its size and time kept) never goes out with its damage as silence.
        if (const auto reason = source.reader->read (source.cache, source.nextRead, length); reason.isNotEmpty())
            return refuse (reason);
        source.cacheStart = source.nextRead;
        source.cacheLength = length;
        source.nextRead += length;
    } while (inFile >= source.nextRead);
    return true;
}

bool PluginCaptureAudioFile::readInput (Source& source, const InputInfo& info, juce::AudioBuffer<float>& destination, int destinationStart,
                                        std::int64_t position, int count)
{
    const int channels = std::min (info.numChannels, destination.getNumChannels());

    for (int done = 0; done < count;)
    {
        const std::int64_t at = position + done;
        const int wanted = count - done;
        if (at < 0 || at >= info.length || source.reader == nullptr || source.fileLength <= 0)
        {
            // Before and past the input: silence.
            const int n = at < 0 ? (int) std::min<std::int64_t> (wanted, -at) : wanted;
            for (int c = 0; c < channels; ++c)
                destination.clear (c, destinationStart + done, n);
            done += n;
            continue;
        }

        const std::int64_t inFile = at % source.fileLength;
        if ((inFile < source.cacheStart || inFile >= source.cacheStart + source.cacheLength) && ! readChunk (source, info, inFile))
            return false;

        const int offset = (int) (inFile - source.cacheStart);
        const int n = (int) std::min<std::int64_t> ({ (std::int64_t) wanted, source.cacheLength - offset, info.length - at });
        for (int c = 0; c < channels; ++c)
            destination.copyFrom (c, destinationStart + done, source.cache, c, offset, n);
        done += n;
    }
    return true;
}

juce::AudioBuffer<float> PluginCaptureAudioFile::readMainInput (std::int64_t position, int count)
{
    if (mainSource.reader == nullptr || count < 0)
        return {};
    juce::AudioBuffer<float> buffer (mainInfo.numChannels, count);
    if (! readInput (mainSource, mainInfo, buffer, 0, position, count))
        return {};
    return buffer;
}

bool PluginCaptureAudioFile::openInputs (const juce::String& mainPath, const juce::String& sidechainPath, int loopCount)
{
    sidechainInfo = {};
    sidechainSource = {};
    inputNotes.clear();
    outputBegun = false;
    outputWindow.setSize (0, 0);
    windowStart = 0;
    windowLength = 0;
    outputLength = 0;
    lastError.clear();

    if (mainPath.isEmpty())
    {
        mainInfo = {};
        mainSource = {};
        return fail ("No capture input was given (--inputPath).");
    }
    if (! openInput (mainPath, loopCount, mainInfo, mainSource))
        return false;

    if (sidechainPath.isEmpty())
        return true;
    if (! openInput (sidechainPath, loopCount, sidechainInfo, sidechainSource))
        return false;
    if (sidechainInfo.sampleRate != mainInfo.sampleRate)
        return fail ("Capture main and sidechain files must have the same sample rate.");
    return true;
}

void PluginCaptureAudioFile::releaseOutput()
{
    if (outputFile != nullptr)
        deliveredBytes = outputFile->getDelivered();
    outputFile.reset();
}

bool PluginCaptureAudioFile::openOutput (const juce::String& path)
{
    writer.reset();
    outputFile.reset();
    streamedOutput = false;
    deliveredBytes = 0;

    if (path.isEmpty())
        return fail ("No capture output was given (--outputPath).");
    if (mainInfo.numChannels < 1 || ! (mainInfo.sampleRate > 0.0))
        return fail ("The capture output needs an opened input.");

    outputTarget = resolve (path);
    // An existing output stays untouched until the new one is complete; a device, FIFO or
    // descriptor gets a streamed WAV as the audio is processed. The writer names what stands in
    // the way (a folder that does not exist, a file or a link loop on the path).
    const auto refusal = "--outputPath: " + outputTarget.getFullPathName() + ": ";
    outputFile = std::make_unique<PluginOutputFile> (outputTarget);
    if (const auto opened = outputFile->open(); opened.failed())
    {
        outputFile.reset();
        return fail (refusal + opened.getErrorMessage());
    }
    streamedOutput = outputFile->getKind() == PluginOutputFile::Kind::stream || outputFile->getKind() == PluginOutputFile::Kind::descriptor;
    outputBegun = true;
    writer = PluginWavOutput::createWriter (*outputFile, mainInfo.sampleRate, mainInfo.numChannels);
    if (writer == nullptr)
    {
        outputFile.reset();
        return fail (refusal + "no WAV writer for " + juce::String (mainInfo.numChannels) + " channels at " + juce::String (mainInfo.sampleRate)
                     + " Hz");
    }
    written = 0;
    // The header goes out as the writer begins (its data chunk's sizes left open when streamed):
    // what the stream was given so far. Found again with the first audio when it was held back.
    headerBytes = outputFile->getPosition() > 0 ? outputFile->getPosition() : -1;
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

    // The output measurement follows one latency and a block behind the last block; what is kept
    // covers that with room to spare, and moves on in steps of many blocks.
    windowKeep = latency + 4 * blockSize;
    try
    {
        outputWindow.setSize (channels, windowKeep + std::max (8 * blockSize, 16384), false, false, false);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("Not enough memory to process the capture input.");
    }
    windowStart = 0;
    windowLength = 0;
    outputLength = length;
    processedLatency = latency;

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
    juce::AudioBuffer<float> sidechainBlock (std::max (sidechainInfo.numChannels, 1), blockSize);
    juce::MidiBuffer midi;

    for (int position = 0; position < length; position += blockSize)
    {
        // A stop signal ends the capture here.
        if (PluginStopSignals::stopRequested() != 0)
            return failStopped();

        blockBuffer.clear();
        if (! readInput (mainSource, mainInfo, blockBuffer, 0, position, blockSize))
            return false;

        if (sidechainInfo.numChannels > 0)
        {
            if (! readInput (sidechainSource, sidechainInfo, sidechainBlock, 0, position, blockSize))
                return false;
            const int sideChannels = std::min (sidechainInfo.numChannels, processor.getChannelCountOfBus (true, 1));
            for (int c = 0; c < sideChannels; ++c)
            {
                const int target = processor.getChannelIndexInProcessBlockBuffer (true, 1, c);
                if (target >= 0 && target < blockBuffer.getNumChannels())
                    blockBuffer.copyFrom (target, 0, sidechainBlock, c, 0, blockSize);
            }
        }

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

        // The inputs' samples are finite and bounded, so the processing stays finite; should it
        // not, the capture ends rather than write a sample no reader can take.
        for (int c = 0; c < channels; ++c)
            if (PluginCheckedAudioReader::sampleProblem (blockBuffer.getReadPointer (c), blockSize) == PluginCheckedAudioReader::nonFiniteSample)
                return fail ("The processing of the capture input gave a non-finite sample at " + juce::String (position / rate, 3)
                             + " s; no output was put in place.");

        keepOutput (blockBuffer, channels, blockSize);
        writeProcessed (position + blockSize);
    }
    return true;
}

void PluginCaptureAudioFile::keepOutput (const juce::AudioBuffer<float>& block, int channels, int count)
{
    // Full: the oldest samples go, all but the last windowKeep.
    if (windowLength + count > outputWindow.getNumSamples())
    {
        const int keep = std::min (windowKeep, windowLength);
        const int drop = windowLength - keep;
        for (int c = 0; c < channels; ++c)
        {
            auto* samples = outputWindow.getWritePointer (c);
            std::memmove (samples, samples + drop, sizeof (float) * (size_t) keep);
        }
        windowStart += drop;
        windowLength = keep;
    }
    for (int c = 0; c < channels; ++c)
        outputWindow.copyFrom (c, windowLength, block, c, 0, count);
    windowLength += count;
}

bool PluginCaptureAudioFile::readOutput (juce::AudioBuffer<float>& destination, int destinationStart, std::int64_t position, int count)
{
    const int channels = std::min (mainInfo.numChannels, destination.getNumChannels());
    if (position < windowStart || count < 0 || destinationStart < 0 || destinationStart + count > destination.getNumSamples())
        return false;

    // The processed samples the window holds, then the padded input, unprocessed, in time with
    // them: the processed sample at a position is the input of one latency earlier, and so is the
    // unprocessed one (an early end, --terminate, drops no input and adds no silence).
    const std::int64_t processedEnd = windowStart + windowLength;
    const int fromWindow = (int) std::clamp<std::int64_t> (processedEnd - position, 0, count);
    for (int c = 0; c < channels && fromWindow > 0; ++c)
        destination.copyFrom (c, destinationStart, outputWindow, c, (int) (position - windowStart), fromWindow);
    if (fromWindow == count)
        return true;

    juce::AudioBuffer<float> rest (mainInfo.numChannels, count - fromWindow);
    if (! readInput (mainSource, mainInfo, rest, 0, position + fromWindow - processedLatency, count - fromWindow))
        return false;
    for (int c = 0; c < channels; ++c)
        destination.copyFrom (c, destinationStart + fromWindow, rest, c, 0, count - fromWindow);
    return true;
}

void PluginCaptureAudioFile::writeProcessed (std::int64_t available)
{
    // The output goes out as it is processed: a reader of a pipe gets it at once, and nothing waits
    // in memory beside the last blocks. An output that fails (a reader that left) stops being
    // written and says why at the end; the capture and its other outputs go on.
    if (writer == nullptr || streamStart < 0 || outputFailed)
        return;
    const std::int64_t end = std::min (available, streamStart + mainInfo.length);
    const std::int64_t from = streamStart + written;
    if (end <= from)
        return;
    // Only what went out counts: a stop refuses the block it comes in, and the line that says how
    // much audio the output got must match what it holds.
    if (from < windowStart || ! writer->writeFromAudioSampleBuffer (outputWindow, static_cast<int> (from - windowStart), static_cast<int> (end - from)))
    {
        outputFailed = true;
        return;
    }
    // The header went out with the first audio: what comes before its frames.
    if (headerBytes < 0)
        headerBytes = outputFile->getPosition() - (end - from) * mainInfo.numChannels * 4;
    written = end - streamStart;
}

juce::String PluginCaptureAudioFile::changedInput() const
{
    for (const auto* source : { &mainSource, &sidechainSource })
        if (source->reader != nullptr && ! (PluginCheckedAudioReader::Stamp::of (source->file) == source->stamp))
            return "Cannot use the capture input " + source->file.getFullPathName() + ": " + changedWhileRead;
    return {};
}

juce::String PluginCaptureAudioFile::endStopped()
{
    // A file is left as it was (its temporary file goes at the commit, which a stop refuses). A
    // device, FIFO or descriptor has had the audio up to here: it is ended as at the end, a WAV on a
    // descriptor open on a file getting the sizes of what it holds.
    writer.reset();
    if (outputFile != nullptr)
        outputFile->commit();
    releaseOutput();

    // What reached it, in whole frames: a pipe whose reader stopped reading takes no more, and what
    // waited for room is not sent. Its header goes out before any audio, so a stop before the
    // first frame may have sent that alone.
    const auto name = outputTarget.getFullPathName();
    if (! streamedOutput || deliveredBytes <= 0)
        return "; its outputs were not written.";
    const auto frameBytes = (std::int64_t) std::max (mainInfo.numChannels, 1) * 4;
    const std::int64_t sent = headerBytes >= 0 ? std::clamp<std::int64_t> ((deliveredBytes - headerBytes) / frameBytes, 0, written) : 0;
    if (sent > 0)
        return "; it wrote the processed audio of up to its first "
               + juce::String (mainInfo.sampleRate > 0.0 ? (double) sent / mainInfo.sampleRate : 0.0, 2) + " s to " + name
               + " as a WAV, and no file was replaced.";
    if (headerBytes >= 0 && deliveredBytes >= headerBytes)
        return "; it wrote the WAV header and no audio to " + name + ", and no file was replaced.";
    return "; it wrote the first " + juce::String (deliveredBytes) + " bytes of a WAV header and no audio to " + name
           + ", and no file was replaced.";
}

bool PluginCaptureAudioFile::failStopped()
{
    return fail ("The capture was stopped by " + PluginStopSignals::signalName() + endStopped());
}

bool PluginCaptureAudioFile::process (juce::AudioProcessor& processor, const InputCallback& input, const FilterCallback& filter,
                                      const BlockCallback& block, const FinishedCallback& finished)
{
    if (! input)
        return fail ("The capture has no input preparation.");

    const auto processing = input (mainInfo);
    // A stop while the processor was prepared (its filters are loaded then) ends the capture there.
    if (PluginStopSignals::stopRequested() != 0)
        return failStopped();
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
    if (start < 0 || count < 0 || start + (std::int64_t) count > outputLength)
        return fail ("The capture output range lies outside the processed audio.");

    // What went out while the blocks were processed is not written again; the rest (a loop that
    // ended early leaves the padded input unprocessed) goes out in chunks.
    bool wrote = ! outputFailed;
    juce::String unread; // the output could not be put together: nothing may replace the target
    juce::AudioBuffer<float> chunk (mainInfo.numChannels, 16384);
    for (std::int64_t at = start + std::min<std::int64_t> (written, count); wrote && at < start + (std::int64_t) count;)
    {
        const int n = (int) std::min<std::int64_t> (chunk.getNumSamples(), start + (std::int64_t) count - at);
        if (! readOutput (chunk, 0, at, n))
        {
            unread = lastError.isNotEmpty() ? lastError : "The capture output from sample " + juce::String (at) + " on is no longer kept.";
            break;
        }
        wrote = writer->writeFromAudioSampleBuffer (chunk, 0, n);
        at += n;
        if (wrote)
            written = std::max<std::int64_t> (written, at - start);
    }
    const auto name = outputTarget.getFullPathName();
    if (unread.isEmpty())
        unread = changedInput();
    if (unread.isNotEmpty())
    {
        writer.reset();
        releaseOutput(); // a temporary file goes; the target stays as it was
        return fail (unread);
    }
    wrote = wrote && writer->flush();

    // The commit knows why a write failed ("Broken pipe", "No space left on device").
    writer.reset(); // finishes the file
    const auto committed = outputFile->commit();
    releaseOutput();
    if (committed.failed())
        return fail ("--outputPath: " + name + ": " + committed.getErrorMessage());
    if (! wrote)
        return fail ("--outputPath: " + name + ": writing failed");
    return true;
}
