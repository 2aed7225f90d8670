#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/**
    The files a command line names, checked before anything is read or written: a run never
    replaces one of its own inputs, never writes two outputs over each other, and never drops a
    value of an option that takes one.

    Files are compared as the system sees them: the same file under two names (links, hard links,
    "..") is one file, and two outputs that do not exist yet clash when they would be created
    under the same name in the same folder, also when that folder is still to be made ("new/r.json",
    "./new//r.json" and "new/a/../r.json" are one file while "new" does not exist), or when one
    would be made as a folder of the other's name. An output written through a descriptor path
    (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is the file the descriptor is open on: "3> f.wav" and
    "f.wav" are one file, and so are two descriptors opened on it apart ("3> f 4> f"), which would
    each write over the other; two reports through one open file (one descriptor, or duplicates of
    it: "3> f 4>&3") are written one after the other and clash with nothing. An output written in
    place to a character device, a FIFO or a pipe replaces and keeps nothing, so it clashes with
    nothing. An input that does not exist is the file an output would create at its name after
    links: an output at that name, or through a dangling link to it ("l.json" -> "missing.wav"),
    would create the run's own input, and clashes with it; with nothing else (reading it fails on
    its own).
    Standard output is an output of every run, named by an option or not (standardOutput()): open
    on a file ("> t.txt", ">> t.txt"), it is that file, as a descriptor path is.

    Pure functions of their arguments and the file system's current state; any thread.
*/
namespace PluginCommandLineFiles
{
/** The file a path given on the command line names, as the kernel reads it: an absolute path as
    written, a relative one joined to the working folder. A ".." is left for the kernel to take
    against the folders really there: juce::File drops "name/.." by its spelling, which names
    another file when name is a link to a folder elsewhere. "~" and "~/..." name the user's home,
    as the toolkit reads them; an empty path gives no file. */
juce::File resolvePath (const juce::String& path);

/** A path as an option named it. */
struct Named
{
    juce::String option; // "--check-json"
    juce::File file;     // resolved against the working directory
    juce::String shown;  // the path as messages give it; empty: the file's full path
};

/** Standard output, when it is open on a regular file that the caller passed: "standard output",
    written through /dev/stdout, shown as the path of the file it is open on. Nothing otherwise (a
    terminal, a pipe, /dev/null or a closed one lose nothing of a file). */
std::optional<Named> standardOutput();

/** For the first output (in list order) that names one of the inputs or an earlier output,
    "<option>: <path>: <reason>"; empty when nothing clashes. */
juce::String findClashText (const std::vector<Named>& inputs, const std::vector<Named>& outputs);

/** For the first output (in list order) that is written through the same open file as an audio
    output (audioOptions) or the other way round, both descriptor paths ("--outputPath=/dev/stdout
    --measurementsPath=/dev/stdout"), "<option>: <path>: <reason>": the text would land inside the
    audio. Empty when there is none. A character device (a terminal, /dev/null) keeps nothing, so
    outputs may share it. */
juce::String findSharedAudioDescriptor (const std::vector<Named>& outputs, const juce::StringArray& audioOptions);

/** The message with every control character in it written as an escape ("\n", "\t", "\x1b"), so
    that an error stays one line on standard error whatever the file names in it hold (a file
    name may hold a line break). */
juce::String oneLine (const juce::String& message);

/** "<option>: given more than once (<value>, <value>); it takes one value" for the first of the
    options that the arguments give more than once; empty when each is given at most once. */
juce::String findRepeated (const juce::ArgumentList& arguments, const juce::StringArray& options);
} // namespace PluginCommandLineFiles
