// Calibration signals and the adaptive listening level: decoding and looping at the host rate, the
// headphone trim and the reference level it implies, the offset against the calibration data, the SPL
// presets, and the resampler's alignment the decoding relies on.

#include "ContourFIRFixture.h"

#include "PluginResampler/PluginResampler.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

namespace
{
// Returns the object under "calibration", keyed by signal file name, read from the source tree at
// run time. When the file can't be opened or parsed the result is a void var, and every figure
// looked up in it converts to 0 instead of failing here.
juce::var readCalibrationFile()
{
    std::ifstream file (std::string (QEL_SOURCE_DIR) + "/resources/data/calibration.json");
    std::stringstream text;
    text << file.rdbuf();
    return juce::JSON::parse (juce::String (text.str()))["calibration"];
}
} // namespace

// Plays signal 1 through process() for two whole periods and 1000 samples more, 481000 in all,
// then checks the level and pitch on the first period and the loop on the rest.
TEST (CalibrationSignal, SineAt48kHzLoopsEveryFiveSecondsAtMinus20dBFSPeakOnEveryChannel)
{
    ContourFIRFixture f;
    f.setContour (3, 80.0f, 100.0f);
    f.setInt (PluginParamInt::calibrationSignalTypeV2, 1);
    f.params.setBool (PluginParamBool::playCalibrationSignal, true, false, nullptr);
    f.prepare (2);

    const int period = 5 * 48000;
    ASSERT_EQ (f.feature.getSignal (1).buffer.getNumSamples(), period) << "96 kHz, 5 s, resampled to 48 kHz";

    // Through the contour filter in hops: the filter does not run, every channel plays the signal.
    std::vector<float> left (static_cast<std::size_t> (period * 2 + 1000)), right (left.size());
    // 481000 is not a multiple of 512, so the last hop has only 232 samples. The channels take
    // turns hop by hop, so each has to keep its own place in the signal.
    for (std::size_t i = 0; i < left.size(); i += 512)
    {
        const int count = static_cast<int> (std::min<std::size_t> (512, left.size() - i));
        // The input is null, so the output can only come from the calibration signal. The cast
        // gives the null pointer the sample type.
        f.fir.process (0, static_cast<const float*> (nullptr), left.data() + i, count, 1.0);
        f.fir.process (1, static_cast<const float*> (nullptr), right.data() + i, count, 1.0);
    }

    float peak = 0.0f;
    int crossings = 0;
    for (int i = 0; i < period; ++i)
    {
        peak = std::max (peak, std::abs (left[static_cast<std::size_t> (i)]));
        // Counts changes of sign. A sample of exactly zero counts as positive, so a crossing that
        // lands on one is not counted twice.
        if (i > 0 && (left[static_cast<std::size_t> (i - 1)] < 0.0f) != (left[static_cast<std::size_t> (i)] < 0.0f))
            ++crossings;
    }
    EXPECT_NEAR (20.0 * std::log10 (peak), -20.0, 0.05);
    // 1000 cycles a second for 5 s make 5000 cycles with two crossings each; the margin of 4
    // covers the ends of the period.
    EXPECT_NEAR (crossings, 2 * 5000, 4) << "a 1 kHz tone";

    // Exact equality, since a loop replays the same stored samples. The range runs 1000 samples
    // beyond one period, so the second wrap is compared as well as the first.
    for (std::size_t i = 0; i < left.size() - static_cast<std::size_t> (period); ++i)
        ASSERT_EQ (left[i + static_cast<std::size_t> (period)], left[i]) << i;
    EXPECT_EQ (left, right);
}

// Renders the same second of signal 3 twice, with offsets of 0 and -10, and compares the two takes
// sample by sample. The later checks build on the parameters left by the earlier ones, so their
// order matters.
TEST (CalibrationSignal, HeadphoneTrimPlaysQuieterAndMovesTheReferenceLevel)
{
    ContourFIRFixture f;
    f.setInt (PluginParamInt::calibrationSignalTypeV2, 3);
    f.params.setBool (PluginParamBool::playCalibrationSignal, true, false, nullptr);
    f.feature.prepareCalibrationSignals (1, 48000.0);
    EXPECT_EQ (f.feature.getSignal (3).buffer.getNumSamples(), 506880) << "10.56 s at 48 kHz";

    f.setFloat (PluginParamFloat::calibrationOffset, 0.0f);
    std::vector<float> loud (48000);
    ASSERT_TRUE (f.feature.renderCalibrationSignal (0, loud.data(), 48000));

    // Changing the signal type restarts every channel: switch away and back to start again.
    f.setInt (PluginParamInt::calibrationSignalTypeV2, 4);
    // This render has to come between the two type changes, while type 4 is set. The second take
    // must begin at the first sample again, because quiet[i] is compared with loud[i].
    f.feature.renderCalibrationSignal (0, static_cast<float*> (nullptr), 10);
    f.setInt (PluginParamInt::calibrationSignalTypeV2, 3);
    f.setFloat (PluginParamFloat::calibrationOffset, -10.0f);
    std::vector<float> quiet (48000);
    ASSERT_TRUE (f.feature.renderCalibrationSignal (0, quiet.data(), 48000));

    // -10 dB as an amplitude factor: 10^(-10/20), about 0.316.
    const float factor = std::pow (10.0f, -0.5f);
    for (std::size_t i = 0; i < loud.size(); ++i)
        ASSERT_NEAR (quiet[i], loud[i] * factor, 1e-6f) << i;

    // Works on the parameters alone: signal type 3 and the offset of -10 are still set from the
    // quiet take, and the result is written to referenceSPL.
    LoudnessAdaptiveSPLFeature::syncCalibrationReferenceSPL (f.params);
    EXPECT_FLOAT_EQ (f.params.getFloat (PluginParamFloat::referenceSPL), 75.0f);

    // Loudspeaker signals are played as they are and leave the reference alone.
    f.setInt (PluginParamInt::calibrationSignalTypeV2, 1);
    // 83 differs from the 75 just written and the offset is still -10, so a trim wrongly applied
    // to this signal would show.
    f.setFloat (PluginParamFloat::referenceSPL, 83.0f);
    LoudnessAdaptiveSPLFeature::syncCalibrationReferenceSPL (f.params);
    EXPECT_FLOAT_EQ (f.params.getFloat (PluginParamFloat::referenceSPL), 83.0f);

    // Off: nothing is written and the filter runs.
    f.params.setBool (PluginParamBool::playCalibrationSignal, false, false, nullptr);
    // The filler is not zero, so clearing the buffer would be noticed as well as playing into it.
    std::vector<float> untouched (16, 0.25f);
    EXPECT_FALSE (f.feature.renderCalibrationSignal (0, untouched.data(), 16));
    EXPECT_EQ (untouched, std::vector<float> (16, 0.25f));
}

// The levels come from a table filled when the data is set (the audio thread looks nothing up by
// key): every signal, loudness type and weighting reads its own entry of the file.
TEST (CalibrationSignal, EveryLevelIsTheFilesEntryForItsSignalTypeAndWeighting)
{
    const auto data = readCalibrationFile();
    // Indexed by the value of IIRContourTypeV2, so the order matters; it is not the order of the
    // keys in the file.
    const std::array<const char*, 5> weightings { "K_WEIGHTING", "ECMA_418", "ITU_468", "A_WEIGHTING", "C_WEIGHTING" };
    // Types five apart share a figure (0 and 5, 1 and 6, 3 and 8, 4 and 9), as do 10 and 11; 2 and
    // 7 fall through to RMS. Peaks and RMS ignore the weighting: type 8 reads TRUE_PEAK for all
    // five.
    const auto expected = [&] (int signal, int type, int weighting) {
        const auto entry = data[LoudnessAdaptiveSPLFeature::getFileName (signal)];
        switch (type)
        {
            case 0:
            case 5: return entry["MOMENTARY"][weightings[(size_t) weighting]];
            case 1:
            case 6: return entry["SHORT_TERM"][weightings[(size_t) weighting]];
            case 10:
            case 11: return entry["INTEGRATED"][weightings[(size_t) weighting]];
            case 3:
            case 8: return entry["TRUE_PEAK"];
            case 4:
            case 9: return entry["PEAK"];
            default: return entry["RMS"];
        }
    };

    ContourFIRFixture f;
    // The contour has to be one that depends on the level; for type 1 getCalibrationLevel()
    // returns an infinity, as the next test checks.
    f.setContour (3, 70.0f, 100.0f);
    int distinct = 0;
    float previous = 0.0f;
    for (int signal = 0; signal < LoudnessAdaptiveSPLFeature::signalCount; ++signal)
        for (int type = 0; type < 12; ++type)
            for (int weighting = 0; weighting < 5; ++weighting)
            {
                f.setInt (PluginParamInt::calibrationSignalTypeV2, signal);
                f.setInt (PluginParamInt::loudnessTypeV2, type);
                f.setInt (PluginParamInt::IIRContourTypeV2, weighting);
                const float level = f.feature.getCalibrationLevel();
                EXPECT_FLOAT_EQ (level, static_cast<float> (expected (signal, type, weighting)))
                    << "signal " << signal << ", type " << type << ", weighting " << weighting;
                // Counts changes from one reading to the next, not unique values. Without it, a
                // file that could not be read would give 0 on the expected side and could match a
                // table of zeros.
                distinct += level != previous ? 1 : 0;
                previous = level;
            }
    EXPECT_GT (distinct, 50) << "the file's levels differ by signal, type and weighting";
}

TEST (CalibrationSignal, ProgrammeSixDecibelsAboveTheCalibrationRaisesTheLevelBySixPhon)
{
    const auto data = readCalibrationFile();
    const float calibration = static_cast<float> (data["pink_noise_cal.flac"]["MOMENTARY"]["K_WEIGHTING"]);
    // Also stops the test when the entry is missing, as that would read as 0.
    ASSERT_LT (calibration, -10.0f);

    ContourFIRFixture f;
    f.setContour (3, 70.0f, 100.0f);
    f.setInt (PluginParamInt::loudnessTypeV2, 5);   // momentary, linked
    f.setInt (PluginParamInt::IIRContourTypeV2, 0); // K weighting
    f.setInt (PluginParamInt::calibrationSignalTypeV2, 2);
    f.params.setBool (PluginParamBool::adaptiveSPL, true, false, nullptr);

    EXPECT_FLOAT_EQ (f.feature.getCalibrationLevel(), calibration);
    f.feature.setMeasuredLoudness (calibration + 6.0f);
    // The offset is the measured loudness minus the calibration level: (calibration + 6) -
    // calibration = 6.
    EXPECT_NEAR (f.feature.getAdaptiveOffset (f.feature.getCalibrationLevel()), 6.0f, 1e-4f);

    // The contour's level target follows.
    f.prepare (1);
    // The contour's own 70 phon plus the offset of 6.
    EXPECT_NEAR (f.fir.getChannelState (0)->target[LoudnessContourFIR::controlLevel], 76.0f, 1e-4f);

    // Limited by the offset range.
    f.setFloat (PluginParamFloat::referenceOffsetMax, 4.0f);
    // The measurement is still 6 above the calibration, so the upper limit cuts it to 4; below,
    // -10 is cut to -2 in the same way.
    EXPECT_FLOAT_EQ (f.feature.getAdaptiveOffset (calibration), 4.0f);
    f.setFloat (PluginParamFloat::referenceOffsetMin, -2.0f);
    f.feature.setMeasuredLoudness (calibration - 10.0f);
    EXPECT_FLOAT_EQ (f.feature.getAdaptiveOffset (calibration), -2.0f);

    // Peak types read the peak figures.
    f.setInt (PluginParamInt::loudnessTypeV2, 4);
    EXPECT_FLOAT_EQ (f.feature.getCalibrationLevel(), static_cast<float> (data["pink_noise_cal.flac"]["PEAK"]));

    // No offset for a contour that does not depend on the level, nor without a measurement.
    f.setInt (PluginParamInt::loudnessContourType, 1);
    // The measurement is still 10 below the calibration, so the offset would be -2 if the contour
    // type were not taken into account.
    EXPECT_EQ (f.feature.getAdaptiveOffset (calibration), 0.0f);
    EXPECT_TRUE (std::isinf (f.feature.getCalibrationLevel()));
    // Back to a contour that depends on the level, so that the zero below comes from the missing
    // measurement alone.
    f.setInt (PluginParamInt::loudnessContourType, 3);
    f.feature.setMeasuredLoudness (-std::numeric_limits<float>::infinity());
    EXPECT_EQ (f.feature.getAdaptiveOffset (calibration), 0.0f);
}

TEST (CalibrationSignal, SplPresetsReadTheirLevelsWith83AsTheFallback)
{
    EXPECT_EQ (LoudnessAdaptiveSPLFeature::readSplValue (juce::JSON::parse ("{\"name\": \"x\"}")), 83.0);
    EXPECT_EQ (LoudnessAdaptiveSPLFeature::readSplValue (juce::JSON::parse ("{\"spl\": 68}")), 68.0);

    // The entry with an empty name is dropped, and the level that is not a number falls back to
    // 83, which leaves two presets in their original order.
    const auto presets = LoudnessAdaptiveSPLFeature::readSplPresetList (
        "{\"spl\": [{\"name\": \"Quiet\", \"spl\": 68}, {\"name\": \"\", \"spl\": 70}, {\"name\": \"Odd\", \"spl\": \"loud\"}]}");
    ASSERT_EQ (presets.size(), 2u);
    EXPECT_EQ (presets[0].name, "Quiet");
    EXPECT_EQ (presets[0].spl, 68.0);
    EXPECT_EQ (presets[1].spl, 83.0);
    EXPECT_TRUE (LoudnessAdaptiveSPLFeature::readSplPresetList ("not json").empty());
}

// A delay left in by the resampler would shift the impulse, so its position is checked both down
// and up in rate.
TEST (CalibrationSignal, ResamplerKeepsAnImpulseInPlace)
{
    std::vector<double> impulse (4000, 0.0);
    impulse[1000] = 1.0;
    const auto half = PluginResampler::resample (impulse.data(), impulse.size(), 96000.0, 48000.0);
    ASSERT_EQ (half.size(), 2000u);
    // Compares magnitudes, so a negative lobe larger than the main peak would be found too. The
    // expected index is 1000 * 48000 / 96000 = 500.
    const auto peak = std::max_element (half.begin(), half.end(), [] (double a, double b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (peak - half.begin(), 500);

    const auto up = PluginResampler::resample (impulse.data(), impulse.size(), 24000.0, 48000.0);
    ASSERT_EQ (up.size(), 8000u);
    const auto upPeak = std::max_element (up.begin(), up.end());
    // Doubling the rate doubles the index, 1000 to 2000, and the length, 4000 to 8000.
    EXPECT_EQ (upPeak - up.begin(), 2000);
    EXPECT_GT (*upPeak, 0.9) << "the band-limited impulse keeps nearly all of its height";
}
