#pragma once

#include "PluginParams/PluginParamDefinitions.h"
#include "PluginParams/PluginParamIndices.h"
#include "PluginParams/PluginParamsListener.h"
#include "PluginReadWriteLock/PluginReadWriteLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

// A float's range may change while other threads clamp through it (a range that ends at a budget):
// its fields are relaxed atomics, each read whole. A reader may meet one field's new value beside
// another's old one for an instant; ranges that change after set-up change their end only.
struct PluginFloatRange
{
    std::atomic<float> min { 0.0f };
    std::atomic<float> max { 0.0f };
    std::atomic<float> interval { 0.0f }; // step of the host parameter, never negative
    std::atomic<bool> enabled { false };
};

struct PluginIntRange
{
    int min = 0;
    int max = 0;
    bool enabled = false;
};

// An enabled bool range with min == max forces that value; (false, true) is free.
struct PluginBoolRange
{
    bool min = false;
    bool max = false;
    bool enabled = false;
};

// The parameter data the store begins with.
//
// Threads: values are written and read without a lock from the audio thread,
// the message thread and the engine's workers; a reader may see a value that
// another thread is about to notify. They are relaxed atomics only so that
// these unsynchronised accesses are well defined; no ordering is implied.
// Ranges and flags are set up before the store is shared and only read later, except float ranges
// (see PluginFloatRange).
struct PluginParameterState
{
    static constexpr int numFloats = pluginParamFloatCount;
    static constexpr int numInts = pluginParamIntCount;
    static constexpr int numBools = pluginParamBoolCount;
    static constexpr int numParams = numFloats + numInts + numBools;

    std::array<std::atomic<float>, numFloats> floats {};
    std::array<std::atomic<std::int32_t>, numInts> ints {};
    std::array<std::atomic<bool>, numBools> bools {};

    std::atomic<float> sampleRate { 1.0f };                                    // Hz, never below 1
    std::atomic<float> currentBpm { -std::numeric_limits<float>::infinity() }; // -inf: unknown
    std::atomic<float> appliedBpm { -std::numeric_limits<float>::infinity() }; // latched by the last apply
    std::atomic<std::int64_t> processedSamples { 0 };                          // the audio thread adds, others read

    // Per parameter, indexed floats first, then ints, then bools.
    std::array<bool, numParams> latency {};         // a change alters latency or block structure
    std::array<bool, numParams> latencyDeferred {}; // edits are collected and applied together

    std::array<PluginFloatRange, numFloats> floatRanges {};
    std::array<PluginIntRange, numInts> intRanges {};
    std::array<PluginBoolRange, numBools> boolRanges {};
};

// The framework's parameter store: current value, range and latency flags of
// every parameter, plus the sample rate, tempos and processed-sample count
// that parameter-derived sizes need. Setters clamp, compare, store and then
// tell every listener synchronously on the calling thread.
class PluginParams : public PluginParameterState
{
public:
    // Exclusion test for setDefaults: kind 0 int, 1 float, 2 bool; true keeps the value.
    using Filter = bool (*) (int kind, int index);

    // The definitions must outlive the store (compiled-in tables do).
    explicit PluginParams (const PluginParamDefinitions& definitions);
    virtual ~PluginParams();

    PluginParams (const PluginParams&) = delete;
    PluginParams& operator= (const PluginParams&) = delete;

    const PluginParamDefinitions& getDefinitions() const noexcept { return definitions; }

    //==============================================================================
    // Values. No lock is taken. Out-of-range indices read 0 / false and are ignored
    // by the setters. The previous set, when given, is what the new value is
    // compared with (typically the state the listeners last saw).
    float getFloat (int index) const noexcept;
    int getInt (int index) const noexcept;
    bool getBool (int index) const noexcept;

    void setFloat (int index, bool changeSource, const PluginParams* previous, float value);
    void setInt (int index, int value, bool changeSource, const PluginParams* previous);
    void setBool (int index, bool value, bool changeSource, const PluginParams* previous);

    float getFloat (PluginParamFloat p) const noexcept { return getFloat (static_cast<int> (p)); }
    int getInt (PluginParamInt p) const noexcept { return getInt (static_cast<int> (p)); }
    bool getBool (PluginParamBool p) const noexcept { return getBool (static_cast<int> (p)); }

    void setFloat (PluginParamFloat p, bool changeSource, const PluginParams* previous, float value)
    {
        setFloat (static_cast<int> (p), changeSource, previous, value);
    }

    void setInt (PluginParamInt p, int value, bool changeSource, const PluginParams* previous)
    {
        setInt (static_cast<int> (p), value, changeSource, previous);
    }

    void setBool (PluginParamBool p, bool value, bool changeSource, const PluginParams* previous)
    {
        setBool (static_cast<int> (p), value, changeSource, previous);
    }

    // The common write, read the same for every kind: the value comes second, the change is an
    // ordinary one (change source 0) and is compared with the stored value. The setters above
    // remain for a program's own changes and for comparing with a previous set.
    void set (PluginParamFloat p, float value) { setFloat (p, false, nullptr, value); }
    void set (PluginParamInt p, int value) { setInt (p, value, false, nullptr); }
    void set (PluginParamBool p, bool value) { setBool (p, value, false, nullptr); }

    //==============================================================================
    // Ranges. No lock, no notification; the current value is not re-clamped.
    void setFloatRange (int index, float a, float b, float interval) noexcept;
    bool getFloatRange (int index, float& min, float& max, float& interval) const noexcept;
    float clampFloat (int index, float value) const noexcept;

    void setIntRange (int index, int a, int b) noexcept;
    bool getIntRange (int index, int& min, int& max) const noexcept;
    int clampInt (int index, int value) const noexcept;

    void setBoolRange (int index, bool a, bool b) noexcept;
    bool getBoolRange (int index, bool& min, bool& max) const noexcept;
    bool clampBool (int index, bool value) const noexcept;

    //==============================================================================
    bool isLatencyParamFloat (int index) const noexcept;
    bool isLatencyParamInt (int index) const noexcept;
    bool isLatencyParamBool (int index) const noexcept;
    bool isLatencyDeferredParamFloat (int index) const noexcept;
    bool isLatencyDeferredParamInt (int index) const noexcept;
    bool isLatencyDeferredParamBool (int index) const noexcept;
    void clearLatencyFlags() noexcept;

    //==============================================================================
    // Listeners are kept in registration order and not owned. Adding and removing
    // take the write side of the listener lock and so wait for running
    // notifications; from inside a notification they throw std::system_error.
    void addListener (PluginParamsListener* listener);
    void removeListener (PluginParamsListener* listener); // removes every occurrence

    //==============================================================================
    // Whole-state changes (a state restore, a host program, a preset or theme, a
    // parameter reset, the state tree and its undo history) run one at a time
    // under this lock, whichever thread makes them, so they take effect in the
    // order they were made. Recursive: a restore may reset, a program may apply
    // a theme. Taken before any lock of the owner's processing, and never on the
    // audio thread.
    std::recursive_mutex& getStateChangeMutex() const noexcept { return stateChangeMutex; }

    //==============================================================================
    // Defaults. setDefaults runs the product's reset sequence through the
    // ordinary setters; the filter (may be null) keeps what it returns true for.
    void setDefaults (bool all, bool timing, bool changeSource, Filter filter);

    virtual void resetToDefaults (bool all, bool timing, bool changeSource);

    // Takes a whole parameter set over: re-clamps every value to its range and
    // notifies what differs from the previous set (or from the old value), the
    // latency-flagged parameters first.
    virtual void applyRangesAndNotify (const PluginParams* previous, bool changeSource);

    virtual void notifyParamsReloaded();

    // Processing block (hop) size in samples, at least 32.
    virtual int getBlocksize();

    virtual bool getPreferDark();
    virtual void setPreferDark (bool on);

    // Writes four theme colours (source, normal, target, output; 0xAARRGGBB)
    // into the twelve colour components, red, green, blue per colour, in index
    // order, through setFloat with no previous set. Alpha is not stored.
    void setThemeColours (const std::array<std::uint32_t, 4>& argb, bool changeSource);

    // The four theme colours (source, normal, target, output) as opaque ARGB, built from the twelve
    // stored components: each truncated to an integer and reduced to its low 8 bits.
    std::array<std::uint32_t, 4> getThemeColours() const noexcept;

    // The process's elapsed-time clock at this store's processed-sample count and sample rate:
    // in capture mode it advances only with processed audio.
    double getElapsedMs();
    double getElapsedSamples();

    virtual float getSampleRate();
    virtual void setSampleRate (float rate);
    virtual float getCurrentBpm();
    virtual void setCurrentBpm (float bpm);
    virtual float getAppliedBpm();
    virtual void applyBpm (float bpm);
    virtual float getLookaheadMs();

    //==============================================================================
    // Loudness types: 0 Momentary, 1 Short term, 2 RMS, 3 True Peak, 4 Peak,
    // 5..9 the same five linked, 10 Integrated, 11 Integrated (Linked), 13 the
    // active type. Window types: 0 momentary, 1 short term, 2 RMS, 3 true peak,
    // 4 peak, 5 integrated.
    static bool isLufsType (int type) noexcept;
    static bool isIntegratedType (int type) noexcept;
    static bool isPeakType (int type) noexcept;
    static bool isChannelLinked (int type) noexcept;
    static bool isPerChannelType (int type) noexcept;
    static int toLoudnessType (int window, bool linked) noexcept;
    static int getWindowType (int type) noexcept;
    static int toUnlinkedType (int type) noexcept;

    // IIR contour item (0 K, 1 ECMA-418, 2 ITU-R 468, 3 A, 4 C) -> contour type.
    static int iirContourToContourType (int value) noexcept;
    // SPL contour item (0 ISO 226:2003, 1 ISO 226:2023, 2 Fletcher-Munson) -> contour type.
    static int splContourToContourType (int value) noexcept;
    // Legacy IIR contour item -> current IIR contour item.
    static int upgradeIIRContourType (int value) noexcept;

private:
    void notifyFloat (int index, bool changeSource, float oldValue, float newValue);
    void applyFloatRange (int index, const PluginParams* previous, bool changeSource);
    void runResetSteps (std::span<const PluginParamResetRun> runs, bool timing, bool changeSource, Filter filter);
    void resetOne (int kind, int index, bool changeSource, Filter filter);

    const PluginParamDefinitions& definitions;

    PluginReadWriteLock listenerLock;             // guards listeners
    std::vector<PluginParamsListener*> listeners; // guarded by listenerLock

    mutable std::recursive_mutex stateChangeMutex;
};
