/*
 * Generates test signals, writes them to audio files and holds what FC::measure reports against
 * closed forms, the expected values of the EBU test cases and libebur128. The samples that
 * writeAudio returns feed both the closed-form helpers and libebur128, so the two sides of a
 * comparison describe the same audio. The later tests turn to silence, short audio, surround
 * weights, inputs that must fail, progress, cancelling and batches. A failed or cancelled result
 * must hold NaN in its values, so the tests assert the state before they read numbers from a
 * result that should be complete.
 */
#include "Ebur128Reference.h"
#include "FileCheckFixtures.h"

#include <sys/stat.h>

#include "LoudnessFileCheck/LoudnessFileCheck.h"

#include <cmath>

using namespace file_check_test;

namespace
{
using FC = LoudnessFileCheck;
// Some frame counts below are written as plain 48000 multiples, such as 5 * 48000 or 96000.0 for
// two seconds, so they have to change together with this rate.
constexpr double rate = 48000.0;

// Gives the tests one shared definition of failure: the Failed state, the exact message, and no
// numbers left behind.
class FileCheckMeasure : public ScratchTest
{
protected:
    // Uses EXPECT checks only, so a mismatch is recorded and the calling test goes on to its next
    // file. A failure is reported at the lines in here, which is why several of the loops set
    // SCOPED_TRACE to name the file.
    static void expectFailed (const FC::Result& r, const char* error)
    {
        EXPECT_EQ (r.state, FC::ScanState::Failed);
        EXPECT_EQ (r.error, error);
        // NaN compares unequal to itself, so an equality check against NaN could not pass;
        // std::isnan is the test that works.
        for (double v : r.values)
            EXPECT_TRUE (std::isnan (v)) << "partial measurements are never reported";
    }
};

// Both channels carry the same samples. Loudness adds up channel power, so a 1 kHz sine at -23
// dBFS peak in both channels reads about -23 LUFS, while one channel alone would read about 3 dB
// less. The EBU cases below rely on that.
Planar stereo (const std::vector<float>& x)
{
    return { x, x };
}
} // namespace

TEST_F (FileCheckMeasure, ToneInWavAndFlacMatchesClosedForms)
{
    // The same signal goes through both decoders and has to meet the same tolerances.
    for (const char* name : { "tone.wav", "tone.flac" })
    {
        SCOPED_TRACE (name);
        const auto file = path (name);
        // Different content per channel, so the RMS really averages over channels.
        const Planar stored = writeAudio (file, { sine (0.5, 997.0, rate, 5.0), sine (0.25, 440.0, rate, 5.0, 30.0) }, rate);

        const auto r = FC::measure (file);
        // The assert stops the test here if the measurement failed, because NaN values would only
        // add misleading failures below.
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        EXPECT_TRUE (r.error.isEmpty());
        EXPECT_EQ (r.file, file);
        EXPECT_EQ (r.frames, 5 * 48000);
        EXPECT_EQ (r.channels, 2);
        EXPECT_EQ (r.sampleRate, rate);
        EXPECT_EQ (r.layout, "Stereo");
        // Both times are in milliseconds, so the tolerance is one minute, enough for a slow
        // machine but tight enough to catch a value in seconds.
        EXPECT_NEAR ((double) r.measuredAt, (double) juce::Time::currentTimeMillis(), 60000.0);

        // Five seconds hold 4985 whole cycles of 997 Hz and 2200 of 440 Hz, so no partial cycle
        // disturbs the mean square of A^2/2 per channel. The closed form below gives 0.15625 / 2 =
        // 0.078125, which is about -11.07 dB.
        EXPECT_NEAR (r.values[FC::Rms], rmsDb (stored), 1e-4);
        EXPECT_NEAR (r.values[FC::SamplePeak], samplePeakDb (stored), 1e-4);
        // The closed form of the two sines: mean square (0.5^2/2 + 0.25^2/2) / 2.
        EXPECT_NEAR (r.values[FC::Rms], 10.0 * std::log10 ((0.125 + 0.03125) / 2.0), 1e-4);
        // The true peak is looked for between the samples as well as on them, so it may not fall
        // below the sample peak.
        EXPECT_GE (r.values[FC::TruePeak], r.values[FC::SamplePeak]);
        EXPECT_TRUE (std::isfinite (r.values[FC::Integrated]));
        EXPECT_LT (r.values[FC::Lra], 0.1) << "a steady tone has no loudness range";
    }
}

TEST_F (FileCheckMeasure, EbuTech3341LoudnessCases)
{
    // Cases 1 to 5: stereo 1 kHz sines whose programme reads -23 LUFS (case 2: -33), within 0.1 LU.
    struct Case
    {
        const char* name;
        // Each pair is a level in dBFS and a length in seconds, played one after the other.
        std::vector<std::pair<double, double>> segments;
        double expected;
    };
    // Case 3 needs the relative gate: the ungated mean is about -24.2 LUFS, so the gate lies near
    // -34.2 and drops the parts at -36, leaving -23. Case 4 adds parts at -72, which the absolute
    // gate at -70 LUFS drops first. Case 5 gates nothing: 40 s at -26 and 20.1 s at -20 average to
    // -23.0, which is why the middle part is 0.1 s longer.
    const Case cases[] = {
        { "3341-1.wav", { { -23.0, 20.0 } }, -23.0 },
        { "3341-2.flac", { { -33.0, 20.0 } }, -33.0 },
        { "3341-3.wav", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0 },
        { "3341-4.flac", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0 },
        { "3341-5.wav", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto stored = writeAudio (path (c.name), stereo (sineSegments (c.segments)), rate);
        const auto r = FC::measure (path (c.name));
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        EXPECT_NEAR (r.values[FC::Integrated], c.expected, 0.1);

        // The reference works on samples in memory and not on the file, so a decoding mistake
        // shows up here as well as a metering mistake. Its loudness tolerance is half that of the
        // published case.
        const auto reference = measureWithLibebur128 (interleave (stored), 2, 48000, { 1, 2 });
        EXPECT_NEAR (r.values[FC::Integrated], reference.integrated, 0.05);
        EXPECT_NEAR (r.values[FC::TruePeak], reference.truePeakDb, 0.1);
    }
}

TEST_F (FileCheckMeasure, EbuTech3341TruePeakCases)
{
    // Cases 15 to 19: stereo sines at 48 kHz, 4 s with 10 ms fades; -6 dBTP (or +3) within -0.4 / +0.2 dB.
    struct Case
    {
        const char* name;
        double amplitude, frequency, phase, expected;
    };
    // The phase decides how far the samples miss the crest. At 12 kHz there are four samples per
    // cycle: phase 0 puts samples on the crest at 0.5, while 45 degrees leaves the largest at 0.5
    // * 0.707 = 0.354, about -9.0 dBFS, although the wave still peaks at -6.0. In the last case
    // the largest sample is 1.41 * 0.707 = 0.997, so the samples stay within full scale while the
    // true peak is about +3 dB.
    const Case cases[] = {
        { "3341-15.wav", 0.5, 12000.0, 0.0, -6.0 },
        { "3341-16.wav", 0.5, 12000.0, 45.0, -6.0 },
        { "3341-17.flac", 0.5, 8000.0, 60.0, -6.0 },
        { "3341-18.wav", 0.5, 6000.0, 67.5, -6.0 },
        { "3341-19.wav", 1.41, 12000.0, 45.0, 3.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The last argument is the 10 ms fade. A sine switched on at full level can overshoot once
        // it is interpolated, and that would be read as a higher true peak than the steady tone
        // has.
        const auto stored = writeAudio (path (c.name), stereo (sine (c.amplitude, c.frequency, rate, 4.0, c.phase, 0.01)), rate);
        const auto r = FC::measure (path (c.name));
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        // The tolerance is lopsided, so it takes two one-sided checks in place of one EXPECT_NEAR.
        EXPECT_GE (r.values[FC::TruePeak], c.expected - 0.4);
        EXPECT_LE (r.values[FC::TruePeak], c.expected + 0.2);
        EXPECT_GE (r.values[FC::TruePeak], r.values[FC::SamplePeak]);

        const auto reference = measureWithLibebur128 (interleave (stored), 2, 48000, { 1, 2 });
        EXPECT_NEAR (r.values[FC::TruePeak], reference.truePeakDb, 0.1);
    }
}

TEST_F (FileCheckMeasure, EbuTech3342LoudnessRangeCases)
{
    // Cases 1 to 4: stereo 1 kHz sines in 20 s segments; LRA within 1 LU of 10, 5, 20 and 15.
    struct Case
    {
        const char* name;
        std::vector<double> levels;
        double expected;
    };
    // In the first three cases the range is the distance between the two levels. In the last, the
    // mean power is about -26.7, so the gate 20 LU below it lies near -46.7 and drops the -50
    // segments; what remains runs from -35 to -20, hence 15.
    const Case cases[] = {
        { "3342-1.wav", { -20.0, -30.0 }, 10.0 },
        { "3342-2.flac", { -20.0, -15.0 }, 5.0 },
        { "3342-3.wav", { -40.0, -20.0 }, 20.0 },
        { "3342-4.flac", { -50.0, -35.0, -20.0, -35.0, -50.0 }, 15.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The segments last 20 s, well beyond the 3 s window of the loudness range, so few windows
        // straddle two levels and blur the distribution.
        std::vector<std::pair<double, double>> segments;
        for (double level : c.levels)
            segments.emplace_back (level, 20.0);
        const auto stored = writeAudio (path (c.name), stereo (sineSegments (segments)), rate);
        const auto r = FC::measure (path (c.name));
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        EXPECT_NEAR (r.values[FC::Lra], c.expected, 1.0);

        const auto reference = measureWithLibebur128 (interleave (stored), 2, 48000, { 1, 2 });
        // The published tolerance of 1 LU would hide small errors in the gating or the
        // percentiles; agreement with the reference within 0.05 does not.
        EXPECT_NEAR (r.values[FC::Lra], reference.range, 0.05);
        EXPECT_NEAR (r.values[FC::Integrated], reference.integrated, 0.05);
    }
}

TEST_F (FileCheckMeasure, SilenceIsCompleteWithoutLoudness)
{
    const auto file = path ("silence.flac");
    // A std::vector<float> built from a size alone is filled with zeros, which is the silence
    // needed here.
    writeAudio (file, { std::vector<float> (48000 * 4), std::vector<float> (48000 * 4) }, rate);
    const auto r = FC::measure (file);
    ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
    // RMS and peaks of silence are defined: the logarithm of zero gives -inf. Loudness and range
    // are not, since no block passes the gate, so they are NaN. Verdicts depend on this
    // difference, because -inf can be held against a limit and NaN cannot.
    EXPECT_EQ (r.values[FC::Rms], -std::numeric_limits<double>::infinity());
    EXPECT_EQ (r.values[FC::SamplePeak], -std::numeric_limits<double>::infinity());
    EXPECT_EQ (r.values[FC::TruePeak], -std::numeric_limits<double>::infinity());
    EXPECT_TRUE (std::isnan (r.values[FC::Integrated]));
    EXPECT_TRUE (std::isnan (r.values[FC::Lra]));
}

TEST_F (FileCheckMeasure, LoudnessRangeNeedsThreeSeconds)
{
    // A loudness range needs one full 3 s window, 144000 frames at this rate; 2.9 s gives 139200
    // and falls short, while exactly 3 s is enough. Integrated loudness works on 400 ms blocks, so
    // it is finite in both runs.
    for (const auto& [seconds, measured] : { std::pair { 2.9, false }, std::pair { 3.0, true } })
    {
        const auto file = path ("short.wav");
        writeAudio (file, stereo (sine (0.3, 1000.0, rate, seconds)), rate);
        const auto r = FC::measure (file);
        ASSERT_EQ (r.state, FC::ScanState::Complete) << r.error;
        EXPECT_TRUE (std::isfinite (r.values[FC::Integrated])) << seconds;
        EXPECT_EQ (std::isfinite (r.values[FC::Lra]), measured) << seconds;
    }
}

TEST_F (FileCheckMeasure, SurroundLayoutsWeightsAndLfe)
{
    const auto tone = sine (0.1, 1000.0, rate, 5.0);
    const std::vector<float> quiet (tone.size());
    // Starts from silence on each channel and puts the tone on one, so the loudness of a file
    // shows the weight of that channel alone.
    auto onChannel = [&] (int channels, int channel) {
        Planar p ((size_t) channels, quiet);
        p[(size_t) channel] = tone;
        return p;
    };
    const auto surround51 = juce::AudioChannelSet::create5point1();
    const auto surround514 = juce::AudioChannelSet::create5point1point4();

    // Channels in file order: L R C LFE Ls Rs (then the four heights).
    writeAudio (path ("left.wav"), onChannel (6, 0), rate, 24, surround51);
    writeAudio (path ("ls.wav"), onChannel (6, 4), rate, 24, surround51);
    writeAudio (path ("lfe.wav"), onChannel (6, 3), rate, 24, surround51);
    writeAudio (path ("left514.wav"), onChannel (10, 0), rate, 24, surround514);
    writeAudio (path ("left.flac"), onChannel (6, 0), rate, 24, surround51);

    const auto left = FC::measure (path ("left.wav"));
    const auto ls = FC::measure (path ("ls.wav"));
    const auto lfe = FC::measure (path ("lfe.wav"));
    const auto left514 = FC::measure (path ("left514.wav"));
    const auto leftFlac = FC::measure (path ("left.flac"));
    // The checks below subtract results from each other, so all five have to be complete first.
    for (const auto* r : { &left, &ls, &lfe, &left514, &leftFlac })
        ASSERT_EQ (r->state, FC::ScanState::Complete) << r->error;

    EXPECT_EQ (left.layout, "5.1 Surround");
    EXPECT_EQ (left514.layout, "5.1.4 Surround");
    EXPECT_EQ (leftFlac.layout, "5.1 Surround") << "FLAC's channel order for six channels";
    EXPECT_EQ (left514.channels, 10);

    // The surround channels count with a weight of 1.41, so the same tone reads 10 * log10 (1.41),
    // about 1.49 dB, louder on Ls than on L.
    EXPECT_NEAR (ls.values[FC::Integrated] - left.values[FC::Integrated], 10.0 * std::log10 (1.41), 0.05);
    // Loudness sums the channels, so four more silent ones change nothing. RMS averages over the
    // channels and would differ between 6 and 10, so it is not compared here.
    EXPECT_NEAR (left514.values[FC::Integrated], left.values[FC::Integrated], 0.05);
    EXPECT_NEAR (leftFlac.values[FC::Integrated], left.values[FC::Integrated], 0.01);

    // LFE is left out of loudness, not out of RMS and peaks.
    EXPECT_TRUE (std::isnan (lfe.values[FC::Integrated]));
    EXPECT_TRUE (std::isnan (lfe.values[FC::Lra]));
    EXPECT_TRUE (std::isfinite (lfe.values[FC::Rms]));
    EXPECT_TRUE (std::isfinite (lfe.values[FC::TruePeak]));
    // Both files hold one tone and five silent channels, and RMS applies no channel weights, so
    // the two values must agree almost exactly.
    EXPECT_NEAR (lfe.values[FC::Rms], left.values[FC::Rms], 1e-6);
}

TEST_F (FileCheckMeasure, DamagedAndUnsupportedFilesFail)
{
    const auto tone = stereo (sine (0.5, 1000.0, rate, 4.0));
    // A WAV cut short keeps the data size of the whole: a damaged file, which fails as a FLAC cut
    // short does.
    for (const char* name : { "cut.wav", "cut.flac" })
    {
        SCOPED_TRACE (name);
        const auto file = path (name);
        writeAudio (file, tone, rate);
        // The first half stays readable, so the decoder delivers audio before it runs out. The
        // check makes sure that the numbers gathered up to then are dropped.
        truncateFile (file, file.getSize() / 2);
        expectFailed (FC::measure (file), "Audio decoding failed; partial measurements were discarded.");
    }

    // The extension passes but the content is neither format. This message must stay distinct from
    // the one for a file that does not exist.
    ASSERT_TRUE (path ("text.wav").replaceWithText ("Not audio"));
    expectFailed (FC::measure (path ("text.wav")), "Could not read the audio file: it is not WAV or FLAC data.");
    expectFailed (FC::measure (path ("missing.flac")), "Could not read the audio file: no such file.");

    // The content decides the format: FLAC data named .wav is measured.
    writeAudio (path ("real.flac"), tone, rate);
    ASSERT_TRUE (path ("real.flac").copyFileTo (path ("disguised.WAV")));
    EXPECT_EQ (FC::measure (path ("disguised.WAV")).state, FC::ScanState::Complete);
    // The extension is matched without regard to case, as this name and the .WAV above show.
    ASSERT_TRUE (path ("real.flac").copyFileTo (path ("upper.Flac")));
    EXPECT_EQ (FC::measure (path ("upper.Flac")).state, FC::ScanState::Complete);

    // The content is valid FLAC, so only the extension can cause the refusal: it decides whether a
    // file is accepted, and the content then decides how it is read.
    for (const char* name : { "song.mp3", "take.aiff" })
    {
        ASSERT_TRUE (path ("real.flac").copyFileTo (path (name)));
        expectFailed (FC::measure (path (name)), "Supported files: WAV and FLAC.");
    }

    // A header claiming 3000 channels: frames wider than the WAV reader's buffer would never finish
    // reading, so the file is refused before any audio is read.
    {
        juce::MemoryOutputStream wav;
        // 16-bit samples take 2 bytes, so this is 3000 * 2 * 4 = 24000 bytes of audio. The header
        // is written by hand field by field, in the order the WAV format prescribes.
        const int channels = 3000, frames = 4, bytes = channels * 2 * frames;
        wav.write ("RIFF", 4);
        // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk with its
        // header, 8 for the data header, and the audio itself.
        wav.writeInt (36 + bytes);
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort (1);
        wav.writeShort ((short) channels);
        wav.writeInt (48000);
        wav.writeInt (48000 * channels * 2);
        wav.writeShort ((short) (channels * 2));
        wav.writeShort (16);
        wav.write ("data", 4);
        wav.writeInt (bytes);
        for (int i = 0; i < bytes; ++i)
            wav.writeByte (1);
        ASSERT_TRUE (path ("wide.wav").replaceWithData (wav.getData(), wav.getDataSize()));
        const auto wide = FC::measure (path ("wide.wav"));
        expectFailed (wide, "Too many audio channels: the header claims 3000; at most 64 are read.");
        // The claimed count stays in the result even though nothing was measured.
        EXPECT_EQ (wide.channels, 3000);
    }

    // A float WAV may carry values no converter can produce.
    auto broken = tone;
    // One bad sample, in the second channel only, has to be enough to refuse the file.
    broken[1][1000] = std::numeric_limits<float>::quiet_NaN();
    writeAudio (path ("nan.wav"), broken, rate, 32);
    expectFailed (FC::measure (path ("nan.wav")), "Audio contains a non-finite sample.");
    // Overwrites the NaN, so the second file holds an infinity as its only bad value.
    broken[1][1000] = std::numeric_limits<float>::infinity();
    writeAudio (path ("inf.wav"), broken, rate, 32);
    expectFailed (FC::measure (path ("inf.wav")), "Audio contains a non-finite sample.");
}

TEST_F (FileCheckMeasure, OnlyRegularFilesAreOpened)
{
    // A folder never reaches the end of a FLAC probe and a pipe without a writer blocks its reader:
    // both would hang the check instead of failing it.
    const auto folderText = "This is a folder, not an audio file.";
    for (const char* name : { "d.wav", "d.flac", "a dir.wav" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (path (name).createDirectory());
        expectFailed (FC::measure (path (name)), folderText);
    }

    // Nothing opens the pipe for writing, so a measure that opened it for reading would block
    // here. The kind of the file therefore has to be checked before it is opened.
    ASSERT_EQ (::mkfifo (path ("f.wav").getFullPathName().toRawUTF8(), 0600), 0);
    expectFailed (FC::measure (path ("f.wav")), "This is a FIFO (named pipe), not an audio file.");
    // Each kind is named as what it is.
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (path ("null.wav"), true));
    // The link points at a device, so the check must follow links and judge the target, just as
    // the link to a regular file below is accepted.
    expectFailed (FC::measure (path ("null.wav")), "This is a character device, not an audio file.");

    // A link to a regular file is the file.
    writeAudio (path ("real.wav"), stereo (sine (0.5, 1000.0, rate, 1.0)), rate);
    ASSERT_TRUE (path ("real.wav").createSymbolicLink (path ("link.wav"), true));
    EXPECT_EQ (FC::measure (path ("link.wav")).state, FC::ScanState::Complete);
}

TEST_F (FileCheckMeasure, SampleRatesFromEightTo384Kilohertz)
{
    struct Case
    {
        double rate;
        bool accepted;
    };
    // Both limits are inclusive: 8000 and 384000 pass, and 1 Hz beyond either one fails.
    for (const auto& c : { Case { 8000.0, true }, Case { 384000.0, true }, Case { 7999.0, false }, Case { 384001.0, false } })
    {
        const auto file = path ("rate.wav");
        writeAudio (file, stereo (sine (0.5, 1000.0, c.rate, 0.5)), c.rate);
        const auto r = FC::measure (file);
        if (c.accepted)
        {
            EXPECT_EQ (r.state, FC::ScanState::Complete) << c.rate << ": " << r.error;
        }
        else
        {
            // The String built here is a temporary that lives until the whole call ends, so the
            // raw pointer stays valid inside expectFailed.
            expectFailed (r, ("Empty audio or unsupported sample rate (8-384 kHz): the sample rate is " + juce::String ((int) c.rate) + " Hz.").toRawUTF8());
            EXPECT_EQ (r.sampleRate, c.rate) << "what the reader found stays in the result";
            EXPECT_EQ (r.channels, 2);
        }
    }

    // The sample rate is valid, so the missing frames alone cause the failure; the message has the
    // same beginning but gives another reason.
    writeAudio (path ("empty.wav"), { std::vector<float>(), std::vector<float>() }, rate);
    expectFailed (FC::measure (path ("empty.wav")), "Empty audio or unsupported sample rate (8-384 kHz): the file holds no audio frames.");
}

TEST_F (FileCheckMeasure, CancelAndFilesThatChangeWhileRead)
{
    const auto file = path ("long.wav");
    writeAudio (file, stereo (sine (0.5, 1000.0, rate, 2.0)), rate);

    // The callback returns true for the first three calls and false on the fourth, which stops the
    // measurement. Four recorded fractions therefore also prove that no call follows a refusal.
    int calls = 0;
    std::vector<double> fractions;
    const auto cancelled = FC::measure (file, [&] (double f) {
        fractions.push_back (f);
        return ++calls <= 3;
    });
    EXPECT_EQ (cancelled.state, FC::ScanState::Cancelled);
    EXPECT_EQ (cancelled.error, "Cancelled");
    for (double v : cancelled.values)
        EXPECT_TRUE (std::isnan (v));
    ASSERT_EQ (fractions.size(), 4u);
    // The first call comes before any block is read, so 0.0 appears twice; the third comes after
    // one block of 4096 of the 96000 frames, about 0.043.
    EXPECT_EQ (fractions[0], 0.0);
    EXPECT_EQ (fractions[1], 0.0) << "the first block starts at position 0";
    EXPECT_NEAR (fractions[2], 4096.0 / 96000.0, 1e-12);

    fractions.clear();
    const auto complete = FC::measure (file, [&] (double f) {
        fractions.push_back (f);
        return true;
    });
    ASSERT_EQ (complete.state, FC::ScanState::Complete);
    EXPECT_EQ (fractions.back(), 1.0);
    // std::is_sorted accepts equal neighbours, which the two zeros at the start need.
    EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));

    // The file is touched while it is read: a new modification time is enough.
    int blocks = 0;
    // The callback keeps returning true, so the change of the file is the only thing that can
    // spoil the result. The new time lies 5 s ahead so that it differs even where the file system
    // stores times coarsely.
    const auto changed = FC::measure (file, [&] (double) {
        if (++blocks == 3)
            file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5.0));
        return true;
    });
    expectFailed (changed, "The file changed while it was being measured. Recheck the finished file.");
}

TEST_F (FileCheckMeasure, BatchesKeepInputOrderAndStopAtACancel)
{
    std::vector<juce::File> files;
    for (int i = 0; i < 6; ++i)
    {
        // WAV and FLAC alternate, and the amplitude rises from 0.05 to 0.30, so each file's sample
        // peak tells its place in the list.
        files.push_back (path ("batch" + juce::String (i) + (i % 2 == 0 ? ".wav" : ".flac")));
        writeAudio (files.back(), stereo (sine (0.05 * (i + 1), 1000.0, rate, 1.0)), rate);
    }
    files.push_back (path ("missing.wav"));

    // With several workers the files may finish in any order; the results must still come back in
    // the order of the input.
    const auto results = FC::measureAll (files, 3);
    ASSERT_EQ (results.size(), files.size());
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ (results[i].file, files[i]);
    for (size_t i = 1; i < 6; ++i)
        EXPECT_GT (results[i].values[FC::SamplePeak], results[i - 1].values[FC::SamplePeak]) << "results are in input order";
    // The missing file comes last and gets an entry of its own instead of ending the batch.
    EXPECT_EQ (results[6].state, FC::ScanState::Failed);

    // One worker: a cancel during the third file ends the list with that file.
    const auto stopped = FC::measureAll (files, 0, [] (size_t index, double) { return index < 2; });
    // The callback refuses index 2, so files 0 and 1 finish, the third is recorded as cancelled,
    // and the remaining four get no entry.
    ASSERT_EQ (stopped.size(), 3u);
    EXPECT_EQ (stopped[0].state, FC::ScanState::Complete);
    EXPECT_EQ (stopped[1].state, FC::ScanState::Complete);
    EXPECT_EQ (stopped[2].state, FC::ScanState::Cancelled);
}
