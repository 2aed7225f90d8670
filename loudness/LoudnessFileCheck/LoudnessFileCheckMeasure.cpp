#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include "LoudnessMeter/LoudnessMeter.h"
#include "PluginAudioFileReader/PluginAudioFileReader.h"
#include "PluginInputFile/PluginInputFile.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginParallelTasks/PluginParallelTasks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int integratedLinked = 11;
constexpr int truePeakLinked = 8;

// Size and modification time (to the nanosecond) of a file as the file system reports them now.
struct FileStamp
{
    bool valid = false;
    off_t size = 0;
    timespec modified {};

    static FileStamp of (const juce::File& file)
    {
        FileStamp stamp;
        struct stat info
        {};
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        {
            stamp.valid = true;
            stamp.size = info.st_size;
            stamp.modified = info.st_mtim;
        }
        return stamp;
    }

    bool operator== (const FileStamp& other) const noexcept
    {
        return valid == other.valid && size == other.size && modified.tv_sec == other.modified.tv_sec
               && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// Adds a block's squares to the sum and raises the peak. Four partial sums keep the loop free of a
// serial dependency; a non-finite sample makes the block's sum non-finite (a finite float squared never
// overflows a double), which is how the caller finds it.
double accumulate (const float* samples, int count, double& peak) noexcept
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    float p0 = 0.0f, p1 = 0.0f;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const double a = samples[i], b = samples[i + 1], c = samples[i + 2], d = samples[i + 3];
        s0 += a * a;
        s1 += b * b;
        s2 += c * c;
        s3 += d * d;
        p0 = std::max (p0, std::max (std::abs (samples[i]), std::abs (samples[i + 1])));
        p1 = std::max (p1, std::max (std::abs (samples[i + 2]), std::abs (samples[i + 3])));
    }
    for (; i < count; ++i)
    {
        const double a = samples[i];
        s0 += a * a;
        p0 = std::max (p0, std::abs (samples[i]));
    }
    peak = std::max (peak, (double) std::max (p0, p1));
    return (s0 + s1) + (s2 + s3);
}

// A name that says WAV or FLAC, or says nothing (the content then decides); a name of another kind
// (".mp3", ".aiff", ".txt") is refused before the file is opened.
bool hasSupportedExtension (const juce::File& file)
{
    return ! file.getFileName().containsChar ('.') || file.hasFileExtension (".wav;.wave;.bwf;.rf64;.flac");
}

// Why the path cannot be opened as an audio file, or null when it names a regular file (or
// nothing at all, which the open reports). A folder never ends for the FLAC reader, and opening a
// pipe waits for a writer that may never come, so only regular files are opened.
const char* notARegularFile (const juce::File& file)
{
    // Named as what it is, as every input of the command line is.
    switch (PluginInputFile::examine (file))
    {
        case PluginInputFile::Kind::regularFile:
        case PluginInputFile::Kind::missing: return nullptr;
        case PluginInputFile::Kind::folder: return "This is a folder, not an audio file.";
        case PluginInputFile::Kind::fifo: return "This is a FIFO (named pipe), not an audio file.";
        case PluginInputFile::Kind::pipe: return "This is a pipe, not an audio file.";
        case PluginInputFile::Kind::characterDevice: return "This is a character device, not an audio file.";
        case PluginInputFile::Kind::blockDevice: return "This is a block device, not an audio file.";
        case PluginInputFile::Kind::socket: return "This is a socket, not an audio file.";
        case PluginInputFile::Kind::other: break;
    }
    return "This is not a regular file; only audio files can be checked.";
}

// Why a file cannot be opened for reading, from the system's own answer; the file is opened
// without waiting, so that nothing here blocks.
juce::String whyNotOpened (const juce::File& file)
{
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0)
    {
        ::close (descriptor);
        return "the file could not be opened";
    }
    switch (errno)
    {
        case ENOENT:
        case ENOTDIR: return "no such file";
        case EACCES:
        case EPERM: return "permission denied";
        default: break;
    }
    return juce::String (std::strerror (errno)).toLowerCase();
}

juce::String couldNotRead (const juce::String& cause)
{
    return PluginAudioFileReader::couldNotRead (cause);
}

juce::String unsupportedRate (double rate)
{
    return PluginAudioFileReader::unsupportedRate (rate);
}

// Why the audio leaves Integrated undefined in a measurement that ran to its end. `counts` tells, per
// channel, whether it counts toward loudness; `channelPeaks` are the channels' largest absolute
// samples; `gatedBlocks` whether any 400 ms block reached the -70 LUFS gate. Empty when none of these
// explains it: the meter should have given a value and did not.
juce::String whyNoIntegrated (int64_t frames, double rate, const std::vector<bool>& counts, const std::vector<double>& channelPeaks,
                              bool gatedBlocks)
{
    if (std::find (counts.begin(), counts.end(), true) == counts.end())
        return "the file has only LFE channels";
    if ((double) frames < 0.4 * rate)
        return "shorter than 400 ms";
    bool anySound = false, countedSound = false;
    for (size_t c = 0; c < channelPeaks.size(); ++c)
    {
        anySound = anySound || channelPeaks[c] > 0.0;
        countedSound = countedSound || (counts[c] && channelPeaks[c] > 0.0);
    }
    if (! anySound)
        return "the audio is silent";
    if (! countedSound)
        return "the channels that count toward loudness are silent";
    if (! gatedBlocks)
        return "the loudness stays below the -70 LUFS gate";
    return {};
}
} // namespace

//==============================================================================
LoudnessFileCheck::CheckedInputStream::CheckedInputStream (const juce::File& file)
    : juce::FileInputStream (file), wav (file.hasFileExtension (".wav"))
{
}

int LoudnessFileCheck::CheckedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const int got = juce::FileInputStream::read (destBuffer, maxBytesToRead);
    if (armed && maxBytesToRead > 0 && (got <= 0 || (wav && got < maxBytesToRead)))
        failed = true;
    return got;
}

bool LoudnessFileCheck::CheckedInputStream::isExhausted()
{
    const bool exhausted = juce::FileInputStream::isExhausted();
    if (armed && exhausted)
        failed = true;
    return exhausted;
}

//==============================================================================
/** What one worker keeps from file to file: its meter, built again only for another layout or
    rate, and its block buffer; with a batch's budget, the share of memory its meter holds. */
struct LoudnessFileCheck::Measurer
{
    /** The memory the meters of one batch hold together, shared by its workers. */
    struct Budget
    {
        explicit Budget (size_t limitToUse) : limit (limitToUse) {}
        std::mutex lock;
        std::condition_variable freed;
        const size_t limit;
        size_t used = 0;
    };

    Budget* budget = nullptr; // none: a file measured alone
    size_t held = 0;
    std::unique_ptr<LoudnessMeter> meter;
    int channels = 0;
    double rate = 0.0;
    std::optional<juce::AudioChannelSet> layout;
    juce::AudioBuffer<float> buffer;

    Measurer() = default;
    explicit Measurer (Budget& budgetToUse) : budget (&budgetToUse) {}
    Measurer (const Measurer&) = delete;
    Measurer& operator= (const Measurer&) = delete;
    ~Measurer() { hold (0); }

    /** Takes the budget's share for a meter of this many channels, waiting while the other
        workers' meters leave too little; the meter it holds is given back first, so that workers
        waiting for each other never all hold a part. One meter is always allowed. */
    void reserve (int channelCount)
    {
        const size_t need = (size_t) std::max (channelCount, 1) * meterBytesPerChannel;
        if (budget == nullptr)
            return;
        if (need <= held)
        {
            if (need < held)
            {
                // A narrower file: the wider meter goes before its share is handed on.
                meter.reset();
                channels = 0;
                hold (need);
            }
            return;
        }
        meter.reset();
        channels = 0;
        std::unique_lock<std::mutex> locked (budget->lock);
        budget->used -= held;
        held = 0;
        budget->freed.notify_all();
        budget->freed.wait (locked, [&] { return budget->used == 0 || budget->used + need <= budget->limit; });
        budget->used += need;
        held = need;
    }

    /** Keeps only this much of the budget (0: gives it all back). */
    void hold (size_t amount)
    {
        if (budget == nullptr || amount >= held)
            return;
        const std::lock_guard<std::mutex> locked (budget->lock);
        budget->used -= held - amount;
        held = amount;
        budget->freed.notify_all();
    }

    LoudnessMeter& meterFor (int channelCount, double sampleRate, const std::optional<juce::AudioChannelSet>& fileLayout)
    {
        if (meter != nullptr && channels == channelCount && rate == sampleRate && layout == fileLayout)
        {
            meter->restart();
            return *meter;
        }
        meter.reset(); // the old meter's memory goes before the new one's is taken
        meter = std::make_unique<LoudnessMeter>();
        meter->setLoudnessRangeEnabled (true);
        meter->configure (channelCount, integratedLinked, blockFrames, true, fileLayout, sampleRate, nullptr);
        meter->enableLoudnessType (truePeakLinked);
        channels = channelCount;
        rate = sampleRate;
        layout = fileLayout;
        return *meter;
    }
};

size_t LoudnessFileCheck::measuringMemoryBudget()
{
    constexpr size_t lowest = (size_t) 256 << 20, highest = (size_t) 1536 << 20;
    const auto pages = ::sysconf (_SC_PHYS_PAGES), pageSize = ::sysconf (_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return lowest;
    return std::clamp ((size_t) pages * (size_t) pageSize / 4, lowest, highest);
}

LoudnessFileCheck::Result LoudnessFileCheck::measure (const juce::File& file, Progress progress)
{
    Measurer measurer;
    return measureWith (measurer, file, progress);
}

LoudnessFileCheck::Result LoudnessFileCheck::measureWith (Measurer& measurer, const juce::File& file, const Progress& progress)
{
    Result result;
    result.file = file;
    result.measuredAt = juce::Time::currentTimeMillis();

    auto fail = [&result] (const juce::String& error) {
        result.state = ScanState::Failed;
        result.error = error;
        result.values.fill (nan());
        return result;
    };
    auto cancel = [&result] {
        result.state = ScanState::Cancelled;
        result.error = "Cancelled";
        result.values.fill (nan());
        return result;
    };

    if (progress && ! progress (0.0))
        return cancel();
    if (! hasSupportedExtension (file))
        return fail ("Supported files: WAV and FLAC.");
    if (const char* reason = notARegularFile (file))
        return fail (reason);

    // The audio library may throw on damaged data; whatever happens, nothing partial is reported.
    try
    {
        juce::AudioFormatManager formats;
        auto* wavFormat = new juce::WavAudioFormat();
        formats.registerFormat (wavFormat, false);
        formats.registerFormat (new juce::FlacAudioFormat(), false);

        auto stream = std::make_unique<CheckedInputStream> (file);
        if (! stream->openedOk())
            return fail (couldNotRead (whyNotOpened (file)));
        const auto stampBefore = FileStamp::of (file);

        auto* checked = stream.get();
        auto opened = PluginAudioFileReader::open (formats, std::move (stream));
        if (opened.refusal == PluginAudioFileReader::Refusal::tooManyChannels)
            result.channels = (int32_t) std::min<int64_t> (opened.claimedChannels, std::numeric_limits<int32_t>::max());
        if (const auto& header = opened.header; opened.refusal == PluginAudioFileReader::Refusal::cutShort)
        {
            // What the header gives, as a reader of it would have said before the audio ran out.
            const auto frameBytes = (uint64_t) header.channels * (uint64_t) ((header.bitsPerSample + 7) / 8);
            result.frames = frameBytes > 0 ? (int64_t) std::min<uint64_t> (header.dataStatedBytes / frameBytes, INT64_MAX) : 0;
            result.channels = header.channels;
            result.sampleRate = header.sampleRate;
        }
        // Every reader of the program refuses a file for the one reason the reader gives.
        const auto reason = opened.reason();
        if (reason.isNotEmpty()
            && (opened.reader == nullptr || (opened.header.container == PluginAudioFileHeader::Container::wav && ! opened.header.dataFound)))
            return fail (reason);
        auto reader = std::move (opened.reader);
        checked->arm (reader->getFormatName() == wavFormat->getFormatName());

        result.frames = reader->lengthInSamples;
        result.channels = (int32_t) reader->numChannels;
        result.sampleRate = reader->sampleRate;

        const double rate = result.sampleRate;
        if (result.channels < 1)
            return fail ("The file has no audio channels.");
        if (! (rate >= 8000.0 && rate <= 384000.0) || rate != std::floor (rate))
            return fail (unsupportedRate (rate));
        if (result.frames <= 0)
            return fail (reason);

        // Every channel is placed: by the file, or by the rule for files that give no positions.
        const auto layout = opened.speakers.layout;
        result.note = opened.header.readingNote();
        result.layout = opened.speakers.describe();
        result.layoutAssumed = opened.speakers.isAssumed();

        measurer.reserve (result.channels);
        auto& meter = measurer.meterFor (result.channels, rate, layout);
        auto& buffer = measurer.buffer;
        buffer.setSize (result.channels, blockFrames, false, false, true);
        double sumOfSquares = 0.0;
        std::vector<double> channelPeaks ((size_t) result.channels, 0.0);

        for (int64_t position = 0; position < result.frames;)
        {
            if (progress && ! progress ((double) position / (double) result.frames))
                return cancel();

            const int count = (int) std::min<int64_t> (result.frames - position, blockFrames);
            if (! reader->read (&buffer, 0, count, position, true, true) || checked->hasFailed())
                return fail ("Audio decoding failed; partial measurements were discarded.");

            for (int c = 0; c < result.channels; ++c)
            {
                const float* samples = buffer.getReadPointer (c);
                const double blockSum = accumulate (samples, count, channelPeaks[(size_t) c]);
                if (! std::isfinite (blockSum))
                    return fail ("Audio contains a non-finite sample.");
                sumOfSquares += blockSum;
                meter.process (c, samples, count);
            }
            position += count;
        }

        if (progress && ! progress (1.0))
            return cancel();

        reader.reset(); // closes the file before it is looked at again
        if (! (FileStamp::of (file) == stampBefore))
            return fail ("The file changed while it was being measured. Recheck the finished file.");

        const double peak = *std::max_element (channelPeaks.begin(), channelPeaks.end());
        const double totalSamples = (double) result.frames * (double) result.channels;
        const double rms = sumOfSquares > 0.0 ? 10.0 * std::log10 (sumOfSquares / totalSamples) : -std::numeric_limits<double>::infinity();
        const double samplePeak = gainToDecibels (false, peak);

        result.values.fill (nan());
        result.values[Rms] = rms;
        result.values[SamplePeak] = samplePeak;

        const double integrated = meter.getMeasurement (0, integratedLinked, false);
        if (std::isfinite (integrated))
        {
            result.values[Integrated] = integrated;
        }
        else
        {
            std::vector<bool> counts ((size_t) result.channels);
            for (int c = 0; c < result.channels; ++c)
                counts[(size_t) c] = meter.toChannelCode ((int) layout.getTypeOfChannel (c)) != 0;
            // Each block that passes the absolute gate moves the block revision on.
            const bool gatedBlocks = Ebur128State::getBlockRevision (meter.getLinkedState().weighted.get()) > 0;
            result.unavailable[Integrated] = whyNoIntegrated (result.frames, rate, counts, channelPeaks, gatedBlocks);
        }

        meter.updateLoudnessRange();
        const double lra = meter.getLRA();
        if (std::isfinite (integrated) && (double) result.frames >= 3.0 * rate && std::isfinite (lra))
            result.values[Lra] = lra;
        else if (! std::isfinite (integrated))
            result.unavailable[Lra] = result.unavailable[Integrated]; // the range is taken from the gated loudness
        else if ((double) result.frames < 3.0 * rate)
            result.unavailable[Lra] = "shorter than 3 seconds";
        // Otherwise the meter gave no range (without short-term blocks above the gate it gives 0 LU):
        // no reason, so the metric counts as not measured.

        // The oversampling filter holds the last samples back: silence releases their peaks.
        for (int c = 0; c < result.channels; ++c)
            meter.process (c, static_cast<const float*> (nullptr), 64);
        const double heldTruePeak = meter.getMeasurement (0, truePeakLinked, true);
        result.values[TruePeak] = std::isnan (heldTruePeak) ? samplePeak : std::max (samplePeak, heldTruePeak);

        result.state = ScanState::Complete;
        result.error = {};
        return result;
    }
    catch (const std::exception&)
    {
        return fail ("Audio decoding failed; partial measurements were discarded.");
    }
}

//==============================================================================
std::vector<LoudnessFileCheck::Result> LoudnessFileCheck::measureAll (const std::vector<juce::File>& files, unsigned workers,
                                                                      std::function<bool (size_t, double)> progress)
{
    std::vector<std::optional<Result>> slots (files.size());
    std::atomic<bool> cancelled { false };
    std::atomic<size_t> nextFile { 0 };
    Measurer::Budget budget (measuringMemoryBudget());

    // One task per worker, each taking the next file in input order until none is left.
    const auto threads = (size_t) std::clamp<size_t> (files.size(), 1, std::max (workers, 1u));
    std::vector<std::function<void()>> tasks (threads, [&] {
        Measurer measurer (budget);
        for (;;)
        {
            if (cancelled.load())
                return; // the files not started are left out
            const size_t i = nextFile.fetch_add (1);
            if (i >= files.size())
                return;
            Progress perFile;
            if (progress)
                perFile = [&, i] (double fraction) {
                    if (cancelled.load() || ! progress (i, fraction))
                    {
                        cancelled.store (true);
                        return false;
                    }
                    return true;
                };
            slots[i] = measureWith (measurer, files[i], perFile);
        }
    });

    PluginParallelTasks::run (tasks, (unsigned) threads);

    std::vector<Result> results;
    results.reserve (files.size());
    for (auto& slot : slots)
    {
        if (! slot.has_value())
            break;
        const bool stop = slot->state == ScanState::Cancelled;
        results.push_back (std::move (*slot));
        if (stop)
            break;
    }
    return results;
}
