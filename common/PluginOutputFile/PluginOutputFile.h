#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    One file that the program writes for the user (a report, a preset, a state file, an export),
    written as the kind of path it names asks:

    - a regular file or a path that does not exist yet is replaced atomically: the new content goes
      to a hidden temporary file in the same folder, which is renamed over the target only when it
      is complete. A failed or abandoned write leaves the old file as it was. A replaced file keeps
      its permission bits (and, when the program may, its owner).
    - a symbolic link is followed through every level and the file it finally names is replaced
      that way; the link itself stays a link. A dangling link gets its target created.
    - a character device or a FIFO (/dev/null, /dev/stdout, a pipe) is opened and written straight
      to, with no temporary file: replacing it would destroy the device node or leave the reader
      with nothing. Opening a FIFO waits for a program that reads it, at most the reader wait given
      to the constructor, and fails with the reason after that, so that a FIFO nobody reads never
      hangs the program.
    - a folder, a block device and a socket are refused with the reason, as is a path whose folder
      does not exist.

    Whole-buffer writes use write() or writeText(). A streamed writer opens the file, writes to
    getStream() (or, for a library or program that writes by name, to getPathToWrite()) and ends
    with commit(); destroying the object without a successful commit discards a temporary file.
    A writer that has to go back and patch a header (a WAV writer) asks for a seekable stream: a
    device or FIFO then gets the content in memory, written at commit.

    One object serves one thread; the stream must not outlive the object.
*/
class PluginOutputFile
{
public:
    /** How long opening a FIFO waits for a reader by default. */
    static constexpr int defaultReaderWaitMs = 10000;

    enum class Kind
    {
        none,        // not opened (or the open failed)
        replacement, // a regular or new file, written through a temporary file
        stream       // a character device or FIFO, written straight to
    };

    explicit PluginOutputFile (const juce::File& target, int readerWaitMs = defaultReaderWaitMs);
    ~PluginOutputFile();

    PluginOutputFile (const PluginOutputFile&) = delete;
    PluginOutputFile& operator= (const PluginOutputFile&) = delete;

    /** Looks at what the target is and opens it for writing. On failure the message is the reason
        alone ("it is a folder"); the caller names the file. With needsSeeking, a device or FIFO
        gets the content at commit, so a writer may go back and patch what it wrote. */
    juce::Result open (bool needsSeeking = false);

    Kind getKind() const noexcept { return kind; }

    /** The path as it was given. */
    const juce::File& getTarget() const noexcept { return target; }

    /** The file that receives the content: the target with its links resolved, or the device. */
    const juce::File& getDestination() const noexcept { return destination; }

    /** What a program or library that writes by name opens: the temporary file, or the device or
        FIFO itself (which this object holds open, so opening it again does not wait). */
    juce::File getPathToWrite() const;

    /** The stream that writes the content; valid between a successful open and commit. A writer
        that takes ownership of its stream gets one from createStream() instead. */
    juce::OutputStream& getStream();
    std::unique_ptr<juce::OutputStream> createStream();

    /** Ends the write: flushes the stream (whose owner must have destroyed it, or be done with
        it), then renames the temporary file over the destination, or closes the device. Fails
        with the reason when anything written was refused. */
    juce::Result commit();

    /** open(), the bytes, commit(), in one call. */
    static juce::Result write (const juce::File& target, const void* data, size_t size);
    static juce::Result writeText (const juce::File& target, const juce::String& text);

private:
    class Stream;
    friend class Stream;

    bool writeBytes (const void* data, size_t size);
    bool flushBuffer();
    void discard();

    juce::File target, destination, temporary;
    int readerWaitMs;
    Kind kind = Kind::none;
    int descriptor = -1;
    bool spoolForSeeking = false;
    juce::MemoryBlock spool;  // the content of a seekable write to a device, written at commit
    juce::MemoryBlock buffer; // bytes not yet handed to the file descriptor
    size_t buffered = 0;
    juce::int64 position = 0; // where the next byte goes, as the stream reports it
    juce::int64 spoolEnd = 0; // the size of what is in the spool
    juce::String writeError;  // the first write the system refused
    std::unique_ptr<Stream> ownStream;
};
