#pragma once

#include "LoudnessContour/LoudnessContour.h"
#include "LoudnessEQDesigns/LoudnessEQDesigns.h"
#include "PluginAlignedBuffer/PluginAlignedBuffer.h"
#include "PluginFFTAnalyzer/PluginFFTAnalyzer.h"
#include "PluginMinimumPhase/PluginMinimumPhase.h"
#include "PluginOverlapAddConvolver/PluginOverlapAddConvolver.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

class LoudnessAdaptiveSPLFeature;

/**
    The FIR contour filter: linear-phase FIR filters taken from the compiled-in table, interpolated between
    phon levels, blended with a unit impulse by the contour weight, optionally turned minimum phase, and
    applied per channel by overlap-add FFT convolution with crossfaded updates.

    Loading: loadFilters() picks the table row of the host rate, expands each stored half filter to its full
    symmetric form, resamples the 192 kHz row to any rate that has no row of its own, pads every filter to
    one common odd length n with a common centre (so switching types never moves the delay), and sizes the
    FFT (N, the smallest power of two of at least 2n) of the display responses. n is known from the
    table's sizes, so only the selected contour type is loaded (one load task per level and variant, in
    parallel; prepare() waits for them): a process holds the filters of the types in use, not all nine.
    The loaded filters are immutable and shared: one FilterBank per sample rate serves every contour in
    the process, so a prepare at a rate that was loaded before (a re-prepare, another instance) loads
    only a type not loaded yet. The minimum-phase data (each filter's zero-phase amplitude on the
    minimum-phase design's grid and its response at 1 kHz) is added per type the first time a
    minimum-phase contour needs it. A bank lives while some contour holds it: a new rate frees the last.

    Another type while audio runs: the block keeps designing from the type heard so far and asks for the
    new one (consumeTablesRequest()); the engine loads it off the audio thread into the shared bank, and
    the first hop that finds it loaded crossfades to it as to any other filter change.

    Processing: every channel owns one input stream of the partitioned convolution and two filter slots
    on it. Once per block update() derives the five controls (level, weight, output gain, true gain, spare)
    from the parameters, smooths them with the selected ballistics and dither, and when the smoothed key of
    a channel has moved so far that the filter's magnitude at some third-octave centre would change by more
    than the response tolerance (0.005 dB), designs the new filter into the channel's spare slot. A
    listening level that follows the programme moves by hundredths of a phon on most hops, which change
    the response by thousandths of a dB: the filter built before stays, and the smoothing runs on
    undisturbed, so the key catches up as soon as the moves add up. Both slots
    read the same input history, so the new filter continues as if it had always been running. The next
    block runs both slots on the same input and crossfades linearly from the old to the new output over the
    block. Both slots' outputs are time-aligned (every filter has the same delay), so the crossfade weight
    is applied to them undelayed, also in linear phase: a change never becomes a hard switch at a block
    boundary.

    A redesign mixes two table filters and the impulse in the time domain (3n multiply-adds), in minimum
    phase converts the mix through the cepstrum starting from the mixed zero-phase amplitudes (the mix of
    filters with one common centre has the mix of their amplitudes as its own), and transforms the taps
    into the convolution's partitions. A level-dependent filter that follows a moving level is mostly not
    designed at all but interpolated from filters designed at fixed levels (see DesignNode): a mix of
    three filters' taps and spectra. The display response is not computed then: the designed taps are
    kept, and getResponse() transforms them when an editor asks.

    Shared mode (a linked loudness type, or a contour type that does not depend on the level) designs once for
    channel 0 and hands the same filter to every channel; per-channel mode designs per channel and exempts LFE
    channels (they pass delayed and scaled by the output gain).

    Threading: prepare(), loadFilters() and releaseFilters() run on the preparing thread and allocate, on
    the running contour under the engine's processing mutex, or on one built aside that no block reads
    yet: such a one has no adaptive-level feature (whose measurement the audio thread writes) until the
    engine connects it under the mutex as it swaps it in; the load and install tasks each write only their own elements of vectors
    sized before they start, and the only value they share, the longest filter length, is atomic. A
    type's state is read-only once its flag in the bank is raised; loadContourType() may add other types
    meanwhile from another thread, under the bank's mutex. process() and update() run on the audio
    thread under the same mutex, allocate nothing and take no lock; a redesign runs there too, within the
    block's budget (see the benchmarks). getResponse() runs on the editor's thread under the mutex.
*/
class LoudnessContourFIR : public LoudnessContour
{
public:
    /** The filters of one contour type as the load tasks deliver them; lives only during loading. */
    struct ContourCache
    {
        std::vector<std::vector<double>> filtersV0, filtersV1; // per level, full length, at the host rate
        std::vector<float> gainsV0, gainsV1;                   // per level, the level offset in dB
    };

    /** The filters of one contour type ready for design: each an aligned buffer of n doubles holding the
        filter with its centre tap on index (n - 1) / 2, zeros elsewhere. */
    struct ContourState
    {
        std::vector<PluginAlignedBuffer<double>> filtersV0, filtersV1; // per level
        std::vector<double> gainsV0, gainsV1;                          // per level, dB

        int getLevelCount() const noexcept { return static_cast<int> (filtersV0.size()); }
    };

    static constexpr int contourStateCount = 10;
    /** The state after the nine types: a unit impulse at the common centre, gain 0 dB. */
    static constexpr int identityState = 9;
    static constexpr int levelCount = 11; // 20 .. 120 phon in steps of 10
    /** The third-octave centres from 20 Hz to 20 kHz: where the redesign rule compares responses. */
    static constexpr int maxResponseProbes = 31;
    /** A channel's filter is redesigned when its smoothed key would move the response at some probe by
        more than this (dB); smaller moves keep the filter built before (see responsesClose()). */
    static constexpr double defaultResponseToleranceDb = 0.005;

    /** Phase modes of the int parameter "phaseMode". */
    enum PhaseMode
    {
        phaseMinimum = 0,
        phaseLinear = 1
    };

    /** The convolution runs in single precision: its error (about -140 dB of the signal) is far below
        what the float audio path carries, and it takes half the time and memory of double precision. */
    using Convolver = PluginOverlapAddConvolverFloat;
    using ConvolverFilter = Convolver::Filter;
    using ConvolverStream = Convolver::Stream;

    /** Everything loaded for one sample rate, shared by every contour at that rate. Published with its
        sizes, probes and identity; each contour type (its filters, probe responses and minimum-phase
        data) is added under `mutex` when a contour first needs it, and is read-only once its flag is set. */
    struct FilterBank
    {
        double sampleRate = 0.0;
        int filterLength = 0; // n
        int fftSize = 0;      // N
        std::array<ContourState, contourStateCount> states;

        // Minimum phase: per state, variant and level, the zero-phase amplitude A (H = A e^(-i w c)) on the
        // minimum-phase design's M / 2 + 1 bins, and the complex response at the reference frequency.
        struct MinimumPhaseData
        {
            int fftSize = 0; // M
            std::array<std::vector<PluginAlignedBuffer<float>>, contourStateCount> amplitudesV0, amplitudesV1;
            std::array<std::vector<std::complex<double>>, contourStateCount> referenceV0, referenceV1;
        };
        std::unique_ptr<MinimumPhaseData> minimumPhase;

        // The redesign rule's probes: the third-octave centres below 0.45 x the rate and, per state,
        // variant and level, each filter's complex response there relative to the common centre (H e^(i w c)).
        struct ProbeData
        {
            int count = 0;
            std::array<double, maxResponseProbes> frequencies {};
            using Responses = std::array<std::complex<double>, maxResponseProbes>;
            std::array<std::vector<Responses>, contourStateCount> responsesV0, responsesV1;
        };
        std::unique_ptr<ProbeData> probes;

        // Per state: its filters, gains and probe responses are in place (the identity's from the start),
        // and its minimum-phase data. A type is loaded when a contour first needs it, under `mutex`, and
        // never changes after its flag is raised: a reader checks the flag (acquire) before it reads the
        // state, and may then read it from any thread without a lock.
        std::array<std::atomic<bool>, contourStateCount> loaded {}, minimumPhaseLoaded {};
        std::mutex mutex;

        bool isLoaded (int index) const noexcept;
        bool isMinimumPhaseLoaded (int index) const noexcept;
    };
    /** The smoothing's timing and the per-block dither are the equaliser's: one rule for both filters. */
    using Ballistics = LoudnessEQSmoothing::Ballistics;
    using Dither = LoudnessEQSmoothing::Dither;

    /** The five smoothed controls, in this order. */
    enum ControlIndex
    {
        controlLevel = 0,      // phon: "referenceSPL" + the adaptive offset
        controlWeight = 1,     // "contourWeight" / 100
        controlOutputGain = 2, // dB: "outputGainV2"
        controlTrueGain = 3,   // dB: "trueGainV3" clamped to its range
        controlSpare = 4,
        controlCount = 5
    };

    struct Controls
    {
        std::array<float, controlCount> values { -std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 0.0f, 0.0f };

        float& operator[] (int index) noexcept { return values[static_cast<std::size_t> (index)]; }
        float operator[] (int index) const noexcept { return values[static_cast<std::size_t> (index)]; }
    };

    /** What a channel's filter is designed from. */
    struct FilterKey
    {
        int type = 0;
        float level = -std::numeric_limits<float>::infinity();
        float weight = 0.0f;
        float outputGainDb = 0.0f;
        float trueGainDb = 0.0f;
        bool makeup = false;
        bool lfe = false;

        /** Equal flags and type, and every value equal or closer than 0.001. */
        bool matches (const FilterKey& other) const noexcept;
    };

    struct ChannelState
    {
        ConvolverStream stream;               // the channel's input, shared by both slots
        std::array<ConvolverFilter, 2> slots; // the heard filter and the spare
        int activeSlot = 0;                   // the slot whose filter is heard
        bool crossfadePending = false;        // a new filter waits in the other slot
        bool isLfe = false;
        bool responseChanged = false;            // read and cleared by consumeResponseChanged()
        bool responseStale = true;               // displayTaps changed since the response was computed
        PluginAlignedBuffer<double> displayTaps; // the newest designed filter's n taps
        std::int64_t designUpdate = -1;          // the update that last gave this channel a new filter
        FilterKey previousKey;                   // the desired key of the update before
        Controls target, current, step;
        Dither dither;
        FilterKey desiredKey, builtKey;
    };

    LoudnessContourFIR();
    ~LoudnessContourFIR() override;

    /** Filters one hop of one channel (see the class comment). A null input is silence; a null output
        advances the filter without writing. A channel outside the bus does nothing. */
    void process (int channel, const float* in, float* out, int count, double scale) override;
    void process (int channel, const float* in, double* out, int count, double scale) override;
    void process (int channel, const double* in, float* out, int count, double scale) override;
    void process (int channel, const double* in, double* out, int count, double scale) override;

    /** Mean output gain in dB of the built filters over all channels, LFE channels counting as 0 dB
        (as do non-finite gains); 0 for a bus without channels. */
    float getAverageGainDb() override;
    bool consumeResponseChanged (int channel) override;
    /** Marks every channel's response changed; it is computed when asked for. */
    void updateResponses() override;
    /** The channel's magnitude response, computed from its newest filter when that changed since the last
        call (an N-point transform): the editor's thread pays for the display, the audio thread never. */
    const float* getResponse (int channel) override;

    /** What a design mixes: cLo x filter[lo] + cHi x filter[hi] of one variant of the type, plus cId x the
        unit impulse at the common centre (for an LFE channel only the impulse, with gain identityGain). */
    struct DesignMix
    {
        bool lfe = false;
        bool weighted = false;     // the table filters take part (a weight that is not 0)
        bool compensation = false; // variant 1 (a negative weight)
        int type = identityState;
        int lo = 0, hi = 0;
        double cLo = 0.0, cHi = 0.0, cId = 1.0;
        double identityGain = 1.0; // the impulse's gain before the weight's share
        double share = 1.0;        // 1 - |weight|
    };

    /** The mix designFilter() builds for a key: the one rule for the filter heard and the response shown. */
    static DesignMix getDesignMix (const FilterBank& filters, const FilterKey& key) noexcept;

    /** True when the filters of keys a and b differ by at most toleranceDb in magnitude at every probe
        frequency of the bank: same type, makeup and LFE flags, and mixes whose responses agree. Needs the
        bank's probe data (prepare() makes it); without it only an exact match counts. */
    static bool responsesClose (const FilterBank& filters, const FilterKey& a, const FilterKey& b, double toleranceDb) noexcept;

    /** The key a redesign builds for a channel: its desired key, or while the level glides (it moved by
        less than a phon since the update before, nothing else of the key did, and the tolerance is not
        0), the farthest key ahead on the level's path, up to two such moves, whose response is within
        the tolerance of the desired one. */
    FilterKey getLeadingKey (const ChannelState& state) const noexcept;

    /** The redesign rule's tolerance in dB (defaultResponseToleranceDb). 0 redesigns on every key
        change of 0.001 or more, the rule before the response was compared: kept as the reference the
        tests measure the tolerance against. */
    void setResponseTolerance (double toleranceDb) noexcept { responseToleranceDb = toleranceDb > 0.0 ? toleranceDb : 0.0; }
    double getResponseTolerance() const noexcept { return responseToleranceDb; }

    /** The filters loaded for a rate in this process while some contour holds them, else null. Any
        thread; takes the process-wide cache's lock, which the audio thread never does. */
    static std::shared_ptr<const FilterBank> findLoadedBank (double rate);

    /** Level-dependent filters between two designs: a filter that follows a moving listening level is
        interpolated from filters designed at fixed levels (nodes every nodeSpacing phon from 20 to 120
        phon), quadratically from the three nodes of the level's span (spans of two node spacings, each
        inside one 10-phon row of the tables, where the mixed amplitudes are linear in the level). In
        minimum phase the interpolated filter stays within a few thousandths of a dB of the filter
        designed at the level itself (the tests measure it over every level), in linear phase it is the
        same filter up to rounding, and it costs a mix of three filters instead of a design. A node is
        designed in place of a filter when it is the only one the filter's span lacks, else in an update
        that designed nothing (the spans around the level, ahead of its motion first), so no update
        designs more than it did without nodes. The nodes are cleared by prepare() and reset(). */
    static constexpr double nodeSpacing = 1.25;
    static constexpr int nodeLevels = 81; // 20, 21.25, .. 120 phon
    struct DesignNode
    {
        FilterKey key;                       // level on a node; trueGainDb unused
        int node = -1;                       // 0 .. nodeLevels - 1; -1: empty
        std::int64_t lastUse = 0;            // the update that last used or wanted it
        PluginAlignedBuffer<double> taps;    // n
        PluginAlignedBuffer<float> spectrum; // the convolution's partition spectra
    };
    /** The span of a level: its first node (even) and the position t in [0, 1] across the span's two
        spacings. Levels outside 20 .. 120 phon (and no number) design as the nearest end. */
    static void getNodeSpan (float level, int& first, double& t) noexcept;
    /** True when designs of key come from nodes: a level-dependent type with a weight, not an LFE
        channel, and the response tolerance not 0 (the reference rule designs every filter itself). */
    bool usesDesignNodes (const FilterKey& key) const noexcept;
    /** How many filters were designed from the tables (nodes included) since prepare: the others were
        interpolated from nodes. */
    std::int64_t getTableDesignCount() const noexcept { return tableDesignCount; }
    /** The filter the running contour applies for key once its span's nodes are there: designs the
        missing ones (as an update of its own), then interpolates into the design buffer (getDesign())
        and the spectra the next slot would take. False, with nothing designed, for a key that does not
        use nodes. For measurements; the audio thread never designs more than one node per update. */
    bool designFromNodes (const FilterKey& key) noexcept;
    /** Designs the filter of key from the tables into taps (n values, then zeros up to N need not
        follow) and its partition spectra into spectrum. Uses the contour's work buffers. */
    void designFromTables (const FilterKey& key, double* taps, float* spectrum) noexcept;

    /** The per-block update: targets, smoothing, desired keys and, unless init, the redesign of every
        channel whose key moved. Only the call for channel 0 does the work (the whole bus at once). */
    void update (int channel, bool init);
    /** Designs the channel's filter from its builtKey: its taps into the design buffer and the channel's
        displayTaps, their partition spectra into designSpectrum. */
    void designFilter (int channel);

    /** The five targets from the parameters; the same for every channel. */
    void computeTargets (int channel);
    /** One smoothing step of the channel's controls; linked channels share channel 0's dither. */
    void smoothChannel (int channel, bool linked);

    /** One smoothing step of all five controls: a fresh (infinite) current level takes the targets; the
        dithered types quantise level and gains (not the weight) to steps of ditherStrength / 4. */
    static void smoothContourControls (Controls& current, const Controls& target, Controls& step, const Ballistics& ballistics,
                                       std::int64_t blockId, int seedIndex, float ditherStrength, Dither& dither) noexcept;
    static float smoothControlStep (float& step, const Ballistics& ballistics, float current, float target) noexcept;
    static void resetContourLevelState (Controls& step, Dither& dither) noexcept;
    static bool isDitherActive (int ballisticsType, float ditherStrength) noexcept;
    static bool controlsMatch (const Controls& a, const Controls& b) noexcept;

    /** The engine's hop counter, set before each hop: it identifies the block for the dither. */
    void setProcessedHops (std::int64_t hops) noexcept { processedHops = hops; }
    /** The calibration and adaptive-level feature (may be null: no calibration signal, offset 0). */
    void setAdaptiveSPLFeature (LoudnessAdaptiveSPLFeature* feature) noexcept { adaptiveSPL = feature; }

    const ChannelState* getChannelState (int channel) const noexcept;
    /** The design buffer: the n taps of the latest design (then zeros up to N). */
    const double* getDesign() const noexcept { return design.get(); }
    /** Floats in the partition spectra of one filter (what designFromTables() writes). */
    std::size_t getDesignSpectrumSize() const noexcept { return designSpectrum.getSize(); }
    /** How many filters were designed since prepare (prepare's own designs included). */
    std::int64_t getDesignCount() const noexcept { return designCount; }

    /** Interleaved audio is not the FIR's business: these leave the output as it was. */
    void processInterleaved (const float* in, float* out, int frames, double scale) override;
    void processInterleaved (const float* in, double* out, int frames, double scale) override;
    void processInterleaved (const double* in, float* out, int frames, double scale) override;
    void processInterleaved (const double* in, double* out, int frames, double scale) override;

    /** With channels: takes the phase mode, loads the filters and sets latency ((n - 1) / 2 in linear phase, 0 in
        minimum phase), hop and responseSize (N / 2 + 1). Throws what loadFilters() throws. */
    void prepare() override;
    /** Forgets the audio heard so far (input histories, a pending crossfade, smoothing and dither) and
        starts every channel at the current parameters, as prepare() does after loading: the next block is
        filtered as after a fresh prepare. Keeps the filters and the storage and allocates nothing, so a
        host's reset may call it on the audio thread (under the engine's processing mutex). */
    void reset() override;
    /** The compiled-in tables cover 1 kHz to 1 MHz. */
    bool supportsSampleRate (double rate) const noexcept override;
    /** Frees the contour states, the FFT and the minimum-phase objects; n = N = 0. */
    void releaseFilters() override;

    /** Takes the bank of sampleRate (n, N, the identity), loads the parameters' contour type into it
        (with its minimum-phase data in minimum phase) and prepares the FFT and the minimum-phase
        objects. Replaces what was loaded before. Throws std::invalid_argument for a rate
        that is not finite or outside 1 kHz .. 1 MHz, std::bad_alloc when memory is short and
        std::runtime_error when the resampler or the FFT cannot be set up; after a throw nothing is
        loaded (n = N = 0). */
    void loadFilters();

    /** One load task: expands the table filter of (type, variant, level) for tableRate, resamples it
        to sampleRate when the two differ by more than 0.001 Hz, stores filter and level offset in the
        cache and raises maxLength to the filter's length. A missing table entry stores an empty filter
        and gain 0. */
    void loadTableFilter (ContourCache& cache, int type, int variant, int level, double tableRate, std::atomic<int>& maxLength) const;

    /** One install task: copies the cached filters of one type, centred, into aligned buffers of n doubles. */
    void installContourState (const ContourCache& cache, ContourState& state, int levels) const;

    /** Resamples the full taps of a table filter from tableRate to hostRate (libsoxr, very high quality,
        linear phase). The result has ceil(taps x hostRate / tableRate) samples, sample 0 at the time of
        input tap 0 (the resampler's delay removed), and is scaled by tableRate / hostRate so that the
        filter's gain does not change with the rate. */
    static std::vector<double> resampleTableFilter (const std::vector<double>& taps, double tableRate, double hostRate);

    /** The table row rate used for a host rate: 22050, 32000, 44100 or 48000 within 0.001 Hz, else 192000. */
    static double getTableRate (double hostRate) noexcept;

    /** Levels per contour type: 11 for the level-dependent types, else 1. */
    static int getLevelCount (int type) noexcept;

    /** A bank for a rate, bypassing the shared cache (for measurements): the identity and the given type
        loaded (every type for -1), without minimum-phase data. */
    static std::shared_ptr<FilterBank> buildFilterBank (double rate, int type = -1);

    /** A check that every load asks before each filter it loads (load tasks run in parallel, so it
        is asked from any thread, and must be async-signal-safe in what it reads): when it answers
        true, the load gives up with LoadStopped, and the bank keeps only the types loaded whole
        before, as if the load had not begun. Process-wide; without one (the plug-in's case) a load
        always runs to its end. A command-line run of the application sets its stop signal's record
        here, so that a stop ends it while the filters load. */
    using LoadStopCheck = bool (*)() noexcept;
    static void setLoadStopCheck (LoadStopCheck check) noexcept;
    struct LoadStopped : std::runtime_error
    {
        LoadStopped();
    };

    /** Loads a type's filters into a bank unless they are there (and, for a minimum-phase size M above
        0, the type's and the identity's minimum-phase data). Any thread but the audio thread: it
        allocates, runs tasks and takes the bank's mutex; contours already using the bank go on reading
        their own types meanwhile. Throws as loadFilters() does; a type outside 0..8 loads nothing. */
    static void loadContourType (FilterBank& bank, int type, int minimumPhaseFFTSize);
    /** The same for this contour's bank and phase mode (after prepare; not while it prepares). */
    void loadContourType (int type);
    /** The loaded bank (null when released), for loading a type from another thread. Read it where
        prepare() cannot run meanwhile (the engine: under the processing mutex). */
    std::shared_ptr<FilterBank> getBank() const { return bank; }
    /** M in minimum phase, 0 in linear phase: what loadContourType() needs for this contour. */
    int getMinimumPhaseFFTSize() const noexcept;
    /** True when the type's filters (and in minimum phase its minimum-phase data) are loaded. */
    bool isTypeReady (int type) const noexcept;
    /** The type the filters are designed from: the parameter's, or while its filters are being loaded the
        type heard before. */
    int getDesignType() const noexcept { return designType; }
    /** True once after a block found the parameter's type not loaded: the engine then loads it. */
    bool consumeTablesRequest() noexcept { return tablesWanted.exchange (false, std::memory_order_relaxed); }

    int getFilterLength() const noexcept { return filterLength; }
    int getFFTSize() const noexcept { return fftSize; }
    int getTailLength() const noexcept { return tailLength; }
    int getHop() const noexcept { return hop; }
    int getPhaseMode() const noexcept { return phaseMode; }
    /** State 0..8 for the types, identityState for the identity; null outside. */
    const ContourState* getContourState (int index) const noexcept;

protected:
    // Written by prepare() and loadFilters() on the preparing thread; read-only while audio runs.
    PluginFFTAnalyzer fft; // N points: display responses only
    PluginMinimumPhase minimumPhase;
    int phaseMode = phaseLinear;
    std::shared_ptr<FilterBank> bank;                               // the loaded filters; null when released
    std::shared_ptr<FilterBank> retainedBank;                       // kept across releaseFilters(), so a re-prepare at the same rate loads nothing
    const FilterBank::MinimumPhaseData* minimumPhaseData = nullptr; // in minimum phase, set by prepare()
    int fftSize = 0;                                                // N
    int filterLength = 0;                                           // n, odd
    int tailLength = 0;                                             // n - 1
    int hop = 0;                                                    // N - (n - 1): the longest chunk one FFT convolves

    // Sized in prepare(); the audio thread works in them.
    Convolver convolver;
    PluginAlignedBuffer<double> design, identityScaled;
    PluginAlignedBuffer<float> designSpectrum;                // the partition spectra of the latest design
    PluginAlignedBuffer<float> designMagnitude;               // minimum phase: |mixed amplitude| on M / 2 + 1 bins
    PluginAlignedBuffer<double> displayTime, displaySpectrum; // N each, for getResponse()
    PluginAlignedBuffer<double> output0, output1, silence;    // max(N, blockSize) values each
    int processCapacity = 0;                                  // samples one convolution pass handles
    std::vector<ChannelState> channelStates;
    bool sharedMode = true; // mode of the latest update
    std::int64_t processedHops = 0;
    std::int64_t designCount = 0;
    std::int64_t updateCount = 0; // non-init updates since prepare
    std::int64_t tableDesignCount = 0;
    std::vector<DesignNode> designNodes; // sized at prepare
    double responseToleranceDb = defaultResponseToleranceDb;
    LoudnessAdaptiveSPLFeature* adaptiveSPL = nullptr;
    int designType = 0;                       // see getDesignType(); the audio thread's, after prepare()
    std::atomic<bool> tablesWanted { false }; // see consumeTablesRequest()

private:
    /** Starts every channel at the current parameters: controls unsmoothed, both slots holding the
        designed filter. Used by prepare() and reset(). */
    void startChannels() noexcept;
    void clearContourStates() noexcept;
    bool isLfeChannel (int channel) const noexcept;
    FilterKey makeDesiredKey (const ChannelState& state, bool lfe) const noexcept;
    void computeResponse (int channel) noexcept;
    /** A new bank for sampleRate: n and N from the table's sizes, the probes and the identity; no type. */
    std::shared_ptr<FilterBank> loadBank();
    void installBank (std::shared_ptr<FilterBank> loaded);
    static int getCommonLength (double hostRate) noexcept;
    static void analyseProbes (FilterBank& bank, int index);
    static void analyseMinimumPhase (FilterBank& bank, int index);
    void designMinimumPhase (double* taps, int type, int lo, int hi, double cLo, double cHi, double cId, bool compensation) noexcept;
    static bool sameDesignNode (const FilterKey& a, const FilterKey& b) noexcept;
    DesignNode* findDesignNode (const FilterKey& key, int node) noexcept;
    bool interpolateDesign (const FilterKey& key) noexcept;
    /** One missing node the channels' current spans need (then their neighbours, ahead of the level's
        motion first) is designed, when a slot is free of nodes wanted now. */
    void designMissingNode() noexcept;
    /** An empty slot, else the one used longest ago, unless that one is wanted in this update: null. */
    DesignNode* takeNodeSlot() noexcept;
    void designNode (DesignNode& slot, const FilterKey& key, int node) noexcept;
    void clearDesignNodes() noexcept;
    template <typename In, typename Out>
    void processBlock (int channel, const In* in, Out* out, int count, double scale) noexcept;
    template <typename In, typename Out>
    void filterChunk (ChannelState& state, const In* in, Out* out, int count, double scale, int offset, int total) noexcept;
};
