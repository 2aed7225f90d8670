#include "PluginProgressWindow/PluginProgressWindow.h"

#include "PluginRunMode/PluginRunMode.h"

#include <typeinfo>
#include <utility>

/** The modal window and its worker thread: an alert window with a progress bar and a cancel
    button, a timer that shows the status and watches the thread, and the thread that runs the task.

    JUCE's ThreadWithProgressWindow kills a thread that overruns its stop allowance after a cancel;
    this window ends a cancelled run itself and waits for the worker however long it takes. While it
    waits it keeps the window modal and the messages flowing, so a task that asks the message thread
    for something on its way out (a dialog) still gets its answer instead of waiting for a thread
    that waits for it. */
class PluginProgressWindow::Window final : public juce::Thread, private juce::Timer
{
public:
    Window (PluginProgressWindow& o, const juce::String& title) : juce::Thread ("PluginProgressWindow"), owner (o)
    {
        alert.reset (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
            title, {}, TRANS ("Cancel"), {}, {}, juce::MessageBoxIconType::NoIcon, 1, nullptr));
        alert->setEscapeKeyCancels (false);
        alert->addProgressBarComponent (progress);
        setStatus ("initializing ...");
    }

    ~Window() override
    {
        stopTimer();
        if (isThreadRunning())
        {
            signalThreadShouldExit();
            notify();
            waitForThreadToExit (-1);
        }
    }

    /** Starts the worker and waits in the modal loop until the run has ended; true when the user
        cancelled. */
    bool runModally()
    {
        cancelledAtMs = -1.0;
        overrunReported = false;
        progress = 0.0;
        startThread (juce::Thread::Priority::normal);
        startTimer (100);
        showStatus();
        alert->enterModalState();

        while (isTimerRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        return cancelledAtMs >= 0.0;
    }

    void setStatus (const juce::String& text)
    {
        const juce::ScopedLock lock (statusLock);
        status = text;
    }

    /** Read by the progress bar on the message thread; a torn value only shows for one frame. */
    void setProgress (double value) { progress = value; }

    juce::AlertWindow* getAlertWindow() const noexcept { return alert.get(); }

    void run() override { owner.callTask(); }

private:
    void timerCallback() override
    {
        const bool running = isThreadRunning();

        if (running && cancelledAtMs < 0.0 && alert->isCurrentlyModal (false))
        {
            showStatus();
            return;
        }

        if (running)
        {
            if (cancelledAtMs < 0.0)
            {
                // The user cancelled while the task runs: ask it to stop and wait for it.
                cancelledAtMs = juce::Time::getMillisecondCounterHiRes();
                signalThreadShouldExit();
                notify();
                setStatus ("stopping ...");
            }
            else if (! overrunReported && juce::Time::getMillisecondCounterHiRes() - cancelledAtMs > stopAllowanceMs)
            {
                overrunReported = true;
                juce::Logger::writeToLog ("Progress window: the task did not stop within " + juce::String (stopAllowanceMs / 1000)
                                          + " s of being cancelled; waiting for it to finish");
            }
            // Nothing else may take input while the task winds down.
            if (! alert->isCurrentlyModal (false))
                alert->enterModalState();
            showStatus();
            return;
        }

        stopTimer();
        alert->exitModalState (1);
        alert->setVisible (false);
    }

    void showStatus()
    {
        const juce::ScopedLock lock (statusLock);
        alert->setMessage (status);
    }

    PluginProgressWindow& owner;
    std::unique_ptr<juce::AlertWindow> alert;
    double progress = 0.0;
    juce::CriticalSection statusLock;
    juce::String status;         // statusLock
    double cancelledAtMs = -1.0; // when the user cancelled the current run, -1 while not
    bool overrunReported = false;
};

//==============================================================================
PluginProgressWindow::PluginProgressWindow (const juce::String& title)
{
    // Scripted runs show no window. In a self-test run the cases share the message thread: a
    // modal window and its nested message loop would run other cases' message-thread work inside
    // one case's file job, behind a modal window that refuses them focus and input.
    if (PluginRunMode::isScriptedRun())
        return;
    // A window can only be shown and waited for from the message thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;
    window = std::make_unique<Window> (*this, title);
}

PluginProgressWindow::~PluginProgressWindow()
{
    // The worker may still be inside the task: it is joined before the task goes.
    window.reset();
    task = nullptr;
}

bool PluginProgressWindow::runTask (std::function<bool()> newTask)
{
    task = std::move (newTask);
    result = false;
    taskException = nullptr;
    errorText.clear();
    cancelled = false;

    // Only the message thread can wait in the window's modal loop.
    if (window != nullptr && juce::MessageManager::existsAndIsCurrentThread())
        cancelled = window->runModally();
    else
        callTask();

    return result;
}

void PluginProgressWindow::callTask()
{
    try
    {
        result = task != nullptr && task();
    }
    catch (const std::exception& e)
    {
        result = false;
        taskException = std::current_exception();
        errorText = e.what();
        if (errorText.isEmpty())
            errorText = typeid (e).name();
    }
    catch (...)
    {
        result = false;
        taskException = std::current_exception();
        errorText = "The task stopped with an unknown error.";
    }

    if (errorText.isNotEmpty())
    {
        juce::Logger::writeToLog ("Progress window: " + errorText);
        setStatusMessage ("Error: " + errorText);
    }
}

double PluginProgressWindow::setProgress (double value)
{
    if (window != nullptr)
        window->setProgress (value);
    return value;
}

void PluginProgressWindow::setStatusMessage (const juce::String& text)
{
    if (window != nullptr)
        window->setStatus (text);
}

bool PluginProgressWindow::threadShouldExit() const
{
    return window != nullptr && window->threadShouldExit();
}

juce::AlertWindow* PluginProgressWindow::getAlertWindow() const
{
    return window != nullptr ? window->getAlertWindow() : nullptr;
}

void PluginProgressWindow::rethrowTaskException() const
{
    if (taskException != nullptr)
        std::rethrow_exception (taskException);
}
