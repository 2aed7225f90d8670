/*
 * Plays embedded calibration recordings in place of the processed audio and works out how far the
 * measured loudness lies from the level listed for the selected recording. Recordings go from
 * BinaryData through decode() into the cache of decodeSignal(), and installSignal() puts a view of
 * them into a slot that render() reads. Levels go from JSON through lookUpCalibrationLevel() into
 * a flat table that getCalibrationLevel() indexes. prepareCalibrationSignals() has to run first,
 * since it sets the rate and the channel positions that the rest depends on. The last two
 * functions read listening level presets from JSON and need no instance.
 */
#include "LoudnessAdaptiveSPLFeature/LoudnessAdaptiveSPLFeature.h"

#include "BinaryData.h"
#include "LoudnessContourType/LoudnessContourType.h"
#include "LoudnessParams/LoudnessParams.h"
#include "PluginLevelConversions/PluginLevelConversions.h"
#include "PluginResampler/PluginResampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace
{
// Indexed by signal number, so the order has to match fileNames and the numbers tested in
// isHeadphoneSignal().
constexpr std::array<const char*, LoudnessAdaptiveSPLFeature::signalCount> resourceNames {
    "pink_noise_cal_band_limited_flac",
    "sine_1khz_cal_flac",
    "pink_noise_cal_flac",
    "headphones_calibration_male_header_fixed_optimized_flac",
    "headphones_calibration_female_header_fixed_optimized_flac"
};

// These names are also the top-level keys of the calibration data: if one differs from the JSON,
// lookUpCalibrationLevel() finds nothing and yields 0.
constexpr std::array<const char*, LoudnessAdaptiveSPLFeature::signalCount> fileNames {
    "pink_noise_cal_band_limited.flac",
    "sine_1khz_cal.flac",
    "pink_noise_cal.flac",
    "headphones_calibration_male_header_fixed_optimized.flac",
    "headphones_calibration_female_header_fixed_optimized.flac"
};

constexpr int reservedChannels = 64;
// In Hz. A host rate of 48000.0005 counts as 48000, and the recording is copied instead of
// resampled.
constexpr double rateTolerance = 0.001;

bool isHeadphoneSignal (int type) noexcept
{
    return type == 3 || type == 4;
}

juce::var builtInCalibrationData()
{
    int size = 0;
    const char* bytes = BinaryData::getNamedResource ("calibration_json", size);

    if (bytes == nullptr || size <= 0)
        return {};

    // Text that does not parse gives a void var too, so both failures end as a table of zeros.
    return juce::JSON::parse (juce::String::fromUTF8 (bytes, size));
}

// Missing keys and non-objects read as void, which converts to 0.
juce::var child (const juce::var& object, const char* key)
{
    // The null test lets lookUpCalibrationLevel() chain calls without checking each step.
    if (auto* o = object.getDynamicObject())
        return o->getProperty (key);

    return {};
}
} // namespace

LoudnessAdaptiveSPLFeature::LoudnessAdaptiveSPLFeature (LoudnessParams* store) : parameters (store)
{
    setCalibrationData (builtInCalibrationData());
}

void LoudnessAdaptiveSPLFeature::setCalibrationData (const juce::var& data)
{
    // Takes the wrapped document or the inner object, so later lookups can start at the file name.
    calibrationData = data.hasProperty ("calibration") ? data["calibration"] : data;

    // Every level the audio thread may ask for, looked up now: a lookup by key builds identifiers,
    // which lock the process-wide string pool.
    for (int signal = 0; signal < signalCount; ++signal)
        for (int type = 0; type < loudnessTypeCount; ++type)
            for (int weighting = 0; weighting < weightingCount; ++weighting)
                calibrationLevels[levelIndex (signal, type, weighting)] = lookUpCalibrationLevel (signal, type, weighting);
}

std::size_t LoudnessAdaptiveSPLFeature::levelIndex (int signal, int type, int weighting) noexcept
{
    // Signal 1, type 2, weighting 3 gives (1 * 12 + 2) * 5 + 3 = 73; the largest index is (4 * 12
    // + 11) * 5 + 4 = 299 of 300. Nothing is checked here, so callers pass values in range.
    return static_cast<std::size_t> ((signal * loudnessTypeCount + type) * weightingCount + weighting);
}

const char* LoudnessAdaptiveSPLFeature::getResourceName (int signal) noexcept
{
    return signal >= 0 && signal < signalCount ? resourceNames[static_cast<std::size_t> (signal)] : "";
}

const char* LoudnessAdaptiveSPLFeature::getFileName (int signal) noexcept
{
    return signal >= 0 && signal < signalCount ? fileNames[static_cast<std::size_t> (signal)] : "";
}

const LoudnessAdaptiveSPLFeature::CalibrationSignal& LoudnessAdaptiveSPLFeature::getSignal (int signal) const
{
    // Clamping guarantees a valid slot to refer to: -1 reads signal 0 and 9 reads signal 4.
    signal = std::clamp (signal, 0, signalCount - 1);
    auto* self = const_cast<LoudnessAdaptiveSPLFeature*> (this);
    // Before a prepare needsSignal() is false, so the slot comes back empty and no decoding at
    // rate 0 is tried.
    if (needsSignal (signal))
        self->installSignal (signal, decodeSignal (signal, preparedRate));
    return signals[static_cast<std::size_t> (signal)];
}

std::shared_ptr<const juce::AudioBuffer<float>> LoudnessAdaptiveSPLFeature::decode (int signal, double sampleRate)
{
    // An empty buffer stands for failure on every early return, so callers need no null check.
    auto result = std::make_shared<juce::AudioBuffer<float>>();
    int size = 0;
    // The index is not checked here; decodeSignal() has done that.
    const char* data = BinaryData::getNamedResource (resourceNames[static_cast<std::size_t> (signal)], size);
    if (data == nullptr || size <= 0)
        return result;

    juce::FlacAudioFormat flac;
    // The stream reads the embedded bytes in place, and the last argument makes the format delete
    // the stream when it cannot create a reader.
    std::unique_ptr<juce::AudioFormatReader> reader (
        flac.createReaderFor (new juce::MemoryInputStream (data, static_cast<std::size_t> (size), false), true));

    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1 || reader->sampleRate <= 0.0)
        return result;

    // A resource is a few seconds long; anything beyond a minute is not one of ours.
    if (reader->lengthInSamples > static_cast<juce::int64> (reader->sampleRate * 60.0))
        return result;

    // The one-minute limit keeps this cast in range: 60 s at 192 kHz is 11,520,000 samples.
    const int length = static_cast<int> (reader->lengthInSamples);
    juce::AudioBuffer<float> decoded (static_cast<int> (reader->numChannels), length);
    if (! reader->read (&decoded, 0, length, 0, true, true))
        return result;

    // At matching rates the samples are taken over unchanged. Here and below only the first
    // channel is used, so a stereo file gives its left channel, not a mix.
    if (std::abs (reader->sampleRate - sampleRate) <= rateTolerance)
    {
        result->setSize (1, length);
        result->copyFrom (0, 0, decoded, 0, 0, length);
        return result;
    }

    std::vector<double> source (static_cast<std::size_t> (length));
    const float* channel0 = decoded.getReadPointer (0);
    for (int i = 0; i < length; ++i)
        source[static_cast<std::size_t> (i)] = channel0[i];

    try
    {
        const auto resampled = PluginResampler::resample (source.data(), source.size(), reader->sampleRate, sampleRate);
        if (resampled.empty())
            return result;

        // Sized from what the resampler returned rather than from the rate ratio, so the loop
        // below cannot run past the end.
        result->setSize (1, static_cast<int> (resampled.size()));
        float* target = result->getWritePointer (0);
        for (std::size_t i = 0; i < resampled.size(); ++i)
            target[i] = static_cast<float> (resampled[i]);
    }
    catch (const std::exception&)
    {
        // A signal that cannot be resampled stays silent; the others still play.
        result->setSize (0, 0);
    }
    return result;
}

std::shared_ptr<const juce::AudioBuffer<float>> LoudnessAdaptiveSPLFeature::decodeSignal (int signal, double sampleRate)
{
    // Written as a negated comparison so that NaN is refused as well; as a map key NaN would break
    // the ordering of the cache.
    if (signal < 0 || signal >= signalCount || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return std::make_shared<juce::AudioBuffer<float>>();

    // Kept for the process's lifetime: five recordings per rate in use, a few megabytes at most.
    static std::mutex mutex;
    static std::map<std::pair<int, double>, std::shared_ptr<const juce::AudioBuffer<float>>> cache;
    // Held during the decoding too: a second caller for the same recording waits and then gets the
    // finished copy instead of decoding it again.
    const std::lock_guard<std::mutex> lock (mutex);
    // A new key starts as null. decode() returns a buffer even on failure, so an unreadable
    // recording is remembered and not tried again.
    auto& entry = cache[{ signal, sampleRate }];
    if (entry == nullptr)
        entry = decode (signal, sampleRate);
    return entry;
}

bool LoudnessAdaptiveSPLFeature::needsSignal (int signal) const noexcept
{
    // Tests the flag and not the buffer: an unreadable recording has an empty buffer but must not
    // be asked for again and again.
    return signal >= 0 && signal < signalCount && preparedRate > 0.0 && ! signals[static_cast<std::size_t> (signal)].installed;
}

void LoudnessAdaptiveSPLFeature::installSignal (int signal, std::shared_ptr<const juce::AudioBuffer<float>> decoded)
{
    if (signal < 0 || signal >= signalCount)
        return;

    auto& slot = signals[static_cast<std::size_t> (signal)];
    // The slot's share keeps the samples alive while `buffer` merely points at them, so the two
    // have to change together under the lock that keeps render() out.
    slot.decoded = std::move (decoded);
    slot.installed = true;
    if (slot.decoded != nullptr && slot.decoded->getNumChannels() > 0 && slot.decoded->getNumSamples() > 0)
    {
        // A read-only view: the decoded recording is shared and never written.
        float* channels[] { const_cast<float*> (slot.decoded->getReadPointer (0)) };
        slot.buffer.setDataToReferTo (channels, 1, slot.decoded->getNumSamples());
    }
    else
    {
        // Drops a view of an earlier recording; render() then sees length 0 and plays silence.
        slot.buffer.setSize (0, 0);
    }
}

void LoudnessAdaptiveSPLFeature::resetPlayback() noexcept
{
    std::fill (positions.begin(), positions.end(), 0);
    // Taken over here so that the next render() does not see a changed signal and rewind a second
    // time.
    positionsType = parameters != nullptr ? parameters->getInt (PluginParamInt::calibrationSignalTypeV2) : 0;
    // Minus infinity means nothing measured yet, for which getAdaptiveOffset() returns 0.
    measuredLoudness = -std::numeric_limits<float>::infinity();
}

void LoudnessAdaptiveSPLFeature::prepareCalibrationSignals (int channels, double sampleRate)
{
    for (auto& slot : signals)
    {
        // The view goes before the recording it points into.
        slot.buffer.setSize (0, 0);
        slot.decoded.reset();
        slot.installed = false;
    }

    positions.clear();
    // Stays 0 when the arguments below are refused: needsSignal() is then false, the slots stay
    // empty and render() gives silence.
    preparedRate = 0.0;

    if (channels <= 0 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    preparedRate = sampleRate;
    // Two channels reserve 64 entries and 80 reserve 80, so render() can add channels up to that
    // capacity without allocating.
    positions.reserve (static_cast<std::size_t> (std::max (channels, reservedChannels)));
    positions.assign (static_cast<std::size_t> (channels), 0);
    positionsType = parameters != nullptr ? parameters->getInt (PluginParamInt::calibrationSignalTypeV2) : 0;

    for (int index = 0; index < signalCount; ++index)
    {
        auto& slot = signals[static_cast<std::size_t> (index)];
        // Notes only where the embedded bytes are and how many; the decoding waits.
        slot.data = BinaryData::getNamedResource (resourceNames[static_cast<std::size_t> (index)], slot.size);
    }

    // The signal that plays right away is needed now; the others when they are first asked for.
    if (parameters != nullptr && parameters->getBool (PluginParamBool::playCalibrationSignal))
        installSignal (positionsType, decodeSignal (positionsType, sampleRate));
}

// The result says whether the calibration signal replaces the audio, so it is true for silence as
// well. Each call moves one channel's position, so channels stay in step only when they are all
// asked for the same counts.
template <typename Sample>
bool LoudnessAdaptiveSPLFeature::render (int channel, Sample* out, int count) noexcept
{
    if (parameters == nullptr)
        return false;

    const bool playing = parameters->getBool (PluginParamBool::playCalibrationSignal);
    if (! playing || channel < 0 || count <= 0)
        return playing;

    const int type = parameters->getInt (PluginParamInt::calibrationSignalTypeV2);
    const float gain = isHeadphoneSignal (type) ? decibelsToGain (false, parameters->getFloat (PluginParamFloat::calibrationOffset)) : 1.0f;

    // Within the reserved capacity this does not allocate.
    if (static_cast<std::size_t> (channel) >= positions.size())
    {
        // Growing past the capacity would allocate on the audio thread, so such a channel gets
        // silence and no position.
        if (static_cast<std::size_t> (channel) >= positions.capacity())
        {
            if (out != nullptr)
                std::fill (out, out + count, Sample (0));
            return true;
        }
        positions.resize (static_cast<std::size_t> (channel) + 1, 0);
    }

    // The first channel to see a new signal rewinds all of them; the following ones find
    // positionsType already updated and start from 0 too.
    if (type != positionsType)
    {
        std::fill (positions.begin(), positions.end(), 0);
        positionsType = type;
    }

    const juce::AudioBuffer<float>* buffer = type >= 0 && type < signalCount ? &signals[static_cast<std::size_t> (type)].buffer : nullptr;
    const int length = buffer != nullptr && buffer->getNumChannels() > 0 ? buffer->getNumSamples() : 0;

    // Not decoded yet or unreadable. The positions stand still, so nothing of the recording is
    // skipped while it is missing.
    if (length <= 0)
    {
        if (out != nullptr)
            std::fill (out, out + count, Sample (0));
        return true;
    }

    const float* signal = buffer->getReadPointer (0);
    int& position = positions[static_cast<std::size_t> (channel)];
    // A position may have been left by a longer recording, and the loop indexes with it before it
    // tests for the end.
    position = std::clamp (position, 0, length - 1);

    for (int i = 0; i < count; ++i)
    {
        if (out != nullptr)
            out[i] = static_cast<Sample> (signal[position] * gain);
        // With 100 samples, position 99 is played and then wraps to 0, so position is a valid
        // index after every step.
        if (++position == length)
            position = 0;
    }

    return true;
}

bool LoudnessAdaptiveSPLFeature::renderCalibrationSignal (int channel, float* out, int count) noexcept
{
    return render (channel, out, count);
}

bool LoudnessAdaptiveSPLFeature::renderCalibrationSignal (int channel, double* out, int count) noexcept
{
    return render (channel, out, count);
}

float LoudnessAdaptiveSPLFeature::getCalibrationLevel() const noexcept
{
    // getAdaptiveOffset() answers a level that is not finite with 0, so no shift results.
    if (parameters == nullptr || ! isLevelDependentContour (parameters->getInt (PluginParamInt::loudnessContourType)))
        return -std::numeric_limits<float>::infinity();

    const int signal = parameters->getInt (PluginParamInt::calibrationSignalTypeV2);
    const int type = parameters->getInt (PluginParamInt::loudnessTypeV2);
    const int weighting = parameters->getInt (PluginParamInt::IIRContourTypeV2);
    // A signal or type outside the table has no entry in the calibration data either.
    if (signal < 0 || signal >= signalCount || type < 0 || type >= loudnessTypeCount)
        return 0.0f;
    // The weighting only picks among the LUFS entries; another type reads the same level for all.
    if (weighting < 0 || weighting >= weightingCount)
        return PluginParams::isLufsType (type) ? 0.0f : calibrationLevels[levelIndex (signal, type, 0)];

    return calibrationLevels[levelIndex (signal, type, weighting)];
}

float LoudnessAdaptiveSPLFeature::lookUpCalibrationLevel (int signal, int k, int weighting) const
{
    // Walks down by file name, measure and, for LUFS types, weighting: signal 1 with LUFS type 0
    // and weighting 3 reads "sine_1khz_cal.flac", "MOMENTARY", "A_WEIGHTING". A key missing on the
    // way leaves void and ends as 0.
    juce::var v = child (calibrationData, getFileName (signal));

    if (PluginParams::isLufsType (k))
    {
        if (k == 0 || k == 5)
            v = child (v, "MOMENTARY");
        else if (k == 1 || k == 6)
            v = child (v, "SHORT_TERM");
        else
            v = child (v, "INTEGRATED");

        static constexpr std::array<const char*, weightingCount> weightingKeys { "K_WEIGHTING", "ECMA_418", "ITU_468", "A_WEIGHTING",
                                                                                 "C_WEIGHTING" };
        // weightingKeys follows the numbering of the weighting parameter, so its order is part of
        // the lookup.
        v = weighting >= 0 && weighting < 5 ? child (v, weightingKeys[static_cast<std::size_t> (weighting)]) : juce::var();
    }
    else if (k == 3 || k == 8)
        v = child (v, "TRUE_PEAK");
    else if (k == 4 || k == 9)
        v = child (v, "PEAK");
    else
        v = child (v, "RMS");

    // Only real numbers count; a number written as a string gives 0.
    return v.isDouble() || v.isInt() || v.isInt64() ? static_cast<float> (v) : 0.0f;
}

float LoudnessAdaptiveSPLFeature::getAdaptiveOffset (float calibrationLevel) const noexcept
{
    if (parameters == nullptr || ! parameters->getBool (PluginParamBool::adaptiveSPL)
        || ! isLevelDependentContour (parameters->getInt (PluginParamInt::loudnessContourType)) || ! std::isfinite (calibrationLevel))
        return 0.0f;

    if (! std::isfinite (measuredLoudness))
        return 0.0f;

    // Measured -17 against a level of -23 gives +6; with limits of -10 and +3 the result is 3.
    const float offset = measuredLoudness - calibrationLevel;
    const float lowest = parameters->getFloat (PluginParamFloat::referenceOffsetMin);
    // The limits are applied one after the other, so the result stays defined even if they cross,
    // which std::clamp does not promise.
    if (lowest > offset)
        return lowest;

    return std::min (parameters->getFloat (PluginParamFloat::referenceOffsetMax), offset);
}

void LoudnessAdaptiveSPLFeature::syncCalibrationReferenceSPL (LoudnessParams& store)
{
    // An offset of +3 sets the reference to 62, one of -5 sets it to 70.
    if (store.getBool (PluginParamBool::playCalibrationSignal) && isHeadphoneSignal (store.getInt (PluginParamInt::calibrationSignalTypeV2)))
        store.setFloat (PluginParamFloat::referenceSPL, false, nullptr, 65.0f - store.getFloat (PluginParamFloat::calibrationOffset));
}

double LoudnessAdaptiveSPLFeature::readSplValue (const juce::var& object)
{
    const auto value = child (object, "spl");
    // A value given as a string is not converted and falls through to 83.
    if (value.isDouble() || value.isInt() || value.isInt64())
    {
        const double spl = static_cast<double> (value);
        if (std::isfinite (spl))
            return spl;
    }
    return 83.0;
}

std::vector<LoudnessAdaptiveSPLFeature::SplPreset> LoudnessAdaptiveSPLFeature::readSplPresetList (const juce::String& jsonText)
{
    juce::var parsed;
    if (juce::JSON::parse (jsonText, parsed).failed())
        return {};

    std::vector<SplPreset> presets;
    // getArray() is null for a missing "spl" or one that is no array, which leaves the list empty.
    if (const auto* list = child (parsed, "spl").getArray())
    {
        for (const auto& item : *list)
        {
            const auto name = child (item, "name").toString();
            // An item that is no object has a void name, which reads as empty text, so it is left
            // out here too.
            if (name.isNotEmpty())
                presets.push_back ({ name, readSplValue (item) });
        }
    }
    return presets;
}
