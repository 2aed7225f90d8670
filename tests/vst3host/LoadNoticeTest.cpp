// While the component loads a state, the host is told of no values: a notice the plug-in has to
// send then (a program the host wrote just before) reaches it once, after the load, with the loaded
// values in the controller. A host that reads its controls on a notice on another thread than the
// one that loads, and writes what it read back after the load as its newest change, would otherwise
// undo the load with the values from before it.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Steinberg;
using vst3host::Instance;
using vst3host::steadySignal;

// A state the host hands over in small pieces, as from a slow disk; the first read waits until the
// test lets the load go on.
class SlowStream : public vst3host::ByteStream
{
public:
    explicit SlowStream (std::vector<char> bytes) : ByteStream (std::move (bytes)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        {
            std::unique_lock<std::mutex> lock (mutex);
            reading = true;
            changed.notify_all();
            changed.wait (lock, [&] { return goesOn; });
        }
        return ByteStream::read (buffer, std::min<int32> (numBytes, 64), numBytesRead);
    }

    bool waitUntilReading()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [&] { return reading; });
    }

    void goOn()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            goesOn = true;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, goesOn = false;
};

double normalisedContour (const juce::String& saved) { return (saved.getDoubleValue() + 100.0) / 200.0; }

bool near (double a, double b) { return std::abs (a - b) < 1.0e-4; }

int lastProgramOf (Instance& t, Vst::ParamID program)
{
    for (const auto& info : t.writableParameters())
        if (info.id == program)
            return info.stepCount;
    return 1;
}
} // namespace

TEST (Vst3LoadNotice, ANoticeDueWhileTheComponentLoadsAStateReachesTheHostAfterTheLoad)
{
    // The state the session saved: program 10 with Contour weight edited to 0.8 after it.
    std::vector<char> session;
    double programFiveContour = 0.0;
    {
        Instance source;
        source.handler.resendOnReread = false;
        source.handler.forwardsEdits = false;
        const auto program = source.parameterId ("Program");
        const auto contour = source.parameterId ("Contour weight");
        const int last = lastProgramOf (source, program);
        // What this host read on the set-up's notice, before it was told to only show what it
        // reads, goes back with a block first: sent after the programs below, it would be a newer
        // write of the host's own than them.
        ASSERT_TRUE (vst3host::waitFor (source.handler.noticesHandled, 1)) << "the set-up's notice never reached the host";
        source.process (steadySignal (0, 256), 256);
        source.setControllerValue (program, 5.0 / last);
        programFiveContour = normalisedContour (vst3host::savedValues (source.getState()).at ("contourWeight"));
        source.setControllerValue (program, 10.0 / last);
        source.setParameter (contour, 0.8);
        ASSERT_TRUE (vst3host::eventually ([&] {
            source.process (steadySignal (0, 256), 256);
            return near (normalisedContour (vst3host::savedValues (source.getState()).at ("contourWeight")), 0.8);
        }));
        session = source.getState();
    }
    const auto saved = vst3host::savedValues (session);
    ASSERT_EQ (saved.at ("currentProgram"), "10");
    ASSERT_FALSE (near (programFiveContour, 0.8));

    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        Instance t;
        t.handler.resendOnReread = false;
        t.handler.showsDelivered = true;
        const auto program = t.parameterId ("Program");
        const auto contour = t.parameterId ("Contour weight");
        const int last = lastProgramOf (t, program);
        t.startPlaying (256);
        ASSERT_TRUE (vst3host::waitFor (t.handler.noticesHandled, 1)) << "the set-up's notice never reached the host";

        // The host reads its controls on a notice on the plug-in's thread; what it reads while its
        // own thread loads the component's state, it writes back after the load.
        std::atomic<bool> loading { false };
        std::atomic<int> noticesDuringLoad { 0 }, olderReadsDuringLoad { 0 };
        std::mutex readMutex;
        std::map<Vst::ParamID, Vst::ParamValue> readDuringLoad;
        t.handler.setRestartHook ([&] (int32 flags) {
            if ((flags & Vst::kParamValuesChanged) == 0 || ! loading.load())
                return false;
            ++noticesDuringLoad;
            const std::lock_guard<std::mutex> lock (readMutex);
            for (const auto& info : t.writableParameters())
                readDuringLoad[info.id] = t.getParameter (info.id);
            if (! near (readDuringLoad[contour], 0.8))
                ++olderReadsDuringLoad;
            return true;
        });

        // A second instance holds the plug-in's message thread inside its host's call until the
        // load below has begun, so that what this instance's program write asks of that thread
        // comes while the load is under way.
        Instance other;
        other.handler.resendOnReread = false;
        const auto otherProgram = other.parameterId ("Program");
        std::optional<vst3host::NoticeHold> holdThread;
        holdThread.emplace (other.handler, vst3host::NoticeHold::SendsBack::asAfterAnyNotice);
        other.setControllerValue (otherProgram, 5.0 / last);
        ASSERT_TRUE (holdThread->waitUntilHeld());

        // The session's program written into the controller, then at once the component's state,
        // slowly.
        t.setControllerValue (program, 5.0 / last);
        SlowStream stream (session);
        loading = true;
        std::thread loader ([&] { t.loadWithoutLock (stream, session, [&] { loading = false; }); });
        ASSERT_TRUE (stream.waitUntilReading());
        holdThread->read();
        holdThread->returnCall();
        holdThread.reset();

        // The load waits while the program's notice is due. It goes on once the notice reached
        // the host, or once the plug-in's message thread is past it: a notice the second instance
        // asks for after this controller shows the program's values has reached its host (before
        // that, this controller's notice was sent or held).
        ASSERT_TRUE (vst3host::eventually ([&] { return near (t.getParameter (contour), programFiveContour) || noticesDuringLoad.load() > 0; }));
        const int otherTold = other.handler.paramValuesChanged.load();
        other.setControllerValue (otherProgram, 10.0 / last);
        ASSERT_TRUE (vst3host::eventually ([&] { return noticesDuringLoad.load() > 0 || other.handler.paramValuesChanged.load() > otherTold; }));
        stream.goOn();
        loader.join();

        // After the load the host writes what it read during it back, as its newest change.
        {
            const std::lock_guard<std::mutex> lock (readMutex);
            for (const auto& [id, value] : readDuringLoad)
            {
                t.setControllerValue (id, value);
                t.handler.queue (id, value);
            }
        }

        // The session plays, shows and saves the loaded edit, and keeps it over a few more blocks
        // and message-thread turns (the bound only ends a failing wait).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        std::string seen;
        int heldFor = 0;
        while (heldFor < 3)
        {
            t.waitForBlocks (8);
            const auto state = vst3host::savedValues (t.getState());
            const bool holds = state.at ("currentProgram") == "10" && near (normalisedContour (state.at ("contourWeight")), 0.8)
                               && near (t.getParameter (contour), 0.8) && near (t.handler.shown (contour).value_or (-1.0), 0.8);
            heldFor = holds ? heldFor + 1 : 0;
            seen = "program " + state.at ("currentProgram").toStdString() + ", Contour weight saved "
                   + std::to_string (normalisedContour (state.at ("contourWeight"))) + ", controller " + std::to_string (t.getParameter (contour))
                   + ", host shows " + std::to_string (t.handler.shown (contour).value_or (-1.0));
            if (heldFor == 0 && std::chrono::steady_clock::now() > end)
                break;
        }
        std::cout << "run " << run << ": " << noticesDuringLoad.load() << " notices during the load, " << olderReadsDuringLoad.load()
                  << " of them reading values from before it; ends on " << seen << "\n";
        EXPECT_EQ (olderReadsDuringLoad.load(), 0) << "the host read the values the load replaced while it was under way";
        EXPECT_GE (heldFor, 3) << "ends on " << seen << "; the session holds program 10 with Contour weight 0.8";
        t.stopPlaying();
        t.handler.setRestartHook ({});
    }
}

// A notice already inside the host's restartComponent when the host begins to load the component's
// state (decided just before): the load reads nothing of the state until that call has returned,
// so what the host reads on it is all from before the load, never a mix.
TEST (Vst3LoadNotice, ALoadWaitsForANoticeUnderWayWhenItBegins)
{
    std::vector<char> state;
    {
        Instance source;
        state = source.getState();
    }

    for (int run = 0; run < 5; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        Instance t;
        t.handler.resendOnReread = false;
        const auto program = t.parameterId ("Program");
        const int last = lastProgramOf (t, program);
        ASSERT_TRUE (vst3host::waitFor (t.handler.noticesHandled, 1)) << "the set-up's notice never reached the host";

        std::optional<vst3host::NoticeHold> hold;
        hold.emplace (t.handler, vst3host::NoticeHold::SendsBack::asAfterAnyNotice);
        t.setControllerValue (program, (run % 2 == 0 ? 5.0 : 10.0) / last);
        ASSERT_TRUE (hold->waitUntilHeld());

        // The stream tells whether the load has read from it when the host reads on the notice.
        struct ReadCount : public vst3host::ByteStream
        {
            using ByteStream::ByteStream;
            tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
            {
                ++reads;
                return ByteStream::read (buffer, numBytes, numBytesRead);
            }
            std::atomic<int> reads { 0 };
        };
        ReadCount stream (state);
        std::atomic<bool> loadCalled { false };
        std::thread loader ([&] {
            loadCalled = true;
            t.loadWithoutLock (stream, state);
        });
        EXPECT_TRUE (vst3host::eventually ([&] { return loadCalled.load(); }));
        // The host reads its controls on the notice while its other thread loads: the load has read
        // nothing of the state by the time the read ends, with the call still under way.
        EXPECT_TRUE (hold->read());
        const int readsDuringTheCall = stream.reads.load();
        hold->returnCall();
        hold.reset();
        loader.join();
        EXPECT_GT (stream.reads.load(), 0) << "the load read nothing";
        EXPECT_EQ (readsDuringTheCall, 0) << "the load read the state while the host's call on the notice was under way";
    }
}
