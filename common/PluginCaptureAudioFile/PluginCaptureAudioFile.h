#pragma once

#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"
#include "PluginOutputFile/PluginOutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

/** The audio of a capture: the main input (and an optional side-chain input) repeated loop-count
    times, fed block by block through a processor as a host would, and the processed result written
    as a 32-bit float WAV file aligned with the input.

    Memory stays flat whatever the length: the inputs are read from their files as the blocks need
    them (a few seconds ahead at most), and the output goes out as each block completes it; only the
    last blocks of processed audio are kept, for the measurement of the output, which follows one
    latency behind.

    Inputs are read by the File Check's rule (PluginCheckedAudioReader) in every format the capture
    reads (WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3): each is read through once before anything is
    processed, and what the rule refuses (a name of no format read, an unsupported rate, a damaged
    or cut file, a non-finite or overloud sample) is refused for the File Check's reason before
    anything is written. A read that fails later, an input that changed since, or a processed
    sample that is not finite ends the capture with no output put in place.

    Limits: an input may hold at most maxLength samples per channel after its loops (2^28, about
    93 minutes at 48 kHz) and at most maxChannels channels; longer or wider inputs are refused with
    an error before anything is processed. Lengths are computed in 64 bits.

    The output is written as the blocks are processed: to a temporary file beside the target, moved
    over it only when complete, so a capture that fails or is stopped leaves an existing file as it
    was; to a device, FIFO or descriptor as a streamed WAV (PluginWavOutput). A stop signal
    (PluginStopSignals) ends the capture at the next block, or once the processor is prepared (a
    prepare that a stop gave up returns no preparation), and the line that says so tells what
    reached a device, FIFO or descriptor (endStopped()).

    Every operation that fails leaves its reason in getLastError(). Thread rules: used on the
    capture's thread only. */
class PluginCaptureAudioFile
{
public:
    static constexpr std::int64_t maxLength = std::int64_t (1) << 28;
    static constexpr int maxChannels = 64;

    struct InputInfo
    {
        std::int64_t length = 0; // samples per channel: the file's length times the loop count
        int numChannels = 0;
        double sampleRate = 0.0;
        std::optional<juce::AudioChannelSet> channelSet; // the speakers of its channels (PluginSpeakerLayout)
    };

    struct BlockInfo
    {
        int position = 0; // first sample of the block in the padded input
        int latency = 0;
        float time = 0.0f; // position / main sample rate, seconds
    };

    struct ProcessingInfo
    {
        int latency = 0;   // samples by which the processor delays its output
        int blockSize = 0; // samples per block
    };

    using InputCallback = std::function<std::optional<ProcessingInfo> (const InputInfo&)>;
    using FilterCallback = std::function<bool (const BlockInfo&)>;
    using BlockCallback = std::function<void (const BlockInfo&)>;
    using FinishedCallback = std::function<void (const InputInfo&, const ProcessingInfo&)>;

    PluginCaptureAudioFile();
    ~PluginCaptureAudioFile();

    PluginCaptureAudioFile (const PluginCaptureAudioFile&) = delete;
    PluginCaptureAudioFile& operator= (const PluginCaptureAudioFile&) = delete;

    /** Opens the main input and, when a path is given, the side-chain, which must have the main
        input's sample rate; each is read loopCount times end to end as the blocks need it. */
    bool openInputs (const juce::String& mainPath, const juce::String& sidechainPath, int loopCount);
    /** Starts the WAV writer for the opened main input: on a temporary file beside the path (or the
        file a link names), or streamed to a device, FIFO or descriptor. */
    bool openOutput (const juce::String& path);

    /** Prepares through the input callback, runs the blocks, writing the output from the latency
        on, as long as the input, as each block completes it, then calls finished and ends the
        output. */
    bool process (juce::AudioProcessor& processor, const InputCallback& input, const FilterCallback& filter,
                  const BlockCallback& block, const FinishedCallback& finished);
    /** Pads the input to length + latency and then to whole blocks and runs it through the
        processor; a filter that returns false ends the loop before that block. */
    bool processBlocks (juce::AudioProcessor& processor, int latency, int blockSize, const FilterCallback& filter,
                        const BlockCallback& block);
    /** Writes count samples of the output from start (less what process() wrote already) and
        moves the finished file over the target. */
    bool writeOutput (int start, int count);

    /** Samples of the padded input (the main input repeated, then silence) from position on, all
        channels; an empty buffer when no input is open or reading fails. */
    juce::AudioBuffer<float> readMainInput (std::int64_t position, int count);
    /** Copies count samples of the output from position on into the destination from
        destinationStart: the processed audio, and past the last processed block the padded input
        one latency later, unprocessed, as it will be written. Only the output of the last blocks is kept; false for a position
        before it (or when reading the input fails). */
    bool readOutput (juce::AudioBuffer<float>& destination, int destinationStart, std::int64_t position, int count);
    /** The length of the padded output of the last processBlocks, 0 before one ran. */
    std::int64_t getOutputLength() const noexcept { return outputLength; }

    /** What the reader of an input should be told although it was read (a WAV header that gives
        no length), one line per input that needs one: "the capture input <path>: <note>". */
    const juce::StringArray& getInputNotes() const noexcept { return inputNotes; }

    juce::AudioFormatManager& getFormatManager() noexcept { return formats; }
    const InputInfo& getMainInfo() const noexcept { return mainInfo; }
    const InputInfo& getSidechainInfo() const noexcept { return sidechainInfo; }
    bool hasWriter() const noexcept { return writer != nullptr; }

    /** For a run a stop signal ended: ends the output, if it is still open, as a stop ends it, and
        returns the end of the line that says so, after "The capture was stopped by SIGTERM": what
        reached a device, FIFO or descriptor ("; it wrote the processed audio of up to its first
        12.34 s to /dev/stdout as a WAV, and no file was replaced.", "; it wrote the WAV header and
        no audio to ..."), else "; its outputs were not written.". */
    juce::String endStopped();
    /** Whether the output of the last inputs opened was begun (opened for writing). */
    bool wasOutputBegun() const noexcept { return outputBegun; }
    const juce::String& getLastError() const noexcept { return lastError; }

private:
    /** One input, read from its file as it is needed, through a cache of whole chunks, by the rule
        of the first pass (from the file's start, in order). */
    struct Source
    {
        std::unique_ptr<PluginCheckedAudioReader> reader;
        juce::File file;
        std::int64_t fileLength = 0; // samples per channel of one pass
        juce::AudioBuffer<float> cache;
        std::int64_t cacheStart = -1; // in the file
        int cacheLength = 0;
        std::int64_t nextRead = 0;             // the reader's next sample
        PluginCheckedAudioReader::Stamp stamp; // when it was read through
    };

    bool fail (const juce::String& reason);
    /** Ends the output at a stop signal and says what was written (endStopped()). */
    bool failStopped();
    /** Lets the output go, noting what reached a device, FIFO or descriptor. */
    void releaseOutput();
    bool openInput (const juce::String& path, int loopCount, InputInfo& info, Source& source);
    /** count samples of the looped and padded input from position into the destination's first
        channels from destinationStart; false when the file cannot be read. */
    bool readInput (Source& source, const InputInfo& info, juce::AudioBuffer<float>& destination, int destinationStart,
                    std::int64_t position, int count);
    /** Fills the source's cache with the chunk of the file that holds the sample inFile; false
        (with the reason) when the reader refuses what it reads. */
    bool readChunk (Source& source, const InputInfo& info, std::int64_t inFile);
    void keepOutput (const juce::AudioBuffer<float>& block, int channels, int count);
    /** Why the output may not be put in place because an input changed since it was read
        through; empty when none did. */
    juce::String changedInput() const;
    void writeProcessed (std::int64_t available);

    juce::AudioFormatManager formats;
    InputInfo mainInfo;
    InputInfo sidechainInfo;
    Source mainSource;
    Source sidechainSource;
    juce::StringArray inputNotes;

    // The last processed blocks of the output: samples windowStart .. windowStart + windowLength.
    juce::AudioBuffer<float> outputWindow;
    std::int64_t windowStart = 0;
    int windowLength = 0;
    int windowKeep = 0; // samples kept when the window moves on
    std::int64_t outputLength = 0;
    int processedLatency = 0; // of the last processBlocks: the output lags the input by it

    juce::File outputTarget;
    std::unique_ptr<PluginOutputFile> outputFile; // declared before the writer: the writer closes its stream first
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::int64_t streamStart = -1;   // while process() runs: the sample of the output the written audio starts at
    std::int64_t written = 0;        // samples of the output written so far
    std::int64_t headerBytes = -1;   // of the WAV before its first frame, once the header went out
    bool streamedOutput = false;     // the output goes to a device, FIFO or descriptor
    std::int64_t deliveredBytes = 0; // what reached it
    bool outputFailed = false;       // a write was refused: the commit tells why
    bool outputBegun = false;        // see wasOutputBegun()
    juce::String lastError;
};
