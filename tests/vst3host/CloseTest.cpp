// A host closes the plug-in's edit controller on its own thread while the plug-in's message thread
// is inside the host's restartComponent, and holds the lock that restartComponent waits for while it
// closes (a DAW's UI thread closing a track holds its session lock; its restartComponent takes that
// lock). Closing must not wait for that call beyond a bound: the controller stops calling the host,
// and whatever the running call needs stays alive until it returns.

#include <gtest/gtest.h>

#include "support/HangWatchdog.h"
#include "vst3host/Vst3TestHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace
{
using namespace Steinberg;
using vst3host::Instance;

// The references the controller holds beyond the host's: 0 once no call of its own keeps it.
int extraReferences (Vst::IEditController& controller, int heldByTheTest)
{
    controller.addRef();
    return (int) controller.release() - heldByTheTest;
}

// How long the host's restartComponent waits for its lock before it gives up. Only a close that
// waits for the running restart reaches it (without the bound the two would wait for each other for
// ever); a close takes milliseconds.
constexpr auto restartGivesUpAfter = std::chrono::seconds (30);
} // namespace

TEST (Vst3Close, ClosingNeverWaitsForARestartTheHostHoldsUp)
{
    using vst3host::steadySignal;
    constexpr int blockFrames = 256;

    // Instances share the plug-in's message thread, which the last one to close stops: a second
    // instance keeps it, as any host with more than one track does.
    Instance other;
    std::timed_mutex hostLock;
    std::atomic<int> entered { 0 }, left { 0 };
    std::atomic<bool> gaveUp { false };
    auto track = std::make_unique<Instance>();
    // The set-up's own notice has reached the host: what the hook holds up below is the
    // controller's follow of a program, which its 60 Hz timer delivers.
    ASSERT_TRUE (vst3host::waitFor (track->handler.paramValuesChanged, 1));
    track->process (steadySignal (0, 4 * blockFrames), blockFrames);

    track->handler.setRestartHook ([&] (int32 flags) {
        if ((flags & Vst::kParamValuesChanged) == 0)
            return false;
        ++entered;
        std::unique_lock<std::timed_mutex> lock (hostLock, std::defer_lock);
        if (! lock.try_lock_for (restartGivesUpAfter))
            gaveUp = true;
        ++left;
        return true;
    });

    auto& controller = track->editController();
    controller.addRef(); // the test's own, to see when the plug-in's calls let go of it

    std::unique_lock<std::timed_mutex> holding (hostLock);
    // The host chooses another program in its queue: the controller takes its values on the
    // message thread and tells the host, which waits for its lock there.
    Vst::ParameterInfo programInfo {};
    for (const auto& info : track->writableParameters())
        if (vst3host::toJuceString (info.title) == "Program")
            programInfo = info;
    ASSERT_GT (programInfo.stepCount, 1);
    track->handler.queue (programInfo.id, 1.0 / programInfo.stepCount);
    track->process (steadySignal (4 * blockFrames, 2 * blockFrames), blockFrames);
    ASSERT_TRUE (vst3host::waitFor (entered, 1)) << "the host was not told of the program's values";

    // The host closes the controller, its lock held, while the restart waits for that lock.
    const auto closeStarted = std::chrono::steady_clock::now();
    track->closeController();
    const bool closedWhileTheRestartWaited = left.load() == 0;
    const auto closeTook = std::chrono::duration<double> (std::chrono::steady_clock::now() - closeStarted).count();
    holding.unlock();

    ASSERT_TRUE (vst3host::waitFor (left, 1));
    track->close();
    // The restart returned into the plug-in, which let the controller go: it was kept for the call.
    EXPECT_TRUE (vst3host::eventually ([&] { return extraReferences (controller, 1) == 0; }));
    std::cout << "close took " << closeTook << " s; the restart " << (gaveUp ? "gave up" : "got the lock") << "\n";
    EXPECT_TRUE (closedWhileTheRestartWaited) << "closing waited for the host's restartComponent";
    EXPECT_FALSE (gaveUp.load()) << "closing waited for the host's restartComponent until it gave up";
    EXPECT_EQ (controller.release(), 0u) << "the controller is still referenced after the host let go of it";
    track.reset();
}

// The processor applies a program the host chose in its queue on the plug-in's message thread while
// the host closes the controller on its own thread, in every interleaving a few dozen tries give:
// the program lands, nothing crashes, and none of the program's values reaches the host as an edit
// or a gesture (the host hears of them in one notice, or not at all once it closed the controller).
TEST (Vst3Close, ClosingTheControllerWhileTheProcessorAppliesAProgram)
{
    using vst3host::steadySignal;
    constexpr int blockFrames = 256;

    Instance other; // keeps the shared message thread, as in a host with more than one track
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        SCOPED_TRACE ("attempt " + std::to_string (attempt));
        auto track = std::make_unique<Instance>();
        ASSERT_TRUE (vst3host::waitFor (track->handler.paramValuesChanged, 1));
        track->process (steadySignal (0, 4 * blockFrames), blockFrames);

        const auto programId = track->parameterId ("Program");
        int lastProgram = 0;
        for (const auto& info : track->writableParameters())
            if (info.id == programId)
                lastProgram = info.stepCount;
        ASSERT_GT (lastProgram, 1);
        const int chosen = 1 + attempt % lastProgram; // the instance runs the first program
        const int editsBefore = track->handler.edits.load();

        track->handler.queue (programId, (double) chosen / lastProgram);
        track->process (steadySignal (4 * blockFrames, blockFrames), blockFrames);
        // The message thread applies the program now or soon: the host closes the controller.
        if (attempt % 2 == 1)
            std::this_thread::yield();
        track->closeController();

        // The processor runs the program to its end, and plays on until the host closes it.
        EXPECT_TRUE (vst3host::eventually ([&] {
            track->process (steadySignal (0, blockFrames), blockFrames);
            return vst3host::savedValues (track->getState())["currentProgram"] == juce::String (chosen);
        }));
        EXPECT_EQ (track->lastProcessResult, kResultOk);
        EXPECT_EQ (track->handler.edits.load(), editsBefore) << "a program's values reached the host as edits";
        track->close();
        track.reset();
    }
}

//==============================================================================
// A host without a run loop of its own (the plug-in runs its own message thread) plays an instance,
// chooses a program through the queue, lets a thread of its own write "Contour weight" and "Output
// gain" into the controller, and closes it as hosts do: stops the audio, setProcessing (false),
// setActive (false), disconnects, stops its writer, takes its handler away, terminates the
// controller and the component and lets go of them; then it opens the next instance. Its
// restartComponent reads every parameter from the controller, as a DAW's does on a values-changed
// notice, and may still be doing so on the plug-in's message thread when the close returns and the
// next instance opens. The rules (stated where the wrapper closes, see HostCallsOnMessageThread): a
// call under way never touches what the close frees, and no thread waits without limit at open,
// close or release. So: no crash, no hang, and the call reads what the controller held.
namespace closing
{
using namespace Steinberg;
using vst3host::Instance;
using vst3host::steadySignal;

constexpr int blockFrames = 256;

// Cycles a test run makes: an instance takes 0.1 to 1 s to open on a busy machine, many times that
// under a sanitizer.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int heldCycles = 20, timedCycles = 40;
#else
constexpr int heldCycles = 200, timedCycles = 500;
#endif

// A count of cycles, which a soak run raises through the environment.
int cyclesFromEnvironment (const char* name, int fallback)
{
    if (const char* text = std::getenv (name); text != nullptr && std::atoi (text) > 0)
        return std::atoi (text);
    return fallback;
}

// The host's restartComponent on a values-changed notice: it reads every parameter the controller
// lists (count, info, value and its text). Returns how many it read.
int readEveryParameter (Vst::IEditController& controller)
{
    int reads = 0;
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller.getParameterInfo (i, info) != kResultOk)
            continue;
        const auto value = controller.getParamNormalized (info.id);
        Vst::String128 text {};
        controller.getParamStringByValue (info.id, value, text);
        if (value >= 0.0 && value <= 1.0)
            ++reads;
    }
    return reads;
}

// One instance's restartComponent, shared with the hook that runs it on the plug-in's message
// thread (it may outlive the test's cycle by the time the call takes).
struct RestartWindow
{
    Vst::IEditController* controller = nullptr; // the host's pointer, as its restartComponent uses it
    bool holdUntilClosed = false;               // the call waits until the host's close returned
    std::atomic<bool> armed { false };
    std::atomic<int> entered { 0 }, left { 0 }, reads { 0 }, parameters { 0 };
    std::atomic<bool> gaveUp { false };
    std::mutex mutex;
    std::condition_variable wake;
    bool closeReturned = false;

    void closed()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            closeReturned = true;
        }
        wake.notify_all();
    }

    // The hook: once armed, the first values-changed notice reads the controller (after the
    // close, when it holds until then).
    static bool run (const std::shared_ptr<RestartWindow>& window, int32 flags)
    {
        if ((flags & Vst::kParamValuesChanged) == 0 || ! window->armed.exchange (false))
            return false;
        ++window->entered;
        if (window->holdUntilClosed)
        {
            std::unique_lock<std::mutex> lock (window->mutex);
            // Only a close that waits for this call gets here (a close takes milliseconds).
            if (! window->wake.wait_for (lock, std::chrono::seconds (120), [&] { return window->closeReturned; }))
                window->gaveUp = true;
        }
        window->reads += readEveryParameter (*window->controller);
        ++window->left;
        return true;
    }
};

std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string (info->test_suite_name()) + "." + info->name();
}

double seconds (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}

// The closes of one test: each cycle plays an instance, optionally chooses a program through the
// queue with the writer running, closes it while (held) or around when (timed) the plug-in's
// message thread reads the controller in the host's restartComponent, and opens the next one.
struct CloseCycles
{
    bool holdRestart = true; // the host's restartComponent waits until the close returned
    int cycles = 0;
    unsigned seed = 1;

    int closes = 0, windowsEntered = 0, programsChosen = 0, lateWriters = 0;
    long long readsAfterClose = 0;
    double opening = 0.0, playing = 0.0, closing = 0.0; // seconds spent in each phase

    void run (qel_test::HangWatchdog& watchdog)
    {
        std::minstd_rand random (seed);
        auto track = std::make_unique<Instance>();
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            const auto where = "cycle " + std::to_string (cycle + 1) + " of " + std::to_string (cycles) + " (seed "
                               + std::to_string (seed) + "): ";
            watchdog.step (where + "playing, a program chosen, the host's writer running");
            ASSERT_TRUE (vst3host::waitFor (track->handler.paramValuesChanged, 1)) << where << "the set-up's notice never came";
            track->handler.resendOnReread = false;

            const auto programId = track->parameterId ("Program");
            int lastProgram = 0;
            for (const auto& info : track->writableParameters())
                if (info.id == programId)
                    lastProgram = info.stepCount;
            ASSERT_GT (lastProgram, 1);

            auto window = std::make_shared<RestartWindow>();
            window->controller = &track->editController();
            window->holdUntilClosed = holdRestart;
            track->handler.setRestartHook ([window] (int32 flags) { return RestartWindow::run (window, flags); });

            // A held cycle always chooses a program (its notice is the window); a timed one
            // chooses one in three cycles of four, and closes 0 to 30 ms later.
            const bool choose = holdRestart || random() % 4 != 0;
            const int program = 1 + (int) (random() % (unsigned) lastProgram);
            const bool writerLate = random() % 2 == 0;
            const auto delay = std::chrono::microseconds (random() % 30001);

            auto phase = std::chrono::steady_clock::now();
            track->startPlaying (blockFrames);
            track->startWriting ({ track->parameterId ("Contour weight"), track->parameterId ("Output gain") }, { 0.3, 0.7 });
            ASSERT_TRUE (track->waitForBlocks (2));
            window->armed = true;
            if (choose)
            {
                track->handler.queue (programId, (double) program / lastProgram);
                ++programsChosen;
            }

            if (holdRestart)
            {
                watchdog.step (where + "waiting for the host's restartComponent after the program");
                ASSERT_TRUE (vst3host::waitFor (window->entered, 1)) << where << "the host was not told of the program's values";
            }
            else
                std::this_thread::sleep_for (delay);

            playing += seconds (phase);
            phase = std::chrono::steady_clock::now();
            watchdog.step (where + "closing the instance");
            track->stopPlaying();
            track->writerStopsAfterTerminate = writerLate;
            lateWriters += writerLate ? 1 : 0;
            track->close();
            ++closes;
            window->closed();
            if (std::getenv ("QEL_CLOSE_PROGRESS") != nullptr)
                std::cerr << "closed " << closes << "\n";
            closing += seconds (phase);
            phase = std::chrono::steady_clock::now();

            // The next instance opens while the plug-in's message thread may still read the one
            // just closed in the host's restartComponent.
            watchdog.step (where + "opening the next instance");
            auto next = std::make_unique<Instance>();
            opening += seconds (phase);

            watchdog.step (where + "waiting for the host's restartComponent to return");
            if (window->entered.load() > 0)
            {
                ASSERT_TRUE (vst3host::waitFor (window->left, 1)) << where << "the host's restartComponent never returned";
                ++windowsEntered;
                readsAfterClose += window->reads.load();
            }
            window->armed = false;
            // Nothing of the old handler is touched once no call of the plug-in's runs in it.
            ASSERT_TRUE (vst3host::eventually ([&] { return track->handler.callsInside.load() == 0; }));
            EXPECT_FALSE (window->gaveUp.load()) << where << "the close waited for the host's restartComponent";
            if (holdRestart)
            {
                EXPECT_GT (window->reads.load(), 0) << where << "the controller listed nothing after its close";
            }
            track = std::move (next);
        }
        watchdog.step ("closing the last instance");
        track->close();
        ++closes;
    }
};
} // namespace closing

// The window forced: the host's restartComponent, called on the plug-in's message thread after a
// program chosen through the queue, waits until the host's close has returned, then reads every
// parameter from the controller it was handed (kept for the call); the next instance opens while
// it reads. In every cycle.
TEST (Vst3Close, TheHostsRestartReadsTheControllerAfterTheCloseReturned)
{
    using namespace closing;
    const auto started = std::chrono::steady_clock::now();
    qel_test::HangWatchdog watchdog (testName());
    CloseCycles cycles;
    cycles.holdRestart = true;
    cycles.cycles = cyclesFromEnvironment ("QEL_CLOSE_HELD_CYCLES", heldCycles);
    cycles.run (watchdog);
    std::cout << cycles.closes << " closes in " << seconds (started) << " s, " << cycles.windowsEntered
              << " of them while the host's restartComponent waited to read the controller (" << cycles.readsAfterClose
              << " values read after the close; " << cycles.lateWriters << " writers stopped after terminate; opening " << cycles.opening << " s, playing " << cycles.playing
              << " s, closing " << cycles.closing << " s)\n";
    EXPECT_EQ (cycles.windowsEntered, cycles.cycles);
}

// The window left to timing: closes 0 to 30 ms after a program chosen through the queue (or none),
// the host's writer stopped before or after the controller's terminate, the host's
// restartComponent reading every parameter whenever it is called; generated timings, each run its
// own seed (printed, QEL_CLOSE_SEED replays one).
TEST (Vst3Close, GeneratedCloseTimingsWhileTheHostsRestartReadsTheController)
{
    using namespace closing;
    const auto started = std::chrono::steady_clock::now();
    qel_test::HangWatchdog watchdog (testName());
    CloseCycles cycles;
    cycles.holdRestart = false;
    cycles.cycles = cyclesFromEnvironment ("QEL_CLOSE_TIMED_CYCLES", timedCycles);
    cycles.seed = (unsigned) cyclesFromEnvironment ("QEL_CLOSE_SEED", (int) (std::random_device {}() % 1000000 + 1));
    std::cout << "seed " << cycles.seed << "\n";
    cycles.run (watchdog);
    std::cout << cycles.closes << " closes in " << seconds (started) << " s (seed " << cycles.seed << "), "
              << cycles.programsChosen << " after a program chosen, " << cycles.windowsEntered
              << " while the host's restartComponent read the controller, " << cycles.lateWriters
              << " writers stopped after terminate (opening " << cycles.opening << " s, playing " << cycles.playing
              << " s, closing " << cycles.closing << " s)\n";
}
