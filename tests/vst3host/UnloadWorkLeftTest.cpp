// A host unloads the module (ModuleExit, then dlclose) while the plug-in's message thread is held
// and work of the plug-in waits for it there: a view's deletion (the last release of a view made
// with createView and never attached), a values notice (a state load's), a program a block chose,
// an async message (the host's channel context). The thread is held inside the host's
// restartComponent through the unload, inside a restartComponent that returns once the unload has
// begun (a slow call of the host's), or at a hand-off between the plug-in's threads. The host
// releases, closes and terminates everything first, and runs on after dlclose until the held work
// has run and the module's threads have ended (but JUCE's timer, where the module stays). The
// rule: the unload reports itself finished only when nothing of the module runs or is left to run
// (no thread of the module, nothing of the instance holding the host's objects, and dlclose then
// unmaps the module); otherwise it keeps the module loaded for the rest of the process (its code
// still mapped after dlclose). Either way nothing crashes. Each run is a child process of its own,
// which loads the module once and unloads it.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace unloadwork
{
using namespace Steinberg;
using vst3host::Instance;

enum class Work
{
    viewDeletion, // the last release of a view never attached
    notice,       // a state load's values notice
    program,      // a program a block chose, applied on the message thread
    asyncMessage  // the host's channel context, handed to the message thread
};

enum class Hold
{
    insideCall, // inside the host's restartComponent until after dlclose
    slowCall,   // inside the host's restartComponent until the unload has begun
    handOff     // at a hand-off between the plug-in's threads until after dlclose
};

struct Case
{
    const char* name;
    Work work;
    Hold hold;
    PluginHandOff where; // for Hold::handOff
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

// How a child ends when something went wrong (0 when nothing did).
enum Ending
{
    setUpFailed = 2,
    finishedWithSomethingLeft = 3,
    keptWithoutTheCode = 4,
    heldWorkNeverRan = 5
};

// The runs each case makes: one by default; QEL_UNLOAD_CHILDREN asks for more.
int children()
{
    const char* text = std::getenv ("QEL_UNLOAD_CHILDREN");
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : 1;
}

[[noreturn]] void endRun (Ending ending, const std::string& why)
{
    std::cerr << why << std::endl;
    std::_Exit (ending);
}

// The threads of this process that run now, by id.
std::set<long> threadsNow()
{
    std::set<long> threads;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
        threads.insert (std::atol (task.path().filename().c_str()));
    return threads;
}

std::string threadName (long id)
{
    std::ifstream comm ("/proc/self/task/" + std::to_string (id) + "/comm");
    std::string name;
    std::getline (comm, name);
    return name;
}

// The host's restartComponent for the next values-changed notice waits on the plug-in's message
// thread until the host lets it return. Kept for the rest of the process.
struct HeldCall
{
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, inside = false, released = false;

    void install (Instance& track)
    {
        track.handler.setRestartHook ([this] (int32 flags) {
            std::unique_lock<std::mutex> lock (mutex);
            if ((flags & Vst::kParamValuesChanged) == 0 || held || released)
                return false;
            held = inside = true;
            changed.notify_all();
            changed.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [this] { return released; });
            inside = false;
            changed.notify_all();
            return true;
        });
    }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [this] { return held; });
    }

    void release()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        released = true;
        changed.notify_all();
    }

    bool isInside()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return inside;
    }
};

// The host's description of the channel the plug-in is on: its name.
class ChannelName : public Vst::IAttributeList
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IAttributeList::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IAttributeList*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API setInt (AttrID, int64) override { return kResultFalse; }
    tresult PLUGIN_API getInt (AttrID, int64&) override { return kResultFalse; }
    tresult PLUGIN_API setFloat (AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API getString (AttrID id, Vst::TChar* string, uint32 sizeInBytes) override
    {
        if (std::strcmp (id, Vst::ChannelContext::kChannelNameKey) != 0 || sizeInBytes < 2 * sizeof (Vst::TChar))
            return kResultFalse;
        const char* name = "Bus 7";
        const auto room = sizeInBytes / sizeof (Vst::TChar) - 1;
        uint32 i = 0;
        for (; name[i] != '\0' && i < room; ++i)
            string[i] = (Vst::TChar) name[i];
        string[i] = 0;
        return kResultTrue;
    }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }
};

// One run, in a child process: the host's objects are kept for the rest of it, as the plug-in may
// hold them until its work has run.
[[noreturn]] void unloadWithWorkLeft (const Case& c)
{
    const auto threadsBefore = threadsNow();
    auto* module = new vst3host::Module(); // the child's only load of the module
    auto* track = new Instance (*module);
    if (! vst3host::waitFor (track->handler.paramValuesChanged, 1))
        endRun (setUpFailed, "no notice came after the set-up");
    const auto program = track->parameterInfo ("Program");

    IPlugView* view = nullptr;
    if (c.work == Work::viewDeletion)
    {
        view = track->editController().createView (Vst::ViewType::kEditor);
        if (view == nullptr)
            endRun (setUpFailed, "the controller made no view");
    }

    auto* call = new HeldCall();
    vst3host::HandOffs* handOffs = nullptr;
    if (c.hold == Hold::handOff)
    {
        handOffs = &vst3host::HandOffs::get (*module);
        if (! handOffs->available())
            endRun (setUpFailed, "the module has no hand-off hook");
        handOffs->arm (c.where);
    }
    else
    {
        call->install (*track);
    }

    // The message thread reaches its hold with the first program's notice, or with the work
    // itself where that is what the hand-off holds.
    const bool workIsHeld = c.where == PluginHandOff::noticeDue || c.where == PluginHandOff::programOnMessageThread;
    const auto state = track->getState();
    const auto doTheWork = [&] {
        switch (c.work)
        {
            case Work::viewDeletion:
                view->release();
                break;
            case Work::notice:
                track->loadPreset (state, {}, false);
                break;
            case Work::program:
                track->handler.queue (program.id, 2.0 / program.stepCount);
                track->process (vst3host::steadySignal (0, 512), 256);
                break;
            case Work::asyncMessage:
            {
                FUnknownPtr<Vst::ChannelContext::IInfoListener> listener (&track->editController());
                static ChannelName channel;
                if (listener == nullptr || listener->setChannelContextInfos (&channel) != kResultOk)
                    endRun (setUpFailed, "the controller takes no channel context");
                break;
            }
        }
    };

    if (c.hold == Hold::handOff && workIsHeld)
    {
        doTheWork();
        if (! handOffs->waitUntilHeld (c.where))
            endRun (setUpFailed, "the work never reached the hand-off");
    }
    else
    {
        track->chooseProgramInBlocks (1);
        if (c.hold == Hold::handOff ? ! handOffs->waitUntilHeld (c.where) : ! call->waitUntilHeld())
            endRun (setUpFailed, "the message thread was never held");
        doTheWork();
    }

    // The host closes everything, then unloads the module; a slow call returns once it has begun.
    track->close();
    std::atomic<bool> unloading { false };
    std::atomic<long> slowCallThread { 0 };
    std::thread slowCall;
    if (c.hold == Hold::slowCall)
        slowCall = std::thread ([&] {
            slowCallThread = vst3host::threadId();
            qel_test::waitUntil ([&] { return unloading.load(); });
            call->release();
        });
    unloading = true;
    const bool finished = module->exit();
    if (slowCall.joinable())
    {
        slowCall.join();
        // The host's own thread, joined, may still be on its way out of the system.
        vst3host::eventually ([&] { return ! vst3host::threadRuns (slowCallThread.load()); });
    }

    std::ostringstream left;
    if (finished)
    {
        if (call->isInside())
            left << "the message thread is still inside the host's call; ";
        for (const auto id : threadsNow())
            if (threadsBefore.count (id) == 0)
                left << "the thread \"" << threadName (id) << "\" runs; ";
        if (track->handler.references.load() != 0)
            left << "the plug-in still holds the host's objects; ";
    }
    module->unload();
    if (finished && vst3host::moduleMapped())
        left << "the module's code stayed after dlclose; ";
    const bool keptWithout = ! finished && ! vst3host::moduleMapped();

    // The host runs on: the held work runs, in code that must still be there, and the module's
    // threads end but JUCE's timer (which a module kept loaded keeps).
    call->release();
    if (handOffs != nullptr)
        handOffs->letAllGo();
    const bool ran = vst3host::eventually ([&] {
        if (track->handler.references.load() != 0 || call->isInside())
            return false;
        for (const auto id : threadsNow())
            if (threadsBefore.count (id) == 0 && threadName (id) != "JUCE Timer")
                return false;
        return true;
    });

    if (! left.str().empty())
        endRun (finishedWithSomethingLeft, "the unload reported itself finished, but " + left.str());
    if (keptWithout)
        endRun (keptWithoutTheCode, "the unload did not finish, and dlclose unmapped the module's code");
    if (! ran)
        endRun (heldWorkNeverRan, "the held work never ran after the unload, or the message thread went on after it");
    std::cout << (finished ? "finished" : "kept") << std::endl;
    std::exit (0);
}
} // namespace unloadwork

class Vst3UnloadWithWorkLeft : public ::testing::TestWithParam<unloadwork::Case>
{
};

INSTANTIATE_TEST_SUITE_P (
    Paths, Vst3UnloadWithWorkLeft,
    ::testing::Values (
        unloadwork::Case { "ViewDeletionInsideTheHostsCall", unloadwork::Work::viewDeletion, unloadwork::Hold::insideCall, {} },
        unloadwork::Case { "ViewDeletionBehindASlowCall", unloadwork::Work::viewDeletion, unloadwork::Hold::slowCall, {} },
        unloadwork::Case { "ViewDeletionAtAHandOff", unloadwork::Work::viewDeletion, unloadwork::Hold::handOff, PluginHandOff::hostCall },
        unloadwork::Case { "NoticeInsideTheHostsCall", unloadwork::Work::notice, unloadwork::Hold::insideCall, {} },
        unloadwork::Case { "NoticeBehindASlowCall", unloadwork::Work::notice, unloadwork::Hold::slowCall, {} },
        unloadwork::Case { "NoticeHeldAsItIsTakenUp", unloadwork::Work::notice, unloadwork::Hold::handOff, PluginHandOff::noticeDue },
        unloadwork::Case { "ProgramInsideTheHostsCall", unloadwork::Work::program, unloadwork::Hold::insideCall, {} },
        unloadwork::Case { "ProgramBehindASlowCall", unloadwork::Work::program, unloadwork::Hold::slowCall, {} },
        unloadwork::Case { "ProgramHeldAsItIsApplied", unloadwork::Work::program, unloadwork::Hold::handOff,
                           PluginHandOff::programOnMessageThread },
        unloadwork::Case { "AsyncMessageInsideTheHostsCall", unloadwork::Work::asyncMessage, unloadwork::Hold::insideCall, {} },
        unloadwork::Case { "AsyncMessageBehindASlowCall", unloadwork::Work::asyncMessage, unloadwork::Hold::slowCall, {} },
        unloadwork::Case { "AsyncMessageAtAHandOff", unloadwork::Work::asyncMessage, unloadwork::Hold::handOff, PluginHandOff::hostCall }),
    [] (const auto& info) { return std::string (info.param.name); });

VST3_HAND_OFF_TEST_P (Vst3UnloadWithWorkLeft, FinishesWithNothingLeftOrKeepsTheModuleAndNothingCrashes)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto c = GetParam();
    auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    const int runs = unloadwork::children();
    for (int i = 0; i < runs; ++i)
    {
        const int before = result->total_part_count();
        EXPECT_EXIT (unloadwork::unloadWithWorkLeft (c), ::testing::ExitedWithCode (0), "") << c.name << ", run " << i;
        failed += result->total_part_count() > before ? 1 : 0;
    }
    std::cout << c.name << ": " << failed << " of " << runs << " unloads went wrong\n";
}
