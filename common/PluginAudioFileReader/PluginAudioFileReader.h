#pragma once

#include "PluginAudioFileHeader/PluginAudioFileHeader.h"
#include "PluginSpeakerLayout/PluginSpeakerLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

/**
    Opens an audio file for reading the one way the File Check, the file player and the capture read
    files, and places its speakers by PluginSpeakerLayout's rule.

    - Every format is recognised by its content, whatever the file is called (".bwf", ".rf64",
      ".wave", no extension, an Opus file called ".mp3"): the data goes to the formats of the
      container its first bytes show (an Ogg stream to Vorbis and Opus, never to the MP3 decoder,
      which takes almost anything for a frame), or to every format when they show none. Data of a
      container the manager has a format for that the format refuses is damaged, and the header
      says how (PluginAudioFileHeader::findDamage).
    - WAV headers the audio library's reader takes wrongly are shown to it in a plain form over the
      file's own audio bytes: a header that gives no length, with a placeholder data size that a
      program writing into a pipe (or still writing the file) leaves (0xFFFFFFFF, sox's 0x7FFFF000,
      0, an RF64 ds64 size of 0), whose audio runs to the end of the file (the header's readingNote
      says so, for the reader to pass on), and zero-length chunks, at which its chunk walk stops.
    - Refused before any audio is read: a WAV whose format chunk is missing, cut short or damaged
      (the reader would take the bytes after it for the format), a WAV whose header gives more
      audio than the file holds (a copy cut short: read, it would pass for the whole), a WAV
      encoding the reader decodes wrongly, and more than `maximumChannels` channels (a WAV frame wider than the reader's own
      buffer would never finish reading).

    Pure: no shared state; any thread, with a format manager of its own or one not used elsewhere
    at the same time.
*/
class PluginAudioFileReader
{
public:
    /** The most channels the product reads from a file: the most one loudness meter links. */
    static constexpr int maximumChannels = 64;

    /** Why a file that does not hold the audio its header gives (damaged, cut short) is refused. */
    static constexpr const char* decodingFailed = "Audio decoding failed.";

    enum class Refusal
    {
        none,
        noReader,            // no format takes the data (see the header for why)
        damagedHeader,       // a WAV format chunk that is missing, cut short or too short
        unsupportedEncoding, // a WAV encoding the reader would misread (header.unsupportedEncoding())
        tooManyChannels,     // more than maximumChannels (claimedChannels)
        cutShort             // the header gives more audio than the file holds (header.cutShortCause())
    };

    struct Opened
    {
        std::unique_ptr<juce::AudioFormatReader> reader; // null when refused
        PluginAudioFileHeader header;                    // what the first bytes say
        PluginSpeakerLayout speakers;                    // with a reader
        Refusal refusal = Refusal::none;
        int64_t claimedChannels = 0; // the count the file claims, with Refusal::tooManyChannels
        // With Refusal::noReader, for data of a container the manager has a format for: what is
        // wrong with it.
        std::optional<PluginAudioFileHeader::Damage> damage;

        /** Why there is no reader, as a phrase ("the header claims 65535 channels; at most 64 are
            read"); empty when there is one. */
        juce::String refusalText() const;

        /** Why a file opened with or without a reader holds no audio to read, by the rule every
            reader of the program applies: a WAV whose format is whole but that ends inside the
            header of the chunk after it ("the header is cut short"), that has no data chunk ("the
            WAV file has no data chunk"), or whose data chunk holds no frame ("the file holds no
            audio frames"); empty when there is audio, and for every other refusal (refusalText). */
        juce::String noAudioCause() const;

        /** Why the file cannot be read, as the one sentence every reader of the program gives (the
            File Check's failure, the capture's refusal): a refusal, a WAV whose format is whole but
            that has no channels, no sample rate, no data chunk or is cut inside its header, or that
            holds no audio frame ("Could not read the audio file: the header is cut short.",
            "Audio decoding failed; partial measurements were discarded."). Empty when a reader
            was made and there is audio to read. */
        juce::String reason() const;
    };

    /** "Could not read the audio file: <cause>." */
    static juce::String couldNotRead (const juce::String& cause);
    /** The sentence for a sample rate the program does not measure at ("... the sample rate is
        4000 Hz."). */
    static juce::String unsupportedRate (double rate);

    /** Opens a file, its format chosen by its content. */
    static Opened open (juce::AudioFormatManager& formats, const juce::File& file);
    /** Opens a stream positioned at the file's start, its format chosen by its content. The reader
        owns the stream (wrapped, when the header is shown in a plain form). */
    static Opened open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream);
};
