#pragma once

#include "PluginResidentPages/PluginResidentPages.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <limits>
#include <memory>
#include <vector>

class LoudnessParams;

/**
    Calibration signals and the adaptive listening level.

    While "playCalibrationSignal" is on, the contour filter outputs one of five built-in calibration
    signals (int "calibrationSignalTypeV2": 0 band-limited pink noise, 1 1 kHz sine, 2 full-band pink
    noise, 3 male and 4 female dialog) instead of the processed audio, so the user can match
    "referenceSPL" to a sound level meter (loudspeakers) or to conversation level (headphones). Every
    channel plays the same mono signal, looping, from its own position.

    With "adaptiveSPL" on, the listening level follows the programme: getAdaptiveOffset() is the
    difference between the engine's running measurement of the current hop and the loudness the same
    meter reads for the selected calibration signal (the "calibration" data set), limited to
    "referenceOffsetMin" .. "referenceOffsetMax". Programme 6 dB louder than the calibration signal
    raises the contour's level by 6 phon.

    Decoding a recording (and resampling it to the host rate) takes tens of milliseconds, so it happens only
    when the recording is first needed at a rate: by a prepare while the signal plays, when the signal is
    switched on or changed (requestSignal() through the engine), or when getSignal() reads it. Decoded
    recordings are kept per rate for the whole process, so preparing again, or another instance, decodes
    nothing.

    Threading: prepareCalibrationSignals() allocates and runs on the preparing thread under the engine's
    processing mutex. decodeSignal() runs on any thread but the audio thread, without the engine's lock;
    installSignal() runs under the lock the audio thread takes. renderCalibrationSignal(), getCalibrationLevel(), getAdaptiveOffset() and
    setMeasuredLoudness() run on the audio thread under the same mutex (or on a preparing thread that holds it;
    a contour built aside reads no measurement before it is swapped in) and allocate nothing (the
    positions are reserved for 64 channels or the bus's count, whichever is more).
    syncCalibrationReferenceSPL() runs on the thread that changed the parameter.
*/
class LoudnessAdaptiveSPLFeature
{
public:
    static constexpr int signalCount = 5;

    struct CalibrationSignal
    {
        const char* data = nullptr;                              // the embedded FLAC resource
        int size = 0;                                            // its byte size
        juce::AudioBuffer<float> buffer;                         // mono, at the host rate (a view of `decoded`); empty until decoded
                                                                 // or when the resource is unreadable
        std::shared_ptr<const juce::AudioBuffer<float>> decoded; // the process's copy at this rate
        bool installed = false;                                  // decoded (or found unreadable) for the prepared rate
    };

    struct SplPreset
    {
        juce::String name;
        double spl = 83.0;
    };

    explicit LoudnessAdaptiveSPLFeature (LoudnessParams* parameters = nullptr);

    void setParameters (LoudnessParams* store) noexcept { parameters = store; }

    /** The "calibration" data set: an object keyed by the signals' file names (or the whole
        {"calibration": {...}} document). The built-in data is used until this is called. */
    void setCalibrationData (const juce::var& data);

    /** Sets up for the rate and channel count. Only the selected signal is decoded, and only while
        "playCalibrationSignal" is on; the others wait for their first use. */
    void prepareCalibrationSignals (int channels, double sampleRate);

    /** The recording of a signal at a rate (resampled when the file's rate is more than 0.001 Hz apart),
        decoded on the first call in the process and kept; an empty buffer when it cannot be read. */
    static std::shared_ptr<const juce::AudioBuffer<float>> decodeSignal (int signal, double sampleRate);
    /** Whether the signal still has to be decoded for the prepared rate. */
    bool needsSignal (int signal) const noexcept;
    /** Puts a decoded recording (from decodeSignal() at the prepared rate) in its slot. */
    void installSignal (int signal, std::shared_ptr<const juce::AudioBuffer<float>> decoded);
    double getPreparedRate() const noexcept { return preparedRate; }

    /** When the calibration signal is on, writes count samples of it for the channel into out (null:
        only the position advances) and returns true; otherwise returns false and leaves out alone. The
        headphone signals (3, 4) are scaled by "calibrationOffset". A slot without a signal plays silence. */
    bool renderCalibrationSignal (int channel, float* out, int count) noexcept;
    bool renderCalibrationSignal (int channel, double* out, int count) noexcept;

    /** The calibration signal's loudness under the selected loudness type and weighting, from the
        calibration data; minus infinity for a contour type that is not level dependent; 0 when a key
        is missing. */
    float getCalibrationLevel() const noexcept;

    /** Forgets the audio heard so far: every channel's calibration signal starts again from its
        beginning and no loudness has been measured. Allocates nothing. */
    void resetPlayback() noexcept;

    /** The engine's windowed statistic of the current hop, set before the contour runs. */
    void setMeasuredLoudness (float value) noexcept { measuredLoudness = value; }
    float getMeasuredLoudness() const noexcept { return measuredLoudness; }

    /** measured - calibrationLevel, limited to the offset range; 0 when adaptive SPL is off, the
        contour type is not level dependent, or either value is not finite. */
    float getAdaptiveOffset (float calibrationLevel) const noexcept;

    /** With the calibration signal on and a headphone signal selected, sets "referenceSPL" to
        65 - "calibrationOffset": the dialog is matched to conversation level (65 dB SPL), so trimming
        it moves the reference the other way. */
    static void syncCalibrationReferenceSPL (LoudnessParams& parameters);

    /** The preset's "spl", 83 when missing or not finite. */
    static double readSplValue (const juce::var& object);
    /** The presets under "spl" in array order; empty when the text does not parse; nameless ones left out. */
    static std::vector<SplPreset> readSplPresetList (const juce::String& jsonText);

    static const char* getResourceName (int signal) noexcept;
    static const char* getFileName (int signal) noexcept;

    /** The signal's slot, decoding the recording first when it has not been (so not while audio runs). */
    const CalibrationSignal& getSignal (int signal) const;

private:
    template <typename Sample>
    bool render (int channel, Sample* out, int count) noexcept;
    static std::shared_ptr<const juce::AudioBuffer<float>> decode (int signal, double sampleRate);

    LoudnessParams* parameters = nullptr;
    mutable std::array<CalibrationSignal, signalCount> signals; // getSignal() may decode into them
    double preparedRate = 0.0;
    std::vector<int, PluginResidentPages::Allocator<int>> positions; // per channel; audio thread
    int positionsType = 0;
    juce::var calibrationData; // object keyed by file name; read-only while audio runs

    // The calibration levels by signal, loudness type and weighting, taken from calibrationData
    // when it is set, so that the audio thread reads them without a lookup by key.
    static constexpr int loudnessTypeCount = 12, weightingCount = 5;
    static std::size_t levelIndex (int signal, int type, int weighting) noexcept;
    float lookUpCalibrationLevel (int signal, int type, int weighting) const;
    std::array<float, static_cast<std::size_t> (signalCount* loudnessTypeCount* weightingCount)> calibrationLevels {};
    float measuredLoudness = -std::numeric_limits<float>::infinity();
};
