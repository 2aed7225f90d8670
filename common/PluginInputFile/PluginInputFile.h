#pragma once

#include <juce_core/juce_core.h>

/**
    The check every path the program reads goes through before it is opened: only a regular file
    (after following links) is opened. Opening a FIFO for reading waits for a writer that may never
    come, a device may never end, and a folder is no file at all; each is named as what it is, so
    that the user sees at once why the path was refused.

    Pure functions of the file system's current state; any thread.
*/
namespace PluginInputFile
{
enum class Kind
{
    regularFile,
    missing,
    folder,
    fifo, // a named pipe, with a name in a folder
    pipe, // an anonymous pipe, reached through a descriptor ("<(...)", "cmd | ... /dev/stdin")
    characterDevice,
    blockDevice,
    socket,
    other
};

/** What the path names, links followed. A path that cannot be examined (no permission to its
    folder, a broken link) counts as missing. */
Kind examine (const juce::File& file);

/** Whether the kind is read as a stream that a writer feeds (a FIFO or a pipe). */
bool isPipe (Kind kind);

/** Why a path of this kind cannot be read as a file ("it is a FIFO (named pipe), not a file",
    "it is a pipe, not a file"); empty for a regular file. */
juce::String describe (Kind kind);

/** The reason the path cannot be opened as a file, or empty when it is a regular file. */
juce::String whyNotARegularFile (const juce::File& file);
} // namespace PluginInputFile
