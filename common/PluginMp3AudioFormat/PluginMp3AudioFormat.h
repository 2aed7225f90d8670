#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

/** The audio library's MP3 reader with the length the file's frames hold. The reader estimated the
    length: from the file's size divided by the size of its first frame (where no Info or Xing frame
    gives a count), and at 1,152 samples a frame. A file whose frames differ in size (VBR written
    into a pipe, parts of other bit rates joined) was cut short, or refused where its first frame
    was small; an MPEG-2 or 2.5 layer III frame holds 576 samples and a layer I frame 384.

    Here the frames are walked (FrameWalker) and counted: the length is their samples, an Info or
    Xing frame at the start not counted (the reader decodes none from it). The decoder reads an
    MPEG stream that leaves out the tags between and after its frames (ID3v2 where parts were
    joined, ID3v1, APE), so that it decodes each frame the walk counted and nothing else. */
class PluginMp3AudioFormat : public juce::MP3AudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    using juce::MP3AudioFormat::createReaderFor;

    /**
        Walks an MPEG audio stream frame by frame from its start: ID3v2 tags (at the start, or where
        parts were joined), then frames of one version, layer and sample rate, each right where the
        one before ends, then the end of the file or a tag that ends it (ID3v1, APE). A frame that
        carries a CRC must match it (layer III: the header's last two bytes and the side
        information). A frame cut short, a header that is none, a frame of another shape or bytes
        between frames end the walk as damaged.

        The first frame may be an Info or Xing frame, which an encoder writes in place of audio and
        which may state the stream's frame count: the count must be the frames that follow it, or
        the file was cut, joined or edited after it was written.

        Reads from the stream only; not thread-safe (one walker per thread).
    */
    class FrameWalker
    {
    public:
        /** Walks the stream from its current position (the file's start). */
        explicit FrameWalker (juce::InputStream& source);

        /** Steps to the next frame: true when there is one, whole, and it follows the last; false at
            the end of the stream (isWhole() then tells whether it ended as a stream should) or at
            damage. */
        bool next();
        /** Walks to the end; true when the stream is whole. */
        bool walkToEnd();

        bool isWhole() const noexcept { return ended && ! damaged; }
        bool isDamaged() const noexcept { return damaged; }

        /** Audio frames walked so far (an Info or Xing frame not counted) and the samples of each. */
        int64_t getFrames() const noexcept { return frames; }
        int getSamplesPerFrame() const noexcept { return samplesPerFrame; }

        /** "Info" or "Xing" where the first frame is one, else empty; the frame count it states,
            or -1 where it states none. */
        const char* getInfoTag() const noexcept { return infoTag; }
        int64_t getStatedFrames() const noexcept { return statedFrames; }

        /** Where the stream's frames lie, in the order they follow one another: each run of frames
            that follow one another without a tag between them, as a start and a size in bytes. */
        struct Run
        {
            int64_t start = 0;
            int64_t size = 0;
        };
        const std::vector<Run>& getRuns() const noexcept { return runs; }

    private:
        bool skipTags();
        bool apeTagWithoutHeaderFollows();
        bool fail();

        juce::BufferedInputStream in;
        int64_t total = 0;
        int64_t position = 0;
        uint32_t shape = 0; // version, layer and rate of the first frame
        int64_t walked = 0; // frames of every kind
        int64_t frames = 0;
        int samplesPerFrame = 1152;
        const char* infoTag = "";
        int64_t statedFrames = -1;
        bool ended = false;
        bool damaged = false;
        std::vector<Run> runs;
        std::vector<uint8_t> side;
    };

    /** Why an MPEG audio file whose frames were walked whole is still damaged: its Info or Xing
        frame states another frame count than the frames that follow it ("Audio decoding failed: the
        MP3's Info frame gives 187 frames and the file holds 137."); empty when it is not. */
    static juce::String statedCountProblem (const FrameWalker& walk);
};
