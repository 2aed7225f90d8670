#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

/** Runs one long task at a time (loading, checking, optimising or exporting a file) on a worker
    thread behind a modal window with a progress bar, a status text and a cancel button, and hands
    back the task's result. In capture, test and self-test runs, and when it is not built on the
    message thread, it shows no window and runs the task on the calling thread: scripted runs
    never block in a modal loop. Callers use the object the same way either way.

    Cancelling asks the task to stop (threadShouldExit) and waits for it: 10 s are allowed, and a
    task that overruns them is still waited for, never killed, because a killed thread leaves its
    locks held and its objects half-changed. The window, and with it the worker, is always gone
    before the task's function object is destroyed.

    A task that throws ends its run with result false; the exception's text is kept
    (getErrorText) and the exception itself can be passed on by the caller (rethrowTaskException).
    Nothing a task throws reaches a worker thread's end, where it would terminate the process.

    Thread rules: the object, runTask and getAlertWindow belong to the thread that built it (the
    message thread when a window exists). setProgress, setStatusMessage and threadShouldExit are
    meant for the task; with a window they run on the worker thread. */
class PluginProgressWindow
{
public:
    /** Milliseconds a task has after a cancel before the window reports that it overruns. */
    static constexpr int stopAllowanceMs = 10000;

    explicit PluginProgressWindow (const juce::String& title);
    ~PluginProgressWindow();

    PluginProgressWindow (const PluginProgressWindow&) = delete;
    PluginProgressWindow& operator= (const PluginProgressWindow&) = delete;

    /** Runs the task (never empty) and returns its result: with a window on the worker thread while
        this thread waits in the window's modal loop, else inline. The previous task is destroyed
        when the new one is moved in. */
    bool runTask (std::function<bool()> task);

    /** Shows the value (0 to 1) on the progress bar and returns it. */
    double setProgress (double value);
    void setStatusMessage (const juce::String& text);
    /** True once the user cancelled; always false without a window. */
    bool threadShouldExit() const;
    /** The window's alert window, for theming and for dialogs asked from a task; null without one. */
    juce::AlertWindow* getAlertWindow() const;
    bool hasWindow() const noexcept { return window != nullptr; }

    /** True when the user cancelled the last run. */
    bool wasCancelled() const noexcept { return cancelled; }
    /** The text of the exception that ended the last task, empty when it returned. */
    const juce::String& getErrorText() const noexcept { return errorText; }
    /** Throws again what the last task threw; does nothing when it returned. */
    void rethrowTaskException() const;

private:
    class Window;

    /** Calls the task, catching what it throws. Runs on the worker or the calling thread. */
    void callTask();

    // Destroyed in reverse order: the window (which joins its worker) goes before the task.
    std::function<bool()> task;
    std::unique_ptr<Window> window;
    std::atomic<bool> result { false };
    std::exception_ptr taskException;
    juce::String errorText;
    bool cancelled = false;
};
