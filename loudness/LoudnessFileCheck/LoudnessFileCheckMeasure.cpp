#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include "LoudnessMeter/LoudnessMeter.h"
#include "PluginAudioFileReader/PluginAudioFileReader.h"
#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"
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

// The File Check's text for a file that does not decode: nothing partial is reported.
constexpr const char* decodingFailedText = "Audio decoding failed; partial measurements were discarded.";

// The reader's refusal as the File Check says it.
juce::String measuringText (const juce::String& reason)
{
    return reason == PluginCheckedAudioReader::decodingFailed ? juce::String (decodingFailedText) : reason;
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

    // The one rule by which the program reads a finished file: the capture reads its inputs by it too.
    PluginCheckedAudioReader input;
    const auto refusal = input.open (file);
    result.frames = input.getFrames();
    result.channels = input.getChannels();
    result.sampleRate = input.getSampleRate();
    if (refusal.isNotEmpty())
        return fail (measuringText (refusal));

    // The audio library may throw on damaged data; whatever happens, nothing partial is reported.
    try
    {
        const auto& opened = input.getOpened();
        const double rate = result.sampleRate;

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
            if (const auto failed = input.read (buffer, position, count); failed.isNotEmpty())
                return fail (measuringText (failed));

            for (int c = 0; c < result.channels; ++c)
            {
                const float* samples = buffer.getReadPointer (c);
                const double blockSum = accumulate (samples, count, channelPeaks[(size_t) c]);
                if (! std::isfinite (blockSum))
                    return fail (PluginCheckedAudioReader::nonFiniteSample);
                sumOfSquares += blockSum;
                meter.process (c, samples, count);
            }
            position += count;
        }

        if (progress && ! progress (1.0))
            return cancel();

        input.close(); // before the file is looked at again
        if (! input.isUnchanged())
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
        return fail (decodingFailedText);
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
