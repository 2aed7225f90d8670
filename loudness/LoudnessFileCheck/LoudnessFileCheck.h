#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

class PluginOutputFile;

/**
    The File Check: judges finished audio files against a profile of loudness and peak limits.

    No instances: the nested types and static functions are the File Check's vocabulary, shared by the
    dialog and the command line. Profiles and results, the evaluation rules and the verdict texts;
    the measurement of one WAV or FLAC file; the HTML, CSV and JSON reports and how they are written.

    Threading: every function is pure or works on private objects only (no shared state, no lock), so
    any of them may run on any thread, several measurements at once.
*/
class LoudnessFileCheck
{
public:
    LoudnessFileCheck() = delete;

    /** Indexes a result's values; every table, report and loop handles the metrics in this order. */
    enum Metric : int32_t
    {
        Integrated = 0,
        Rms = 1,
        Lra = 2,
        SamplePeak = 3,
        TruePeak = 4
    };
    static constexpr int metricCount = 5;
    static constexpr std::array<Metric, metricCount> allMetrics { Integrated, Rms, Lra, SamplePeak, TruePeak };

    enum class Status
    {
        WithinRange = 0,
        OutsideRange = 1,
        NotEvaluated = 2
    };

    enum class ScanState
    {
        Complete = 0,
        Failed = 1,
        Cancelled = 2
    };

    /** One inclusive bound pair; -inf / +inf mean no lower / upper bound. */
    struct Limit
    {
        Metric metric = Integrated;
        double minimum = -std::numeric_limits<double>::infinity();
        double maximum = std::numeric_limits<double>::infinity();
    };

    struct Profile
    {
        juce::String id;
        juce::String name;
        juce::String note;
        std::vector<Limit> limits;
        int32_t channels = 0; // 0 accepts any channel count

        /** The first limit of the list for the metric. */
        std::optional<Limit> findLimit (Metric metric) const;
    };

    /** The measurement of one file. NaN values are unavailable; -inf is digital silence. */
    struct Result
    {
        juce::File file;
        ScanState state = ScanState::Failed;
        juce::String error;      // the failure or cancellation text, empty when complete
        int64_t measuredAt = 0;  // ms since 1970 UTC, when measuring started
        int64_t frames = 0;      // per channel
        double sampleRate = 0.0; // Hz
        int32_t channels = 0;
        juce::String layout;        // e.g. "Stereo", "5.1 Surround", "L R C Ls Rs, assumed: ..."
        bool layoutAssumed = false; // some speakers were assumed: the file does not place every channel
        std::array<double, metricCount> values { nan(), nan(), nan(), nan(), nan() };
        // Why a complete measurement has no value for a metric that the audio leaves undefined ("shorter
        // than 400 ms"). Empty beside a NaN of a complete measurement: the metric could not be measured.
        std::array<juce::String, metricCount> unavailable;
        // What the user should know about how the file was read although it was measured ("the WAV
        // header gives no length (its data size is 0xFFFFFFFF); the audio was read to the end of the
        // file").
        juce::String note;

        /** Seconds; 0 when the rate is not positive. */
        double getDuration() const noexcept;
        Status evaluate (const Profile& profile, Metric metric) const;
        Status summarize (const Profile& profile) const;
        /** Whether the check of this file against the profile has a verdict: the file was measured and
            either a limit is violated or nothing the check needs is missing (see incompleteText). The
            JSON report's "complete" and the exit code follow it. */
        bool isComplete (const Profile& profile) const;
    };

    /** The custom limits as typed; only Integrated and Rms are accepted as the loudness metric. */
    struct CustomLimits
    {
        Metric loudnessMetric = Integrated;
        juce::String minimum, maximum, truePeakMaximum, samplePeakMaximum, lraMaximum;
    };

    /** Takes the completed fraction; returns false to cancel. Runs on the measuring thread. */
    using Progress = std::function<bool (double fraction)>;

    //==============================================================================
    // Texts
    static juce::String metricName (Metric metric);
    static juce::String metricUnit (Metric metric);
    static juce::String metricDescription (Metric metric);
    static juce::String metricKey (Metric metric);
    static std::optional<Metric> metricFromKey (const juce::String& key);
    static juce::String statusName (Status status);
    /** "Unavailable" for NaN, "-inf" for either infinity, else exactly two decimals (C locale). */
    static juce::String valueText (double value);
    static juce::String limitText (const Profile& profile, Metric metric);
    /** The verdict, followed by the result's note when it has one ("Pass. Note: the WAV header
        claims ..."). */
    static juce::String resultText (const Result& result, const Profile& profile);
    /** The verdict alone: the failure, "Pass", "Outside range", "Incomplete check: ..." and so on. */
    static juce::String verdictText (const Result& result, const Profile& profile);
    /** Why a complete result has no value for the metric: the reason the audio leaves it undefined, or
        "could not be measured"; empty when it has a value or the file was not measured. */
    static juce::String whyUnavailable (const Result& result, Metric metric);
    /**
        The metrics a complete result leaves undefined for its audio, with the reasons, for example
        "Integrated and LRA unavailable (the audio is silent)"; empty when there are none.
    */
    static juce::String unavailableText (const Result& result);
    /**
        Why the check of a measured file is incomplete, for example "Integrated unavailable (the audio
        is silent)": the profile requires another channel count, a metric the profile limits is missing
        or its limit cannot be evaluated, or a metric could not be measured although the file was read.
        Empty when the check is complete, also when a violated limit has decided the verdict, and for a
        file that was not measured (its error says why).
    */
    static juce::String incompleteText (const Result& result, const Profile& profile);
    /** The command line's exit code for a batch, the worst of its files: 2 for a file that was not
        measured, 1 for an incomplete check or a file outside the limits, 0 otherwise. */
    static int exitCode (const std::vector<Result>& results, const Profile& profile);
    /** ISO 8601 local time with milliseconds and the UTC offset ("Z" when zero). */
    static juce::String timeText (int64_t millisecondsSinceEpoch);

    //==============================================================================
    // Profiles
    /** The reference profiles of the embedded target-ranges data. */
    static std::vector<Profile> loadProfiles();
    /** The profiles of a target-ranges text; anything malformed gives fewer profiles, never a failure. */
    static std::vector<Profile> parseProfiles (const juce::String& jsonText);
    /** Builds the custom profile into out (always with its id, name and note); false for invalid texts. */
    static bool customProfile (const CustomLimits& limits, Profile& out);
    /** What an optimised export guarantees: limiter mode 0 off, 1 true peak, 2 sample peak. */
    static Profile exportProfile (int limiterMode, double ceilingDb, std::optional<double> integratedTarget);

    //==============================================================================
    // Measurement

    static constexpr int blockFrames = 4096;

    /** Measures one file from start to end, read by the rule of PluginCheckedAudioReader (the
        capture's too); every early return leaves all values NaN. */
    static Result measure (const juce::File& file, Progress progress = {});

    /**
        Measures files on up to `workers` threads (at least one) and returns the results in input order.
        progress (index, fraction) is called from the worker measuring that file; once any call returns
        false no further file starts, and the files that did not start are left out of the results, so
        the list ends with the first cancelled file.

        Memory does not grow with the number of files: each worker keeps one meter and one block
        buffer for all its files (a file of the same layout and rate restarts the meter in place).
        And the meters of all workers together stay within measuringMemoryBudget() whatever the
        channel counts: a worker whose next file would take more waits for the others to finish
        theirs (one file is always measured, however wide).
    */
    static std::vector<Result> measureAll (const std::vector<juce::File>& files, unsigned workers,
                                           std::function<bool (size_t index, double fraction)> progress = {});

    /** The memory the meters of a batch may take together: a quarter of the machine's memory,
        between 256 MB and 1.5 GB. */
    static size_t measuringMemoryBudget();

    /** About what a meter takes for each channel of a file (its weighted and unweighted states
        per channel and linked, loudness range and true peak; measured: 11.5 MB per channel for
        stereo files, 14.5 MB for 64 channels): what a batch counts per channel against the
        budget. */
    static constexpr size_t meterBytesPerChannel = 15u << 20;

    //==============================================================================
    // Reports
    static juce::String html (const std::vector<Result>& results, const Profile& profile);
    static juce::String csv (const std::vector<Result>& results, const Profile& profile);
    static juce::var json (const std::vector<Result>& results, const Profile& profile);
    /** The JSON report as text: multi-line, key order kept. */
    static juce::String jsonText (const std::vector<Result>& results, const Profile& profile);
    static juce::String escapeHtml (const juce::String& text);
    static juce::String quoteCsvCell (const juce::String& text);

    static constexpr const char* overwriteRefusal = "A report cannot overwrite an input audio file.";
    static constexpr const char* defaultHtmlName = "QEL File Check.html";
    static constexpr const char* defaultCsvName = "QEL File Check.csv";

    /** Whether two paths name the same file: equal as resolved paths, equal with every symbolic link
        resolved, or the same file on disk. */
    static bool isSameFile (const juce::File& a, const juce::File& b);
    static bool wouldOverwriteInput (const juce::File& report, const std::vector<juce::File>& inputs);

    /** Writes a report's text as it is: UTF-8 without byte-order mark, with the CR LF line ends the
        report was built with (a line break inside a CSV cell or a name is data and stays as it is).
        Written as PluginOutputFile writes a path's kind: a file (or a link's file) through a temporary
        file beside it that then replaces it, a device or FIFO straight; creates a missing folder. The
        error text ("Cannot write "<path>": <reason>.") is empty on success; on failure an existing
        report is left as it was. */
    static juce::String writeReport (const juce::File& target, const juce::String& text);

    /** writeReport in two steps, for a run that opens its reports before it measures (so that a
        report that cannot be written is refused before the measurement, not after it): opens the
        report's target (missing folders made, as writeReport makes them), then writes the text and
        commits. Their error texts are the reason alone ("it is a folder, not a file", "permission
        denied: ..."), for the caller to say with the report's name; empty on success. */
    static juce::String openReport (PluginOutputFile& output);
    static juce::String finishReport (PluginOutputFile& output, const juce::String& text);

private:
    static constexpr double nan() noexcept { return std::numeric_limits<double>::quiet_NaN(); }

    struct Measurer;
    static Result measureWith (Measurer& measurer, const juce::File& file, const Progress& progress);
};
