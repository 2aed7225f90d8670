#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

/**
    Frozen spectra per measurement type (0 Source, 1 Normal, 2 Target, 3 Output) and channel,
    so that later audio can be compared with them.

    Each type keeps a live view (pointers to the spectra the drawing shows, owned elsewhere) and
    a stored copy (owned floats). Switching a panel's snapshot on requests a capture on every
    channel; the next live update of a channel copies its spectrum into the stored copy. Stored
    copies travel between panels, into the processor's state blob ("Snapshots" tree) and to and
    from "*.xml" snapshot files.

    Outside input (a state blob, a snapshot file) is checked completely before anything changes:
    a refused tree or file leaves every snapshot as it was and reports why.

    Threading: every call runs under the engine's snapshot mutex, which comes last in the engine's
    lock order (the drawing takes the history mutex, then this one), except recordCapture: a
    panel's switch changed inside a block (host automation) must not wait for the editor's frame,
    which holds the mutex while it draws, so it is only recorded there, lock-free, and the next
    holder of the mutex takes it in (ScopedAccess does that for every holder). store() allocates
    when a capture copies; setChannelCount() and the state and file operations allocate. The store
    keeps no pointer into its callers beyond the live view.
*/
class LoudnessParams;

class LoudnessSnapshots
{
public:
    static constexpr int measurementTypeCount = 4;
    /** Bounds on what a tree or file may ask for, so a crafted number cannot make a huge
        allocation: more channels than the meter handles, or more bins than the largest FFT. */
    static constexpr int maxChannelCount = 64;
    static constexpr int maxBinCount = 65536 + 1;

    struct MeasurementData
    {
        struct Snapshot
        {
            std::vector<const float*> spectra; // per channel, null when the channel has none
            std::vector<float> counts;         // accumulation count the drawing divides by
            int binCount = 0;
        };

        std::vector<std::vector<float>> buffers; // storage of the stored spectra
        Snapshot live;
        Snapshot stored;
        std::vector<bool> captureRequested; // its length is the channel count
    };

    /** A menu action that copies one panel's stored snapshot to another. */
    struct CopyAction
    {
        int from = 0;
        int to = 0;
    };

    /** The snapshot menu's six copy actions in menu order: Output to Source, Output to Target,
        Target to Source, Target to Output, Source to Target, Source to Output. */
    static const std::array<CopyAction, 6>& getCopyActions() noexcept;

    LoudnessSnapshots() = default;
    virtual ~LoudnessSnapshots() = default;

    /** Live update (copy false): the live view of the channel points at spectrum; when the
        channel has a capture request, it continues as a copy. Copy: the channel's stored
        spectrum becomes an owned copy of binCount floats with the count, its request is
        cleared. A type or channel out of range, a null spectrum or a negative bin count does
        nothing. */
    void store (int type, int channel, int binCount, const float* spectrum, bool copy, float count);

    /** Copies every stored channel of from into to (nothing when they are equal). */
    void copyStored (int from, int to);

    /** Every type gets n channels: added channels have no request, no spectrum and count 0;
        kept channels keep their spectra, buffers and counts. n is clamped to
        0 .. maxChannelCount. */
    void setChannelCount (int n);
    int getChannelCount() const noexcept { return (int) data[0].captureRequested.size(); }

    /** Off clears the stored snapshot first; then every channel's request becomes on. */
    void setCapture (int type, bool on);

    /** Records a switch of the type's snapshot without the mutex (any thread; no lock, no
        allocation). Switches recorded before the next takeRecordedCaptures have the effect the
        same setCapture calls would have had in order: an off among them clears the stored
        snapshot, the last one decides the requests. */
    void recordCapture (int type, bool on) noexcept;
    /** Applies the recorded switches; the caller holds the mutex. */
    void takeRecordedCaptures();
    bool hasRecordedCaptures() const noexcept;

    /** Holds the snapshot mutex and takes the recorded switches in first, so that whoever reads or
        changes the snapshots sees every switch made so far. */
    class ScopedAccess
    {
    public:
        ScopedAccess (std::mutex& mutex, LoudnessSnapshots& snapshots) : lock (mutex) { snapshots.takeRecordedCaptures(); }

    private:
        std::lock_guard<std::mutex> lock;
    };

    const MeasurementData& getData (int type) const noexcept;
    bool isCaptureRequested (int type, int channel) const noexcept;

    /** The "Snapshots" tree: "channelCount", then one child per type (or only the given type)
        that has a stored channel, each with "binCount" and per stored channel
        "channel_<i>_spectrum" (binary, little-endian floats) and "channel_<i>_accum". With a
        type the root also names it in "measurementType". */
    juce::ValueTree writeState (int channelCount, std::optional<int> type = std::nullopt) const;

    /** Reads a "Snapshots" tree. Without a type (a state restore) the store takes the tree's
        channel count and every type's child; with a type the tree's first child goes into that
        type for the channels both have. Channels whose spectrum is missing or of the wrong size
        keep what they had. Returns an error text (empty on success); on error nothing changed. */
    juce::String readState (const juce::ValueTree& tree, std::optional<int> type = std::nullopt);

    /** Writes the type's stored snapshot as XML, through a temporary file beside the target that
        replaces it only once it is complete. Returns an error text (empty on success); a type
        without a stored channel writes no file and reports so. */
    juce::String writeSnapshotFile (int type, const juce::File& file) const;

    /** Imports a snapshot file into the type. Returns an error text (empty on success); a file
        that cannot be read, parsed or checked changes nothing. */
    juce::String readSnapshotFile (int type, const juce::File& file);

    /** Reads a snapshot file into a tree without checking its content. Returns an error text
        (empty on success) for a file that is missing, too large or not XML. */
    static juce::String parseSnapshotFile (const juce::File& file, juce::ValueTree& tree);

    /** Checks what readState (tree, type) would do without changing anything: an error text
        (empty when it would succeed) and how many channels it would load. */
    juce::String checkSnapshot (const juce::ValueTree& tree, int type, int& loadableChannels) const;

    //==============================================================================
    // The engine's snapshot operations, given its parameters, its snapshot mutex and its store.
    // The parameter switch is set before the mutex is taken: its notification reaches the
    // engine's reaction (setCapture under the snapshot mutex), which takes the mutex itself.

    /** The bool parameter index that switches a panel's snapshot ("snapshotEnableSrc", "...Trg",
        "...Out"), for the engine's reaction; none for other indices. */
    static std::optional<int> getSnapshotTypeOfBoolParam (int boolIndex) noexcept;

    /** Switches the target panel's snapshot on, then copies from's stored channels into it
        (copied channels lose their capture request, the others keep it). */
    static void copySnapshotTo (LoudnessParams& params, std::mutex& snapshotMutex, LoudnessSnapshots& snapshots,
                                int from, int to);

    /** Reads and checks the file, then switches the panel's snapshot on and imports it under the
        mutex. A file that cannot be read, is refused or holds no spectrum for the panel's channels
        changes nothing, the switch included, and its error text is returned. */
    static juce::String importSnapshot (LoudnessParams& params, std::mutex& snapshotMutex, LoudnessSnapshots& snapshots,
                                        int type, const juce::File& file);

    /** Exports the panel's stored snapshot under the mutex. */
    static juce::String exportSnapshot (std::mutex& snapshotMutex, LoudnessSnapshots& snapshots, int type,
                                        const juce::File& file);

    static juce::String getSpectrumPropertyName (int channel);
    static juce::String getAccumPropertyName (int channel);

private:
    struct PendingChannel
    {
        int type = 0;
        int channel = 0;
        std::vector<float> spectrum;
        float count = 0.0f;
    };

    static juce::String readChild (const juce::ValueTree& child, int targetType, int channels,
                                   std::vector<PendingChannel>& pending);
    /** Checks a tree completely and stages what it would store; channelCount gets its
        "channelCount". */
    juce::String stageState (const juce::ValueTree& tree, std::optional<int> type,
                             std::vector<PendingChannel>& pending, int& channelCount) const;

    std::array<MeasurementData, measurementTypeCount> data;

    // Per type: the switches recorded since the last take (recordedBit set), whether an off was
    // among them (clearBit) and the last value (onBit).
    static constexpr int recordedBit = 1, clearBit = 2, onBit = 4;
    std::array<std::atomic<int>, measurementTypeCount> recorded {};
};
