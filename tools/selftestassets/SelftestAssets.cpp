// Writes the audio files that the built-in self-tests read, as 24-bit WAV files through JUCE's
// writer:
//
//   pink-noise-5s-stereo.wav        5 s of independent pink noise per channel, 44.1 kHz, each
//                                   channel at -16 dBFS RMS
//   white_noise_with_gain_ramp.wav  8 s of mono white noise, 44.1 kHz, its RMS rising linearly in
//                                   dB from -46 to -16 dBFS
//   drum-loop-130bpm-mono.wav       two bars of a synthesised drum loop at 130 BPM, 44.1 kHz, with
//                                   near-silent gaps between the hits, peak -1 dBFS
//   drum-loop-130bpm-stereo.wav     the same loop with the snare panned left and the hats right
//   drum-loop-gaps-stereo.wav       16 noise hits of 61 ms at -6 dBFS peak, the same on both
//                                   channels, 44.1 kHz, with 102 or 153 ms of digital silence after
//                                   each; hits and gaps are whole 1 ms engine blocks (45 samples)
//   atmos71-trimmed.wav             4 s of 7.1 programme (JUCE's 7.1 channel set: L R C LFE Lss Rss
//                                   Lsr Rsr), 48 kHz: a chord on the fronts, a melody in the centre,
//                                   a 40 Hz tone on the LFE and filtered noise on the surrounds
//
// JUCE's WAV reader takes bit b of a file's channel mask as channel type b + 1, but its writer
// refuses the rear pair of its own 7.1 set (types beyond the eighteen WAV speaker positions). The
// 7.1 file is therefore written as eight channels of another layout and its channel mask then set
// to the one JUCE's reader reads as its 7.1 set, built by the same rule.
//
// Every random value comes from one seeded generator per signal and is made from integer bits
// alone, and JUCE writes no time stamp without metadata, so two runs write identical bytes.
//
//   qel_selftestassets <output folder>

#include <juce_audio_formats/juce_audio_formats.h>

#include "../generatorcommon/GeneratorMath.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

using generatormath::Random;

/** Approximately Gaussian with unit variance: the sum of four uniforms in [-1, 1), scaled (the
    variance of each is 1/3). No transcendental function, so the bits never depend on libm. */
double gaussian (Random& random) noexcept
{
    return (random.uniformSigned() + random.uniformSigned() + random.uniformSigned() + random.uniformSigned())
           * 0.86602540378443864676;
}

double decibelsToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

double rmsOf (const float* samples, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

void scaleToPeak (juce::AudioBuffer<float>& buffer, double peakDb)
{
    const float peak = buffer.getMagnitude (0, buffer.getNumSamples());
    if (peak > 0.0f)
        buffer.applyGain ((float) (decibelsToGain (peakDb) / peak));
}

/** The WAV channel mask JUCE's reader turns into the layout: bit (type - 1) per channel. */
std::uint32_t channelMaskOf (const juce::AudioChannelSet& layout)
{
    std::uint32_t mask = 0;
    for (const auto type : layout.getChannelTypes())
        mask |= 1u << ((int) type - 1);
    return mask;
}

/** Overwrites the channel mask of a WAVE_FORMAT_EXTENSIBLE file's "fmt " chunk. */
bool setChannelMask (const juce::File& file, std::uint32_t mask)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 12)
        return false;
    auto* bytes = static_cast<std::uint8_t*> (data.getData());
    const auto read32 = [bytes] (std::size_t at) {
        return (std::uint32_t) bytes[at] | ((std::uint32_t) bytes[at + 1] << 8) | ((std::uint32_t) bytes[at + 2] << 16)
               | ((std::uint32_t) bytes[at + 3] << 24);
    };

    for (std::size_t at = 12; at + 8 <= data.getSize();)
    {
        const auto size = read32 (at + 4);
        if (std::memcmp (bytes + at, "fmt ", 4) == 0)
        {
            // wFormatTag 0xFFFE (extensible), then the mask 20 bytes into the chunk's body.
            if (size < 24 || at + 8 + 24 > data.getSize() || bytes[at + 8] != 0xFE || bytes[at + 9] != 0xFF)
                return false;
            for (int i = 0; i < 4; ++i)
                bytes[at + 8 + 20 + (std::size_t) i] = (std::uint8_t) (mask >> (8 * i));
            return file.replaceWithData (data.getData(), data.getSize());
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

bool writeWave (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                const juce::AudioChannelSet& layout)
{
    // The writer's layout: the file's own, or eight channels it accepts for JUCE's 7.1 set.
    juce::WavAudioFormat format;
    const bool maskAfterwards = ! format.isChannelLayoutSupported (layout);
    const auto writerLayout = maskAfterwards ? juce::AudioChannelSet::create7point1SDDS() : layout;
    if (writerLayout.size() != layout.size())
        return false;

    file.deleteFile();
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        if (! stream->openedOk())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, writerLayout, 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return false;
    } // the writer completes the header as it goes

    return ! maskAfterwards || setChannelMask (file, channelMaskOf (layout));
}

//==============================================================================
juce::AudioBuffer<float> makePinkNoise()
{
    constexpr double rate = 44100.0;
    const int length = (int) (5.0 * rate);
    juce::AudioBuffer<float> buffer (2, length);

    for (int channel = 0; channel < 2; ++channel)
    {
        // A sum of one-pole low-passes of white noise whose slopes add up to -3 dB per octave
        // within a fraction of a dB over the audio band.
        Random random (0x51ed270b9a4c3f01ull + (std::uint64_t) channel);
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        auto* out = buffer.getWritePointer (channel);
        for (int i = 0; i < length; ++i)
        {
            const double white = random.uniformSigned();
            b0 = 0.99886 * b0 + white * 0.0555179;
            b1 = 0.99332 * b1 + white * 0.0750759;
            b2 = 0.96900 * b2 + white * 0.1538520;
            b3 = 0.86650 * b3 + white * 0.3104856;
            b4 = 0.55000 * b4 + white * 0.5329522;
            b5 = -0.7616 * b5 - white * 0.0168980;
            out[i] = (float) (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362);
            b6 = white * 0.115926;
        }
        buffer.applyGain (channel, 0, length, (float) (decibelsToGain (-16.0) / rmsOf (out, length)));
    }
    return buffer;
}

juce::AudioBuffer<float> makeWhiteNoiseRamp()
{
    constexpr double rate = 44100.0;
    const int length = (int) (8.0 * rate);
    juce::AudioBuffer<float> buffer (1, length);
    Random random (0x7a3e5c91d04b28f6ull);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < length; ++i)
    {
        const double db = -46.0 + 30.0 * i / (length - 1);
        out[i] = (float) (gaussian (random) * decibelsToGain (db));
    }
    return buffer;
}

//==============================================================================
// The drum loop: 16 steps per bar, two bars, one hit list per instrument (steps from the loop's
// start).
struct DrumHit
{
    enum Kind
    {
        kick,
        snare,
        hat
    };
    Kind kind;
    int step;
};

std::vector<DrumHit> drumPattern()
{
    std::vector<DrumHit> hits;
    for (const int step : { 0, 6, 8, 11, 16, 24, 26, 30 })
        hits.push_back ({ DrumHit::kick, step });
    for (const int step : { 4, 12, 20, 28, 31 })
        hits.push_back ({ DrumHit::snare, step });
    for (int step = 0; step < 32; step += 2)
        hits.push_back ({ DrumHit::hat, step });
    return hits;
}

/** Adds one hit, starting at sample `start`, into the channels with the given gains. */
void addHit (juce::AudioBuffer<float>& buffer, DrumHit::Kind kind, int start, double rate, Random& random,
             const std::vector<float>& channelGains)
{
    const double seconds = kind == DrumHit::kick ? 0.35 : kind == DrumHit::snare ? 0.25
                                                                                 : 0.06;
    const int length = juce::jmin ((int) (seconds * rate), buffer.getNumSamples() - start);
    double phase = 0.0, previousNoise = 0.0, previousHigh = 0.0;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        double value = 0.0;
        switch (kind)
        {
            case DrumHit::kick:
            {
                // A sine falling from 110 Hz to 48 Hz.
                const double frequency = 48.0 + 62.0 * std::exp (-t / 0.03);
                phase += twoPi * frequency / rate;
                value = 0.9 * std::sin (phase) * std::exp (-t / 0.12);
                break;
            }
            case DrumHit::snare:
            {
                const double noise = random.uniformSigned();
                const double high = noise - previousNoise; // first-order high-pass
                previousNoise = noise;
                phase += twoPi * 180.0 / rate;
                value = 0.35 * high * std::exp (-t / 0.05) + 0.3 * std::sin (phase) * std::exp (-t / 0.07);
                break;
            }
            case DrumHit::hat:
            {
                const double noise = random.uniformSigned();
                const double high = noise - previousNoise;
                const double higher = high - previousHigh; // second-order high-pass: a thin, bright tick
                previousNoise = noise;
                previousHigh = high;
                value = 0.12 * higher * std::exp (-t / 0.012);
                break;
            }
        }
        // 2 ms attack, so no hit starts with a step.
        value *= juce::jmin (1.0, t / 0.002);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.addSample (c, start + i, (float) (value * channelGains[(std::size_t) c]));
    }
}

juce::AudioBuffer<float> makeDrumLoop (int channels)
{
    constexpr double rate = 44100.0;
    constexpr double stepSeconds = 60.0 / 130.0 / 4.0;
    const int length = (int) std::lround (32 * stepSeconds * rate);
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();

    Random random (0x2c6f1b84e93d5a07ull);
    for (const auto& hit : drumPattern())
    {
        std::vector<float> gains ((std::size_t) channels, 1.0f);
        if (channels == 2 && hit.kind != DrumHit::kick)
        {
            // Constant-power pan: snare a little to the left, hats a little to the right.
            const double pan = hit.kind == DrumHit::snare ? -0.35 : 0.35; // -1 left .. 1 right
            const double angle = (pan + 1.0) * twoPi / 8.0;
            gains = { (float) (std::cos (angle) * std::sqrt (2.0)), (float) (std::sin (angle) * std::sqrt (2.0)) };
        }
        addHit (buffer, hit.kind, (int) std::lround (hit.step * stepSeconds * rate), rate, random, gains);
    }
    scaleToPeak (buffer, -1.0);
    return buffer;
}

// The loudness meter case counts how often a meter that restarts its windows at levels below -80
// swings across -80 and -20: every gap must take it below -80 (16 times) and every hit after the
// first back above -20 (15 times), while meters without restarts never drop below -80, their 300 ms
// and longer windows always still holding the last hit. Hence abrupt, loud hits that fill whole
// 1 ms blocks, gaps of exact zeros well past the K-weighting's decay and shorter than 300 ms, and
// a file that ends 122 ms after the last hit.
juce::AudioBuffer<float> makeGateFlipLoop()
{
    constexpr int block = 45; // 1 ms at 44.1 kHz, rounded up
    constexpr int hits = 16;
    constexpr int hitLength = 60 * block;
    constexpr int gapLengths[] { 100 * block, 150 * block };
    constexpr int endGap = 120 * block;

    int length = 0;
    for (int hit = 0; hit < hits; ++hit)
        length += hitLength + (hit + 1 < hits ? gapLengths[hit % 2] : endGap);

    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    Random random (0x4d1f0a62c87b35e9ull);
    int start = 0;
    for (int hit = 0; hit < hits; ++hit)
    {
        for (int i = 0; i < hitLength; ++i)
        {
            const float value = (float) (0.5 * random.uniformSigned());
            buffer.setSample (0, start + i, value);
            buffer.setSample (1, start + i, value);
        }
        start += hitLength + (hit + 1 < hits ? gapLengths[hit % 2] : endGap);
    }
    return buffer;
}

//==============================================================================
juce::AudioBuffer<float> makeAtmos71()
{
    constexpr double rate = 48000.0;
    const int length = (int) (4.0 * rate);
    const auto layout = juce::AudioChannelSet::create7point1();
    juce::AudioBuffer<float> buffer (layout.size(), length);
    buffer.clear();

    const auto fill = [&] (juce::AudioChannelSet::ChannelType type, const std::function<double (int)>& signal) {
        const int channel = layout.getChannelIndexForType (type);
        auto* out = buffer.getWritePointer (channel);
        for (int i = 0; i < length; ++i)
            out[i] = (float) signal (i);
    };
    const auto tone = [] (double frequency, int i) { return std::sin (twoPi * frequency * i / rate); };

    using CT = juce::AudioChannelSet::ChannelType;
    fill (CT::left, [&] (int i) { return 0.12 * (tone (220.0, i) + tone (277.18, i) + tone (329.63, i)) * (0.8 + 0.2 * tone (0.5, i)); });
    fill (CT::right, [&] (int i) { return 0.12 * (tone (220.0, i) + tone (277.18, i) + tone (329.63, i)) * (0.8 - 0.2 * tone (0.5, i)); });
    fill (CT::centre, [&] (int i) {
        // Four notes of a second each, with a little vibrato.
        static constexpr double notes[] { 440.0, 493.88, 554.37, 659.26 };
        const double frequency = notes[(i / (int) rate) % 4] * (1.0 + 0.003 * tone (5.0, i));
        return 0.3 * std::sin (twoPi * frequency * (i % (int) rate) / rate);
    });
    fill (CT::LFE, [&] (int i) { return 0.5 * tone (40.0, i); });

    int seed = 0;
    for (const auto type : { CT::leftSurroundSide, CT::rightSurroundSide, CT::leftSurroundRear, CT::rightSurroundRear })
    {
        // One-pole low-passed noise, the rear pair quieter than the sides.
        Random random (0x6b5f0e3a2d917c48ull + (std::uint64_t) seed);
        const double level = seed < 2 ? 0.25 : 0.15;
        double state = 0.0;
        fill (type, [&] (int) {
            state += 0.15 * (random.uniformSigned() - state);
            return level * state * 3.0;
        });
        ++seed;
    }

    // 20 ms fades in and out, so the trimmed excerpt starts and ends without a click.
    const int fade = (int) (0.02 * rate);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        buffer.applyGainRamp (c, 0, fade, 0.0f, 1.0f);
        buffer.applyGainRamp (c, length - fade, fade, 1.0f, 0.0f);
    }
    return buffer;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: qel_selftestassets <output folder>\n", stderr);
        return 2;
    }

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "qel_selftestassets: cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    struct Asset
    {
        const char* name;
        juce::AudioBuffer<float> buffer;
        double sampleRate;
        juce::AudioChannelSet layout;
    };
    const Asset assets[] {
        { "pink-noise-5s-stereo.wav", makePinkNoise(), 44100.0, juce::AudioChannelSet::stereo() },
        { "white_noise_with_gain_ramp.wav", makeWhiteNoiseRamp(), 44100.0, juce::AudioChannelSet::mono() },
        { "drum-loop-130bpm-mono.wav", makeDrumLoop (1), 44100.0, juce::AudioChannelSet::mono() },
        { "drum-loop-130bpm-stereo.wav", makeDrumLoop (2), 44100.0, juce::AudioChannelSet::stereo() },
        { "drum-loop-gaps-stereo.wav", makeGateFlipLoop(), 44100.0, juce::AudioChannelSet::stereo() },
        { "atmos71-trimmed.wav", makeAtmos71(), 48000.0, juce::AudioChannelSet::create7point1() },
    };

    for (const auto& asset : assets)
    {
        const auto file = folder.getChildFile (asset.name);
        if (! writeWave (file, asset.buffer, asset.sampleRate, asset.layout))
        {
            std::fprintf (stderr, "qel_selftestassets: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
