#pragma once

#include <utility>

#include "LoudnessTypes/LoudnessTypes.h"
#include "PluginParams/IntParamChoices.h"
#include "PluginParams/PluginParams.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <optional>

// The product's parameter store: the framework store built with the product's
// parameter definitions, with typed accessors, the sample counts and curves
// derived from the values, and the choice and unit labels.
//
// Threads: every accessor and derived value reads the store without a lock
// and allocates nothing, so the audio thread may call them per block; one
// evaluation may see another thread's change between two reads. The setters
// notify listeners synchronously (see PluginParams). The label functions
// return static texts; only getIntParamChoices allocates.
//
// Texts are UTF-8 (the label of kaiserBeta holds a Greek letter, the first
// dynamics type a guillemet); build juce::Strings with juce::String::fromUTF8.
class LoudnessParams : public PluginParams
{
public:
    LoudnessParams() : PluginParams (getDefinitions()), constructionMs (juce::Time::getMillisecondCounterHiRes()) {}
    ~LoudnessParams() override = default;

    // The compiled-in tables; they live as long as the program.
    static const PluginParamDefinitions& getDefinitions() noexcept;

    // Out-of-range float indices: the id and name of index 0, an empty label
    // and description.
    static const char* getFloatParamId (int index) noexcept;
    static const char* getFloatParamName (int index) noexcept;
    static const char* getFloatParamLabel (int index) noexcept;
    static const char* getFloatParamDescription (int index) noexcept;

    // Out-of-range int and bool indices fall back to the texts of index 0.
    static const char* getIntParamId (int index) noexcept;
    static const char* getIntParamName (int index) noexcept;
    static const char* getIntParamDescription (int index) noexcept;

    static const char* getBoolParamId (int index) noexcept;
    static const char* getBoolParamName (int index) noexcept;
    static const char* getBoolParamLabel (int index) noexcept;
    static const char* getBoolParamDescription (int index) noexcept;

    //==============================================================================
    // Typed access. Each getter reads one bool; each setter sets it as a user
    // edit (change source false), so clamping, change detection and listener
    // notification are the store's.

    // The look-ahead in milliseconds as stored (float lookaheadMsV2), negative values included.
    float getLookaheadMs() override;

#define QEL_LOUDNESS_BOOL_ACCESSOR(Name, param)                           \
    virtual bool get##Name() { return getBool (PluginParamBool::param); } \
    virtual void set##Name (bool on) { setBool (PluginParamBool::param, on, false, nullptr); }

    QEL_LOUDNESS_BOOL_ACCESSOR (Sidechain, sidechain)
    QEL_LOUDNESS_BOOL_ACCESSOR (Bypass, bypass)
    QEL_LOUDNESS_BOOL_ACCESSOR (DelayCompensation, delayCompensation)
    QEL_LOUDNESS_BOOL_ACCESSOR (DeltaField, deltaField)
    QEL_LOUDNESS_BOOL_ACCESSOR (HistogramHold, histogramHold)
    QEL_LOUDNESS_BOOL_ACCESSOR (RangeAuto, rangeAuto)
    QEL_LOUDNESS_BOOL_ACCESSOR (RangePerPanel, rangePerPanel)
    QEL_LOUDNESS_BOOL_ACCESSOR (MiniMode, miniMode)
    QEL_LOUDNESS_BOOL_ACCESSOR (Breath, breath)
    QEL_LOUDNESS_BOOL_ACCESSOR (DetectorEQLowPassEnabled, detectorEQLowPassEnabled)
    QEL_LOUDNESS_BOOL_ACCESSOR (DetectorEQMidBandEnabled, detectorEQMidBandEnabled)
    QEL_LOUDNESS_BOOL_ACCESSOR (DetectorEQHighPassEnabled, detectorEQHighPassEnabled)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowThresholds, showThresholds)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowTransfer, showTransfer)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowDetectorEQ, showDetectorEQ)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowContour, showContour)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowPeakMeter, showPeakMeter)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowHistoryPeak, showHistoryPeak)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowSpectrumPeak, showSpectrumPeak)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowCompanion, showCompanion)
    QEL_LOUDNESS_BOOL_ACCESSOR (PlaybackLoop, playbackLoop)
    QEL_LOUDNESS_BOOL_ACCESSOR (AnalyzeAll, analyzeAll)
    QEL_LOUDNESS_BOOL_ACCESSOR (PlayCalibrationSignal, playCalibrationSignal)
    QEL_LOUDNESS_BOOL_ACCESSOR (AdaptiveSPL, adaptiveSPL)
    QEL_LOUDNESS_BOOL_ACCESSOR (LearnSource, learnSource)
    QEL_LOUDNESS_BOOL_ACCESSOR (LearnTarget, learnTarget)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowStats, showStats)
    QEL_LOUDNESS_BOOL_ACCESSOR (CompensationLearn, compensationLearn)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowAxis, showAxis)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowAxisLines, showAxisLines)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowAltAxis, showAltAxis)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowAltAxisLines, showAltAxisLines)
    QEL_LOUDNESS_BOOL_ACCESSOR (ShowParamContext, showParamContext)
    QEL_LOUDNESS_BOOL_ACCESSOR (VibeCheck, vibeCheck)

    // Source, target and output have a bool each; normal and any other value
    // read false and set nothing.
    virtual bool getSnapshotEnabled (MeasurementType type);
    virtual void setSnapshotEnabled (MeasurementType type, bool on);
    virtual bool getSnapshotFill (MeasurementType type);
    virtual void setSnapshotFill (MeasurementType type, bool on);
    virtual bool getSnapshotShow (MeasurementType type);
    virtual void setSnapshotShow (MeasurementType type, bool on);

    QEL_LOUDNESS_BOOL_ACCESSOR (MilkMode, milkMode)
    QEL_LOUDNESS_BOOL_ACCESSOR (BarMode, barMode)
    QEL_LOUDNESS_BOOL_ACCESSOR (HostBPM, hostBPM)
    QEL_LOUDNESS_BOOL_ACCESSOR (AdaptiveStartup, adaptiveStartup)
    QEL_LOUDNESS_BOOL_ACCESSOR (AdaptiveEdges, adaptiveEdges)
    QEL_LOUDNESS_BOOL_ACCESSOR (LiveMonitoring, liveMonitoring)
    QEL_LOUDNESS_BOOL_ACCESSOR (ResetOnPlay, resetOnPlay)

    // Window-type families: base + w for w in 1..5, the momentary entry for
    // w = 0 and for every value outside 0..5.
    virtual bool getChannelLink (LoudnessWindowType w);
    virtual void setChannelLink (LoudnessWindowType w, bool on);
    virtual bool getWindowThresholdLink (LoudnessWindowType w);
    virtual void setWindowThresholdLink (LoudnessWindowType w, bool on);

    QEL_LOUDNESS_BOOL_ACCESSOR (ThresholdLink, thresholdLink)

    virtual bool getEnable (LoudnessWindowType w);
    virtual void setEnable (LoudnessWindowType w, bool on);

    QEL_LOUDNESS_BOOL_ACCESSOR (EnableGainCorrection, enableGainCorrection)
    QEL_LOUDNESS_BOOL_ACCESSOR (EnableMakeupGain, enableMakeupGain)
    QEL_LOUDNESS_BOOL_ACCESSOR (ApplyGain, applyGain)

#undef QEL_LOUDNESS_BOOL_ACCESSOR

    //==============================================================================
    // Index helpers of the per-window families (momentary entry for w outside 1..5).
    static int getLimiterLookaheadIndex (int w) noexcept; // float 111 + w
    static int getLimiterAttackIndex (int w) noexcept;    // float 117 + w
    static int getLimiterThresholdIndex (int w) noexcept; // float 123 + w
    static int getLimiterCeilingIndex (int w) noexcept;   // float 129 + w
    static int getChannelLinkIndex (int w) noexcept;      // bool 42 + w
    static int getThresholdLinkIndex (int w) noexcept;    // bool 48 + w
    static int getEnableIndex (int w) noexcept;           // bool 54 + w

    // Band b (0..7) of an EQ family starting at firstIndex; firstIndex for any other band.
    static int getEqBandParamIndex (int band, int firstIndex) noexcept;
    // The floats that hold a detection threshold.
    static bool isThresholdParamFloat (int index) noexcept;

    float getRmsWindowMs() const noexcept { return getFloat (PluginParamFloat::rmsWindowMs); }
    float getMomentaryWindowMs() const noexcept { return getFloat (PluginParamFloat::momentaryWindowMs); }
    float getShortTermWindowMs() const noexcept { return getFloat (PluginParamFloat::shortTermWindowMs); }
    float getAttackRate() const noexcept { return getFloat (PluginParamFloat::attackRate); }
    int getLookaheadMode() const noexcept { return getInt (PluginParamInt::lookaheadModeV2); }
    int getActiveLoudnessType() const noexcept { return getInt (PluginParamInt::loudnessTypeV2); }

    // 128 x 2^v for fftWindowSize v in 0..9 (128 to 65536), 2048 for any other value.
    int getFftWindowSize() const noexcept;

    // A loudness type of 13 stands for the active type.
    int resolveLoudnessType (int type) const noexcept { return type == 13 ? getActiveLoudnessType() : type; }
    bool isPeakTypeOrActive (int type) const noexcept { return isPeakType (resolveLoudnessType (type)); }

    //==============================================================================
    // Derived sample counts. All arithmetic is single precision; a time becomes
    // samples by rounding up while the value can hold a fraction (|v| < 2^23,
    // sign kept) and truncating. A value that is no finite number or lies
    // outside the int range counts as the most negative int, so it ends at the
    // family's minimum.

    // Rounds up and truncates as above, without a minimum.
    static int roundUpToSamples (float value) noexcept;
    // 60000 / bpm, or 468.75 (one beat at 128 BPM) when the tempo is unknown (infinite).
    static float getMsPerBeat (float bpm) noexcept;

    int getLookaheadBudget();   // samples, >= 0, applied tempo
    int getAttackBudget();      // samples, >= 0, applied tempo
    int getAttack();            // samples, >= 0, current tempo; unit 3: percent of the look-ahead
    int getRelease();           // samples, >= 0, current tempo; unit 3: percent of the look-ahead
    int getHistoryLength();     // samples, >= 0, applied tempo
    int getAttackHoldSamples(); // samples, >= 0, unit from attackUnits (beats give 0)

    // The look-ahead in samples, its magnitude capped by the look-ahead budget,
    // its sign kept. A look-ahead that is no finite number gives 0.
    int getLookahead();

    int getTimingWindowSamples();                 // the window of timingModeV3
    int getLimiterLookaheadSamples();             // float limiterLookaheadMs
    int getWindowLimiterLookaheadSamples (int w); // float 111 + w
    int getWindowLimiterAttackSamples (int w);    // float 117 + w
    int getGuardWindowSamples();                  // float guardWindowMs, >= 0

    /** The guard feature's settings. The feature is switched off in this product; its settings
        stay readable so stored sessions keep their meaning. */
    struct GuardSettings
    {
        bool tailGuard = false;
        bool transientGuard = false;
        float windowMs = 0.0f;
        float tailPercentile = 0.0f;
        float transientPercentile = 100.0f;
        float suppressionDb = 0.0f;

        bool operator== (const GuardSettings&) const = default;
    };
    /** "guardMode" 1 tail, 2 transient, 3 both; any other mode gives everything off (window 0,
        tail percentile 0, transient percentile 100, suppression 0) without reading further.
        Window and suppression are at least 0, the percentiles within 0..100. */
    GuardSettings readGuardSettings() const;

    struct BlocksWithRemainder
    {
        int blocks = 0;
        int remainder = 0; // (total - 1) modulo block, 0 for no samples
    };

    struct BlocksWithFraction
    {
        int blocks = 0;
        float exact = 0.0f;
    };

    struct AlignedSamples
    {
        int samples = 0;    // block-aligned
        float exact = 0.0f; // sample rate x seconds + one block
    };

    // Look-ahead budget plus attack budget in whole blocks, rounded up.
    int getTotalBudgetBlocks();
    int getTotalBudgetBlocksPlusOne();
    BlocksWithRemainder getTotalBudgetBlocksWithRemainder();
    // The look-ahead budget alone in whole blocks, rounded up.
    BlocksWithRemainder getLookaheadBudgetBlocks();

    // min(preparedLookahead, getLookahead()) / block: truncated and exact. The
    // prepared look-ahead is what the engine was last prepared with.
    BlocksWithFraction getLookaheadBlocks (int preparedLookahead);

    // Look-ahead blocks that no budget covers: 0 with a budget of at least one
    // sample or with look-ahead off.
    int getUnbudgetedLookaheadBlocks();

    // length / block rounded half away from zero; -1 (no length) gives 0.
    int getBlockCount (int length);
    // max(1, truncated length / block) and the exact quotient.
    BlocksWithFraction getBlockCountAtLeastOne (int length);
    // seconds x sample rate plus one block of margin, rounded up to whole blocks.
    // A result that is no finite number or negative gives 0 samples.
    AlignedSamples getBlockAlignedSamples (float seconds);
    // Samples a measurement window of loudness type t needs (13: three seconds).
    int getWindowBufferSamples (int type);

    // The measurement window of loudness type t in milliseconds; the flag asks
    // for the adjustable lengths instead of the fixed ones.
    float getWindowMs (int type, bool useParameters);

    struct EffectiveBpm
    {
        bool hostBpm = false; // the state of the hostBPM switch
        float bpm = 0.0f;
    };

    // The host's tempo when hostBPM is on and the host reports one, else float bpm.
    EffectiveBpm getEffectiveBpm (std::optional<float> hostTempo) const noexcept;

    //==============================================================================
    // Transfer curve and derived queries.

    // Quadratic Bezier through control values y0, y1, y2 over x0..x1.
    static float interpolateKnee (float x0, float x1, float y0, float y1, float y2, float x) noexcept;

    // The knee of float knee, for the range mapping at most half the source span.
    float getEffectiveKnee() const noexcept;

    // Output loudness for input x, pass-through level p and offset o (callers
    // pass p = x, o = 0); +infinity for an unknown dynamics type.
    float getTransferLoudness (float x, float p, float o) const noexcept;
    // The same; below the source range the bypass and gate behaviours also
    // store the pass-through level in passThrough (when given).
    float getTransferLoudnessWithLowLevel (float x, float p, float o, float* passThrough) const noexcept;

    // True when v lies in the source range of loudness type t (13: the active
    // type); a range of at least -160..40 holds every finite value.
    bool isInSourceRange (int type, float v) const noexcept;

    // The primary axis is used for selector a when the raster is horizontal,
    // for not-a when it is vertical.
    bool usesPrimaryAxis (bool a) const noexcept;
    bool isAxisShown (bool a) const noexcept;
    bool isAxisLinesShown (bool a) const noexcept;
    bool isAnyAxisShown (bool a) const noexcept;

    struct MergedValue
    {
        int mode = 0;
        float value = 0.0f;
    };

    // Peak mode keeps the larger value, floor mode the smaller, others a.
    MergedValue mergeByLookaheadMode (float a, float b) const noexcept;

    // v limited to trueGainMin..trueGainMax (the minimum wins when they cross);
    // magnitudes below 0.01 become 0.
    float clampTrueGain (float v) const noexcept;

    bool isStatsOrIntegratedMeter() const noexcept;
    bool isDeltaFieldOrVibeCheck() const noexcept;
    bool isBreathOrVibeCheck() const noexcept;

    struct ShaderIntensitySource
    {
        bool vibeCheck = false;
        float level = 0.0f;
    };

    // gainReduction while vibeCheck is on, else the engine's own visual level.
    ShaderIntensitySource getShaderIntensitySource (float visualLevel) const noexcept;

    // Preset-load exclusion groups: true when a preset load leaves the
    // parameter as it is, given the two global settings (read by the caller
    // under their mutex) and the load's force flag.
    static bool isIntExcludedFromPresetLoad (int index, bool loadPresetVisuals, bool loadPresetRanges, bool force) noexcept;
    static bool isFloatExcludedFromPresetLoad (int index, bool loadPresetVisuals, bool loadPresetRanges, bool force) noexcept;
    static bool isNotThemeColourFloat (int index) noexcept;

    //==============================================================================
    // Comparisons of measured values: equal when a == b (so two equal infinities are) or when they
    // differ by less than the tolerance; a value that is not a number equals nothing.
    static bool equal (float a, float b, float tolerance = LOUDNESS_INC) noexcept
    {
        return a == b || std::abs (a - b) < tolerance;
    }
    static bool equalUI (float a, float b) noexcept { return equal (a, b, LOUDNESS_INC_UI); }
    // The same in double precision, for values the meter core computes in double.
    static bool equal (double a, double b, double tolerance = LOUDNESS_INC) noexcept
    {
        return a == b || std::abs (a - b) < tolerance;
    }
    static bool equalUI (double a, double b) noexcept { return equal (a, b, (double) LOUDNESS_INC_UI); }

    /** The meter types that show a peak-to-level ratio in dB: 8 PSR, 9 PLR, 10 Crest. */
    static bool isPeakRatioMeter (int meterType) noexcept { return meterType >= 8 && meterType <= 10; }

    //==============================================================================
    // Labels: value to fixed text; any value not listed gives the fallback text.
    static const char* getLookaheadModeStr (int value) noexcept;
    static const char* getGateModeStr (int value) noexcept;
    static const char* getRateModeStr (int value) noexcept;
    static const char* getRasterTypeStr (int value) noexcept;
    static const char* getLoudnessTypeStr (int value) noexcept;
    static const char* getDeltaFieldTypeStr (int value) noexcept;
    static const char* getOutputTypeStr (int value) noexcept;
    static const char* getSyncModeStr (int value) noexcept;
    static const char* getSyncThresholdModeStr (int value) noexcept;
    static const char* getDetectorSlopeStr (int value) noexcept;
    static const char* getDetectorMidBandShapeStr (int value) noexcept;
    static const char* getDetectorMonitorModeStr (int value) noexcept;
    static const char* getUtilitySlopeStr (int value) noexcept;
    static const char* getEqBandTypeStr (int value) noexcept;

    // Filter order of a pass-filter slope: "eqUtilLpSlope" / "eqUtilHpSlope" (12 to 48 dB/oct, order 2
    // for any other value) and the detector's "detectorEQLowPassSlope" / "detectorEQHighPassSlope"
    // (6 to 48 dB/oct, order 1 for any other value).
    static int getUtilitySlopeOrder (int index) noexcept;
    static int getDetectorSlopeOrder (int index) noexcept;
    static const char* getLayoutSourceModeStr (int value) noexcept;
    static const char* getLayoutTargetModeStr (int value) noexcept;
    static const char* getLayoutOutputModeStr (int value) noexcept;
    static const char* getDynamicsTypeStr (int value) noexcept;
    static const char* getLowLevelTypeStr (int value) noexcept;
    static const char* getDistributionTypeStr (int value) noexcept;
    static const char* getAdaptiveTypeStr (int value) noexcept;
    static const char* getBallisticsTypeStr (int value) noexcept;
    static const char* getLimiterModeStr (int value) noexcept;
    static const char* getToleranceModeStr (int value) noexcept;
    static const char* getCompensationModeStr (int value) noexcept;
    static const char* getOptimizerCompensationModeStr (int value) noexcept;
    static const char* getSidechainModeStr (int value) noexcept;
    static const char* getResponseModeStr (int value) noexcept;
    static const char* getTimingModeStr (int value) noexcept;
    static const char* getGuardModeStr (int value) noexcept;
    static const char* getDistributionRangeTypeStr (int value) noexcept;
    static const char* getFftWindowSizeStr (int value) noexcept;
    static const char* getFftWindowTypeStr (int value) noexcept;
    static const char* getFftScaleTypeStr (int value) noexcept;
    static const char* getChannelModeStr (int value) noexcept;
    static const char* getRasterOrientationStr (int value) noexcept;
    static const char* getLoudnessContourTypeStr (int value) noexcept;
    static const char* getIIRContourTypeStr (int value) noexcept;
    static const char* getSPLContourTypeStr (int value) noexcept;
    static const char* getPhaseModeStr (int value) noexcept;
    static const char* getCalibrationSignalTypeStr (int value) noexcept;
    static const char* getTrueGainModeStr (int value) noexcept;
    static const char* getGainChangeWriteModeStr (int value) noexcept;
    static const char* getMeasurementTypeStr (int value) noexcept;
    static const char* getVisualizationTypeStr (int value) noexcept;
    static const char* getSpectrumOverlayStr (int value) noexcept;
    static const char* getWindowTypeStr (int value) noexcept;
    static const char* getLowLevelTypeLongStr (int value) noexcept;
    static const char* getContourChoiceStr (int value) noexcept;
    // Meter types 8 to 10 have a short and a long form.
    static const char* getMeterTypeStr (int value, bool longForm) noexcept;

    // The combo-box texts of int parameter index; an empty record for the
    // superseded ids, the channel index and unknown indices.
    static IntParamChoices getIntParamChoices (int index);
    // Appends prefix + label(k) for k in 0..count-1.
    static void appendChoiceLabels (juce::StringArray& list, int count, const char* (*label) (int) noexcept, const char* prefix);

    static const char* getLoudnessTypeUnitsStr (int type) noexcept;      // " dBTP", " dBFS" or " LUFS"
    static const char* getLoudnessTypeRangeUnitsStr (int type) noexcept; // " dB" or " LU"
    static const char* getDbUnitsStr() noexcept;                         // " dB"
    static const char* getMeterTypeUnitsStr (int meterType, int loudnessType) noexcept;
    static const char* getCalibrationInstructionStr (int signalType) noexcept;

protected:
    // Parameter highlight pulse (kind and id of the highlighted parameter and
    // the pulse's times in ms); the engine drives it from the message thread.
    int highlightKind = -1;
    int highlightIndex = -1;
    double highlightStartMs = 0.0;
    double highlightEndMs = 0.0;
    static constexpr double highlightDurationMs = 3000.0;
    const double constructionMs;

private:
    struct UnitFamily
    {
        PluginParamInt selector;
        PluginParamFloat samples, ms, beatsNum, beatsDen;
        int percent; // float index of the look-ahead percentage, -1 when the family has none
        bool currentTempo;
        int minimum;
    };

    int convertUnits (const UnitFamily& family);
    int windowMsToSamples (float ms);
    float getSourceMin (bool peak) const noexcept;
    float getSourceMax (bool peak) const noexcept;
};

/** The guard feature's two windows in ms for a base time x: (20, 200) for x <= 0 (or no number),
    else first = clamp(0.12 x, 15, 100) and second = clamp(max(6 first, 0.75 x), 120, 1800). */
std::pair<float, float> computeGuardWindows (float x) noexcept;
