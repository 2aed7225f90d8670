#pragma once

// A VST3 host written against the SDK interfaces themselves, for what JUCE's own hosting hides:
// where output points lie inside a block, and what a host's component handler is called with, on
// which thread and under which of the host's locks. It loads the built bundle's module as a host
// does (dlopen, ModuleEntry, GetPluginFactory), creates the component and its edit controller,
// connects them, and processes blocks on an audio thread of its own.

#include "support/WaitLimit.h"

#include <PluginHandOffs/PluginHandOffs.h>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vst3host
{
using namespace Steinberg;

/** One parameter's points in a block, as a host keeps them. */
class PointQueue : public Vst::IParamValueQueue
{
public:
    explicit PointQueue (Vst::ParamID idToUse) : id (idToUse) {}

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= (int32) points.size())
            return kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = (int32) points.size();
        points.emplace_back (offset, value);
        return kResultOk;
    }

    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

/** The parameter changes of one block, in or out. */
class Changes : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // The plug-in reads the list inside its block, after it began taking the block's changes.
        if (const auto reading = std::exchange (onFirstRead, {}))
            reading();
        return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == id)
            {
                index = (int32) i;
                return queues[i].get();
            }
        index = (int32) queues.size();
        queues.push_back (std::make_unique<PointQueue> (id));
        return queues.back().get();
    }

    PointQueue* find (Vst::ParamID id)
    {
        for (auto& q : queues)
            if (q->id == id)
                return q.get();
        return nullptr;
    }

    std::vector<std::unique_ptr<PointQueue>> queues;
    std::function<void()> onFirstRead; // runs on the audio thread at the plug-in's first read of the list
};

/** A stream over bytes the host owns, as hosts hand states and presets to a plug-in. */
class ByteStream : public IBStream
{
public:
    ByteStream() = default;
    explicit ByteStream (std::vector<char> initial) : bytes (std::move (initial)) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, (int64) bytes.size() - position));
        if (n > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        if ((size_t) position + (size_t) numBytes > bytes.size())
            bytes.resize ((size_t) position + (size_t) numBytes);
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekCur ? position : (mode == kIBSeekEnd ? (int64) bytes.size() : 0);
        if (base + pos < 0)
            return kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultOk;
    }

    std::vector<char> bytes;
    int64 position = 0;
};

inline juce::String toJuceString (const Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

/** Whether the host waits a random moment (nothing, a yield, or up to 0.4 ms) at each hand-off
    between its threads and the plug-in's: before and after its writes into the controller, its
    loads and its blocks, and inside its callbacks, so that a run meets interleavings a quiet machine
    seldom gives. On with QEL_HOST_JITTER=1, or as a test sets it. */
inline std::atomic<bool>& jitterOn()
{
    static std::atomic<bool> on { [] {
        const char* text = std::getenv ("QEL_HOST_JITTER");
        return text != nullptr && std::string (text) == "1";
    }() };
    return on;
}

inline void jitter()
{
    if (! jitterOn().load (std::memory_order_relaxed))
        return;
    thread_local std::minstd_rand random { (unsigned) std::hash<std::thread::id>() (std::this_thread::get_id()) };
    const auto pick = random() % 8;
    if (pick == 0)
        std::this_thread::yield();
    else if (pick <= 2)
        std::this_thread::sleep_for (std::chrono::microseconds (random() % 400));
}

/** Waits for the plug-in's message thread to bring the condition about; true once it holds,
    false only when the wait looks hung. */
inline bool eventually (const std::function<bool()>& condition)
{
    return qel_test::waitUntil (condition);
}

/** Waits for a counter the plug-in's message thread advances; true once
    it has reached atLeast. */
inline bool waitFor (const std::atomic<int>& counter, int atLeast)
{
    return eventually ([&] { return counter.load() >= atLeast; });
}

/** The tests that hold or delay the plug-in's threads at their hand-offs (HandOffs below), declared
    with VST3_HAND_OFF_TEST or VST3_HAND_OFF_TEST_P instead of TEST or TEST_P. They need the test
    tree's build of the module (QEL_VST3_TEST_BUNDLE), the same code as the installed module with
    the hook's setter exported besides; every other test loads the module as it is installed
    (QEL_VST3_BUNDLE). */
class HandOffTests
{
public:
    /** Declares suite.name (of every instantiation and parameter, for a TEST_P). */
    static bool declare (const char* suite, const char* name)
    {
        declared().emplace_back (suite, name);
        return true;
    }

    /** Whether this process runs one of them (GoogleTest's filter chose it). */
    static bool anyRuns()
    {
        const auto* unit = ::testing::UnitTest::GetInstance();
        for (int i = 0; i < unit->total_test_suite_count(); ++i)
        {
            const auto* suite = unit->GetTestSuite (i);
            for (int j = 0; j < suite->total_test_count(); ++j)
            {
                const auto* test = suite->GetTestInfo (j);
                if (test->should_run() && isDeclared (test->test_suite_name(), test->name()))
                    return true;
            }
        }
        return false;
    }

private:
    static std::vector<std::pair<std::string, std::string>>& declared()
    {
        static std::vector<std::pair<std::string, std::string>> tests;
        return tests;
    }

    // A TEST_P's suite carries its instantiation's prefix ("Shards/Suite"), its name the
    // parameter's ("Name/3").
    static bool isDeclared (const std::string& suite, const std::string& name)
    {
        const auto endsWith = [] (const std::string& text, const std::string& end) {
            return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
        };
        return std::any_of (declared().begin(), declared().end(), [&] (const auto& test) {
            return (suite == test.first || endsWith (suite, "/" + test.first))
                   && (name == test.second || name.rfind (test.second + "/", 0) == 0);
        });
    }
};

#define VST3_HAND_OFF_TEST(suite, name)                                                                                    \
    [[maybe_unused]] static const bool vst3HandOffTest_##suite##_##name = vst3host::HandOffTests::declare (#suite, #name); \
    TEST (suite, name)

#define VST3_HAND_OFF_TEST_P(suite, name)                                                                                   \
    [[maybe_unused]] static const bool vst3HandOffTestP_##suite##_##name = vst3host::HandOffTests::declare (#suite, #name); \
    TEST_P (suite, name)

/** The bundle's module as a host loads it: dlopen, ModuleEntry, GetPluginFactory. The bundle is
    the build's (the installed form, or the test tree's in a process that runs a hand-off test), or
    the one QEL_VST3_BUNDLE_UNDER_TEST names (another build of the plug-in, to compare two of them
    with the same tests; for a hand-off test, a build whose module has the hook). */
class Module
{
public:
    /** Loaded once per process, and left loaded. */
    static Module& get()
    {
        static auto* module = new Module();
        return *module;
    }

    /** A load of the module's own (the same module as get()'s when that one is loaded too), which
        the test unloads as a host does: exit(), then unload(). */
    Module()
    {
        const std::string path = bundle() + "/Contents/x86_64-linux/QEL Tonlane.so";
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error ("cannot load " + path + ": " + dlerror());
        enter();
    }

    ~Module() { unload(); }

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    /** The path of the bundle under test, the same for every load of the process. */
    static std::string bundle()
    {
        if (const char* other = std::getenv ("QEL_VST3_BUNDLE_UNDER_TEST"); other != nullptr && *other != '\0')
            return other;
        return loadsTestModule() ? QEL_VST3_TEST_BUNDLE : QEL_VST3_BUNDLE;
    }

    /** Whether the process loads the test tree's build of the module, unless another is named. */
    static bool loadsTestModule()
    {
        static const bool testModule = HandOffTests::anyRuns();
        return testModule;
    }

    /** ModuleEntry and the factory, as a host calls them after loading the module (again). */
    void enter()
    {
        using EntryFn = bool (*) (void*);
        using FactoryFn = IPluginFactory*(PLUGIN_API*) ();
        auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
        auto getFactoryFn = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || getFactoryFn == nullptr || ! entry (handle))
            throw std::runtime_error ("the module has no VST3 entry points");
        factory = getFactoryFn();
        if (factory == nullptr)
            throw std::runtime_error ("the module gives no factory");
        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info {};
            if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                std::memcpy (componentClass, info.cid, sizeof (TUID));
                return;
            }
        }
        throw std::runtime_error ("the module has no audio effect class");
    }

    /** ModuleExit, as a host calls it before it unloads the module; the factory goes first. */
    bool exit()
    {
        if (factory != nullptr)
            factory->release();
        factory = nullptr;
        using ExitFn = bool (*)();
        auto exitFn = reinterpret_cast<ExitFn> (dlsym (handle, "ModuleExit"));
        return exitFn != nullptr && exitFn();
    }

    /** dlclose: the module's code goes unless something keeps it (another load, or the module
        itself). */
    void unload()
    {
        if (handle != nullptr)
            dlclose (handle);
        handle = nullptr;
    }

    IPluginFactory* getFactory() const noexcept { return factory; }
    const TUID& getComponentClass() const noexcept { return componentClass; }

    /** Sets the module's hook at the hand-offs between its threads (see PluginHandOffs); false when
        the module has none (a build from before it). */
    bool setHandOffHook (PluginHandOffs::Hook hook, void* context) const
    {
        using SetFn = void (*) (PluginHandOffs::Hook, void*);
        auto set = reinterpret_cast<SetFn> (dlsym (handle, "QelSetHandOffHook"));
        if (set == nullptr)
            return false;
        set (hook, context);
        return true;
    }

private:
    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    TUID componentClass {};
};

/** What a host does when the plug-in calls it back. Like a DAW's, its restartComponent takes the
    host's non-recursive process lock, which the host also holds while it loads a preset into the
    plug-in: a restart that comes from inside that load would wait on its own thread for ever. Here
    such a call is counted instead of hanging the test; a restart from another thread waits for the
    lock as a host's would (at most a few seconds, counted when it gives up). */
class Handler : public Vst::IComponentHandler, public Vst::IHostApplication
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // An interface handed out carries a reference, which the plug-in releases.
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            addRef();
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IHostApplication*> (this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The host owns the handler; the plug-in's references are counted, so that a test lets it go
    // only once the plug-in has let go of it (references back at 0).
    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }
    uint32 PLUGIN_API release() override { return (uint32) --references; }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* text = "QEL test host";
        for (size_t i = 0; i <= std::strlen (text); ++i)
            name[i] = (Vst::TChar) text[i];
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override
    {
        const HostCall call (*this);
        ++edits;
        if (const auto hook = getEditHook())
            hook (id);
        return kResultOk;
    }
    tresult PLUGIN_API endEdit (Vst::ParamID) override
    {
        ++endEditsCalled;
        const HostCall call (*this);
        return kResultOk;
    }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        const HostCall call (*this);
        jitter();
        // A host sends what the controller reports to the processor with its next block (or only
        // shows it, forwardsEdits false).
        ++edits;
        if (forwardsEdits)
            queue (id, value);
        else
            showValue (id, value);
        writeBack (id, value);
        return kResultOk;
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        const HostCall call (*this);
        jitter();
        // A hook that takes the call over returns true; nothing of the handler is touched after it
        // but the count of the calls that run.
        if (const auto hook = getRestartHook(); hook && hook (flags))
            return kResultOk;
        if (loadingThread.load() == std::this_thread::get_id())
        {
            ++restartsInsideLoad;
            return kResultOk;
        }
        std::unique_lock<std::timed_mutex> lock (processLock, std::defer_lock);
        if (! lock.try_lock_for (std::chrono::seconds (5)))
        {
            ++restartsBlocked;
            return kResultFalse;
        }
        if ((flags & Vst::kParamValuesChanged) != 0)
        {
            ++paramValuesChanged;
            rereadController();
            ++noticesHandled;
        }
        if ((flags & Vst::kLatencyChanged) != 0)
            ++latencyChanged;
        return kResultOk;
    }

    /** A value for the processor's next block. */
    void queue (Vst::ParamID id, Vst::ParamValue value)
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        queueLocked (id, value, false);
    }

    /** Values for the processor's next block, all in that one block, listed in this order (after
        what is queued already; a parameter queued already keeps its place in the list). */
    using Points = std::vector<std::pair<Vst::ParamID, Vst::ParamValue>>;
    void queue (const Points& values)
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        for (const auto& [id, value] : values)
            queueLocked (id, value, false);
    }

    /** Whether values wait for the next block. */
    bool hasPending()
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        return ! pending.empty();
    }

    /** The value queued for a parameter for the next block, if any. */
    std::optional<Vst::ParamValue> pendingValue (Vst::ParamID id)
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        const auto queued = pending.find (id);
        return queued != pending.end() ? std::optional<Vst::ParamValue> (queued->second) : std::nullopt;
    }

    /** Takes the values queued for the next block, in the order the block lists them. */
    Points takePending()
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        resent.clear();
        Points points;
        for (const auto id : std::exchange (pendingOrder, {}))
            points.emplace_back (id, pending.at (id));
        pending.clear();
        return points;
    }

    /** The host shows this value for a parameter (it wrote it into the controller, or took it
        from the processor's output changes). */
    void showValue (Vst::ParamID id, Vst::ParamValue value)
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        shadow[id] = value;
    }

    /** Forgets every value queued for the next block. */
    void dropPending()
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        pending.clear();
        pendingOrder.clear();
        resent.clear();
    }

    /** What the host shows for a parameter: its own last edit, or what it read back last. */
    std::optional<Vst::ParamValue> shown (Vst::ParamID id)
    {
        const std::lock_guard<std::mutex> lock (pendingMutex);
        const auto known = shadow.find (id);
        return known != shadow.end() ? std::optional<Vst::ParamValue> (known->second) : std::nullopt;
    }

    /** After a load, or when told the values changed, a host reads the controller's values and
        sends those that differ from its own to the processor with the next block (a value it read
        before and has yet to send, a newer read replaces); a host that only shows them
        (resendOnReread false) keeps them as what it shows (a read it sends back still waiting for
        its block, a newer read replaces there too), and a change it queued before stays queued.
        `resends` decides for this read alone; a host that sends back `everything` sends every
        value it read. */
    void rereadController (std::optional<bool> resends = {}, bool everything = false)
    {
        const bool resend = resends.value_or (resendOnReread);
        if (controller == nullptr)
            return;
        // What the host reads and what it then shows are one step of its controls, as its own
        // writes into them are (on its UI thread, one after the other).
        const std::lock_guard<std::recursive_mutex> controls (controlsMutex);
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) != kResultOk || (info.flags & Vst::ParameterInfo::kIsReadOnly) != 0)
                continue;
            // Read and compared in one step with the host's queue: a block never takes a read-back
            // that this newer read replaces.
            const std::lock_guard<std::mutex> lock (pendingMutex);
            const auto value = controller->getParamNormalized (info.id);
            // What the host read before and has yet to send is what it shows now: a newer read
            // replaces it. Otherwise it shows its last delivered value (or its own edit).
            const auto queued = pending.find (info.id);
            const auto known = shadow.find (info.id);
            const bool readBackWaits = queued != pending.end() && resent.count (info.id) != 0;
            const bool differs = readBackWaits ? queued->second != value : known == shadow.end() || known->second != value;
            if (! differs && ! (everything && resend))
                continue;
            if (resend || readBackWaits)
                queueLocked (info.id, value, true);
            else
                shadow[info.id] = value;
        }
    }

    /** Runs first in every restartComponent, on the caller's thread; returning true ends the call
        there. */
    using RestartHook = std::function<bool (int32 flags)>;
    void setRestartHook (RestartHook hook)
    {
        const std::lock_guard<std::mutex> lock (hookMutex);
        restartHook = std::move (hook);
    }

    /** Runs in every beginEdit, on the caller's thread, before it returns. */
    using EditHook = std::function<void (Vst::ParamID)>;
    void setEditHook (EditHook hook)
    {
        const std::lock_guard<std::mutex> lock (hookMutex);
        editHook = std::move (hook);
    }

    /** A host whose performEdit writes the reported value into this controller (nullptr: none),
        as JUCE's own VST3 hosting does: first some work of its own (5 to 20 µs, as its parameter
        takes the value and tells its listeners), then, where the controller does not read the
        value as a float, the value. Returns once no such write runs any more. */
    void writeBackEditsInto (Vst::IEditController* target)
    {
        std::unique_lock<std::mutex> lock (writeBackMutex);
        writeBackTarget = target;
        writeBacksEnded.wait (lock, [&] { return writeBacksRunning == 0; });
    }

    bool resendOnReread = true; // set before the host runs
    // A host that takes the processor's output changes of its writable parameters as the
    // plug-in's own edits: it writes them into the controller and shows them (set before it runs).
    bool takesOutputChanges = false;
    // Such a host that also sends what it took to the processor with its next block, as a write of
    // its own (set before it runs).
    bool sendsOutputChangesBack = false;
    // A host whose controls show what its queue delivers, when a block delivers it (set before it
    // runs); otherwise they show a queued value from when it was queued.
    bool showsDelivered = false;
    // A host that sends the controller's own edits (performEdit) to the processor (set before it
    // runs): they arrive in a block whose timing the host does not choose.
    bool forwardsEdits = true;

    Vst::IEditController* controller = nullptr; // read back under processLock once set
    std::recursive_mutex controlsMutex;         // the host's controls: a read-back, or its own write
    std::timed_mutex processLock;
    std::atomic<std::thread::id> loadingThread {};
    std::atomic<int> restartsInsideLoad { 0 }, restartsBlocked { 0 }, paramValuesChanged { 0 }, latencyChanged { 0 };
    std::atomic<int> noticesHandled { 0 }; // values-changed notices the host has read its controls on
    std::atomic<int> edits { 0 };          // the plug-in's gestures and edits (beginEdit, performEdit)
    std::atomic<int> endEditsCalled { 0 }; // counted as the call comes in, before it takes any lock

    // A host that takes a lock of its own in every call the plug-in makes into it (performEdit,
    // beginEdit, endEdit, restartComponent), as a DAW's session lock, and holds it while it closes
    // an instance (a call already running keeps to what it found). Recursive: the host's own call
    // into the plug-in may be called back.
    std::atomic<bool> locksHostCalls { false };
    std::recursive_mutex hostLock;
    // The plug-in's calls into the host that run now, and those of them that wait for hostLock.
    std::atomic<int> callsInside { 0 }, callsWaitingForHostLock { 0 };
    std::atomic<int> writesBack { 0 }; // edits written back into the controller (writeBackEditsInto)
    std::atomic<int> references { 0 }; // the plug-in's references to the handler (and host context)

private:
    // One call of the plug-in's into the host, counted while it runs, under the host's own lock
    // when the host takes one. Nothing of the handler is touched once it is no longer counted.
    class HostCall
    {
    public:
        explicit HostCall (Handler& h) : handler (h)
        {
            ++handler.callsInside;
            if (handler.locksHostCalls.load())
            {
                ++handler.callsWaitingForHostLock;
                lock = std::unique_lock<std::recursive_mutex> (handler.hostLock);
                --handler.callsWaitingForHostLock;
            }
        }
        ~HostCall()
        {
            if (lock.owns_lock())
                lock.unlock();
            --handler.callsInside;
        }

        HostCall (const HostCall&) = delete;
        HostCall& operator= (const HostCall&) = delete;

    private:
        Handler& handler;
        std::unique_lock<std::recursive_mutex> lock;
    };

    // JUCE's hosting: the host's parameter takes the edit and tells its listeners, then the
    // controller gets the value unless it reads it already (compared as a float).
    void writeBack (Vst::ParamID id, Vst::ParamValue value)
    {
        Vst::IEditController* target = nullptr;
        {
            const std::lock_guard<std::mutex> lock (writeBackMutex);
            if (writeBackTarget == nullptr)
                return;
            target = writeBackTarget;
            target->addRef();
            ++writeBacksRunning;
        }
        thread_local std::minstd_rand random (std::hash<std::thread::id> {}(std::this_thread::get_id()));
        const auto work = std::chrono::nanoseconds (5000 + (int64) (random() % 15001));
        for (const auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < work;)
        {
        }
        if (target->getParamNormalized (id) != (float) value)
        {
            target->setParamNormalized (id, value);
            ++writesBack;
        }
        target->release();
        const std::lock_guard<std::mutex> lock (writeBackMutex);
        --writeBacksRunning;
        writeBacksEnded.notify_all();
    }

    RestartHook getRestartHook()
    {
        const std::lock_guard<std::mutex> lock (hookMutex);
        return restartHook;
    }

    EditHook getEditHook()
    {
        const std::lock_guard<std::mutex> lock (hookMutex);
        return editHook;
    }

    std::mutex pendingMutex;
    std::map<Vst::ParamID, Vst::ParamValue> pending, shadow;
    std::vector<Vst::ParamID> pendingOrder; // the pending parameters in the order they were queued
    std::set<Vst::ParamID> resent;          // pending values the host read back rather than edited

    // A value for the next block, pendingMutex held: the host's own edit, or one it read back.
    void queueLocked (Vst::ParamID id, Vst::ParamValue value, bool readBack)
    {
        if (pending.count (id) == 0)
            pendingOrder.push_back (id);
        pending[id] = value;
        if (readBack)
            resent.insert (id);
        else
            resent.erase (id);
        if (! showsDelivered)
            shadow[id] = value;
    }

    std::mutex hookMutex;
    RestartHook restartHook;
    EditHook editHook;

    std::mutex writeBackMutex;
    std::condition_variable writeBacksEnded;
    Vst::IEditController* writeBackTarget = nullptr; // cleared before the host lets it go
    int writeBacksRunning = 0;
};

/** Holds the next values-changed notice the plug-in sends the host (its restartComponent, on the
    plug-in's thread) until the host's own thread lets it read: the host then reads every control
    and sends back what differs from what it shows with its next block, as a host that handles
    notices in turn with its other work. The call returns only when the host's thread lets it, so
    that what the host sends back may reach the plug-in while the call is still under way. Other
    restarts pass as usual. The hold ends (the host reads, and the call returns) when it goes. */
class NoticeHold
{
public:
    /** What the host sends back of what it read on the held notice. */
    enum class SendsBack
    {
        asAfterAnyNotice, // as after any other notice (it may only show it, see Handler::resendOnReread)
        whatDiffers,      // what differs from what it shows
        everything,       // every value it read
    };

    explicit NoticeHold (Handler& h, SendsBack sendsBackToUse = SendsBack::whatDiffers) : handler (h), sendsBack (sendsBackToUse)
    {
        handler.setRestartHook ([this] (int32 flags) { return hold (flags); });
    }

    ~NoticeHold()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            mayRead = mayReturn = true;
        }
        changed.notify_all();
        handler.setRestartHook ({});
        // The hook may have been taken just before it went: it returns at once now.
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [&] { return ! inside; });
    }

    NoticeHold (const NoticeHold&) = delete;
    NoticeHold& operator= (const NoticeHold&) = delete;

    /** Waits until the notice is held in the host; false only when that looks hung. */
    bool waitUntilHeld()
    {
        return waitFor ([&] { return held; });
    }

    /** Lets the held host read its controls; returns once it has read them and queued what it
        sends back (false when no notice came). */
    bool read()
    {
        if (! waitUntilHeld())
            return false;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            mayRead = true;
        }
        changed.notify_all();
        return waitFor ([&] { return hasRead; });
    }

    /** Lets the call return; returns once it has. */
    bool returnCall()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            mayReturn = true;
        }
        changed.notify_all();
        return waitFor ([&] { return ! inside; });
    }

    bool wasHeld()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return held;
    }

private:
    bool hold (int32 flags)
    {
        std::unique_lock<std::mutex> lock (mutex);
        if ((flags & Vst::kParamValuesChanged) == 0 || held)
            return false;
        held = inside = true;
        changed.notify_all();
        changed.wait (lock, [&] { return mayRead; });
        lock.unlock();
        {
            const std::lock_guard<std::timed_mutex> process (handler.processLock);
            ++handler.paramValuesChanged;
            handler.rereadController (sendsBack == SendsBack::asAfterAnyNotice ? std::nullopt : std::optional<bool> (true),
                                      sendsBack == SendsBack::everything);
            ++handler.noticesHandled;
        }
        lock.lock();
        hasRead = true;
        changed.notify_all();
        changed.wait (lock, [&] { return mayReturn; });
        inside = false;
        changed.notify_all();
        return true;
    }

    bool waitFor (const std::function<bool()>& condition)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), condition);
    }

    Handler& handler;
    const SendsBack sendsBack;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, inside = false, mayRead = false, hasRead = false, mayReturn = false;
};

/** The test host's hold on the plug-in's threads at their hand-offs (see PluginHandOffs), one for
    the process (the module's hook serves every instance): it holds the next thread that passes a
    hand-off it is armed for until the test lets it go, or delays every thread that passes one by a
    random moment (nothing, or up to 1.5 ms). */
class HandOffs
{
public:
    /** Hooked into the module the first call names: the process's load by default, or a load of a
        test's own, which the test unloads (another load would keep the module's code mapped). */
    static HandOffs& get (const Module& module = Module::get())
    {
        static auto* handOffs = new HandOffs (module); // never deleted: the plug-in's threads may still pass
        return *handOffs;
    }

    /** Whether the module under test has the hook (a build from before it has none, and the
        installed module never). */
    bool available() const { return hooked; }

    /** Delays every thread at every hand-off by a random moment, or no more. */
    void delayAtRandom (bool on) { randomDelays = on; }

    /** The next thread that passes `where` is held there until letGo (where). */
    void arm (PluginHandOff where)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        armed.insert ((int) where);
        held.erase ((int) where);
    }

    /** Waits until a thread is held at `where`; false only when that looks hung. */
    bool waitUntilHeld (PluginHandOff where)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::milliseconds (qel_test::hangLimitMs), [&] { return held.count ((int) where) != 0; });
    }

    /** Lets the thread held at `where` go on (and disarms it, when none passed it yet). */
    void letGo (PluginHandOff where)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            armed.erase ((int) where);
            held.erase ((int) where);
        }
        changed.notify_all();
    }

    /** Disarms and lets every held thread go. */
    void letAllGo()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            armed.clear();
            held.clear();
        }
        changed.notify_all();
    }

private:
    explicit HandOffs (const Module& module)
    {
        hooked = module.setHandOffHook (&passing, this);
        // The installed module, which has no hook, is loaded here only for a test that holds the
        // plug-in's threads without being declared as one.
        const char* other = std::getenv ("QEL_VST3_BUNDLE_UNDER_TEST");
        if (! hooked && (other == nullptr || *other == '\0'))
            ADD_FAILURE() << "this process loaded the installed module, which has no hand-off hook: declare the test with "
                             "VST3_HAND_OFF_TEST or VST3_HAND_OFF_TEST_P";
    }

    static void passing (int where, void* context)
    {
        if (context != nullptr)
            static_cast<HandOffs*> (context)->pass (where);
    }

    void pass (int where)
    {
        if (randomDelays.load())
        {
            thread_local std::minstd_rand random { (unsigned) std::hash<std::thread::id>() (std::this_thread::get_id()) };
            if (const auto pick = random() % 4; pick != 0)
                std::this_thread::sleep_for (std::chrono::microseconds (random() % 1500));
        }
        std::unique_lock<std::mutex> lock (mutex);
        if (armed.erase (where) == 0)
            return;
        held.insert (where);
        changed.notify_all();
        changed.wait (lock, [&] { return held.count (where) == 0; });
    }

    bool hooked = false;
    std::atomic<bool> randomDelays { false };
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> armed, held;
};

/** One instance of the plug-in in a stereo track of the test host, 48 kHz. */
/** The audio buses as a component declares them, each channel with buffers of its own: [0] the
    inputs, [1] the outputs, as ProcessData takes them. */
struct AudioBuses
{
    AudioBuses (Vst::IComponent& component, int maxBlock)
    {
        for (int dir = 0; dir < 2; ++dir)
        {
            const auto direction = dir == 0 ? Vst::kInput : Vst::kOutput;
            const int count = component.getBusCount (Vst::kAudio, direction);
            channelData[dir].resize ((size_t) count);
            pointers[dir].resize ((size_t) count);
            buses[dir].resize ((size_t) count);
            for (int b = 0; b < count; ++b)
            {
                Vst::BusInfo info {};
                component.getBusInfo (Vst::kAudio, direction, b, info);
                channelData[dir][(size_t) b].assign ((size_t) info.channelCount, std::vector<float> ((size_t) maxBlock, 0.0f));
                for (auto& channel : channelData[dir][(size_t) b])
                    pointers[dir][(size_t) b].push_back (channel.data());
                buses[dir][(size_t) b].numChannels = info.channelCount;
                buses[dir][(size_t) b].channelBuffers32 = pointers[dir][(size_t) b].data();
            }
        }
    }

    std::vector<std::vector<std::vector<float>>> channelData[2];
    std::vector<std::vector<float*>> pointers[2];
    std::vector<Vst::AudioBusBuffers> buses[2];
};

// A steady test signal (defined below).
inline std::vector<std::vector<float>> steadySignal (int startSample, int numSamples);

class Instance
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int maxBlock = 512;

    /** handlerFirst false: the controller loads the component's state before it gets its
        component handler, as the VST3 SDK's own hosting sets a plug-in up. */
    explicit Instance (bool handlerFirst = true) : Instance (Module::get(), handlerFirst) {}

    /** An instance from that load of the module. */
    explicit Instance (const Module& module, bool handlerFirst = true)
    {
        auto* factory = module.getFactory();
        if (factory->createInstance (module.getComponentClass(), Vst::IComponent::iid, (void**) &component) != kResultOk || component == nullptr)
            throw std::runtime_error ("cannot create the component");
        if (component->initialize (static_cast<Vst::IHostApplication*> (&handler)) != kResultOk)
            throw std::runtime_error ("cannot initialise the component");
        if (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != kResultOk)
            throw std::runtime_error ("the component is no audio processor");

        TUID controllerClass {};
        if (component->getControllerClassId (controllerClass) != kResultOk
            || factory->createInstance (controllerClass, Vst::IEditController::iid, (void**) &controller) != kResultOk
            || controller == nullptr)
            throw std::runtime_error ("cannot create the edit controller");
        controller->initialize (static_cast<Vst::IHostApplication*> (&handler));
        component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint);
        controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint);
        if (componentPoint == nullptr || controllerPoint == nullptr)
            throw std::runtime_error ("component and controller cannot be connected");
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        if (handlerFirst)
            controller->setComponentHandler (&handler);
        handler.controller = controller;
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsReadOnly) != 0)
                readOnly.insert (info.id);
        }

        // The controller starts from the component's state, as hosts set it up.
        ByteStream state;
        component->getState (&state);
        state.position = 0;
        controller->setComponentState (&state);
        if (! handlerFirst)
        {
            // Such a host sets its handler at its own pace: the load's notice finds none.
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            controller->setComponentHandler (&handler);
        }
        handler.rereadController();

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
        processor->setupProcessing (setup);
        // The main buses carry the track; the side chain stays off.
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        audio = std::make_unique<AudioBuses> (*component, maxBlock);
        component->setActive (true);
        processor->setProcessing (true);
    }

    ~Instance()
    {
        stopWriting();
        stopPlaying();
        close();
    }

    /** Closes the plug-in as a host does: stops processing, disconnects, terminates and releases
        the controller and the component. Once; the destructor does it otherwise. */
    void close()
    {
        if (closed)
            return;
        closed = true;
        if (! writerStopsAfterTerminate)
            stopWriting();
        // A notification still on its way finds no controller to read back, an edit none to write
        // back into (and the host's write-back that runs ends before the controller goes).
        {
            const std::lock_guard<std::timed_mutex> lock (handler.processLock);
            handler.controller = nullptr;
        }
        handler.writeBackEditsInto (nullptr);
        processor->setProcessing (false);
        component->setActive (false);
        componentPoint->disconnect (controllerPoint);
        closeController();
        component->terminate();
        componentPoint->release();
        processor->release();
        component->release();
    }

    /** Closes the edit controller alone, as a host closing the plug-in does first: disconnects it,
        takes its handler away, terminates and releases it. Once. */
    void closeController()
    {
        if (controllerClosed)
            return;
        controllerClosed = true;
        {
            const std::lock_guard<std::timed_mutex> lock (handler.processLock);
            handler.controller = nullptr;
        }
        handler.writeBackEditsInto (nullptr);
        controllerPoint->disconnect (componentPoint);
        controller->setComponentHandler (nullptr);
        controller->terminate();
        stopWriting(); // a writer that ran on into the close wrote into a terminated controller
        controllerPoint->release();
        controller->release();
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    /** The id of the parameter with this title. */
    Vst::ParamID parameterId (const juce::String& title) const
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && toJuceString (info.title) == title)
                return info.id;
        }
        throw std::runtime_error ("no parameter titled " + title.toStdString());
    }

    /** Waits until the closed plug-in has let go of the host's handler (its last call into the host
        may release it after the call returned): only then may the host free it. */
    bool waitUntilHandlerIsLetGo()
    {
        return eventually ([&] { return handler.references.load() == 0; });
    }

    /** The host's description of the writable parameter with this title (for the program, its step
        count is the number of the last program). */
    Vst::ParameterInfo parameterInfo (const juce::String& title) const
    {
        const auto id = parameterId (title);
        for (const auto& info : writableParameters())
            if (info.id == id)
                return info;
        throw std::runtime_error ("no writable parameter titled " + title.toStdString());
    }

    /** The host chooses program k through its queue, and plays two blocks that deliver it. */
    void chooseProgramInBlocks (int k)
    {
        const auto program = parameterInfo ("Program");
        handler.queue (program.id, (double) k / program.stepCount);
        process (steadySignal (0, 512), 256);
    }

    /** The user moves the host's control: the controller shows it, the next block applies it. */
    void setParameter (Vst::ParamID id, double normalised)
    {
        jitter();
        const std::lock_guard<std::recursive_mutex> controls (handler.controlsMutex);
        controller->setParamNormalized (id, normalised);
        jitter();
        handler.queue (id, normalised);
        handler.showValue (id, normalised);
    }

    double getParameter (Vst::ParamID id) const { return controller->getParamNormalized (id); }

    Vst::IEditController& editController() const { return *controller; }

    /** The host takes its component handler from the controller (nullptr) or gives it back. */
    void connectHandler (bool connected) { controller->setComponentHandler (connected ? &handler : nullptr); }

    /** The host sets the controller's value alone (a host reading its own cached value back into
        the controller, or an edit whose process-queue change comes later or never). */
    void setControllerValue (Vst::ParamID id, double normalised)
    {
        jitter();
        const std::lock_guard<std::recursive_mutex> controls (handler.controlsMutex);
        controller->setParamNormalized (id, normalised);
        jitter();
    }

    /** The host writes each edit the controller reports back into it (see
        Handler::writeBackEditsInto), or stops doing so. */
    void writeBackEdits (bool on) { handler.writeBackEditsInto (on ? controller : nullptr); }

    /** Starts a thread of the host's own (not its audio thread) that writes these values in turn
        into the controller's parameter, as the host's control, one after the other without pause,
        until stopWriting; controllerWrites counts them. */
    void startWriting (Vst::ParamID id, std::vector<double> values) { startWriting (std::vector<Vst::ParamID> { id }, std::move (values)); }

    /** The same, for several parameters written in turn (each value goes to each of them). */
    void startWriting (std::vector<Vst::ParamID> ids, std::vector<double> values)
    {
        stopWriting();
        keepWriting = true;
        writer = std::thread ([this, ids = std::move (ids), values = std::move (values)] {
            for (size_t i = 0; keepWriting.load(); ++i)
            {
                setControllerValue (ids[i % ids.size()], values[(i / ids.size()) % values.size()]);
                ++controllerWrites;
                std::this_thread::yield();
            }
        });
    }

    /** Stops the writing thread after its current write. */
    void stopWriting()
    {
        keepWriting = false;
        if (writer.joinable())
            writer.join();
    }

    /** The host's writable parameters, as the controller lists them (read-only outputs left out). */
    std::vector<Vst::ParameterInfo> writableParameters() const
    {
        std::vector<Vst::ParameterInfo> infos;
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsReadOnly) == 0)
                infos.push_back (info);
        }
        return infos;
    }

    std::vector<char> getState()
    {
        ByteStream state;
        component->getState (&state);
        return state.bytes;
    }

    /** Loads a preset as a DAW does on its message thread, between two blocks: under the host's
        process lock, the component's state and then the controller's, from the preset's bytes
        (a host without such a lock may run blocks between the two: betweenTheTwo); then the host
        reads the controller's values back (unless it reads them only on the load's notice:
        readsAfter false). */
    void loadPreset (const std::vector<char>& preset, const std::function<void()>& betweenTheTwo = {}, bool readsAfter = true)
    {
        {
            const std::lock_guard<std::timed_mutex> lock (handler.processLock);
            handler.loadingThread = std::this_thread::get_id();
            ByteStream stream (preset);
            component->setState (&stream);
            jitter();
            if (betweenTheTwo)
                betweenTheTwo();
            stream.position = 0;
            controller->setComponentState (&stream);
            handler.loadingThread = std::thread::id {};
        }
        jitter();
        if (readsAfter)
            handler.rereadController();
    }

    /** Loads a state as a host without a process lock around the load does, on the calling thread:
        the component's from `componentStream` (which may hand it over slowly), then
        afterComponent, then the controller's from the state's bytes. The host reads nothing after
        it but on the notices the load brings. */
    void loadWithoutLock (IBStream& componentStream, const std::vector<char>& state, const std::function<void()>& afterComponent = {})
    {
        component->setState (&componentStream);
        if (afterComponent)
            afterComponent();
        ByteStream stream (state);
        controller->setComponentState (&stream);
    }

    /** What a block hands the processor as its change list. */
    enum class ChangeList
    {
        queued,     // the values queued since the last block
        empty,      // a list with no change, the queued values kept for a later block
        missing,    // no list at all (inputParameterChanges null), the queued values kept
        whenQueued, // the queued values when there are any, otherwise no list at all
    };

    /** Processes the stereo input in blocks of blockSize on an audio thread, as the transport
        plays from its position; returns the output. Paced blocks come in real time, one block's
        duration apart, as a playing host's; the others back to back, as an offline host's. */
    std::vector<std::vector<float>> process (const std::vector<std::vector<float>>& input, int blockSize,
                                             ChangeList list = ChangeList::queued, bool paced = false)
    {
        const int total = (int) input[0].size();
        std::vector<std::vector<float>> output (2, std::vector<float> ((size_t) total, 0.0f));
        std::thread audio ([&] {
            auto next = std::chrono::steady_clock::now();
            for (int start = 0; start < total; start += blockSize)
            {
                const int n = std::min (blockSize, total - start);
                if (paced)
                {
                    std::this_thread::sleep_until (next);
                    next += std::chrono::microseconds ((int64) (1.0e6 * n / sampleRate));
                }
                processBlock (input, output, start, n, list);
            }
        });
        audio.join();
        return output;
    }

    /** Starts the host's audio thread, which plays blocks of blockSize on its own, without end,
        while the host's other threads write to the controller, load states and wait, as a playing
        host does: paced blocks one block's duration apart, the others back to back. Each block
        takes the host's process lock, so none runs inside a load. The change list each block
        passes, and whether the thread paces them, may change while it plays. */
    void startPlaying (int blockSize, ChangeList list = ChangeList::queued, bool paced = true)
    {
        stopPlaying();
        playList = list;
        playPaced = paced;
        keepPlaying = true;
        player = std::thread ([this, blockSize] {
            const auto input = steadyBlock (blockSize);
            std::vector<std::vector<float>> output (2, std::vector<float> ((size_t) blockSize, 0.0f));
            auto next = std::chrono::steady_clock::now();
            while (keepPlaying.load())
            {
                if (playPaced.load())
                {
                    std::this_thread::sleep_until (next);
                    next += std::chrono::microseconds ((int64) (1.0e6 * blockSize / sampleRate));
                }
                else
                {
                    if (const auto gap = playGapMicroseconds.load(); gap > 0)
                        std::this_thread::sleep_for (std::chrono::microseconds (gap));
                    next = std::chrono::steady_clock::now();
                }
                {
                    const std::lock_guard<std::timed_mutex> lock (handler.processLock);
                    {
                        // The host's automation for this block, read on its audio thread.
                        const std::lock_guard<std::mutex> lanes (automationMutex);
                        if (! automation.empty())
                        {
                            handler.queue (automation.front());
                            automation.erase (automation.begin());
                        }
                    }
                    processBlock (input, output, 0, blockSize, playList.load());
                }
                ++blocksPlayed;
            }
        });
    }

    /** Stops the audio thread after its current block. */
    void stopPlaying()
    {
        keepPlaying = false;
        if (player.joinable())
            player.join();
    }

    /** Automation the audio thread reads for its next blocks, one entry a block, back to back
        (with the host's queued values). Returns once the blocks have played. */
    void automate (const std::vector<Handler::Points>& blocks)
    {
        {
            const std::lock_guard<std::mutex> lock (automationMutex);
            automation.insert (automation.end(), blocks.begin(), blocks.end());
        }
        eventually ([&] {
            const std::lock_guard<std::mutex> lock (automationMutex);
            return automation.empty();
        });
        waitForBlocks (1);
    }

    /** Waits until the audio thread has passed the values queued so far to the processor. */
    void waitUntilDelivered()
    {
        eventually ([&] { return ! handler.hasPending(); });
        waitForBlocks (1);
    }

    /** Holds the audio thread inside the next block, where the plug-in first reads the block's
        change list (it has begun taking the block's changes, and taken none yet), until the hold
        lets it go; a block with no change of the host's lists one empty queue for it. */
    class BlockHold
    {
    public:
        explicit BlockHold (Instance& instance)
        {
            const std::lock_guard<std::mutex> lock (instance.holdMutex);
            instance.nextBlockHold = [this] {
                std::unique_lock<std::mutex> held (mutex);
                inside = true;
                changed.notify_all();
                changed.wait (held, [&] { return released; });
            };
        }
        ~BlockHold() { letGo(); }
        BlockHold (const BlockHold&) = delete;
        BlockHold& operator= (const BlockHold&) = delete;

        /** Waits until the audio thread is held; false only when that looks hung. */
        bool waitUntilHeld()
        {
            std::unique_lock<std::mutex> held (mutex);
            return changed.wait_for (held, std::chrono::milliseconds (qel_test::hangLimitMs), [&] { return inside; });
        }

        void letGo()
        {
            {
                const std::lock_guard<std::mutex> held (mutex);
                released = true;
            }
            changed.notify_all();
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false, released = false;
    };

    void setPlayList (ChangeList list) { playList = list; }
    void setPlayPaced (bool paced) { playPaced = paced; }

    /** Waits until the audio thread has played this many more blocks; false only when the wait
        looks hung. */
    bool waitForBlocks (int count)
    {
        const int until = blocksPlayed.load() + count;
        return eventually ([&] { return blocksPlayed.load() >= until; });
    }

    Handler handler;
    tresult lastProcessResult = kResultOk;
    // A host whose writer thread runs on into the close and stops only once the controller is
    // terminated (set before close): its last writes reach a terminated controller.
    bool writerStopsAfterTerminate = false;
    bool offline = false;                // blocks in offline process mode, as an export's (set before blocks run)
    std::atomic<int> blocksPlayed { 0 }; // by the audio thread startPlaying runs
    // The pause between two blocks the audio thread does not pace, as a host's that plays a small
    // buffer ahead (0: back to back).
    std::atomic<int> playGapMicroseconds { 0 };
    // Whether the blocks' transport plays; a stopped one, as a host's before the user presses play,
    // has the controller's writes reach the processor directly.
    std::atomic<bool> transportRolling { true };
    std::atomic<int> controllerWrites { 0 }; // by the thread startWriting runs
    // The writable parameters the last block put out changes of (the thread that plays).
    std::vector<Vst::ParamID> lastOutputChanges;

private:
    void processBlock (const std::vector<std::vector<float>>& input, std::vector<std::vector<float>>& output, int start, int numSamples,
                       ChangeList list = ChangeList::queued)
    {
        auto& in = audio->channelData[0][0];
        for (size_t c = 0; c < in.size(); ++c)
            std::copy_n (input[std::min (c, input.size() - 1)].begin() + start, numSamples, in[c].begin());

        Changes inputChanges, outputChanges;
        {
            const std::lock_guard<std::mutex> lock (holdMutex);
            if (nextBlockHold)
            {
                // An empty queue of no parameter's, so that the plug-in reads the list.
                int32 index = 0;
                inputChanges.addParameterData (heldBlockQueueId, index);
                inputChanges.onFirstRead = std::exchange (nextBlockHold, {});
                if (list == ChangeList::missing)
                    list = ChangeList::empty;
            }
        }
        bool passesList = list != ChangeList::missing;
        if (list == ChangeList::queued || list == ChangeList::whenQueued)
        {
            const auto pending = handler.takePending();
            passesList = list == ChangeList::queued || ! pending.empty() || ! inputChanges.queues.empty();
            for (const auto& [id, value] : pending)
            {
                int32 index = 0;
                inputChanges.addParameterData (id, index)->addPoint (0, value, index);
                if (handler.showsDelivered)
                    handler.showValue (id, value);
            }
        }

        Vst::ProcessContext context {};
        context.sampleRate = sampleRate;
        context.state = transportRolling.load() ? Vst::ProcessContext::kPlaying : 0;
        context.projectTimeSamples = position;

        Vst::ProcessData data;
        data.processMode = offline ? Vst::kOffline : Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = (int32) audio->buses[0].size();
        data.numOutputs = (int32) audio->buses[1].size();
        data.inputs = audio->buses[0].data();
        data.outputs = audio->buses[1].data();
        data.inputParameterChanges = passesList ? &inputChanges : nullptr;
        data.outputParameterChanges = &outputChanges;
        data.processContext = &context;
        jitter();
        lastProcessResult = processor->process (data);
        position += numSamples;
        jitter();

        lastOutputChanges.clear();
        for (const auto& queue : outputChanges.queues)
            if (! queue->points.empty() && readOnly.count (queue->id) == 0)
                lastOutputChanges.push_back (queue->id);

        if (handler.takesOutputChanges)
            for (const auto& queue : outputChanges.queues)
                if (! queue->points.empty() && readOnly.count (queue->id) == 0)
                {
                    controller->setParamNormalized (queue->id, queue->points.back().second);
                    handler.showValue (queue->id, queue->points.back().second);
                    if (handler.sendsOutputChangesBack)
                        handler.queue (queue->id, queue->points.back().second);
                }

        auto& out = audio->channelData[1][0];
        for (size_t c = 0; c < output.size() && c < out.size(); ++c)
            std::copy_n (out[c].begin(), numSamples, output[c].begin() + start);
    }

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    // A block of the steady signal (defined below, where the instance is known).
    static std::vector<std::vector<float>> steadyBlock (int numSamples);

    std::unique_ptr<AudioBuses> audio;
    std::mutex holdMutex;
    std::function<void()> nextBlockHold;                         // holdMutex
    static constexpr Vst::ParamID heldBlockQueueId = 0x7ffffff0; // no parameter's id
    std::thread player, writer;
    std::atomic<bool> keepWriting { false };
    std::mutex automationMutex;
    std::vector<Handler::Points> automation;
    std::atomic<bool> keepPlaying { false }, playPaced { true };
    std::atomic<ChangeList> playList { ChangeList::queued };
    int64 position = 0;
    bool closed = false, controllerClosed = false;
    std::set<Vst::ParamID> readOnly;
};

// A steady signal (three sines, the right channel a quarter period behind): every stretch of it is
// measured alike, so two instances that hear different lengths of it settle to the same output.
inline std::vector<std::vector<float>> steadySignal (int startSample, int numSamples)
{
    std::vector<std::vector<float>> signal (2, std::vector<float> ((size_t) numSamples));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = (startSample + i) / Instance::sampleRate;
            const double shift = c * juce::MathConstants<double>::halfPi;
            double v = 0.0;
            for (const double f : { 200.0, 1000.0, 4000.0 })
                v += 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * f * t + shift);
            signal[(size_t) c][(size_t) i] = (float) v;
        }
    return signal;
}

inline std::vector<std::vector<float>> Instance::steadyBlock (int numSamples) { return steadySignal (0, numSamples); }

// The level of a - b over the last `tail` samples, in dB relative to b's level there.
inline double differenceDb (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b, int tail)
{
    double difference = 0.0, reference = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = a[c].size() - (size_t) tail; i < a[c].size(); ++i)
        {
            const double d = (double) a[c][i] - (double) b[c][i];
            difference += d * d;
            reference += (double) b[c][i] * (double) b[c][i];
        }
    return 10.0 * std::log10 (std::max (difference, 1.0e-30) / std::max (reference, 1.0e-30));
}

// The calling thread's id, as /proc/self/task lists it.
inline long threadId() { return (long) ::syscall (SYS_gettid); }

// Whether the thread of this process with that id still runs.
inline bool threadRuns (long id) { return std::filesystem::exists ("/proc/self/task/" + std::to_string (id)); }

// Whether the module's code is mapped into the process (after a dlclose: whether it stayed).
inline bool moduleMapped()
{
    std::ifstream maps ("/proc/self/maps");
    const auto path = std::filesystem::canonical (Module::bundle() + "/Contents/x86_64-linux/QEL Tonlane.so").string();
    for (std::string line; std::getline (maps, line);)
        if (line.find (path) != std::string::npos)
            return true;
    return false;
}

// The parameter values a saved state holds (the root's attributes).
inline std::map<juce::String, juce::String> savedValues (const std::vector<char>& state)
{
    std::map<juce::String, juce::String> values;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.data(), (int) state.size()))
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            values[xml->getAttributeName (i)] = xml->getAttributeValue (i);
    return values;
}

// Whether the processor runs program k, as its saved state says.
inline bool programIsCurrent (Instance& instance, int k) { return savedValues (instance.getState())["currentProgram"] == juce::String (k); }
} // namespace vst3host
