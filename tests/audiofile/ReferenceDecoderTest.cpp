// Every format's reader held against a reference decoder: ffmpeg, which the machine set-up
// installs for the tests alone (nothing of it is linked into the program). A table generated here
// of encoders' modes, rates and channel counts is encoded by ffmpeg (and lame, for CRCs), read
// through the reader by which the File Check, the capture and the processor's load read a file,
// and decoded by the reference. Each file is read to the reference's length with the same audio
// where the decoders agree, or refused with a reason; never read to another length. The same
// files damaged (cut, overwritten, a frame or page dropped, doubled or swapped, a page's checksum
// broken) are refused, or, where the format cannot show the damage, read to what the reference
// decodes.

#include "PluginCheckedAudioReader/PluginCheckedAudioReader.h"
#include "support/ScratchFolder.h"

#include "TestAudio.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <unistd.h>
#include <vector>

namespace reference_decoder_test
{
using Formats = PluginCheckedAudioReader::Formats;

// The reference decoder's program, as the build found it (tests/CMakeLists.txt).
const juce::String ffmpeg (QEL_REFERENCE_DECODER);

// Long enough for a hundred MP3 frames and a dozen Ogg pages at 44.1 kHz, short enough for 192 kHz.
constexpr double sourceSeconds = 1.5;

struct Shape
{
    int rate = 0;
    int channels = 0;
};

enum class Family
{
    wav,
    aiff,
    flac,
    vorbis,
    opus,
    mp3
};

// What reading a file must come to.
enum class Expect
{
    whole,      // read to the reference's length, the same audio where the decoders agree
    refused,    // refused with a reason: damage the format shows, a shape the program does not read
    asReference // damage the format cannot show: refused, or read to what the reference decodes
};

struct Encoded
{
    juce::String name;
    Family family;
    Shape shape;
    juce::File file;
    juce::StringArray options; // ffmpeg's output options, or the whole command line of another encoder
    juce::String pipedFormat;  // written into a pipe in this ffmpeg format ("mp3", "flac", "wav")
    bool otherEncoder = false; // options is a command line of its own
    juce::MemoryBlock bytes;   // once encoded
};

struct Case
{
    juce::String name;
    Family family;
    Shape shape;
    juce::File file;
    Expect expect;
    int mp3Trim = 0;               // an MP3's encoder delay and padding as its LAME/Info frame states them
    juce::String reason;           // the refusal, where the file's format names it
    bool shownByHeader = false;    // refused on opening, before any audio is read: the header shows the damage
    bool changedWhileRead = false; // the file is written over in place with changedTo once it was opened
    juce::MemoryBlock changedTo;
};

struct Decoded
{
    juce::String refusal; // empty when read
    bool refusedOnOpening = false;
    int channels = 0;
    double rate = 0.0;
    std::vector<std::vector<float>> audio;
    int64_t frames() const { return audio.empty() ? 0 : (int64_t) audio[0].size(); }
};

//==============================================================================
juce::String familyName (Family family)
{
    switch (family)
    {
        case Family::wav: return "WAV";
        case Family::aiff: return "AIFF";
        case Family::flac: return "FLAC";
        case Family::vorbis: return "Ogg Vorbis";
        case Family::opus: return "Opus";
        case Family::mp3: return "MP3";
    }
    return {};
}

juce::String extension (Family family)
{
    switch (family)
    {
        case Family::wav: return ".wav";
        case Family::aiff: return ".aiff";
        case Family::flac: return ".flac";
        case Family::vorbis: return ".ogg";
        case Family::opus: return ".opus";
        case Family::mp3: return ".mp3";
    }
    return {};
}

juce::String shapeName (Shape shape)
{
    return juce::String ((double) shape.rate / 1000.0) + " kHz " + juce::String (shape.channels) + " ch";
}

uint8_t* at (juce::MemoryBlock& bytes, size_t offset)
{
    return static_cast<uint8_t*> (bytes.getData()) + offset;
}

const uint8_t* at (const juce::MemoryBlock& bytes, size_t offset)
{
    return static_cast<const uint8_t*> (bytes.getData()) + offset;
}

// Runs a program, its output (and standard error) kept: empty when it exited with 0, else what it said.
juce::String run (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return "could not start " + arguments[0];
    const auto said = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (600000))
        return arguments[0] + " did not finish";
    return process.getExitCode() == 0 ? juce::String() : arguments[0] + " exited with " + juce::String (process.getExitCode()) + ": " + said;
}

//==============================================================================
// Where each unit of a file lies, from the formats' own framing, for the damage that moves them.
struct Span
{
    size_t offset = 0;
    size_t size = 0;
};

// The MPEG audio frames after an ID3v2 tag, up to the first bytes that are not one.
std::vector<Span> mpegFrames (const juce::MemoryBlock& bytes)
{
    static constexpr int bitrates[2][16] = { { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
                                             { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 } };
    static constexpr int rates[4][3] = { { 11025, 12000, 8000 }, { 0, 0, 0 }, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };
    std::vector<Span> frames;
    size_t position = 0;
    if (bytes.getSize() > 10 && std::memcmp (bytes.getData(), "ID3", 3) == 0)
    {
        const auto* h = at (bytes, 0);
        position = 10 + (size_t) ((h[6] & 0x7F) << 21 | (h[7] & 0x7F) << 14 | (h[8] & 0x7F) << 7 | (h[9] & 0x7F));
    }
    while (position + 4 <= bytes.getSize())
    {
        const auto* h = at (bytes, position);
        const int version = (h[1] >> 3) & 3, bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
        // Layer III only: what the encoders here write.
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1 || version == 1 || bitrateIndex == 0 || bitrateIndex == 15
            || rateIndex == 3)
            break;
        const bool mpeg1 = version == 3;
        const int size = (mpeg1 ? 144 : 72) * bitrates[mpeg1 ? 0 : 1][bitrateIndex] * 1000 / rates[version][rateIndex] + ((h[2] >> 1) & 1);
        if (position + (size_t) size > bytes.getSize())
            break;
        frames.push_back ({ position, (size_t) size });
        position += (size_t) size;
    }
    return frames;
}

// The encoder delay and padding an MP3's first frame states (a Xing or Info frame with a LAME
// extension), 0 where it states none.
int mp3DelayAndPadding (const juce::MemoryBlock& bytes)
{
    const auto frames = mpegFrames (bytes);
    if (frames.empty())
        return 0;
    const auto* frame = at (bytes, frames[0].offset);
    for (size_t i = 4; i + 8 < frames[0].size; ++i)
        if (std::memcmp (frame + i, "Xing", 4) == 0 || std::memcmp (frame + i, "Info", 4) == 0)
        {
            const uint32_t flags = juce::ByteOrder::bigEndianInt (frame + i + 4);
            size_t extension = i + 8 + ((flags & 1) != 0 ? 4 : 0) + ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0)
                               + ((flags & 8) != 0 ? 4 : 0);
            // The encoder's name (9 bytes), then at 21 the delay and the padding, 12 bits each.
            if (extension + 24 > frames[0].size)
                return 0;
            const auto* d = frame + extension + 21;
            return ((d[0] << 4) | (d[1] >> 4)) + (((d[1] & 0x0F) << 8) | d[2]);
        }
    return 0;
}

// The Ogg pages, up to the first bytes that are not one.
std::vector<Span> oggPages (const juce::MemoryBlock& bytes)
{
    std::vector<Span> pages;
    size_t position = 0;
    while (position + 27 <= bytes.getSize() && std::memcmp (at (bytes, position), "OggS", 4) == 0)
    {
        const int segments = *at (bytes, position + 26);
        if (position + 27 + (size_t) segments > bytes.getSize())
            break;
        size_t size = 27 + (size_t) segments;
        for (int i = 0; i < segments; ++i)
            size += *at (bytes, position + 27 + (size_t) i);
        if (position + size > bytes.getSize())
            break;
        pages.push_back ({ position, size });
        position += size;
    }
    return pages;
}

// The FLAC frames as libFLAC finds them.
std::vector<Span> flacFrames (const juce::File& file)
{
    struct Walk
    {
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        std::vector<Span> frames;
        FLAC__uint64 start = 0;
        ~Walk() { FLAC__stream_decoder_delete (decoder); }
    } walk;
    const auto write = [] (const FLAC__StreamDecoder* decoder, const FLAC__Frame*, const FLAC__int32* const[], void* client) {
        auto& self = *static_cast<Walk*> (client);
        FLAC__uint64 end = 0;
        FLAC__stream_decoder_get_decode_position (decoder, &end);
        self.frames.push_back ({ (size_t) self.start, (size_t) (end - self.start) });
        self.start = end;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    if (FLAC__stream_decoder_init_file (walk.decoder, file.getFullPathName().toRawUTF8(), write, nullptr, error, &walk)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return {};
    FLAC__stream_decoder_process_until_end_of_metadata (walk.decoder);
    FLAC__stream_decoder_get_decode_position (walk.decoder, &walk.start);
    FLAC__stream_decoder_process_until_end_of_stream (walk.decoder);
    FLAC__stream_decoder_finish (walk.decoder);
    return walk.frames;
}

juce::MemoryBlock cut (const juce::MemoryBlock& bytes, size_t size)
{
    return juce::MemoryBlock (bytes.getData(), std::min (size, bytes.getSize()));
}

juce::MemoryBlock flipped (juce::MemoryBlock bytes, size_t offset, size_t count = 1)
{
    for (size_t i = offset; i < std::min (offset + count, bytes.getSize()); ++i)
        *at (bytes, i) ^= 0x5A;
    return bytes;
}

juce::MemoryBlock dropped (const juce::MemoryBlock& bytes, Span span)
{
    juce::MemoryBlock out (bytes.getData(), span.offset);
    out.append (at (bytes, span.offset + span.size), bytes.getSize() - span.offset - span.size);
    return out;
}

juce::MemoryBlock doubled (const juce::MemoryBlock& bytes, Span span)
{
    juce::MemoryBlock out (bytes.getData(), span.offset + span.size);
    out.append (at (bytes, span.offset), bytes.getSize() - span.offset);
    return out;
}

// Two spans that follow one another, written the other way round.
juce::MemoryBlock swapped (const juce::MemoryBlock& bytes, Span first, Span second)
{
    juce::MemoryBlock out (bytes.getData(), first.offset);
    out.append (at (bytes, second.offset), second.size);
    out.append (at (bytes, first.offset), first.size);
    out.append (at (bytes, second.offset + second.size), bytes.getSize() - second.offset - second.size);
    return out;
}

// An APE tag of one item as taggers append it after the audio: with a header before its item and
// a footer after it (APEv2), or with the footer alone (as APEv1 always is, and APEv2 may be).
juce::MemoryBlock apeTag (bool withHeader)
{
    juce::MemoryOutputStream item;
    const juce::String value ("reference table");
    item.writeInt (value.length());
    item.writeInt (0);
    item.write ("Title", 6);
    item.write (value.toRawUTF8(), (size_t) value.length());
    const auto mark = [&] (juce::MemoryOutputStream& out, uint32_t flags) {
        out.write ("APETAGEX", 8);
        out.writeInt (2000);
        out.writeInt ((int) item.getDataSize() + 32);
        out.writeInt (1);
        out.writeInt ((int) flags);
        out.writeInt64 (0);
    };
    juce::MemoryOutputStream tag;
    if (withHeader)
        mark (tag, 0xA0000000u);
    tag.write (item.getData(), item.getDataSize());
    mark (tag, withHeader ? 0x80000000u : 0u);
    return tag.getMemoryBlock();
}

//==============================================================================
// The program's reading: the checked reader, block by block from the start, as the capture and
// the processor's load read (and with Formats::measured, the File Check).
// Writes the bytes over the file in place, as another program writing it would: the same file, so
// that a reader holding it open sees them.
bool writeInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool written = ::write (descriptor, bytes.getData(), bytes.getSize()) == (ssize_t) bytes.getSize();
    return ::close (descriptor) == 0 && written;
}

Decoded readByProgram (const juce::File& file, Formats formats, const juce::MemoryBlock* changedTo = nullptr)
{
    Decoded decoded;
    PluginCheckedAudioReader reader;
    decoded.refusal = reader.open (file, formats);
    decoded.refusedOnOpening = decoded.refusal.isNotEmpty();
    if (decoded.refusal.isNotEmpty())
        return decoded;
    if (changedTo != nullptr && ! writeInPlace (file, *changedTo))
        decoded.refusal = "the test could not change the file";
    decoded.channels = reader.getChannels();
    decoded.rate = reader.getSampleRate();
    const auto frames = reader.getFrames();
    std::vector<std::vector<float>> audio ((size_t) decoded.channels, std::vector<float> ((size_t) frames));
    // An odd block size, so that blocks end anywhere in a codec's frames.
    constexpr int blockFrames = 3001;
    juce::AudioBuffer<float> block (decoded.channels, blockFrames);
    for (int64_t position = 0; position < frames; position += blockFrames)
    {
        const int count = (int) std::min<int64_t> (blockFrames, frames - position);
        block.setSize (decoded.channels, count, false, false, true);
        decoded.refusal = reader.read (block, position, count);
        if (decoded.refusal.isNotEmpty())
            return decoded;
        for (int c = 0; c < decoded.channels; ++c)
            std::copy_n (block.getReadPointer (c), count, audio[(size_t) c].begin() + position);
    }
    decoded.audio = std::move (audio);
    return decoded;
}

class ReferenceDecoder : public ::testing::Test
{
protected:
    void SetUp() override { folder = qel_test::makeScratchFolder ("qel-reference"); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // The reference's decodings of the files, in one run of ffmpeg: 32-bit float, as many channels
    // as the stream has, in the order of WAV's speakers. Opus is decoded by its own library, as the
    // program decodes it (ffmpeg's own Opus decoder differs from it a little); the other formats
    // by ffmpeg's decoders.
    std::vector<Decoded> decodeByReference (const std::vector<const Case*>& cases)
    {
        std::vector<Decoded> decoded (cases.size());
        if (cases.empty())
            return decoded;
        juce::StringArray command { ffmpeg, "-v", "error", "-nostdin", "-y" };
        for (const auto* c : cases)
        {
            if (c->family == Family::opus)
                command.addArray (juce::StringArray { "-c:a", "libopus" });
            command.addArray (juce::StringArray { "-i", c->file.getFullPathName() });
        }
        for (size_t i = 0; i < cases.size(); ++i)
            command.addArray (juce::StringArray { "-map", juce::String (i) + ":a:0", "-c:a", "pcm_f32le", "-f", "f32le",
                                                  file ("reference-" + juce::String (i) + ".raw").getFullPathName() });
        const auto failure = run (command);
        EXPECT_TRUE (failure.isEmpty()) << failure;
        for (size_t i = 0; i < cases.size(); ++i)
        {
            juce::MemoryBlock raw;
            file ("reference-" + juce::String (i) + ".raw").loadFileAsData (raw);
            const int channels = cases[i]->shape.channels;
            const auto frames = raw.getSize() / sizeof (float) / (size_t) channels;
            decoded[i].channels = channels;
            decoded[i].audio.assign ((size_t) channels, std::vector<float> (frames));
            const auto* samples = static_cast<const float*> (raw.getData());
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                    decoded[i].audio[(size_t) c][f] = samples[f * (size_t) channels + (size_t) c];
        }
        return decoded;
    }

    juce::File folder;
};

// How far the program's reading of a file the reference decoded differs from it: empty when it
// does not. An MP3 may keep the encoder delay and padding its LAME/Info frame states (the
// reference trims them); its audio is held against the reference where the two line up.
juce::String difference (const Case& c, const Decoded& program, const Decoded& reference, bool compareAudio)
{
    if (program.channels != reference.channels)
        return "reads " + juce::String (program.channels) + " channels, the reference " + juce::String (reference.channels);
    const double rate = c.family == Family::opus ? 48000.0 : (double) c.shape.rate;
    if (program.rate != rate)
        return "reads at " + juce::String (program.rate) + " Hz, the reference at " + juce::String (rate);
    const auto frames = program.frames(), expected = reference.frames();
    if (expected == 0)
        return "the reference decodes nothing";
    if (frames < expected || frames > expected + c.mp3Trim)
        return "reads " + juce::String (frames) + " frames, the reference " + juce::String (expected)
               + (c.mp3Trim > 0 ? " (and up to " + juce::String (c.mp3Trim) + " of encoder delay and padding)" : juce::String());
    if (! compareAudio)
        return {};

    if (c.family == Family::mp3)
    {
        // Where the program's samples line up with the reference's: the lead (at most the frames
        // it keeps and a frame of the decoder's own delay) with the least difference over a
        // stretch of the middle. A sine's periods all correlate alike, so the difference decides.
        const int maxLead = (int) (frames - expected) + 1152;
        const auto from = expected / 2 - std::min<int64_t> (expected / 4, 4096), to = expected / 2 + std::min<int64_t> (expected / 4, 4096);
        double least = -1.0;
        int lead = 0;
        for (int l = 0; l <= maxLead && l + to <= frames; ++l)
        {
            double sum = 0.0;
            for (int ch = 0; ch < program.channels; ++ch)
                for (int64_t i = from; i < to; i += 3)
                {
                    const double e = (double) program.audio[(size_t) ch][(size_t) (i + l)] - reference.audio[(size_t) ch][(size_t) i];
                    sum += e * e;
                }
            if (least < 0.0 || sum < least)
            {
                least = sum;
                lead = l;
            }
        }
        const auto edge = std::min<int64_t> (expected / 4, 4096);
        for (int ch = 0; ch < program.channels; ++ch)
        {
            double signal = 0.0, error = 0.0;
            for (int64_t i = edge; i < expected - edge; ++i)
            {
                const double r = reference.audio[(size_t) ch][(size_t) i], e = program.audio[(size_t) ch][(size_t) (i + lead)] - r;
                signal += r * r;
                error += e * e;
            }
            const double snr = 10.0 * std::log10 (signal / std::max (error, 1.0e-30));
            if (snr < 40.0)
                return "channel " + juce::String (ch) + " differs from the reference's by " + juce::String (snr, 1) + " dB (SNR), "
                       + juce::String (lead) + " frames later";
        }
        return {};
    }

    // The lossless formats to rounding; Vorbis and Opus, decoded by the same libraries, to theirs.
    const float tolerance = (c.family == Family::vorbis || c.family == Family::opus) ? 1.0e-4f : 1.0e-5f;
    for (int ch = 0; ch < program.channels; ++ch)
        for (int64_t i = 0; i < expected; ++i)
            if (std::abs (program.audio[(size_t) ch][(size_t) i] - reference.audio[(size_t) ch][(size_t) i]) > tolerance)
                return "channel " + juce::String (ch) + " frame " + juce::String (i) + " is "
                       + juce::String (program.audio[(size_t) ch][(size_t) i]) + ", the reference's "
                       + juce::String (reference.audio[(size_t) ch][(size_t) i]);
    return {};
}

//==============================================================================
TEST_F (ReferenceDecoder, EveryFormatReadsToTheReferenceDecodersLengthOrIsRefused)
{
    // ffmpeg is part of the test set-up (scripts/setup.sh): without it this test cannot hold the
    // readers to anything, and fails rather than skips.
    ASSERT_TRUE (juce::File::isAbsolutePath (ffmpeg) && juce::File (ffmpeg).existsAsFile()) << "ffmpeg, the reference decoder, is missing (" << ffmpeg << "): scripts/setup.sh installs it";

    // The encodings: every format at each rate and channel count it takes, then each encoder's
    // modes at 44.1 kHz stereo (MP3 also at 48 kHz mono).
    const std::vector<Shape> shapes { { 8000, 1 }, { 11025, 2 }, { 12000, 1 }, { 16000, 2 }, { 22050, 1 }, { 24000, 2 }, { 32000, 2 }, { 44100, 2 }, { 48000, 1 }, { 48000, 6 }, { 88200, 2 }, { 96000, 6 }, { 176400, 1 }, { 192000, 2 } };
    const Shape main { 44100, 2 };
    std::vector<Encoded> encodings;
    const auto encode = [&] (Family family, Shape shape, const juce::String& mode, juce::StringArray options, juce::String pipedFormat = {}) {
        const auto name = familyName (family) + " " + mode + ", " + shapeName (shape);
        const auto fileName = juce::String (encodings.size()) + extension (family);
        encodings.push_back ({ name, family, shape, file (fileName), std::move (options), std::move (pipedFormat) });
    };
    for (const auto shape : shapes)
    {
        const bool opusRate = shape.rate == 8000 || shape.rate == 12000 || shape.rate == 16000 || shape.rate == 24000 || shape.rate == 48000;
        const bool mp3Shape = shape.channels <= 2 && shape.rate <= 48000;
        encode (Family::wav, shape, "16-bit", { "-c:a", "pcm_s16le" });
        encode (Family::aiff, shape, "16-bit", { "-c:a", "pcm_s16be" });
        encode (Family::flac, shape, "16-bit", { "-c:a", "flac" });
        encode (Family::vorbis, shape, "quality 3", { "-c:a", "libvorbis", "-q:a", "3" });
        if (opusRate)
            encode (Family::opus, shape, "VBR", { "-c:a", "libopus", "-b:a", juce::String (24 * shape.channels) + "k" });
        if (mp3Shape)
            encode (Family::mp3, shape, "CBR", { "-c:a", "libmp3lame", "-b:a", shape.rate >= 32000 ? "128k" : "32k" });
    }
    const juce::String longComment = juce::String::repeatedString ("a comment longer than a page ", 2500);
    encode (Family::wav, main, "24-bit", { "-c:a", "pcm_s24le" });
    encode (Family::wav, main, "32-bit", { "-c:a", "pcm_s32le" });
    encode (Family::wav, main, "8-bit", { "-c:a", "pcm_u8" });
    encode (Family::wav, main, "32-bit float", { "-c:a", "pcm_f32le" });
    encode (Family::wav, main, "64-bit float", { "-c:a", "pcm_f64le" });
    encode (Family::wav, main, "RF64", { "-c:a", "pcm_s16le", "-rf64", "always" });
    encode (Family::wav, main, "with INFO tags", { "-c:a", "pcm_s16le", "-metadata", "title=reference", "-metadata", "artist=table" });
    encode (Family::wav, { 48000, 6 }, "24-bit into a pipe", { "-c:a", "pcm_s24le" }, "wav");
    encode (Family::aiff, main, "24-bit", { "-c:a", "pcm_s24be" });
    encode (Family::aiff, main, "32-bit", { "-c:a", "pcm_s32be" });
    encode (Family::aiff, main, "AIFC 32-bit float", { "-c:a", "pcm_f32be" });
    encode (Family::flac, main, "24-bit", { "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24" });
    encode (Family::flac, main, "fastest", { "-c:a", "flac", "-compression_level", "0" });
    encode (Family::flac, main, "smallest", { "-c:a", "flac", "-compression_level", "12" });
    encode (Family::flac, main, "with a long Vorbis comment", { "-c:a", "flac", "-metadata", "comment=" + longComment });
    encode (Family::flac, main, "into a pipe", { "-c:a", "flac" }, "flac");
    encode (Family::flac, { 96000, 6 }, "24-bit into a pipe", { "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24" }, "flac");
    encode (Family::vorbis, main, "96 kbit/s managed", { "-c:a", "libvorbis", "-b:a", "96k" });
    encode (Family::vorbis, main, "quality 9", { "-c:a", "libvorbis", "-q:a", "9" });
    encode (Family::vorbis, main, "with a long Vorbis comment", { "-c:a", "libvorbis", "-metadata", "comment=" + longComment });
    encode (Family::vorbis, main, "into a pipe", { "-c:a", "libvorbis" }, "ogg");
    // Pages of a quarter of a second, so that a page of the middle can be damaged.
    encode (Family::vorbis, main, "in short pages", { "-c:a", "libvorbis", "-page_duration", "250000" });
    encode (Family::opus, main, "in short pages", { "-c:a", "libopus", "-page_duration", "250000" });
    encode (Family::opus, { 48000, 2 }, "CBR", { "-c:a", "libopus", "-b:a", "64k", "-vbr", "off" });
    encode (Family::opus, { 48000, 2 }, "constrained VBR", { "-c:a", "libopus", "-b:a", "64k", "-vbr", "constrained" });
    encode (Family::opus, { 48000, 2 }, "low delay", { "-c:a", "libopus", "-application", "lowdelay" });
    encode (Family::opus, { 48000, 2 }, "with a long Vorbis comment", { "-c:a", "libopus", "-metadata", "comment=" + longComment });
    const auto mp3 = [] (juce::StringArray extra) {
        juce::StringArray options { "-c:a", "libmp3lame" };
        options.addArray (extra);
        return options;
    };
    encode (Family::mp3, main, "VBR", mp3 ({ "-q:a", "2" }));
    encode (Family::mp3, main, "ABR", mp3 ({ "-abr", "1", "-b:a", "96k" }));
    encode (Family::mp3, main, "CBR without an Info frame", mp3 ({ "-b:a", "128k", "-write_xing", "0" }));
    encode (Family::mp3, main, "VBR without a Xing frame", mp3 ({ "-q:a", "2", "-write_xing", "0" }));
    encode (Family::mp3, main, "VBR into a pipe", mp3 ({ "-q:a", "2" }), "mp3");
    encode (Family::mp3, { 48000, 1 }, "VBR into a pipe", mp3 ({ "-q:a", "2" }), "mp3");
    encode (Family::mp3, main, "without an ID3v2 tag", mp3 ({ "-b:a", "128k", "-id3v2_version", "0" }));
    encode (Family::mp3, main, "with ID3v2.3 and ID3v1 tags", mp3 ({ "-b:a", "128k", "-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=reference" }));
    // Parts to be joined: a 320 kbit/s and a 32 kbit/s one, neither with an Info frame.
    const auto partA = encodings.size();
    encode (Family::mp3, main, "320 kbit/s first part", mp3 ({ "-b:a", "320k", "-write_xing", "0", "-id3v2_version", "0", "-t", "0.9" }));
    encode (Family::mp3, main, "32 kbit/s second part", mp3 ({ "-b:a", "32k", "-write_xing", "0", "-id3v2_version", "0", "-ss", "0.9" }));

    // One run of ffmpeg per source shape writes its files; each one written into a pipe has a run
    // of its own.
    std::map<std::pair<int, int>, juce::File> sources;
    for (const auto& e : encodings)
    {
        const auto key = std::pair { e.shape.rate, e.shape.channels };
        if (sources.count (key) == 0)
        {
            sources[key] = file ("source-" + juce::String (e.shape.rate) + "-" + juce::String (e.shape.channels) + ".wav");
            ASSERT_TRUE (qel_test::writeWav (sources[key], qel_test::makeTestSignal (e.shape.channels, (int) (sourceSeconds * e.shape.rate), e.shape.rate),
                                             e.shape.rate, 16));
        }
    }
    int encoderRuns = 0;
    for (const auto& [key, source] : sources)
    {
        juce::StringArray command { ffmpeg, "-v", "error", "-nostdin", "-y", "-i", source.getFullPathName() };
        for (const auto& e : encodings)
            if (std::pair { e.shape.rate, e.shape.channels } == key && e.pipedFormat.isEmpty())
            {
                command.addArray (e.options);
                command.add (e.file.getFullPathName());
            }
        const auto failure = run (command);
        ++encoderRuns;
        ASSERT_TRUE (failure.isEmpty()) << failure;
    }
    for (const auto& e : encodings)
        if (e.pipedFormat.isNotEmpty())
        {
            const auto source = sources[{ e.shape.rate, e.shape.channels }];
            const auto failure = run ({ "bash", "-c",
                                        "set -o pipefail; '" + ffmpeg + "' -v error -nostdin -i '" + source.getFullPathName() + "' " + e.options.joinIntoString (" ") + " -f "
                                            + e.pipedFormat + " - | cat > '" + e.file.getFullPathName() + "'" });
            ++encoderRuns;
            ASSERT_TRUE (failure.isEmpty()) << failure;
        }
    // An MP3 with a CRC in every frame: ffmpeg's encoder writes none, lame does.
    {
        encodings.push_back ({ "MP3 CBR with CRCs, " + shapeName (main), Family::mp3, main, file ("crc.mp3") });
        const auto failure = run ({ "lame", "--quiet", "-p", "-b", "128", sources[{ main.rate, main.channels }].getFullPathName(),
                                    encodings.back().file.getFullPathName() });
        ++encoderRuns;
        ASSERT_TRUE (failure.isEmpty()) << failure;
    }
    for (auto& e : encodings)
    {
        ASSERT_TRUE (e.file.loadFileAsData (e.bytes)) << e.name;
        ASSERT_GT (e.bytes.getSize(), 0u) << e.name;
    }
    const auto& findEncoding = [&encodings] (const juce::String& name) -> const Encoded& {
        for (const auto& e : encodings)
            if (e.name == name)
                return e;
        ADD_FAILURE() << "no encoding " << name;
        return encodings.front();
    };

    // The cases: every encoding whole, then joined and tagged ones, then damaged ones.
    std::vector<Case> cases;
    const auto add = [&] (const Encoded& from, const juce::String& what, const juce::MemoryBlock& bytes, Expect expect) -> Case& {
        const auto name = what.isEmpty() ? from.name : from.name + ", " + what;
        const auto path = file ("case-" + juce::String (cases.size()) + extension (from.family));
        EXPECT_TRUE (path.replaceWithData (bytes.getData(), bytes.getSize()));
        cases.push_back ({ name, from.family, from.shape, path, expect, from.family == Family::mp3 ? mp3DelayAndPadding (bytes) : 0 });
        return cases.back();
    };
    for (const auto& e : encodings)
        if (! e.name.contains (" part,"))
        {
            // The audio library's reader would misread a 64-bit float WAV: it is refused, named.
            const bool float64 = e.name.contains ("64-bit float");
            add (e, {}, e.bytes, float64 ? Expect::refused : Expect::whole).reason = float64 ? "64-bit float WAV is not supported." : "";
        }
    {
        const auto& a = encodings[partA];
        const auto& b = encodings[partA + 1];
        auto joined = a.bytes;
        joined.append (b.bytes.getData(), b.bytes.getSize());
        add (a, "a 32 kbit/s part joined after it", joined, Expect::whole);
        auto reversed = b.bytes;
        reversed.append (a.bytes.getData(), a.bytes.getSize());
        add (b, "a 320 kbit/s part joined after it", reversed, Expect::whole);
        const auto& cbr = findEncoding ("MP3 CBR, " + shapeName (main));
        for (const bool withHeader : { true, false })
        {
            auto tagged = cbr.bytes;
            const auto tag = apeTag (withHeader);
            tagged.append (tag.getData(), tag.getSize());
            add (cbr, withHeader ? "an APEv2 tag after it" : "an APE tag with no header after it", tagged, Expect::whole);
        }
    }
    // Ogg chains whose links change the rate or the channels: one block of channels cannot hold them.
    {
        const auto& vorbis = findEncoding ("Ogg Vorbis quality 3, " + shapeName (main));
        auto chain = vorbis.bytes;
        chain.append (findEncoding ("Ogg Vorbis quality 3, " + shapeName ({ 22050, 1 })).bytes.getData(),
                      findEncoding ("Ogg Vorbis quality 3, " + shapeName ({ 22050, 1 })).bytes.getSize());
        add (vorbis, "chained to a 22.05 kHz mono link", chain, Expect::refused);
        const auto& opus = findEncoding ("Opus VBR, " + shapeName ({ 24000, 2 }));
        auto opusChain = opus.bytes;
        opusChain.append (findEncoding ("Opus VBR, " + shapeName ({ 8000, 1 })).bytes.getData(),
                          findEncoding ("Opus VBR, " + shapeName ({ 8000, 1 })).bytes.getSize());
        add (opus, "chained to a mono link", opusChain, Expect::refused);
    }

    // Damage: what a format shows (its lengths, checksums, frame numbers and framing) refuses the
    // file; what it cannot show reads as the reference decodes it.
    const auto damage = [&] (const Encoded& e) {
        const auto& bytes = e.bytes;
        const auto size = bytes.getSize();
        // Cut once opened, as a copy still being written or cut by another program: no reader
        // may take the audio it then misses for silence.
        auto& whileRead = add (e, "cut to half its size while it is read", bytes, Expect::refused);
        whileRead.changedWhileRead = true;
        whileRead.changedTo = cut (bytes, size / 2);
        switch (e.family)
        {
            case Family::wav:
            case Family::aiff:
            {
                const int frameBytes = 2 * e.shape.channels;
                const auto middle = size / 2 / (size_t) frameBytes * (size_t) frameBytes; // a frame's start, well inside the audio
                const Span frame { middle, (size_t) frameBytes }, next { middle + (size_t) frameBytes, (size_t) frameBytes };
                // A WAV's header gives the audio's size: the file is refused before it is read.
                const bool wav = e.family == Family::wav;
                add (e, "cut in the middle", cut (bytes, size / 2 + 1), Expect::refused).shownByHeader = wav;
                add (e, "a byte short", cut (bytes, size - 1), Expect::refused).shownByHeader = wav;
                add (e, "a frame dropped", dropped (bytes, frame), Expect::refused).shownByHeader = wav;
                add (e, "a frame doubled", doubled (bytes, frame), Expect::asReference);
                add (e, "two frames swapped", swapped (bytes, frame, next), Expect::asReference);
                add (
                    e, "overwritten every 997 bytes", [&] {
                        auto out = bytes;
                        for (size_t i = 4096; i < size; i += 997)
                            *at (out, i) ^= 0x5A;
                        return out;
                    }(),
                    Expect::asReference);
                // The frame count the header states, a hundred more than the audio holds.
                auto longer = bytes;
                if (e.family == Family::wav)
                {
                    size_t data = 12;
                    while (data + 8 < size && std::memcmp (at (bytes, data), "data", 4) != 0)
                        data += 8 + juce::ByteOrder::littleEndianInt (at (bytes, data + 4));
                    const auto stated = juce::ByteOrder::littleEndianInt (at (bytes, data + 4)) + 100u * (uint32_t) frameBytes;
                    for (int i = 0; i < 4; ++i)
                        *at (longer, data + 4 + (size_t) i) = (uint8_t) (stated >> (8 * i));
                }
                else
                {
                    size_t comm = 12;
                    while (comm + 8 < size && std::memcmp (at (bytes, comm), "COMM", 4) != 0)
                        comm += 8 + juce::ByteOrder::bigEndianInt (at (bytes, comm + 4));
                    const auto stated = juce::ByteOrder::bigEndianInt (at (bytes, comm + 10)) + 100u;
                    for (int i = 0; i < 4; ++i)
                        *at (longer, comm + 10 + (size_t) i) = (uint8_t) (stated >> (24 - 8 * i));
                }
                add (e, "its header giving 100 frames more than it holds", longer, Expect::refused).shownByHeader = true;
                break;
            }
            case Family::flac:
            {
                const auto frames = flacFrames (e.file);
                ASSERT_GE (frames.size(), 8u) << e.name;
                const auto& f = frames[frames.size() / 2];
                const bool noLength = e.pipedFormat.isNotEmpty();
                add (e, "cut in the middle", cut (bytes, f.offset + f.size / 2), Expect::refused);
                add (e, "a byte short", cut (bytes, size - 1), Expect::refused);
                // Cut where a frame ends: only a STREAMINFO that gives the length shows it.
                add (e, "cut where a frame ends", cut (bytes, f.offset), noLength ? Expect::asReference : Expect::refused);
                add (e, "cut two bytes into a frame", cut (bytes, f.offset + 2), Expect::refused);
                add (e, "overwritten in a frame", flipped (bytes, f.offset + f.size / 2, 16), Expect::refused);
                // A frame more once opened: a stream whose length was counted when it was opened.
                auto& grown = add (e, "a frame appended while it is read", bytes, Expect::refused);
                grown.changedWhileRead = true;
                grown.changedTo = bytes;
                grown.changedTo.append (at (bytes, frames.back().offset), frames.back().size);
                add (e, "a frame dropped", dropped (bytes, f), Expect::refused);
                add (e, "a frame doubled", doubled (bytes, f), Expect::refused);
                add (e, "two frames swapped", swapped (bytes, f, frames[frames.size() / 2 + 1]), Expect::refused);
                // STREAMINFO (after the marker and the block's header) giving twice the frames' rate.
                auto faster = bytes;
                const auto rate = (uint32_t) (2 * e.shape.rate);
                *at (faster, 18) = (uint8_t) (rate >> 12);
                *at (faster, 19) = (uint8_t) (rate >> 4);
                *at (faster, 20) = (uint8_t) ((*at (faster, 20) & 0x0F) | ((rate & 0xF) << 4));
                add (e, "its STREAMINFO giving twice the frames' rate", faster, Expect::refused);
                break;
            }
            case Family::vorbis:
            case Family::opus:
            {
                const auto pages = oggPages (bytes);
                ASSERT_GE (pages.size(), 6u) << e.name;
                const auto& p = pages[pages.size() / 2];
                const auto& last = pages.back();
                // A stream cut anywhere is the shorter stream the reference decodes: the format
                // states no length the cut contradicts.
                add (e, "cut in the middle of a page", cut (bytes, p.offset + p.size / 2), Expect::asReference);
                add (e, "cut where a page ends", cut (bytes, p.offset), Expect::asReference);
                add (e, "a byte short", cut (bytes, size - 1), Expect::asReference);
                add (e, "a page's checksum broken", flipped (bytes, p.offset + p.size / 2), Expect::refused);
                add (e, "the last page's checksum broken", flipped (bytes, last.offset + last.size - 1), Expect::refused);
                add (e, "a page dropped", dropped (bytes, p), Expect::refused);
                add (e, "a page doubled", doubled (bytes, p), Expect::refused);
                add (e, "two pages swapped", swapped (bytes, p, pages[pages.size() / 2 + 1]), Expect::refused);
                add (e, "the last page doubled", doubled (bytes, last), Expect::refused);
                break;
            }
            case Family::mp3:
            {
                const auto frames = mpegFrames (bytes);
                ASSERT_GE (frames.size(), 20u) << e.name;
                const auto& f = frames[frames.size() / 2];
                const auto& g = frames[frames.size() / 2 + 1];
                // Where the first frame states the count (Info), a count the frames do not give is damage.
                const auto counted = mp3DelayAndPadding (bytes) > 0 ? Expect::refused : Expect::asReference;
                const bool crcs = (*at (bytes, f.offset + 1) & 1) == 0;
                add (e, "cut in the middle of a frame", cut (bytes, f.offset + f.size / 2), Expect::refused);
                add (e, "a byte short", cut (bytes, size - 1), Expect::refused);
                add (e, "cut where a frame ends", cut (bytes, f.offset), counted);
                add (e, "a frame header overwritten", flipped (bytes, f.offset + 1), Expect::refused);
                add (e, "a frame's audio overwritten", flipped (bytes, f.offset + f.size / 2, 8), Expect::asReference);
                if (crcs)
                    add (e, "a frame's side information overwritten", flipped (bytes, f.offset + 8), Expect::refused);
                add (e, "a frame dropped", dropped (bytes, f), counted);
                add (e, "a frame doubled", doubled (bytes, f), counted);
                add (e, "two frames swapped", swapped (bytes, f, g), Expect::asReference);
                break;
            }
        }
    };
    for (const auto* name : { "WAV 16-bit", "AIFF 16-bit", "FLAC 16-bit", "FLAC into a pipe", "Ogg Vorbis in short pages", "Opus in short pages",
                              "MP3 CBR", "MP3 CBR without an Info frame", "MP3 CBR with CRCs" })
        damage (findEncoding (juce::String (name) + ", " + shapeName (main)));
    ASSERT_FALSE (HasFailure());

    // The program's reading of each, then the reference's of those that must or may be read.
    std::vector<Decoded> program;
    std::vector<const Case*> toReference;
    std::vector<int> referenceOf; // each case's place in toReference, -1 when it has none
    for (const auto& c : cases)
    {
        program.push_back (readByProgram (c.file, Formats::all, c.changedWhileRead ? &c.changedTo : nullptr));
        // The File Check reads WAV and FLAC by the same rule, to the same outcome.
        if ((c.family == Family::wav || c.family == Family::flac) && ! c.changedWhileRead)
        {
            const auto measured = readByProgram (c.file, Formats::measured);
            EXPECT_EQ (measured.refusal, program.back().refusal) << c.name;
            EXPECT_EQ (measured.frames(), program.back().frames()) << c.name;
        }
        referenceOf.push_back (-1);
        if (program.back().refusal.isEmpty() && c.expect != Expect::refused)
        {
            referenceOf.back() = (int) toReference.size();
            toReference.push_back (&c);
        }
    }
    const auto references = decodeByReference (toReference);
    ASSERT_FALSE (HasFailure());

    int read = 0, refused = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto& p = program[i];
        SCOPED_TRACE (c.name.toStdString());
        if (p.refusal.isEmpty())
            ++read;
        else
            ++refused;
        switch (c.expect)
        {
            case Expect::refused:
                EXPECT_TRUE (p.refusal.isNotEmpty()) << c.name << ": read as " << p.frames() << " frames, not refused";
                if (c.reason.isNotEmpty())
                {
                    EXPECT_EQ (p.refusal, c.reason) << c.name;
                }
                if (c.shownByHeader)
                {
                    EXPECT_TRUE (p.refusedOnOpening) << c.name << ": refused only once its audio was read, though its header shows the damage";
                }
                break;
            case Expect::whole:
            case Expect::asReference:
            {
                if (c.expect == Expect::whole)
                {
                    EXPECT_TRUE (p.refusal.isEmpty()) << c.name << ": refused: " << p.refusal;
                }
                if (p.refusal.isNotEmpty())
                    break;
                const auto& reference = references[(size_t) referenceOf[i]];
                // Damage that the formats cannot show decodes alike only where nothing in a codec's
                // frames was changed; the length holds for all.
                const bool sameAudio = c.expect == Expect::whole || c.family == Family::wav || c.family == Family::aiff
                                       || c.family == Family::vorbis || c.family == Family::opus;
                const auto why = difference (c, p, reference, sameAudio);
                EXPECT_TRUE (why.isEmpty()) << c.name << ": " << why;
                break;
            }
        }
    }
    std::cout << cases.size() << " cases (" << encodings.size() << " encodings, " << encoderRuns + 1 << " runs of ffmpeg or lame): " << read
              << " read, " << refused << " refused\n";
}
} // namespace reference_decoder_test
