#pragma once

// The sizes a WAV header can give its audio against the bytes the file really holds, one table for
// every reader of the program (the File Check, the file player, the capture), which read WAVs by one
// rule:
// - a size that is real and held (the file may go on with other chunks) is the audio;
// - a placeholder (0xFFFFFFFF, sox's 0x7FFFF000 in whole frames, 0; an RF64 ds64 size of 0), as a
//   program writing into a pipe or still writing the file leaves it, gives no length: the audio is
//   the rest of the file, in whole frames, and the reader is told so;
// - a real size that the file does not hold is a file cut short: refused, never passed off as whole;
// - a data chunk of 0 bytes that nothing but chunks follows holds no audio.

#include "WavBytes.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace qel_test
{
struct WavSizeCase
{
    enum class Outcome
    {
        asStated, // the frames the header gives, no note
        toTheEnd, // the frames the file holds, with the note that the header gives no length
        cutShort, // refused
        noAudio   // an empty data chunk
    };

    const char* name;
    juce::MemoryBlock bytes; // the whole file
    Outcome outcome;
    int64_t frames;        // what is read (asStated, toTheEnd)
    juce::String sizeText; // toTheEnd: the size in the note, "data size is 0xFFFFFFFF"
    int channels;
};

/** The note a reader gives for a WAV whose header gives no length. */
inline juce::String noLengthNote (const juce::String& sizeText)
{
    return "the WAV header gives no length (its " + sizeText + "); the audio was read to the end of the file";
}

namespace wav_size_detail
{
struct Chunk
{
    const char* id;
    juce::MemoryBlock body;
    int64_t statedSize = -1; // -1: the body's size
    bool pad = true;         // a pad byte after an odd body
};

inline juce::MemoryBlock fmt16 (int channels, uint32_t rate)
{
    juce::MemoryOutputStream out;
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * (uint32_t) channels * 2));
    out.writeShort ((short) (channels * 2));
    out.writeShort (16);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock ds64 (uint64_t riffSize, uint64_t dataSize, uint64_t frames)
{
    juce::MemoryOutputStream out;
    out.writeInt64 ((juce::int64) riffSize);
    out.writeInt64 ((juce::int64) dataSize);
    out.writeInt64 ((juce::int64) frames);
    out.writeInt (0);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock info()
{
    juce::MemoryOutputStream out;
    out.write ("INFOISFT", 8);
    out.writeInt (14);
    out.write ("Lavf59.27.100\0", 14);
    return out.getMemoryBlock();
}

// A RIFF (or RF64) WAVE form of these chunks; riffSize -1 states the true size.
inline juce::MemoryBlock form (const std::vector<Chunk>& chunks, int64_t riffSize = -1, bool rf64 = false)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    for (const auto& c : chunks)
    {
        body.write (c.id, 4);
        body.writeInt ((int) (uint32_t) (c.statedSize >= 0 ? c.statedSize : (int64_t) c.body.getSize()));
        body.write (c.body.getData(), c.body.getSize());
        if (c.pad && (c.body.getSize() & 1) != 0)
            body.writeByte (0);
    }
    juce::MemoryOutputStream out;
    out.write (rf64 ? "RF64" : "RIFF", 4);
    out.writeInt ((int) (uint32_t) (riffSize >= 0 ? riffSize : (int64_t) body.getDataSize()));
    out.write (body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

inline juce::MemoryBlock first (const juce::MemoryBlock& bytes, size_t count)
{
    return juce::MemoryBlock (bytes.getData(), std::min (count, bytes.getSize()));
}

inline juce::MemoryBlock plus (juce::MemoryBlock bytes, const char* extra, size_t count)
{
    bytes.append (extra, count);
    return bytes;
}
} // namespace wav_size_detail

/** Sines on each channel, starting at zero (so no audio byte looks like a chunk name), 48 kHz. */
inline Planar wavSizeTones (int channels, int frames)
{
    Planar tones ((size_t) channels, std::vector<float> ((size_t) frames));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            tones[(size_t) c][(size_t) i] = (float) (0.3 / (c + 1) * std::sin (2.0 * 3.141592653589793 * (440.0 + 110.0 * c) * i / 48000.0));
    return tones;
}

/** The table, for 16-bit audio: `stereo` is 2-channel and `three` 3-channel PCM data (interleaved,
    a whole number of frames, at least a few thousand), both at 48 kHz. */
inline std::vector<WavSizeCase> wavSizeCases (const juce::MemoryBlock& stereo, const juce::MemoryBlock& three)
{
    using namespace wav_size_detail;
    using O = WavSizeCase::Outcome;
    const auto d = (int64_t) stereo.getSize();
    const int64_t frames = d / 4;
    const auto half = first (stereo, (size_t) (frames / 2) * 4);
    const auto fmt = fmt16 (2, 48000);
    const Chunk list { "LIST", info() };
    constexpr int64_t open = 0xFFFFFFFF, sox = 0x7FFFF000;
    const int64_t soxThree = sox - sox % 6; // sox states whole frames: 0x7FFFEFFC for 6-byte frames

    std::vector<WavSizeCase> cases;
    auto add = [&cases] (const char* name, juce::MemoryBlock bytes, O outcome, int64_t n, const char* size, int channels = 2) {
        cases.push_back ({ name, std::move (bytes), outcome, n, size, channels });
    };

    // Real sizes.
    add ("exact", form ({ { "fmt ", fmt }, { "data", stereo } }), O::asStated, frames, "");
    add ("exact, then a LIST chunk", form ({ { "fmt ", fmt }, { "data", stereo }, list }), O::asStated, frames, "");
    add ("exact, then bytes that are no chunk", plus (form ({ { "fmt ", fmt }, { "data", stereo } }), "\x01\x02\x03\x04\x05", 5), O::asStated, frames, "");
    add ("cut to half", form ({ { "fmt ", fmt }, { "data", half, d } }, 36 + d), O::cutShort, 0, "");
    add ("cut to half, RIFF size open", form ({ { "fmt ", fmt }, { "data", half, d } }, open), O::cutShort, 0, "");
    add ("cut by one byte", form ({ { "fmt ", fmt }, { "data", first (stereo, (size_t) d - 1), d, false } }, 36 + d), O::cutShort, 0, "");

    // Placeholders: no length.
    add ("open sizes (ffmpeg into a pipe)", form ({ { "fmt ", fmt }, list, { "data", stereo, open } }, open), O::toTheEnd, frames, "data size is 0xFFFFFFFF");
    add ("open sizes, still being written", form ({ { "fmt ", fmt }, { "data", half, open } }, open), O::toTheEnd, frames / 2, "data size is 0xFFFFFFFF");
    add ("open sizes, cut inside a frame", form ({ { "fmt ", fmt }, { "data", plus (stereo, "\x01\x02\x03", 3), open, false } }, open), O::toTheEnd, frames,
         "data size is 0xFFFFFFFF");
    add ("sox into a pipe", form ({ { "fmt ", fmt }, { "data", stereo, sox } }, 36 + sox), O::toTheEnd, frames, "data size is 0x7FFFF000");
    add ("sox into a pipe, 6-byte frames", form ({ { "fmt ", fmt16 (3, 48000) }, { "data", three, soxThree } }, 36 + soxThree), O::toTheEnd,
         (int64_t) three.getSize() / 6, "data size is 0x7FFFEFFC", 3);
    add ("data size 0, audio after it", form ({ { "fmt ", fmt }, { "data", stereo, 0 } }, 36), O::toTheEnd, frames, "data size is 0");

    // Nothing to read.
    add ("data size 0, nothing after it", form ({ { "fmt ", fmt }, { "data", {} } }), O::noAudio, 0, "");
    add ("data size 0, then a LIST chunk", form ({ { "fmt ", fmt }, { "data", {} }, list }), O::noAudio, 0, "");

    // RF64: the ds64 chunk gives the size.
    // A pipe leaves every size of the ds64 chunk at 0, as ffmpeg does.
    const auto rf64 = [&] (uint64_t statedBytes, const juce::MemoryBlock& data) {
        const uint64_t riff = statedBytes > 0 ? 4 + (8 + 28) + (8 + 16) + 8 + statedBytes : 0;
        return form ({ { "ds64", ds64 (riff, statedBytes, statedBytes / 4) }, { "fmt ", fmt }, { "data", data, open } }, open, true);
    };
    add ("RF64, exact", rf64 ((uint64_t) d, stereo), O::asStated, frames, "");
    add ("RF64, cut to half", rf64 ((uint64_t) d, half), O::cutShort, 0, "");
    add ("RF64 into a pipe (ds64 size 0)", rf64 (0, stereo), O::toTheEnd, frames, "ds64 size is 0");
    return cases;
}

/** A WAV that holds no audio at all: every reader refuses it with the cause, and the File Check
    reports the whole reason. */
struct WavNoAudioCase
{
    const char* name;
    juce::MemoryBlock bytes;
    juce::String cause;           // "the header is cut short"
    juce::String fileCheckReason; // "Could not read the audio file: the header is cut short."
};

/** Cut inside the data chunk's header (36 to 43 bytes), no data chunk, an empty data chunk; from
    `stereo` as in wavSizeCases. */
inline std::vector<WavNoAudioCase> wavNoAudioCases (const juce::MemoryBlock& stereo)
{
    using namespace wav_size_detail;
    const auto fmt = fmt16 (2, 48000);
    const auto whole = form ({ { "fmt ", fmt }, { "data", stereo } });
    const juce::String cut = "the header is cut short", noData = "the WAV file has no data chunk", empty = "the file holds no audio frames";
    const auto unreadable = [] (const juce::String& cause) { return "Could not read the audio file: " + cause + "."; };
    const juce::String emptyReason = "Empty audio or unsupported sample rate (8-384 kHz): the file holds no audio frames.";

    std::vector<WavNoAudioCase> cases;
    cases.push_back ({ "cut at 36 bytes", first (whole, 36), cut, unreadable (cut) });
    cases.push_back ({ "cut at 38 bytes", first (whole, 38), cut, unreadable (cut) });
    cases.push_back ({ "cut at 40 bytes", first (whole, 40), cut, unreadable (cut) });
    cases.push_back ({ "cut at 43 bytes", first (whole, 43), cut, unreadable (cut) });
    cases.push_back ({ "no data chunk", form ({ { "fmt ", fmt } }), noData, unreadable (noData) });
    cases.push_back ({ "data size 0, nothing after it", form ({ { "fmt ", fmt }, { "data", {} } }), empty, emptyReason });
    cases.push_back ({ "data size 0, then a LIST chunk", form ({ { "fmt ", fmt }, { "data", {} }, { "LIST", info() } }), empty, emptyReason });
    return cases;
}
} // namespace qel_test
