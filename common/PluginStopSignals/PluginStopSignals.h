#pragma once

#include <juce_core/juce_core.h>

/**
    Stopping a command-line run on SIGINT, SIGTERM and SIGHUP without leaving anything behind.

    The application installs the handlers once, at start-up (never the plug-in: a host's signals
    are the host's). While a run listens (a File Check, a capture, any command-line run), a stop
    signal only records itself: the run looks at stopRequested() at each block, ends there, lets
    every temporary file go and exits with exitCode() (128 plus the signal's number, as a shell
    reports a process the signal ended: 130, 143, 129). The run says what it did on standard error,
    whenever the stop came. A second stop signal soon after the first (timeout sends one to the
    program and one to its process group), or while the outputs are put in place, is the same
    request; one that comes later, when the run did not end, removes the temporary files and the
    folders the run made, says so and ends the process at once with the first signal's code.

    While no run listens (the window), a signal acts as it did before the handlers were installed:
    the handler that was there is called (JUCE's, which ends the window's message loop on SIGINT),
    an ignored signal stays ignored, and a signal whose default ends the process ends it, after the
    temporary files are removed.

    The temporary files are those of PluginOutputFile, which adds each one it creates and takes it
    off again when it is renamed or removed. The list is fixed in size and lock-free: the handler
    reads it with nothing but atomic loads and unlinkat().

    The handler is async-signal-safe; the other functions may be called on any thread.
*/
namespace PluginStopSignals
{
/** Records which of SIGINT, SIGTERM and SIGHUP the caller set to ignored: run at the very start of
    the process, before any library puts a handler in (a .preinit_array entry). Async-signal-safe;
    later calls do nothing. */
void recordStartingState() noexcept;

/** Whether the signal was ignored when recordStartingState() ran; false when it did not run. */
bool wasIgnoredAtStart (int signalNumber) noexcept;

/** At the very start of the application (a .preinit_array entry): recordStartingState(), the
    handlers installed and listening, so that a stop during start-up is recorded for the run; SIGINT
    is held back until install() takes it back from the toolkit, which puts a handler of its own in
    as it starts. Async-signal-safe. */
void installAtStart() noexcept;

/** Installs the handlers for SIGINT, SIGTERM and SIGHUP; later calls do nothing. A signal that was
    ignored at start (recordStartingState) or, without that record, is ignored when this is called
    (nohup, "trap '' INT", a background job of a script) stays ignored, and is set back to ignored
    where a library has put a handler in meanwhile. A later call takes the handlers back from a
    library that put its own in since (kept for a window, as when none listens) and lets a SIGINT
    held back since installAtStart() come. */
void install();

/** Whether a stop signal is recorded rather than acted on by its previous handler. */
void setListening (bool listening) noexcept;

/** The signal that asked the run to stop, 0 when none did. */
int stopRequested() noexcept;

/** The exit code of a run that a signal stopped: 128 plus its number; 0 when none did. */
int exitCode() noexcept;

/** A descriptor that becomes readable once a stop is recorded (and stays so until the record is
    cleared), for a wait that a stop should end (poll it beside what is waited for); -1 before
    install(). */
int wakeDescriptor() noexcept;

/** Waits until a byte comes on `descriptor` (and reads it), a stop is recorded or the descriptor
    fails: the pause a test holds a run in. Any thread of the process may take the signal, so the
    wait looks at the record now and then rather than rely on being interrupted. */
void awaitByteOrStop (int descriptor) noexcept;

/** "SIGTERM", for messages; empty when no signal asked to stop. */
juce::String signalName();

/** Records a temporary file (its name in the open folder, or a full path with AT_FDCWD) for
    removal when a signal ends the process; the slot to pass to removeTemporary, or -1 when the
    name is too long or every slot is taken (the file is then removed on the other ways out only).
    The folder must stay open until the file is taken off the list again. */
int addTemporary (int folder, const char* name) noexcept;
void removeTemporary (int slot) noexcept;

/** Records a folder the run made (its name in the open parent) for removal, when it is empty, where
    a signal ends the process; taken off again when the folder is kept or removed. As addTemporary. */
int addFolder (int parent, const char* name) noexcept;
void removeFolder (int slot) noexcept;

/** Removes every recorded temporary file, then every recorded folder that is empty, the last made
    first. Async-signal-safe. */
void removeTemporaries() noexcept;

/** While the outputs are put in place, a second signal never ends the process: the renames are
    few and a stop between two of them is said by name. */
void setPuttingInPlace (bool putting) noexcept;

/** Every line a run prints on standard error goes here: one that names the recorded stop ("stopped
    by SIGTERM") is the line that says what the stopped run did, wasSaid() from then on. */
void noteSaid (const juce::String& line);
bool wasSaid() noexcept;

/** The run has ended and the application only exits: from now on a stop signal prints before, its
    name and after on standard error and ends the process with its code at once (a stop recorded
    earlier was said already). Message thread. */
void setEnded (const juce::String& before, const juce::String& after);

/** What a run that ended its own way did ("its reports were written"), for the line said when a
    stop comes as it ends. Message thread. */
void setRunOutcome (const juce::String& outcome);
juce::String getRunOutcome();

/** How long after the first stop signal a second one is the same stop (2 s); for tests. */
void setSecondSignalGrace (int seconds) noexcept;

/** Forgets a recorded stop, for tests that run a stop and go on in the same process. */
void clearStopRequest() noexcept;
} // namespace PluginStopSignals
