#pragma once

#include "LoudnessPercentileHistogram/LoudnessPercentileHistogram.h"

#include <array>
#include <cstdint>
#include <vector>

class LoudnessParams;
class LoudnessReferenceDistribution;
class LoudnessDistributionShape;

/** Which histograms of a LoudnessHistograms set exist and take values. */
struct LoudnessHistogramFlags
{
    std::array<uint8_t, 4> active {}; // per MeasurementType; values move only when exactly 1
    std::array<bool, 12> types {};    // per loudness type 0..11
    std::array<bool, 4> classes {};   // per MeasurementType

    /** One loudness type enabled (all twelve for type 13), the normal class enabled and active. */
    static LoudnessHistogramFlags forType (int type) noexcept;
};

/**
    Percentile histograms per channel, loudness type (0..11) and measurement class (0 source,
    1 normal, 2 target, 3 output), all sharing one binning: min .. max + step in steps of `step`.
    The linked types 5..9 and 11 live in channel 0's block. A histogram is usable when its type
    and class are enabled; values move only while its class is active.

    Queries on an unusable histogram (or channel, type > 11, class > 3 out of range) return the
    neutral value each names.

    Threading: no lock; the owner uses it under the engine's statistics mutex. configure() is the
    only allocating call (mapSourceToTarget uses the scratch array configure() sized).
*/
class LoudnessHistograms
{
public:
    void configure (int channelCount, const LoudnessParams* source, const LoudnessHistogramFlags& flags,
                    float min, float max, float step);

    void addValue (int channel, int type, int cls, float x) noexcept;
    void removeValue (int channel, int type, int cls, float x) noexcept;

    /** Sets the bin to n (negative counts as 0); nothing unless the class is active and the bin
        exists. The total count is not changed (setCount does that). */
    void setBinCount (int channel, int type, int cls, int bin, int n) noexcept;
    void setTargetBinCount (int channel, int type, int bin, int n) noexcept { setBinCount (channel, type, 2, bin, n); }

    int getBinCount (int channel, int type, int cls, int bin) const noexcept;
    int64_t getCount (int channel, int type, int cls) const noexcept;
    void setCount (int channel, int type, int cls, int64_t n) noexcept;

    /** Values in bins [from, to), clamped to the bins; 0 when from >= to. */
    float countInRange (int channel, int type, int cls, int from, int to) const noexcept;
    /** Mean of the binned values, then the mean of those at or above 10 below it; -inf when empty. */
    float getGatedMean (int channel, int type, int cls) const noexcept;
    /** value(rank 95 %) - value(rank 10 %), ranks rounded half up from (n - 1); 0 when empty. */
    float getPercentileRange (int channel, int type, int cls) const noexcept;
    /** Widens [low, high] to cover the band of cumulative shares lo .. hi. */
    void expandToPercentileBand (int channel, int type, int cls, float lo, float hi, float& low, float& high) const noexcept;

    /** channel -1 or a linked type: all channels; type 13: all types; selector 1: all classes,
        0, 2 or 3: that class. Resets the selected histograms whose class is enabled and active. */
    void reset (int channel, int type, int selector);
    /** Sets a class's active flag; class 1 sets all four. */
    void setClassActive (int cls, bool on) noexcept;

    const LoudnessPercentileHistogram& getHistogram (int channel, int type, int cls) const noexcept;
    bool isUsable (int channel, int type, int cls) const noexcept;
    bool isClassEnabled (int type, int cls) const noexcept;

    float binToValue (int bin) const noexcept { return (float) bin * step + min; }
    int valueToBin (float x, bool clampToRange) const noexcept;
    /** Total of the values held: count x min + sum x step. */
    double getTotalValue (int channel, int type, int cls) const noexcept;

    int getBinCount() const noexcept { return binCount; }
    int getChannelCount() const noexcept { return (int) blocks.size(); }
    float getMin() const noexcept { return min; }
    float getUpperBound() const noexcept { return upper; }
    float getStep() const noexcept { return step; }

    /** Fills the target histograms (class 2) of the covered channels and types from the source
        histograms (class 0) through the source and target range parameters; see the .cpp for
        the rule of each "distributionType". reference and shape may be null. */
    void mapSourceToTarget (int channel, int type, const LoudnessReferenceDistribution* reference,
                            const LoudnessDistributionShape* shape);

private:
    using Block = std::array<std::array<LoudnessPercentileHistogram, 4>, 12>;

    LoudnessPercentileHistogram* find (int channel, int type, int cls) noexcept;
    const LoudnessPercentileHistogram* find (int channel, int type, int cls) const noexcept;
    int binOf (float x) const noexcept; // -1 when x is not binned
    void mapOne (int channel, int type, const LoudnessReferenceDistribution* reference,
                 const LoudnessDistributionShape* shape);

    const LoudnessParams* source = nullptr;
    std::vector<Block> blocks;
    LoudnessHistogramFlags flags;
    float step = 1.0f;
    float binsPerUnit = 1.0f;
    float min = 0.0f;
    float upper = 0.0f;
    int firstBin = 0;
    int lastBin = -1;
    int binCount = 0;
    std::vector<int64_t> scratch; // cumulative source counts, bin count + 1 entries
};
