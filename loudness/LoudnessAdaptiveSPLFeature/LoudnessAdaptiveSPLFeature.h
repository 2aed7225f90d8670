#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <limits>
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

    Threading: prepareCalibrationSignals() allocates and runs on the preparing thread under the engine's
    processing mutex. renderCalibrationSignal(), getCalibrationLevel(), getAdaptiveOffset() and
    setMeasuredLoudness() run on the audio thread under the same mutex and allocate nothing (the
    positions are reserved for 64 channels or the bus's count, whichever is more).
    syncCalibrationReferenceSPL() runs on the thread that changed the parameter.
*/
class LoudnessAdaptiveSPLFeature
{
public:
    static constexpr int signalCount = 5;

    struct CalibrationSignal
    {
        const char* data = nullptr;      // the embedded FLAC resource
        int size = 0;                    // its byte size
        juce::AudioBuffer<float> buffer; // mono, at the host rate; empty when the resource is unreadable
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

    /** Decodes the five signals for the rate and channel count: a file at another rate (more than
        0.001 Hz apart) is resampled. A resource that cannot be read leaves its slot empty. */
    void prepareCalibrationSignals (int channels, double sampleRate);

    /** When the calibration signal is on, writes count samples of it for the channel into out (null:
        only the position advances) and returns true; otherwise returns false and leaves out alone. The
        headphone signals (3, 4) are scaled by "calibrationOffset". A slot without a signal plays silence. */
    bool renderCalibrationSignal (int channel, float* out, int count) noexcept;
    bool renderCalibrationSignal (int channel, double* out, int count) noexcept;

    /** The calibration signal's loudness under the selected loudness type and weighting, from the
        calibration data; minus infinity for a contour type that is not level dependent; 0 when a key
        is missing. */
    float getCalibrationLevel() const noexcept;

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

    const CalibrationSignal& getSignal (int signal) const noexcept;

private:
    template <typename Sample>
    bool render (int channel, Sample* out, int count) noexcept;
    void decode (CalibrationSignal& slot, double sampleRate);

    LoudnessParams* parameters = nullptr;
    std::array<CalibrationSignal, signalCount> signals;
    std::vector<int> positions; // per channel; audio thread
    int positionsType = 0;
    juce::var calibrationData; // object keyed by file name; read-only while audio runs
    float measuredLoudness = -std::numeric_limits<float>::infinity();
};
