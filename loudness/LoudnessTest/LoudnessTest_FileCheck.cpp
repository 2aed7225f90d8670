// The File Check cases: profiles (reference, custom and export), measurement and judgement of tone
// files at three rates in WAV and FLAC with their reports, reference loudness ranges and true peaks,
// files that must fail, and surround layouts. Every file is written on the fly to a temporary file
// that is removed when its step ends.

#include "LoudnessTest/LoudnessTest.h"

#include "PluginTests/PluginTests.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using Check = LoudnessFileCheck;

constexpr int LIMITER_MODE_NONE = 0;

// The test tone of the failure and layout cases: 997 Hz at amplitude 0.1, 48 kHz.
float testTone (int i)
{
    // 6264.335751258048 is 2 pi times 997. As 997 and 48000 share no factor, the samples repeat
    // only after a whole second and catch the wave at many phases, some very close to its peak.
    return (float) (0.1 * std::sin (i * 6264.335751258048 / 48000.0));
}

// Writes the samples to a WAV file of their own, measures it and removes it.
Check::Result writeAndMeasure (const juce::AudioBuffer<float>& samples, int sampleRate, const juce::AudioChannelSet& layout = {})
{
    // Deleted when this function returns, after the measurement: the returned result stands, but
    // the file it was taken from is gone.
    juce::TemporaryFile fixture (".wav");
    LOUDNESS_EXPECT (LoudnessTest::writeFileCheckFixture (fixture.getFile(), samples, sampleRate, false, layout));
    return Check::measure (fixture.getFile());
}

juce::AudioBuffer<float> toneBuffer (int channels, int frames, int toneChannel)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    // A new AudioBuffer holds undefined samples; the channels without the tone must be true
    // silence for the layout cases.
    buffer.clear();
    for (int i = 0; i < frames; ++i)
        buffer.setSample (toneChannel, i, testTone (i));
    return buffer;
}
} // namespace

void LoudnessTest::startFileCheckTests (PluginTests* tests)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture; the tests they
        // call are static and build what they need themselves.
        void (*body)();
    };
    static constexpr Case cases[] {
        { "File Check profile", [] { runFileCheckProfileTest(); } },
        { "File Check measurement", [] { runFileCheckMeasurementTest(); } },
        { "File Check reference", [] { runFileCheckReferenceTest(); } },
        { "File Check failure", [] { runFileCheckFailureTest(); } },
        { "File Check layout", [] { runFileCheckLayoutTest(); } },
    };
    for (const auto& c : cases)
        tests->queueTest (fileCheckGroup, c.name, c.body, true);
}

//==============================================================================
LoudnessFileCheck::Profile LoudnessTest::getFileCheckProfile (const juce::String& id)
{
    const auto profiles = Check::loadProfiles();
    const auto profile = std::find_if (profiles.begin(), profiles.end(), [&] (const Check::Profile& p) { return p.id == id; });
    LOUDNESS_EXPECT (profile != profiles.end());
    // Returned by value, because the list it was found in ends with this function.
    return *profile;
}

// Writes 24-bit samples, whose rounding stays well inside the 0.0001 dB the measurement test
// allows, and returns false when opening, emptying, creating the writer or writing fails. With an
// empty layout, the default, the file gets just the buffer's channel count and no speaker roles.
bool LoudnessTest::writeFileCheckFixture (const juce::File& file, const juce::AudioBuffer<float>& samples, int sampleRate,
                                          bool flac, const juce::AudioChannelSet& layout)
{
    auto stream = file.createOutputStream (32768);
    if (stream == nullptr || ! stream->openedOk())
        return false;
    // A file output stream opens at the end: what the file held before would stay in front of the
    // new stream and make a corrupt fixture.
    if (! stream->setPosition (0) || stream->truncate().failed())
        return false;

    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    const bool withLayout = layout.size() > 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        withLayout ? format->createWriterFor (stream.get(), (double) sampleRate, layout, 24, {}, 0)
                   : format->createWriterFor (stream.get(), (double) sampleRate, (unsigned int) samples.getNumChannels(), 24, {}, 0));
    // The stream still belongs to the unique_ptr at this point and is closed by it; ownership
    // moves only once a writer exists.
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    writer.reset(); // completes the header and closes the file
    return written;
}

juce::File LoudnessTest::debugFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("QEL Tonlane self-test debug");
}

juce::File LoudnessTest::writeDebugWave (const juce::String& name, const juce::AudioBuffer<float>& buffer)
{
    // Only a plain file name below the debug folder: nothing outside it is ever replaced.
    const auto folder = debugFolder();
    // Path separators are dropped and leading dots trimmed: "../x" becomes "x", and ".." becomes
    // empty, which the next line turns away.
    const auto legalName = juce::File::createLegalFileName (name).trimCharactersAtStart (".");
    if (legalName.isEmpty() || ! folder.createDirectory())
        return {};
    const auto file = folder.getChildFile (legalName + ".wav");
    // deleteFile also succeeds when there is nothing to delete. An old file has to go, since the
    // output stream would otherwise append to it.
    if (! file.isAChildOf (folder) || ! file.deleteFile())
        return {};

    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
    if (! stream->openedOk())
        return {};
    juce::WavAudioFormat wav;
    // At 32 bits the WAV writer stores floats, so samples beyond full scale are kept as they are.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
        stream.get(), (double) getSampleRate(), (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    const bool written = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset();
    return written ? file : juce::File();
}

//==============================================================================
void LoudnessTest::runFileCheckProfileTest()
{
    // Limits on RMS and sample peak but none on integrated loudness: the measurement test relies
    // on this when it expects NotEvaluated for Integrated.
    const auto acx = getFileCheckProfile ("acx-chapter");
    LOUDNESS_EXPECT (acx.findLimit (Check::Rms) && acx.findLimit (Check::SamplePeak) && ! acx.findLimit (Check::Integrated));
    LOUDNESS_EXPECT (getFileCheckProfile ("measure-only").limits.empty());

    Check::Profile custom;
    LOUDNESS_EXPECT (Check::customProfile (
        {
            .loudnessMetric = Check::Rms,
            .minimum = "-23",
            .maximum = "-18",
            .truePeakMaximum = "-1",
            .samplePeakMaximum = "-3",
            .lraMaximum = "8",
        },
        custom));
    LOUDNESS_EXPECT (! Check::customProfile (
        {
            .minimum = "-18",
            .maximum = "-23",
        },
        custom));
    // The whole field has to be a plain decimal number. Common parsers accept "nan", hexadecimal
    // or the digits before trailing text, and a nan limit would compare false with any value. A
    // maximum range of -1 is refused because a range is a difference and cannot be negative.
    LOUDNESS_EXPECT (! Check::customProfile ({ .minimum = "-23junk" }, custom));
    LOUDNESS_EXPECT (! Check::customProfile ({ .minimum = "nan" }, custom));
    LOUDNESS_EXPECT (! Check::customProfile ({ .lraMaximum = "-1" }, custom));
    LOUDNESS_EXPECT (! Check::customProfile ({ .minimum = "0x10" }, custom));
    LOUDNESS_EXPECT (! Check::customProfile ({ .minimum = "-23,5" }, custom));
    LOUDNESS_EXPECT (Check::customProfile (
        {
            .minimum = " -23.5 ",
            .maximum = "-18",
        },
        custom));
    // Surrounding spaces are allowed, and minimum and maximum make one limit together. The size of
    // 1 also shows that a successful call replaces the limits custom held from the first call
    // rather than adding to them.
    LOUDNESS_EXPECT (custom.limits.size() == 1 && custom.limits[0].minimum == -23.5 && custom.limits[0].maximum == -18.0);
    LOUDNESS_EXPECT (Check::customProfile ({}, custom));

    // Mode 1 limits the true peak to the ceiling, mode 2 the sample peak. A loudness target
    // becomes a range of 1 LU either side: -14 gives -15 to -13. Without a target there is no
    // integrated limit.
    const auto truePeakCeiling = Check::exportProfile (1, -1.0, std::nullopt);
    LOUDNESS_EXPECT (truePeakCeiling.limits.size() == 1 && truePeakCeiling.findLimit (Check::TruePeak)
                     && truePeakCeiling.findLimit (Check::TruePeak)->maximum == -1.0);

    const auto integratedTarget = Check::exportProfile (2, -2.0, -14.0);
    LOUDNESS_EXPECT (integratedTarget.limits.size() == 2 && ! integratedTarget.findLimit (Check::TruePeak));
    LOUDNESS_EXPECT (integratedTarget.findLimit (Check::SamplePeak) && integratedTarget.findLimit (Check::SamplePeak)->maximum == -2.0);
    LOUDNESS_EXPECT (integratedTarget.findLimit (Check::Integrated) && integratedTarget.findLimit (Check::Integrated)->minimum == -15.0
                     && integratedTarget.findLimit (Check::Integrated)->maximum == -13.0);

    LOUDNESS_EXPECT (Check::exportProfile (LIMITER_MODE_NONE, -1.0, std::nullopt).limits.empty());
}

//==============================================================================
void LoudnessTest::runFileCheckMeasurementTest()
{
    const auto acx = getFileCheckProfile ("acx-chapter");
    Check::Profile lraOnly;
    LOUDNESS_EXPECT (Check::customProfile ({ .lraMaximum = "10" }, lraOnly));

    for (const int sampleRate : { 44100, 48000, 96000 })
    {
        for (const int channels : { 1, 2 })
        {
            for (const bool flac : { false, true })
            {
                juce::TemporaryFile fixture (flac ? ".flac" : ".wav");
                // The 17 extra frames keep the length off a whole number of seconds, so the frame
                // count checked below shows that the tail is neither dropped nor padded.
                const int frames = 4 * sampleRate + 17;
                juce::AudioBuffer<float> samples (channels, frames);
                double sumSquares = 0.0, peak = 0.0;
                for (int c = 0; c < channels; ++c)
                {
                    // Unequal channels tell an average over both from a reading of one: stereo
                    // gives a mean square of (0.005 + 0.0002) / 2 = 0.0026, -25.85 dB, while the
                    // first channel alone would give -23.01 dB.
                    const double amplitude = c == 0 ? 0.1 : 0.02;
                    for (int i = 0; i < frames; ++i)
                    {
                        const float value = (float) (amplitude * std::sin (i * 6264.335751258048 / sampleRate));
                        samples.setSample (c, i, value);
                        sumSquares += (double) value * (double) value;
                        peak = std::max (peak, (double) std::abs (value));
                    }
                }
                LOUDNESS_EXPECT (writeFileCheckFixture (fixture.getFile(), samples, sampleRate, flac));

                const auto result = Check::measure (fixture.getFile());
                LOUDNESS_EXPECT (result.state == Check::ScanState::Complete);
                LOUDNESS_EXPECT (result.frames == frames);
                LOUDNESS_EXPECT (result.channels == channels);
                LOUDNESS_EXPECT (result.sampleRate == sampleRate);
                LOUDNESS_EXPECT (std::abs (result.values[Check::Rms] - 10.0 * std::log10 (sumSquares / (static_cast<double> (frames) * channels))) < 0.0001);
                LOUDNESS_EXPECT (std::abs (result.values[Check::SamplePeak] - 20.0 * std::log10 (peak)) < 0.0001);
                // Interpolation can find a peak between samples but must not lose one that a
                // sample already shows.
                LOUDNESS_EXPECT (result.values[Check::TruePeak] >= result.values[Check::SamplePeak]);
                LOUDNESS_EXPECT (std::isfinite (result.values[Check::Integrated]));
                LOUDNESS_EXPECT (result.values[Check::Lra] < 0.1);
                // The range of a steady tone is near 0, well under the limit of 10, yet for a file
                // of four seconds the summary has to stay NotEvaluated.
                LOUDNESS_EXPECT (result.summarize (lraOnly) == Check::Status::NotEvaluated);

                Check::Profile boundary;
                boundary.id = "custom";
                boundary.name = "Boundary";
                // Minimum and maximum both equal the measured value, so WithinRange shows that the
                // ends belong to the range. Lowering the maximum by 0.000001 then tips the
                // verdict, so the comparison has no tolerance that would hide such a step.
                boundary.limits.push_back ({ Check::Rms, result.values[Check::Rms], result.values[Check::Rms] });
                LOUDNESS_EXPECT (result.summarize (boundary) == Check::Status::WithinRange);
                LOUDNESS_EXPECT (Check::html ({ result }, boundary).contains ("class=\"within\"") && ! Check::html ({ result }, boundary).contains ("class=\"outside\""));

                boundary.limits[0].maximum -= 0.000001;
                LOUDNESS_EXPECT (result.summarize (boundary) == Check::Status::OutsideRange);
                LOUDNESS_EXPECT (Check::html ({ result }, boundary).contains ("class=\"outside\"") && ! Check::html ({ result }, boundary).contains ("class=\"within\""));

                LOUDNESS_EXPECT (result.evaluate (acx, Check::Integrated) == Check::Status::NotEvaluated);

                // The file has one or two channels, so a profile for three does not apply:
                // NotEvaluated takes precedence over the limit that is still broken, and the
                // report marks nothing.
                boundary.channels = 3;
                LOUDNESS_EXPECT (result.summarize (boundary) == Check::Status::NotEvaluated);
                LOUDNESS_EXPECT (! Check::html ({ result }, boundary).contains ("class=\""));

                // Stopped at the fourth progress call, before the third block.
                int counter = 0;
                const auto cancelled = Check::measure (fixture.getFile(), [&counter] (double) { return ++counter <= 3; });
                LOUDNESS_EXPECT (cancelled.state == Check::ScanState::Cancelled);
                // A cancelled scan gives no partial level but NaN, and the verdict stays open.
                LOUDNESS_EXPECT (std::isnan (cancelled.values[Check::Rms]));
                LOUDNESS_EXPECT (cancelled.summarize (acx) == Check::Status::NotEvaluated);

                auto named = result;
                // The name changes in the copied result alone; no such file is made. It carries
                // characters that HTML must escape.
                named.file = fixture.getFile().getSiblingFile ("=A&B <chapter>.wav");
                const auto html = Check::html ({ named }, acx);
                const auto csv = Check::csv ({ named }, acx);
                const auto json = Check::json ({ named }, acx);
                LOUDNESS_EXPECT (html.contains ("=A&amp;B &lt;chapter&gt;.wav"));
                LOUDNESS_EXPECT (csv.contains (Check::valueText (result.values[Check::Rms])));
                LOUDNESS_EXPECT (html.contains (Check::statusName (result.evaluate (acx, Check::Rms))));
                LOUDNESS_EXPECT (json["files"][0]["measurements"][Check::Rms]["display"].toString() == Check::valueText (result.values[Check::Rms]));
            }
        }
    }

    // 1000 frames are about 21 ms, shorter than one 400 ms gating block; 192000 are four seconds
    // of blocks that the absolute gate rejects. Neither leaves a block to average, so Integrated
    // is NaN. RMS and true peak are the logarithm of zero, minus infinity, which counts as a
    // measured value: the summary is OutsideRange, not NotEvaluated.
    for (const int frames : { 1000, 192000 })
    {
        juce::TemporaryFile fixture (".wav");
        juce::AudioBuffer<float> silence (1, frames);
        silence.clear();
        LOUDNESS_EXPECT (writeFileCheckFixture (fixture.getFile(), silence, 48000, false));

        const auto result = Check::measure (fixture.getFile());
        LOUDNESS_EXPECT (result.state == Check::ScanState::Complete);
        LOUDNESS_EXPECT (result.values[Check::Rms] == -INFINITY);
        LOUDNESS_EXPECT (result.values[Check::TruePeak] == -INFINITY);
        LOUDNESS_EXPECT (std::isnan (result.values[Check::Integrated]));
        LOUDNESS_EXPECT (std::isnan (result.values[Check::Lra]));
        LOUDNESS_EXPECT (result.summarize (acx) == Check::Status::OutsideRange);
        // JSON has no way to write infinity, so the value is left void.
        LOUDNESS_EXPECT (Check::json ({ result }, acx)["files"][0]["measurements"][Check::Rms]["value"].isVoid());
    }
}

//==============================================================================
void LoudnessTest::runFileCheckReferenceTest()
{
    constexpr int sampleRate = 48000;

    // EBU Tech 3342 cases 1 to 4: stepped 1 kHz sines, 20 s per level.
    for (const auto& lraCase : getLoudnessRangeCases())
    {
        const auto result = writeAndMeasure (steppedSine (lraCase.levels), sampleRate);
        const double expectedLra = lraCase.expectedLra;
        LOUDNESS_EXPECT (result.state == Check::ScanState::Complete);
        LOUDNESS_EXPECT (std::abs (result.values[Check::Lra] - expectedLra) <= 1.0);
    }

    // EBU Tech 3341 true-peak signals: sines whose peaks lie between the samples, with 10 ms fades.
    struct TruePeakCase
    {
        // Expected level in dBTP, linear amplitude, phase in degrees at the first sample,
        // frequency in Hz.
        double expectedTruePeak, amplitude, phase, frequency;
    };
    // At 12 kHz there are four samples per period. With 45 degrees they sit at 0.5 * 0.707 =
    // 0.354, -9.0 dB, while the wave peaks at 0.5, -6.0 dB; with phase 0 they hit the peak itself.
    // In the last case the samples reach 1.41 * 0.707 = 0.997, so the file stays below full scale
    // though the true peak is 3 dB above it.
    constexpr TruePeakCase truePeakCases[] { { -6.0, 0.5, 0.0, 12000.0 },
                                             { -6.0, 0.5, 45.0, 12000.0 },
                                             { -6.0, 0.5, 60.0, 8000.0 },
                                             { -6.0, 0.5, 67.5, 6000.0 },
                                             { 3.0, 1.41, 45.0, 12000.0 } };
    for (const auto& truePeakCase : truePeakCases)
    {
        constexpr int frames = 192000;
        juce::AudioBuffer<float> samples (2, frames);
        for (int k = 0; k < frames; ++k)
        {
            // Rises over the first 480 samples, half way at k = 240, and falls to zero at the last
            // one. A hard edge would make the interpolation overshoot and read too high.
            const double fade = std::min ({ k / 480.0, 1.0, (frames - 1 - k) / 480.0 });
            const float value = (float) (std::sin (k * 6.283185307179586 * truePeakCase.frequency / 48000.0
                                                   + truePeakCase.phase * 0.017453292519943295)
                                         * fade * truePeakCase.amplitude);
            samples.setSample (0, k, value);
            samples.setSample (1, k, value);
        }
        const auto result = writeAndMeasure (samples, sampleRate);
        const double expectedTruePeak = truePeakCase.expectedTruePeak;
        LOUDNESS_EXPECT (result.state == Check::ScanState::Complete);
        // The allowance is uneven, 0.2 dB above and 0.4 dB below: for -6.0 it runs from -6.4 to
        // -5.8, so a meter that reports the sample peak of -9.0 fails.
        LOUDNESS_EXPECT (result.values[Check::TruePeak] - expectedTruePeak <= 0.2 && result.values[Check::TruePeak] - expectedTruePeak >= -0.4);
    }
}

//==============================================================================
void LoudnessTest::runFileCheckFailureTest()
{
    runFileCheckFailureTest ([] (const juce::File& file) { return Check::measure (file); });
}

// Takes the measuring function as an argument, so the same damaged files can be put to a different
// one; the overload above passes LoudnessFileCheck's own.
void LoudnessTest::runFileCheckFailureTest (const FileMeasure& measure)
{
    for (const bool flac : { false, true })
    {
        juce::TemporaryFile complete (flac ? ".flac" : ".wav");
        juce::TemporaryFile truncated (flac ? ".flac" : ".wav");
        const auto tone = toneBuffer (1, 48000, 0);
        LOUDNESS_EXPECT (writeFileCheckFixture (complete.getFile(), tone, 48000, flac));
        juce::MemoryBlock data;
        LOUDNESS_EXPECT (complete.getFile().loadFileAsData (data));
        // The header survives; the audio data ends early. A WAV whose header gives its length is
        // cut short: it fails, as a FLAC stream cut short does (only a header that gives no length
        // is read to the end of the file).
        LOUDNESS_EXPECT (truncated.getFile().replaceWithData (data.getData(), data.getSize() / 2));
        LOUDNESS_EXPECT (measure (truncated.getFile()).state == Check::ScanState::Failed);
    }

    juce::TemporaryFile damaged (".wav");
    LOUDNESS_EXPECT (damaged.getFile().replaceWithText ("Not audio"));
    LOUDNESS_EXPECT (measure (damaged.getFile()).state == Check::ScanState::Failed);

    // A name of its own that nothing has created, so no stray file of a common name decides the case.
    juce::TemporaryFile missingName (".wav");
    const auto missing = missingName.getFile();
    LOUDNESS_EXPECT (! missing.exists());
    LOUDNESS_EXPECT (measure (missing).state == Check::ScanState::Failed);
}

//==============================================================================
void LoudnessTest::runFileCheckLayoutTest()
{
    using CT = juce::AudioChannelSet::ChannelType;
    const auto measureLayout = [] (const juce::AudioChannelSet& layout, CT channelType) {
        // The channel with the tone is looked up by its type, and the layout is written into the
        // file to tell the measurement which role each channel has. The type must be part of the
        // layout: otherwise the lookup gives -1, which is no valid channel.
        return writeAndMeasure (toneBuffer (layout.size(), 192000, layout.getChannelIndexForType (channelType)), 48000, layout);
    };

    const auto surround51 = juce::AudioChannelSet::create5point1();
    const auto surround514 = juce::AudioChannelSet::create5point1point4();
    const auto left = measureLayout (surround51, CT::left);
    const auto leftSurround = measureLayout (surround51, CT::leftSurround);
    const auto lfe = measureLayout (surround51, CT::LFE);
    const auto height = measureLayout (surround514, CT::topFrontLeft);

    LOUDNESS_EXPECT (left.state == Check::ScanState::Complete && left.channels == 6 && left.layout.isNotEmpty());
    LOUDNESS_EXPECT (height.state == Check::ScanState::Complete && height.channels == 10 && height.layout != left.layout);
    // The surround channels are weighted by 1.41, so the same tone reads 10 * log10 (1.41) = 1.49
    // dB louder there than on the left. The height channel has weight 1 and must match the left.
    LOUDNESS_EXPECT (std::abs (leftSurround.values[Check::Integrated] - left.values[Check::Integrated] - 10.0 * std::log10 (1.41)) < 0.05);
    LOUDNESS_EXPECT (std::abs (height.values[Check::Integrated] - left.values[Check::Integrated]) < 0.05);
    // The LFE channel is left out of the loudness sum, so the gate sees silence and there is no
    // value; RMS and true peak still cover it.
    LOUDNESS_EXPECT (std::isnan (lfe.values[Check::Integrated]) && std::isnan (lfe.values[Check::Lra]));
    LOUDNESS_EXPECT (std::isfinite (lfe.values[Check::Rms]) && std::isfinite (lfe.values[Check::TruePeak]));
    LOUDNESS_EXPECT (Check::json ({ left }, getFileCheckProfile ("measure-only"))["files"][0]["layout"].toString() == left.layout);
}
