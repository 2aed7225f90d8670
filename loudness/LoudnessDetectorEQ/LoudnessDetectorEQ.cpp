/*
 * Filters a block of one channel through high-pass, mid and low-pass biquad sections, and smooths
 * the settings that shape them. prepare comes first and replaces the records with default
 * sections; setSettings then limits the values, and design turns them into coefficients when
 * something changed. Each channel's record gets the same coefficients but keeps its own filter
 * memory, which survives a redesign. process trims and filters into scratch buffers shared by all
 * channels, and processForMonitor selects or blends its two results. getMagnitudeDb walks the same
 * sections under the same conditions as process, so a change to one belongs in the other.
 */
#include "LoudnessDetectorEQ.h"

#include "LoudnessParams/LoudnessParams.h"
#include "PluginLevelConversions/PluginLevelConversions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float frequencyFraction = 0.98f;

// The equality test comes first because two equal infinities subtract to not-a-number, which would
// fail the tolerance. Not-a-number itself differs from everything, so such a setting forces a
// redesign. From 16 Hz upwards neighbouring floats lie more than 1e-6 apart, so there the
// tolerance amounts to plain equality.
bool differs (float a, float b) noexcept
{
    return ! (a == b) && ! (std::abs (a - b) <= 1e-6f);
}

// A new design in single precision that keeps the running memory of the section it replaces.
LoudnessDetectorEQ::Section toSection (const LoudnessBiquadDouble& d, const LoudnessDetectorEQ::Section& keepState) noexcept
{
    LoudnessDetectorEQ::Section s;
    static_cast<LoudnessBiquadFloat&> (s) = toSinglePrecisionSection (d);
    s.state = keepState.state;
    return s;
}

// Filters data in place. The memory is advanced in a local copy and stored back after the loop;
// without that store the next block would start from the old memory and click.
void runSection (LoudnessDetectorEQ::Section& s, float* data, int count) noexcept
{
    // Local copies, which the samples cannot alias, stay in registers.
    const LoudnessBiquadFloat section = s;
    auto z = s.state;
    for (int i = 0; i < count; ++i)
        data[i] = section.processTransposed (z, data[i]);
    s.state = z;
}
} // namespace

// The floor keeps a zero or negative frequency out of the logarithm: 0 gives about -19.9 instead
// of minus infinity, so the glide in smoothSettings has a finite start and end.
float log2Floor (float x) noexcept
{
    return std::log2 (std::max (x, 1e-6f));
}

//==============================================================================
void LoudnessDetectorEQ::initSettings (SmoothingState& state) noexcept
{
    // Clearing the initialised flag makes the next smoothSettings call jump straight to its
    // target; the step memories and the dither start afresh too.
    state = SmoothingState {};
}

// Moves state.current one step towards target and copies it to out. state must persist between
// calls, since it holds the current values, one step memory per control and the dither.
void LoudnessDetectorEQ::smoothSettings (Settings& out, SmoothingState& state, const Settings& target,
                                         const LoudnessEQSmoothing::Ballistics& ballistics, std::int64_t blockId, float ditherStrength) noexcept
{
    auto& cur = state.current;
    if (! state.initialised)
    {
        // The first call has no earlier value to glide from, so it takes the target whole and
        // leaves the step memories at zero.
        cur = target;
        state.target = target;
        state.initialised = true;
        out = cur;
        return;
    }

    // The dither changes this copy only; state.target below records the target as the caller gave
    // it.
    Settings t = target;
    // The quantising step is a quarter of the strength, so a strength of 1 gives 0.25 dB. A
    // strength of 0 or less skips the dither altogether.
    const float q = ditherStrength * 0.25f;
    if (isDitheredBallistics (ballistics.ballisticsType) && q > 0.0f)
    {
        LoudnessEQSmoothing::refreshBlockDither (state.dither, blockId, 0, q);
        // Both gains use the one dither value of this block. Each is quantised relative to its
        // current value, before the smoothing step moves towards it.
        t.midGainDb = LoudnessEQSmoothing::quantiseWithDither (cur.midGainDb, t.midGainDb, q, state.dither.value);
        t.trimDb = LoudnessEQSmoothing::quantiseWithDither (cur.trimDb, t.trimDb, q, state.dither.value);
    }

    auto& steps = state.steps;
    // Each control passes its own entry of steps, because smoothControlStep receives it by
    // reference as that control's memory; sharing an entry would couple two controls.
    auto move = [&ballistics] (float& step, float from, float to) {
        return LoudnessEQSmoothing::smoothControlStep (step, ballistics, from, to);
    };
    // Frequencies glide in octaves, so a sweep sounds even across the spectrum.
    auto moveLog = [&] (float& step, float from, float to) {
        // Both ends go through log2Floor and the result returns to Hz. Halfway from 100 Hz to 400
        // Hz is therefore 200 Hz, not 250 Hz.
        return std::exp2 (move (step, log2Floor (from), log2Floor (to)));
    };

    cur.lowPassFrequency = moveLog (steps[lowPassFrequencyStep], cur.lowPassFrequency, t.lowPassFrequency);
    cur.midFrequency = moveLog (steps[midFrequencyStep], cur.midFrequency, t.midFrequency);
    cur.highPassFrequency = moveLog (steps[highPassFrequencyStep], cur.highPassFrequency, t.highPassFrequency);
    cur.midGainDb = move (steps[midGainStep], cur.midGainDb, t.midGainDb);
    cur.midQ = move (steps[midQStep], cur.midQ, t.midQ);
    cur.trimDb = move (steps[trimStep], cur.trimDb, t.trimDb);
    cur.mix = move (steps[mixStep], cur.mix, t.mix);

    // Switches, slopes and the shape have no values in between, so they change at once while the
    // numbers are still gliding.
    cur.lowPassEnabled = t.lowPassEnabled;
    cur.midEnabled = t.midEnabled;
    cur.highPassEnabled = t.highPassEnabled;
    cur.lowPassSlope = t.lowPassSlope;
    cur.highPassSlope = t.highPassSlope;
    cur.midShape = t.midShape;
    state.target = target;
    out = cur;
}

//==============================================================================
void LoudnessDetectorEQ::prepare (int newChannels, int newMaxBlockSize, double newSampleRate)
{
    // Every record is rebuilt, so coefficients and memories are both lost. Setting dirty makes the
    // next setSettings or design call compute them again even if no setting has changed.
    sampleRate = newSampleRate;
    channels = std::max (newChannels, 0);
    maxBlockSize = std::max (newMaxBlockSize, 0);
    records.assign (size_t (channels), ChannelRecord {});
    dry.assign (size_t (maxBlockSize), 0.0f);
    filtered.assign (size_t (maxBlockSize), 0.0f);
    mixed.assign (size_t (maxBlockSize), 0.0f);
    dirty = true;
}

// Stores the limited settings, derives the working frequencies and runs design, which returns at
// once unless dirty is set. The frequencies in current stay as requested; only highPassCutoff,
// lowPassCutoff and midFrequency hold the limited ones.
void LoudnessDetectorEQ::setSettings (const Settings& s)
{
    current = s;
    current.mix = clampValue (current.mix, 0.0f, 1.0f);
    current.midQ = clampValue (current.midQ, 0.2f, 20.0f);

    if (sampleRate > 0.0)
    {
        // Both cutoffs are limited before they are ordered. A high-pass at 5000 Hz with a low-pass
        // at 2000 Hz ends up as a high-pass at 2000 Hz and a low-pass at 5000 Hz.
        const float hp = clampFrequency (current.highPassFrequency, sampleRate, frequencyFraction);
        const float lp = clampFrequency (current.lowPassFrequency, sampleRate, frequencyFraction);
        // The low-pass never lies below the high-pass.
        highPassCutoff = std::min (hp, lp);
        lowPassCutoff = std::max (hp, lp);
        midFrequency = clampFrequency (current.midFrequency, sampleRate, frequencyFraction);
    }
    else
    {
        // Without a sample rate there is nothing to limit against, so the raw values are kept;
        // design computes no coefficients in this state.
        highPassCutoff = current.highPassFrequency;
        lowPassCutoff = current.lowPassFrequency;
        midFrequency = current.midFrequency;
    }

    // Trim and mix are compared as well, although design puts neither into a coefficient, so
    // moving them alone also counts as a design.
    const auto& d = lastDesign;
    if (current.lowPassEnabled != d.lowPassEnabled || current.midEnabled != d.midEnabled || current.highPassEnabled != d.highPassEnabled
        || current.lowPassSlope != d.lowPassSlope || current.highPassSlope != d.highPassSlope || current.midShape != d.midShape
        || differs (current.lowPassFrequency, d.lowPassFrequency) || differs (current.midFrequency, d.midFrequency)
        || differs (current.highPassFrequency, d.highPassFrequency) || differs (current.midGainDb, d.midGainDb)
        || differs (current.midQ, d.midQ) || differs (current.trimDb, d.trimDb) || differs (current.mix, d.mix))
        dirty = true;

    lastDesign = current;
    design();
}

// A bell or shelf at 0 dB is flat and can be skipped, but a band-pass shapes the signal at any
// gain. process makes the same choice with its own tests, so the 1e-4 dB threshold must agree in
// both places.
bool LoudnessDetectorEQ::midActive() const noexcept
{
    return current.midEnabled && (current.midShape == midBandPass || std::abs (current.midGainDb) > 1e-4f);
}

// Computes the coefficients for every channel from current and the working frequencies, which
// setSettings must have derived beforehand. Does nothing unless dirty is set.
void LoudnessDetectorEQ::design() noexcept
{
    if (! dirty)
        return;
    if (channels <= 0 || ! (sampleRate > 0.0))
    {
        // The flag may be cleared without a design, because prepare sets it again before channels
        // and a sample rate can become available.
        dirty = false;
        return;
    }

    highPassOrder = LoudnessParams::getDetectorSlopeOrder (current.highPassSlope);
    lowPassOrder = LoudnessParams::getDetectorSlopeOrder (current.lowPassSlope);
    // Four Q values per filter match the four second-order slots in the record: 1 to 4 for the
    // high-pass, 6 to 9 for the low-pass.
    float hpQ[4] { 0.707f, 0.707f, 0.707f, 0.707f };
    float lpQ[4] { 0.707f, 0.707f, 0.707f, 0.707f };
    butterworthSectionQs (highPassOrder, hpQ, highPassSections, highPassFirstOrderUsed);
    butterworthSectionQs (lowPassOrder, lpQ, lowPassSections, lowPassFirstOrderUsed);

    const bool mid = midActive();
    const float midQ = clampValue (current.midQ, 0.2f, 20.0f);

    for (auto& record : records)
    {
        // New coefficients, running memories: a redesign while audio runs does not restart the filters.
        for (auto& s : record)
            s = Section { {}, s.state };

        if (current.highPassEnabled)
        {
            // The default coefficients set above remain wherever a band is disabled or the slope
            // needs fewer sections, so nothing of the previous design lingers.
            if (highPassFirstOrderUsed)
                record[highPassFirstOrder] = toSection (designFirstOrderHighPass (sampleRate, highPassCutoff), record[highPassFirstOrder]);
            for (int i = 0; i < highPassSections; ++i)
                record[size_t (1 + i)] = toSection (designHighPass (sampleRate, highPassCutoff, hpQ[i]), record[size_t (1 + i)]);
        }
        if (current.lowPassEnabled)
        {
            if (lowPassFirstOrderUsed)
                record[lowPassFirstOrder] = toSection (designFirstOrderLowPass (sampleRate, lowPassCutoff), record[lowPassFirstOrder]);
            for (int i = 0; i < lowPassSections; ++i)
                record[size_t (6 + i)] = toSection (designLowPass (sampleRate, lowPassCutoff, lpQ[i]), record[size_t (6 + i)]);
        }
        if (mid)
        {
            auto& m = record[midSection];
            switch (current.midShape)
            {
                case midBell: m = toSection (designPeaking (sampleRate, midFrequency, midQ, current.midGainDb), m); break;
                case midLowShelf: m = toSection (designLowShelf (sampleRate, midFrequency, midQ, current.midGainDb), m); break;
                case midHighShelf: m = toSection (designHighShelf (sampleRate, midFrequency, midQ, current.midGainDb), m); break;
                case midBandPass: m = toSection (designBandPass (sampleRate, midFrequency, midQ), m); break;
                // An unknown shape leaves the mid section with its default coefficients.
                default: break;
            }
        }
    }
    dirty = false;
    ++designCount;
}

// Clears the filter memories of all channels and keeps the coefficients, so no redesign is needed
// afterwards.
void LoudnessDetectorEQ::resetStates() noexcept
{
    for (auto& record : records)
        for (auto& s : record)
            s.state = {};
}

// Testing dry alone is enough because prepare and this method always give the three buffers the
// same size. Resizing only one of them elsewhere would break that.
void LoudnessDetectorEQ::reserveScratch (int count)
{
    if (count <= 0 || dry.size() >= size_t (count))
        return;
    dry.resize (size_t (count), 0.0f);
    filtered.resize (size_t (count), 0.0f);
    mixed.resize (size_t (count), 0.0f);
}

// Trim belongs to the test because it scales the dry path too; mix does not, because with no
// filter and no trim both paths are equal.
bool LoudnessDetectorEQ::isBypassed() const noexcept
{
    return ! current.lowPassEnabled && ! current.midEnabled && ! current.highPassEnabled && std::abs (current.trimDb) <= 1e-6f;
}

//==============================================================================
LoudnessDetectorEQ::Output LoudnessDetectorEQ::process (int channel, const float* input, int count)
{
    // Growing comes before the bypass test because processForMonitor writes its delta into mixed
    // even when process hands the input straight back.
    reserveScratch (count);
    if (isBypassed() || channel < 0 || channel >= channels || count <= 0 || input == nullptr)
        return { input, input };

    // Decaying filter memories can reach denormal numbers, which many processors handle very
    // slowly.
    juce::ScopedNoDenormals noDenormals;
    // The trim is applied ahead of the filters, so the dry and the filtered output both carry it
    // and their difference shows the filters alone.
    const float trim = decibelsToGain<float> (false, current.trimDb);
    for (int i = 0; i < count; ++i)
        dry[size_t (i)] = input[i] * trim;
    std::copy_n (dry.begin(), count, filtered.begin());

    auto& record = records[size_t (channel)];
    float* data = filtered.data();

    if (current.highPassEnabled)
    {
        // The first-order slot runs even when the slope does not use it; design has then left it
        // with default coefficients.
        runSection (record[highPassFirstOrder], data, count);
        // The limit of 4 keeps the index inside slots 1 to 4; a fifth section would run into the
        // low-pass at slot 5.
        for (int i = 0; i < std::min (highPassSections, 4); ++i)
            runSection (record[size_t (1 + i)], data, count);
    }
    if (current.midEnabled)
    {
        if (current.midShape == midBandPass)
        {
            runSection (record[midSection], data, count);
            // designBandPass takes no gain, unlike the bell and shelf designs, so the gain is
            // applied to the samples after the section.
            const float g = decibelsToGain<float> (false, current.midGainDb);
            for (int i = 0; i < count; ++i)
                data[i] *= g;
        }
        else if (std::abs (current.midGainDb) > 1e-4f)
        {
            runSection (record[midSection], data, count);
        }
    }
    if (current.lowPassEnabled)
    {
        runSection (record[lowPassFirstOrder], data, count);
        for (int i = 0; i < std::min (lowPassSections, 4); ++i)
            runSection (record[size_t (6 + i)], data, count);
    }
    return { dry.data(), filtered.data() };
}

LoudnessDetectorEQ::Output LoudnessDetectorEQ::processBlock (int channel, const float* input, int count)
{
    // These cases return before process is reached, so an empty or null block never touches the
    // scratch buffers.
    if (count <= 0)
        return { input, input };
    if (input == nullptr)
        return { nullptr, nullptr };
    return process (channel, input, count);
}

// The second pointer is the filtered signal in every mode; only the first depends on monitorMode.
// Mix affects just the off and detector modes.
LoudnessDetectorEQ::Output LoudnessDetectorEQ::processForMonitor (int channel, const float* input, int count, int monitorMode)
{
    if (count <= 0 || input == nullptr)
        return { input, input };

    const auto [dryOut, filteredOut] = process (channel, input, count);
    const float m = current.mix;

    switch (monitorMode)
    {
        case monitorPostEq:
            return { filteredOut, filteredOut };
        case monitorPreEq:
            return { dryOut, filteredOut };
        case monitorOff:
        case monitorDetector:
        {
            if (m < 0.0f)
                return { dryOut, filteredOut };
            // The ends of the range return existing buffers and skip the blend. In between, a mix
            // of 0.25 gives 0.75 dry + 0.25 filtered, written to mixed so that neither source is
            // overwritten.
            const float w = std::min (m, 1.0f);
            if (std::abs (w - 1.0f) <= 1e-6f)
                return { filteredOut, filteredOut };
            if (std::abs (w) <= 1e-6f || dryOut == filteredOut)
                return { dryOut, filteredOut };
            for (int i = 0; i < count; ++i)
                mixed[size_t (i)] = (1.0f - w) * dryOut[i] + w * filteredOut[i];
            return { mixed.data(), filteredOut };
        }
        case monitorDelta:
            // When process was bypassed both pointers are the input, so the delta of finite
            // samples is silence.
            for (int i = 0; i < count; ++i)
                mixed[size_t (i)] = filteredOut[i] - dryOut[i];
            return { mixed.data(), filteredOut };
        default:
            return { dryOut, filteredOut };
    }
}

// Multiplies the complex responses of the sections process would run. Channel 0 can stand for all
// channels because design gives them equal coefficients.
float LoudnessDetectorEQ::getMagnitudeDb (float frequency) const noexcept
{
    if (! (sampleRate > 0.0) || channels <= 0 || records.empty())
        return 0.0f;

    // Keeps the frequency between 1 Hz and 98 % of half the sample rate, which is 23520 Hz at 48
    // kHz.
    const double f = std::clamp (double (frequency), 1.0, 0.5 * sampleRate * 0.98);
    const double w = 2.0 * pi * f / sampleRate;
    const auto& record = records.front();
    std::complex<double> h = 1.0;

    if (current.highPassEnabled)
    {
        h *= record[highPassFirstOrder].response (w);
        for (int i = 0; i < std::min (highPassSections, 4); ++i)
            h *= record[size_t (1 + i)].response (w);
    }
    if (midActive())
    {
        h *= record[midSection].response (w);
        if (current.midShape == midBandPass)
            h *= double (decibelsToGain<float> (false, current.midGainDb));
    }
    if (current.lowPassEnabled)
    {
        h *= record[lowPassFirstOrder].response (w);
        for (int i = 0; i < std::min (lowPassSections, 4); ++i)
            h *= record[size_t (6 + i)].response (w);
    }

    // The mix is applied to the complex response, since phase decides how dry and filtered add up:
    // at a mix of 0.5, a response of -1 cancels the dry signal completely. The trim follows as a
    // plain factor because both paths carry it.
    const double mix = current.mix;
    if (mix < 0.0)
        h = 1.0;
    else if (mix <= 1.0)
        h = (1.0 - mix) + mix * h;

    const double magnitude = std::abs (h) * decibelsToGain<double> (false, current.trimDb);
    return float (gainToDecibels (false, magnitude));
}

//==============================================================================
void LoudnessDetectorEQ::MonitorRamp::prepare (double rate) noexcept
{
    // The fraction is dropped: 44100 Hz gives 220.5 and so 220 steps, 48000 Hz gives 240. A rate
    // that is not finite falls back to 16 steps, as the conversion to int needs a finite number.
    // The value starts at 1, so no fade runs until start is called.
    const double samples = std::trunc (5.0 * rate / 1000.0);
    steps = int (std::clamp (std::isfinite (samples) ? samples : 16.0, 16.0, 2048.0));
    step = 1.0f / float (steps);
    remaining = 0;
    value = 1.0f;
}

// Starting during a running ramp drops back to 0 and begins the full length again.
void LoudnessDetectorEQ::MonitorRamp::start() noexcept
{
    value = 0.0f;
    remaining = steps;
}

void LoudnessDetectorEQ::MonitorRamp::fill (float* out, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        if (remaining > 0)
        {
            // The step is added before the value is written, so with 16 steps the first output is
            // 0.0625. Setting the last value to 1 removes the rounding error of the repeated
            // additions. The ramp carries on across calls, and afterwards the output stays at 1.
            value += step;
            if (--remaining == 0)
                value = 1.0f;
        }
        out[i] = std::clamp (value, 0.0f, 1.0f);
    }
}

// Each buffer is tested by its own size; only added elements are set to zero, so older contents
// stay until overwritten.
void LoudnessDetectorEQ::MonitorScratch::reserve (int count)
{
    if (count <= 0)
        return;
    for (auto& b : buffers)
        if (b.size() < size_t (count))
            b.resize (size_t (count), 0.0f);
}
