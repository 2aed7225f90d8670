// The calibration data the adaptive listening level compares with must be what this project's meter
// reads for the built-in calibration signals. This test measures every signal and compares the result
// with resources/data/calibration.json; with QEL_WRITE_CALIBRATION set to a path it also writes the
// measured document there (tools/calibrationaudio/measure-calibration.sh uses that to refresh the file).
//
// What the figures are, per signal (mono, at the file's own rate, as one channel):
//   INTEGRATED  the gated integrated loudness of one pass of the file;
//   MOMENTARY,  the mean in LU of the momentary (short-term) readings taken every 100 ms while the
//   SHORT_TERM  signal loops (readings of the second pass, so the windows wrap as in playback),
//               leaving out readings below the absolute gate of -70 LUFS;
//   PEAK, TRUE_PEAK  sample and true peak of the file in dBFS; RMS  its unweighted RMS in dBFS.
// Each loudness figure exists under the five weightings K, ECMA-418, ITU-R 468, A and C.

#include "ContourFIRFixture.h"

#include "Ebur128State/Ebur128State.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
const char* const weightingKeys[] = { "K_WEIGHTING", "ECMA_418", "ITU_468", "A_WEIGHTING", "C_WEIGHTING" };

double round2 (double x)
{
    return std::round (x * 100.0) / 100.0;
}

struct Readings
{
    double integrated = 0, momentary = 0, shortTerm = 0;
};

Readings measureLoudness (const float* x, int length, double rate, int weighting)
{
    Readings r;
    const int mode = Ebur128::EBUR128_MODE_MOMENTARY | Ebur128::EBUR128_MODE_SHORT_TERM | Ebur128::EBUR128_MODE_INTEGRATED;

    Ebur128State* once = Ebur128State::create (1, static_cast<uint64_t> (rate), mode, 0, 0);
    Ebur128State::setWeighting (once, weighting);
    Ebur128State::addFrames (once, x, static_cast<uint64_t> (length), 1.0);
    Ebur128State::loudnessGlobal (once, &r.integrated);
    Ebur128State::destroy (&once);

    Ebur128State* looped = Ebur128State::create (1, static_cast<uint64_t> (rate), mode, 0, 0);
    Ebur128State::setWeighting (looped, weighting);
    Ebur128State::addFrames (looped, x, static_cast<uint64_t> (length), 1.0);
    const int hop = static_cast<int> (std::lround (rate / 10.0));
    double sumM = 0, sumS = 0;
    int countM = 0, countS = 0;
    for (int start = 0; start + hop <= length; start += hop)
    {
        Ebur128State::addFrames (looped, x + start, static_cast<uint64_t> (hop), 1.0);
        double m = 0, s = 0;
        Ebur128State::loudnessMomentary (looped, &m);
        Ebur128State::loudnessShortTerm (looped, &s);
        if (std::isfinite (m) && m >= -70.0)
        {
            sumM += m;
            ++countM;
        }
        if (std::isfinite (s) && s >= -70.0)
        {
            sumS += s;
            ++countS;
        }
    }
    Ebur128State::destroy (&looped);
    r.momentary = countM > 0 ? sumM / countM : -70.0;
    r.shortTerm = countS > 0 ? sumS / countS : -70.0;
    return r;
}

juce::var measureSignal (const juce::AudioBuffer<float>& buffer, double rate)
{
    const float* x = buffer.getReadPointer (0);
    const int length = buffer.getNumSamples();

    auto* file = new juce::DynamicObject();
    auto* integrated = new juce::DynamicObject();
    auto* momentary = new juce::DynamicObject();
    auto* shortTerm = new juce::DynamicObject();
    // Keys in alphabetical order, as the file keeps them; the second value is the meter's weighting.
    const std::pair<const char*, int> weightings[] = { { "A_WEIGHTING", 3 }, { "C_WEIGHTING", 4 }, { "ECMA_418", 1 }, { "ITU_468", 2 }, { "K_WEIGHTING", 0 } };
    for (const auto& [key, weighting] : weightings)
    {
        const auto r = measureLoudness (x, length, rate, weighting);
        integrated->setProperty (key, round2 (r.integrated));
        momentary->setProperty (key, round2 (r.momentary));
        shortTerm->setProperty (key, round2 (r.shortTerm));
    }
    file->setProperty ("INTEGRATED", juce::var (integrated));
    file->setProperty ("MOMENTARY", juce::var (momentary));
    file->setProperty ("SHORT_TERM", juce::var (shortTerm));

    double peak = 0.0, energy = 0.0;
    for (int i = 0; i < length; ++i)
    {
        peak = std::max (peak, static_cast<double> (std::abs (x[i])));
        energy += static_cast<double> (x[i]) * x[i];
    }

    Ebur128State* tp = Ebur128State::create (1, static_cast<uint64_t> (rate), Ebur128::EBUR128_MODE_TRUE_PEAK, 0, 0);
    Ebur128State::addFrames (tp, x, static_cast<uint64_t> (length), 1.0);
    double truePeak = 0.0;
    Ebur128State::truePeak (tp, 0, &truePeak);
    Ebur128State::destroy (&tp);

    file->setProperty ("PEAK", round2 (20.0 * std::log10 (peak)));
    file->setProperty ("RMS", round2 (10.0 * std::log10 (energy / length)));
    file->setProperty ("TRUE_PEAK", round2 (20.0 * std::log10 (std::max (truePeak, peak))));
    return juce::var (file);
}

// The resource files' layout: four-space indent, CRLF line ends.
juce::String toResourceJson (const juce::var& document)
{
    juce::StringArray lines;
    lines.addLines (juce::JSON::toString (document, false, 2));
    for (auto& line : lines)
    {
        const int indent = line.length() - line.trimStart().length();
        line = juce::String::repeatedString (" ", 2 * indent) + line.trimStart();
    }
    return lines.joinIntoString ("\r\n");
}

juce::var readStoredData()
{
    std::ifstream file (std::string (QEL_SOURCE_DIR) + "/resources/data/calibration.json");
    std::stringstream text;
    text << file.rdbuf();
    return juce::JSON::parse (juce::String (text.str()));
}
} // namespace

TEST (CalibrationData, StoredFiguresAreWhatTheOwnMeterReads)
{
    // Each signal at its own rate: the loudspeaker signals are 96 kHz, the dialog 24 kHz.
    LoudnessAdaptiveSPLFeature at96k, at24k;
    at96k.prepareCalibrationSignals (1, 96000.0);
    at24k.prepareCalibrationSignals (1, 24000.0);

    auto* calibration = new juce::DynamicObject();
    for (int signal = 0; signal < LoudnessAdaptiveSPLFeature::signalCount; ++signal)
    {
        const bool dialog = signal >= 3;
        const auto& buffer = (dialog ? at24k : at96k).getSignal (signal).buffer;
        ASSERT_GT (buffer.getNumSamples(), 0) << LoudnessAdaptiveSPLFeature::getFileName (signal);
        calibration->setProperty (LoudnessAdaptiveSPLFeature::getFileName (signal), measureSignal (buffer, dialog ? 24000.0 : 96000.0));
    }
    auto* document = new juce::DynamicObject();
    document->setProperty ("calibration", juce::var (calibration));
    const juce::var measured (document);

    if (const char* path = std::getenv ("QEL_WRITE_CALIBRATION"))
    {
        ASSERT_TRUE (juce::File (path).replaceWithText (toResourceJson (measured))) << path;
    }

    // Facts about the signals themselves, independent of the stored file.
    const auto& sine = measured["calibration"]["sine_1khz_cal.flac"];
    EXPECT_NEAR (static_cast<double> (sine["PEAK"]), -20.0, 0.01);
    EXPECT_NEAR (static_cast<double> (sine["INTEGRATED"]["K_WEIGHTING"]), -23.0, 0.05) << "a 1 kHz sine at -20 dBFS peak, BS.1770";

    const auto stored = readStoredData();
    for (int signal = 0; signal < LoudnessAdaptiveSPLFeature::signalCount; ++signal)
    {
        const auto* name = LoudnessAdaptiveSPLFeature::getFileName (signal);
        const auto& m = measured["calibration"][name];
        const auto& s = stored["calibration"][name];
        for (const char* key : { "PEAK", "RMS", "TRUE_PEAK" })
            EXPECT_NEAR (static_cast<double> (s[key]), static_cast<double> (m[key]), 0.011) << name << " " << key;
        for (const char* measure : { "INTEGRATED", "MOMENTARY", "SHORT_TERM" })
            for (const char* w : weightingKeys)
                EXPECT_NEAR (static_cast<double> (s[measure][w]), static_cast<double> (m[measure][w]), 0.011) << name << " " << measure << " " << w;
    }
}
