#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

/**
    One file that the program writes for the user (a report, a preset, a state file, an export),
    written as the kind of path it names asks:

    - a descriptor path (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a link to one)
      is written through the process's open descriptor at its current position, whatever it is
      open on (a file the shell opened, a pipe, a socket, a terminal): never reopened, truncated,
      replaced or repositioned, so a shell's ">>" keeps appending and the lines printed before stay.
      Only a descriptor the caller passed is written (PluginCallerDescriptors): any other is
      refused as "not open", for it belongs to the program itself.
    - a regular file or a path that does not exist yet is replaced atomically: the new content goes
      to a temporary file in the same folder, which has no name while it is written (O_TMPFILE,
      where the file system has it; a program that writes by name gets a hidden name at once). Once
      complete it is synced, then gets a hidden name and is renamed over the target at once, and the
      folder is synced after the rename: a failed or abandoned write leaves the old file as it was,
      and a run killed before that instant leaves nothing behind. The temporary file is created
      readable and writable by this user alone and given, before any content, what the user set on
      the replaced file, all read from one descriptor of it: its owner, group, permission bits (less
      the set-user-ID and set-group-ID bits, as the shell's ">" clears them), access list
      (system.posix_acl_access) and every extended attribute this user can read; so nobody who may
      not read the file reads it early, and the replacement is shared with exactly whom the old file
      was. Right before the rename they are read and given again from the file then at the name, so
      that what the user changed while the run wrote (a chmod, an access list entry) holds. A new file gets what the shell's ">" would give
      it: 0666 less the umask, or, in a folder with a default access list, that list (the umask
      does not apply there). Its name holds at most 64 bytes of the target's name, so every name
      the file system takes can be written. A file this user may not write is refused ("permission
      denied") as the shell's ">" refuses it, and so is a file whose owner, group, access list or
      extended attributes this user cannot keep (replacing it would hand the file to this user,
      take it from its group, or share it differently).
    - a symbolic link is followed through every level and the file it finally names is replaced
      that way; the link itself stays a link. A dangling link gets its target created. A link in a
      folder that anyone may write and that has the sticky bit (/tmp) is followed only when it
      belongs to this user or to the folder's owner, as the kernel follows links with
      fs.protected_symlinks set, whatever the kernel is set to: another user's link there could
      otherwise point this program's output at any file this user may write.
    - a character device or a FIFO (/dev/null, a named pipe) is opened and written straight to,
      with no temporary file: replacing it would destroy the device node or leave the reader with
      nothing. Opening a FIFO waits for a program that reads it, at most the reader wait given to
      the constructor, and fails with the reason after that, so that a FIFO nobody reads never
      hangs the program.
    - a folder, a block device and a socket are refused with the reason, as is a path whose folder
      does not exist.

    While a Group is open (the outputs of one command-line run), a replacement that commits hands
    its complete temporary file to the group instead of renaming it: the group puts every output
    of the run in place together, once all are complete, so that a stop before that leaves every
    old file as it was (see Group).

    Every write is checked, and a reader that goes away fails the write with "Broken pipe" instead
    of ending the process (PluginDescriptorWrite). Once a stop signal was recorded
    (PluginStopSignals), writes and commits fail with that reason and a temporary file goes; a
    temporary file is on PluginStopSignals' list while it exists, so a signal that ends the process
    removes it too.

    The path is walked one name at a time on open folder descriptors, so that what is checked is
    what is written: no link can be slipped in between the check and the write.

    Whole-buffer writes use write() or writeText(). A streamed writer opens the file, writes to
    getStream() and ends with commit(); destroying the object without a successful commit discards
    a temporary file. A small writer that has to go back and patch what it wrote asks for a
    seekable stream: a device, FIFO or descriptor then gets the content in memory, written at
    commit (audio, whose length has no bound, is streamed instead: PluginWavOutput). A library or program that writes by name opens with openByName() and writes to
    getPathToWrite(): the temporary file, the device or FIFO itself, or for a descriptor a spool
    file whose content goes through the descriptor at commit.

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
        stream,      // a character device or FIFO, written straight to
        descriptor   // one of the process's open descriptors, written through a duplicate of it
    };

    explicit PluginOutputFile (const juce::File& target, int readerWaitMs = defaultReaderWaitMs);
    ~PluginOutputFile();

    PluginOutputFile (const PluginOutputFile&) = delete;
    PluginOutputFile& operator= (const PluginOutputFile&) = delete;

    /** Looks at what the target is and opens it for writing. On failure the message is the reason
        alone ("it is a folder"); the caller names the file. With needsSeeking, a device, FIFO or
        descriptor gets the content at commit, so a writer may go back and patch what it wrote. */
    juce::Result open (bool needsSeeking = false);

    /** open() for a library or program that opens getPathToWrite() itself. */
    juce::Result openByName();

    Kind getKind() const noexcept { return kind; }
    /** The bytes that have reached the file, device, FIFO or descriptor so far (not those that
        wait in the stream's buffer), also of a write that failed part of the way. */
    juce::int64 getDelivered() const noexcept { return (juce::int64) delivered; }
    /** The bytes the streams were given so far (where the next byte goes). */
    juce::int64 getPosition() const noexcept { return position; }

    /** Why the first write the system refused failed ("No space left on device"); empty while
        none was refused. */
    const juce::String& getWriteError() const noexcept { return writeError; }

    /** The path as it was given. */
    const juce::File& getTarget() const noexcept { return target; }

    /** The file that receives the content: the target with its links resolved, the device, or
        the descriptor path as given. */
    const juce::File& getDestination() const noexcept { return destination; }

    /** What a program or library that writes by name opens: the temporary file, the device or
        FIFO itself (which this object holds open, so opening it again does not wait), or the spool
        file of a descriptor opened with openByName(). */
    juce::File getPathToWrite() const;

    /** The stream that writes the content; valid between a successful open and commit. A writer
        that takes ownership of its stream gets one from createStream() instead. */
    juce::OutputStream& getStream();
    std::unique_ptr<juce::OutputStream> createStream();

    /** Ends the write: flushes the stream (whose owner must have destroyed it, or be done with
        it), then renames the temporary file over the destination and syncs the folder, or closes
        the device or descriptor. Fails with the reason when anything written was refused. */
    juce::Result commit();

    /** What open() does when folders on the way to a new file are missing: refuses the path
        ("the folder ... does not exist"), or creates them. Every link on the way is checked at
        open(); the folders are made where the file is put in place (commit(), or the group's
        putInPlace()), right before its rename, below the folder the walk found, and removed again
        when the file is not put in place: a write that stops or is killed before that makes none. */
    enum class MissingFolders
    {
        refuse,
        create
    };
    void setMissingFolders (MissingFolders folders) noexcept { createFolders = folders == MissingFolders::create; }

    /** open(), the bytes, commit(), in one call. */
    static juce::Result write (const juce::File& target, const void* data, size_t size,
                               MissingFolders folders = MissingFolders::refuse);
    static juce::Result writeText (const juce::File& target, const juce::String& text,
                                   MissingFolders folders = MissingFolders::refuse);

    /** The descriptor a path names by its spelling: 1 for /dev/stdout, 2 for /dev/stderr, N for
        /dev/fd/N and /proc/self/fd/N; -1 for any other path. */
    static int descriptorNamedBy (const juce::File& path);

    /** Where a write to the path would go, found without writing anything: for comparing the
        outputs of a run with its inputs and with each other before anything is written. With
        MissingFolders::create, a path whose folders do not exist yet is placed where a writer that
        creates them would put it: below the deepest folder that exists, the rest of the path taken
        by its spelling ("." dropped, ".." taking back the name before it), as no link can be in a
        folder that is not there yet. */
    struct Place
    {
        juce::Result status = juce::Result::ok(); // why open() would refuse the path
        Kind kind = Kind::none;                   // what open() would make of it, when status is ok
        bool exists = false;                      // the file to replace exists (replacement only)
        dev_t device = 0;                         // the existing file, or the deepest existing folder of a new one
        ino_t inode = 0;
        juce::String name;   // a new file's path below that folder ("r.json", "new/r.json"); empty when it exists
        int descriptor = -1; // the number of the descriptor it names (descriptor only)
    };
    static Place locate (const juce::File& target, MissingFolders folders = MissingFolders::refuse);

    /** Whether open() would take the path, found without leaving anything behind: a regular file
        or new path is opened (its temporary file made, and the folders the writer would make) and
        let go at once; a device, FIFO or descriptor is only located, for opening one would reach
        its reader. For an output written long after the run starts. */
    static juce::Result probe (const juce::File& target, MissingFolders folders = MissingFolders::refuse);

    /** Whether a commit of this output joins the open Group (the default), or renames at once: the
        settings files, written whenever the user changes a setting, are no output of a run. */
    void setJoinsGroup (bool joins) noexcept { joinsGroup = joins; }

    /**
        The outputs of one run, put in place together. While a group is open (one at a time in the
        process), every replacement that commits, on any thread, hands its complete, synced
        temporary file to the group instead of renaming it; writes to a device, FIFO or descriptor
        go out as they are made, for they cannot be taken back. putInPlace() then gives each the
        attributes of the file it replaces as they are now and syncs it, makes the missing folders,
        names every temporary file and renames them in the order they were completed, removes the
        old files' names, and only then syncs their folders: a run killed in that instant may leave
        hidden temporary files (a new output not yet renamed, or an old file renamed away) and the
        folders made, and a set of outputs in which some are new and some old. A stop signal recorded before
        that leaves every old file as it was; one recorded between two renames leaves the rest as
        they were, and the outcome says which file is which, so the run can say so by name. An
        output written twice in the run (the same file) is put in place once, with its last
        content. Whatever the group still holds when it is destroyed goes, with the folders its
        outputs created, and the old files stay.

        For tests, the environment variable QEL_TEST_OUTPUT_PAUSE_FD names a descriptor the caller
        passed (a socket): once every output is complete, before anything is read from the files
        they replace, the group writes "complete" and a line feed to it, before each rename
        "putting <path>", and after the last one "placed", and each time waits for one byte from it, or for a
        stop signal, so that a signal can be delivered at that exact point.
    */
    class Group
    {
    public:
        Group();
        ~Group();

        Group (const Group&) = delete;
        Group& operator= (const Group&) = delete;

        struct Outcome
        {
            juce::File target; // as the writer was given it
            bool replaced = false;
            juce::String error; // why the rename failed; empty when it was done or a stop left the old file
        };

        /** Renames every output handed over so far, as described above. When one cannot be put in
            place, none is: those put in place before it are taken back, so every old file is as
            it was (on a file system that cannot swap two names, one already renamed stays, and
            its outcome says it was replaced). */
        std::vector<Outcome> putInPlace();

        /** Lets every output handed over so far go, the old files staying as they were: for a run
            one of whose outputs could not be completed. The outcomes name them (none replaced). */
        std::vector<Outcome> abandon();

        /** Called before each rename with the output's target (tests: a stop at a chosen point). */
        void setBeforeEachRename (std::function<void (const juce::File&)> hook) { beforeEachRename = std::move (hook); }

        /** "<a> was replaced; <b> and <c> were left as they were; <d> was not created", by full
            path, for the outcomes of a stopped putInPlace() or of abandon(): an output not put in
            place whose name holds no file now (none was there) was not created, not left. */
        static juce::String describe (const std::vector<Outcome>& outcomes);

    private:
        friend class PluginOutputFile;
        struct Entry;
        void adopt (PluginOutputFile& output);
        void pauseForTests (const juce::String& line) const;
        // Puts the outputs in place (putInPlace(), and a commit outside a group with one output);
        // the group's hook and pauses when there is one.
        static std::vector<Outcome> place (std::vector<Entry>& entries, const Group* group);

        std::mutex mutex;
        std::vector<Entry> entries;
        std::function<void (const juce::File&)> beforeEachRename;
        int pauseDescriptor = -1;
    };

private:
    class Stream;
    friend class Stream;
    struct Walk;

    /** What open() makes of the path, found without writing anything: the kind, and the number of
        a descriptor; fails with open()'s reason when the path is refused. A walked path leaves its
        folder open in walk. */
    static juce::Result classify (const juce::File& path, Walk& walk, Kind& found, int& number);
    juce::Result openAs (bool needsSeeking, bool byName);
    juce::Result openReplacement (Walk& walk, bool byName);
    juce::Result createReplacement (Walk& walk, bool byName, int old, const struct stat* oldInfo);
    static juce::Result giveOwnerAndMode (int descriptor, int folder, int old, const struct stat* oldInfo);
    static juce::Result keepAttributes (int descriptor, int old);
    juce::Result openInPlace (Walk& walk);
    juce::Result openDescriptor (int number, bool byName);
    juce::Result deliverSpoolFile();
    bool writeBytes (const void* data, size_t size);
    bool flushBuffer();
    void discard();

    juce::File target, destination, temporary;
    int readerWaitMs;
    Kind kind = Kind::none;
    int descriptor = -1;    // what the content is written to
    int folder = -1;        // the destination's folder (a replacement), for the rename and its sync; the spool file's
    int temporarySlot = -1; // the temporary file's place in the list removed when a signal ends the process
    bool spoolForSeeking = false;
    bool spoolFile = false;   // a descriptor opened by name: temporary is a spool file in the temp folder
    juce::MemoryBlock spool;  // the content of a seekable write to a device, written at commit
    juce::MemoryBlock buffer; // bytes not yet handed to the file descriptor
    size_t buffered = 0;
    size_t delivered = 0;     // handed to the file descriptor (getDelivered)
    juce::int64 position = 0; // where the next byte goes, as the stream reports it
    juce::int64 spoolEnd = 0; // the size of what is in the spool
    juce::String writeError;  // the first write the system refused
    std::unique_ptr<Stream> ownStream;
    bool createFolders = false;
    bool joinsGroup = true;
    std::vector<int> createdFolders;         // the folders the run made that hold it, until committed
    juce::String folderPath;                 // folder, with its links resolved (a replacement)
    std::vector<std::string> plannedFolders; // the folders to make below folder when it is put in place
};
