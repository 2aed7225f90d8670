// A VST3 host writes every parameter twice, into the edit controller (what it reads back and shows)
// and into the processor's queue of the next block (what the audio and the saved state follow), and
// loads states and chooses programs in between. Whatever order it delivers these in, once the
// plug-in's message thread has run, the audio, the saved state and the values the controller
// reports hold the same value for every parameter; and after a program the host is told, from the
// message thread, that the values changed.

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace paramsync
{
using namespace Steinberg;
using vst3host::Instance;

constexpr int blockFrames = 256;

// The host's values of one instance, by parameter id.
std::map<Vst::ParamID, double> controllerValues (Instance& instance)
{
    std::map<Vst::ParamID, double> values;
    for (const auto& info : instance.writableParameters())
        values[info.id] = instance.getParameter (info.id);
    return values;
}

// The parameters whose value the host reads from `instance` differs from what it reads from an
// instance that restored the state `instance` saves now (`restored` is reused for that).
std::vector<juce::String> staleParameters (Instance& instance, Instance& restored)
{
    restored.loadPreset (instance.getState());
    const auto wanted = controllerValues (restored);
    std::vector<juce::String> stale;
    for (const auto& info : instance.writableParameters())
    {
        const double shown = instance.getParameter (info.id);
        if (std::abs (shown - wanted.at (info.id)) > 1.0e-6)
            stale.push_back (vst3host::toJuceString (info.title) + " (shows " + juce::String (shown) + ", is "
                             + juce::String (wanted.at (info.id)) + ")");
    }
    return stale;
}

juce::String joined (const std::vector<juce::String>& names)
{
    juce::StringArray all;
    for (const auto& n : names)
        all.add (n);
    return all.joinIntoString ("; ");
}

// The host's call into the plug-in: a restart the plug-in made from inside it would have reached a
// host that holds its own locks there.
template <typename Fn>
void insideHostCall (Instance& instance, Fn&& call)
{
    instance.handler.loadingThread = std::this_thread::get_id();
    call();
    instance.handler.loadingThread = std::thread::id {};
}

// The number of the last program in the host's program parameter.
int lastProgramOf (Instance& instance)
{
    const auto program = instance.parameterId ("Program");
    for (const auto& info : instance.writableParameters())
        if (info.id == program)
            return info.stepCount;
    return 0;
}

// The host chooses program k, through the controller (with the same change queued, as hosts
// choose programs) or in the process queue alone, and plays four blocks from `position` (moved on
// past them). True when the host was told of the new values after its call.
bool chooseProgram (Instance& instance, int k, bool throughController, int& position)
{
    const auto program = instance.parameterId ("Program");
    const double value = (double) k / (double) lastProgramOf (instance);
    const int told = instance.handler.paramValuesChanged.load();
    insideHostCall (instance, [&] {
        if (throughController)
            instance.setParameter (program, value);
        else
            instance.handler.queue (program, value);
    });
    instance.process (vst3host::steadySignal (position, 2 * blockFrames), blockFrames);
    const bool toldOfValues = vst3host::waitFor (instance.handler.paramValuesChanged, told + 1);
    // The host's values read back after the restart reach the processor.
    instance.process (vst3host::steadySignal (position + 2 * blockFrames, 2 * blockFrames), blockFrames);
    position += 4 * blockFrames;
    return toldOfValues;
}
} // namespace paramsync

// Every factory program, chosen through the host's program parameter in its process queue alone
// (blocks on their own thread) and through the controller (with the same change queued, as hosts
// edit): the host then reads what an instance restored from the new state reads, and was told so
// with a values-changed restart after the call, never with edits of the program's values.
TEST (Vst3ParameterSync, AProgramTheHostChoosesShowsItsValuesToTheHost)
{
    using namespace paramsync;
    using vst3host::steadySignal;
    using vst3host::waitFor;

    for (const bool throughController : { false, true })
    {
        SCOPED_TRACE (throughController ? "through the controller" : "through the process queue");
        Instance track, restored;
        const int lastProgram = lastProgramOf (track);
        ASSERT_GT (lastProgram, 1);
        int position = 0;
        track.process (steadySignal (position, 4 * blockFrames), blockFrames);
        position += 4 * blockFrames;

        // Each program once, every one chosen while another runs.
        std::vector<int> order;
        for (int k = 1; k <= lastProgram; ++k)
            order.push_back (k);
        order.push_back (0);
        const int editsBefore = track.handler.edits.load();

        for (const int k : order)
        {
            SCOPED_TRACE ("program " + std::to_string (k));
            EXPECT_TRUE (chooseProgram (track, k, throughController, position)) << "the host was not told of the new values";

            EXPECT_EQ (vst3host::savedValues (track.getState())["currentProgram"], juce::String (k)) << "the program was not applied";
            std::vector<juce::String> stale;
            vst3host::eventually ([&] { return (stale = staleParameters (track, restored)).empty(); });
            std::cout << (throughController ? "controller" : "queue") << " program " << k << ": " << stale.size() << " stale\n";
            EXPECT_TRUE (stale.empty()) << stale.size() << " stale: " << joined (stale);
        }
        EXPECT_EQ (track.handler.restartsInsideLoad.load(), 0) << "the host was called back from inside its own call";
        EXPECT_EQ (track.handler.restartsBlocked.load(), 0);
        EXPECT_EQ (track.handler.edits.load(), editsBefore) << "a program's values reached the host as edits";
    }
}

// Contour weight set to 0.3 just before the host loads a preset that holds 0.8, in the orders hosts
// deliver such a pair in (the change through the controller and in the queue, a state load, the
// host's queue bringing the earlier change again in the first block after the load, the host writing
// its earlier value back into the controller alone, blocks between the component's and the
// controller's load). After each order the audio, the saved state and every value the controller
// reports agree: the render equals a fresh render of the value the saved state holds, and the
// controller reads what an instance restored from the saved state reads.
TEST (Vst3ParameterSync, AfterAnyOrderOfChangesAndALoadTheAudioTheSavedStateAndTheControllerAgree)
{
    using namespace paramsync;
    using vst3host::differenceDb;
    using vst3host::steadySignal;
    using vst3host::waitFor;

    constexpr double earlier = 0.3, preset = 0.8; // normalised: -40 and 60
    const int settle = 4 * 48000, tail = 48000;

    const auto stateWith = [] (double value) {
        Instance source;
        source.setParameter (source.parameterId ("Contour weight"), value);
        source.process (steadySignal (0, 4800), blockFrames);
        return source.getState();
    };
    const auto presetState = stateWith (preset);
    const std::map<juce::String, std::vector<std::vector<float>>> renders = [&] {
        std::map<juce::String, std::vector<std::vector<float>>> r;
        for (const auto& state : { stateWith (earlier), presetState })
        {
            Instance fresh;
            fresh.loadPreset (state);
            r[vst3host::savedValues (state)["contourWeight"]] = fresh.process (steadySignal (48000, settle), blockFrames);
        }
        return r;
    }();
    ASSERT_EQ (renders.size(), 2u);
    ASSERT_GT (differenceDb (renders.begin()->second, renders.rbegin()->second, tail), -30.0) << "the two values must sound apart";

    using Step = std::function<void (Instance&, Vst::ParamID)>;
    const Step edit = [&] (Instance& t, Vst::ParamID id) { t.setParameter (id, earlier); };
    const Step load = [&] (Instance& t, Vst::ParamID) {
        const int told = t.handler.paramValuesChanged.load();
        t.loadPreset (presetState);
        waitFor (t.handler.paramValuesChanged, told + 1); // and the host read the controller back
    };
    const Step loadWithBlocksBetween = [&] (Instance& t, Vst::ParamID id) {
        const int told = t.handler.paramValuesChanged.load();
        t.loadPreset (presetState, [&] {
            t.handler.queue (id, earlier);
            t.process (steadySignal (24000, blockFrames), blockFrames);
        });
        waitFor (t.handler.paramValuesChanged, told + 1);
    };
    const Step staleQueue = [&] (Instance& t, Vst::ParamID id) { t.handler.queue (id, earlier); };
    const Step staleController = [&] (Instance& t, Vst::ParamID id) { t.setControllerValue (id, earlier); };
    const Step block = [&] (Instance& t, Vst::ParamID) { t.process (steadySignal (24000, blockFrames), blockFrames); };

    struct Order
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Order orders[] = {
        { "the queue brings the earlier change in the first block after the load", { edit, load, staleQueue, block } },
        { "then the host writes its earlier value into the controller", { edit, load, staleQueue, block, staleController } },
        { "the host writes its earlier value into the controller alone after the load", { edit, load, block, staleController } },
        { "the controller first, then the queue", { edit, load, staleController, staleQueue, block } },
        { "blocks between the component's load and the controller's", { edit, loadWithBlocksBetween, block } },
        { "the host re-reads the controller after the load (the preset wins)", { edit, load, block } },
    };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.name);
        Instance track, restored;
        const auto id = track.parameterId ("Contour weight");
        track.process (steadySignal (0, 24000), blockFrames);
        for (const auto& step : order.steps)
            step (track, id);
        const auto output = track.process (steadySignal (48000, settle), blockFrames);

        // The host's value and the restored one agree once the message thread has run.
        std::vector<juce::String> stale;
        vst3host::eventually ([&] { return (stale = staleParameters (track, restored)).empty(); });
        EXPECT_TRUE (stale.empty()) << stale.size() << " stale: " << joined (stale);

        const auto saved = vst3host::savedValues (track.getState())["contourWeight"];
        const auto reference = renders.find (saved);
        ASSERT_NE (reference, renders.end()) << "saved " << saved;
        const double shown = track.getParameter (id);
        const double toSaved = differenceDb (output, reference->second, tail);
        std::cout << order.name << ": saved " << saved << ", controller " << shown << ", audio against the saved value's render "
                  << toSaved << " dB\n";
        EXPECT_NEAR (shown, (saved.getDoubleValue() + 100.0) / 200.0, 1.0e-6) << "the controller";
        EXPECT_LT (toSaved, -60.0) << "the audio plays another value than the saved state holds";
    }
}

namespace paramsync
{
// Contour weight's normalised values the tests set, as a saved state names them.
constexpr double lower = 0.3, higher = 0.8; // -40 and 60
constexpr double lowerSaved = -40.0, higherSaved = 60.0;
constexpr int settleFrames = 4 * 48000, tailFrames = 48000;

// The state of an instance whose host set these controls before it played.
std::vector<char> stateWith (const std::vector<std::pair<const char*, double>>& controls)
{
    Instance source;
    for (const auto& [title, value] : controls)
        source.setParameter (source.parameterId (title), value);
    source.process (vst3host::steadySignal (0, 4800), blockFrames);
    return source.getState();
}

// What `instance` plays from here on, against what a fresh instance plays that restored the state
// `instance` saves: the level of the difference over the last second, in dB.
double audioAgainstSavedState (Instance& instance, const std::vector<std::vector<float>>& played)
{
    Instance fresh;
    fresh.loadPreset (instance.getState());
    const auto reference = fresh.process (vst3host::steadySignal (48000, settleFrames), blockFrames);
    return vst3host::differenceDb (played, reference, tailFrames);
}

// The parameters the host shows otherwise than an instance restored from `instance`'s saved state
// reports (`restored` is reused for that).
std::vector<juce::String> hostShowsOtherwise (Instance& instance, Instance& restored)
{
    restored.loadPreset (instance.getState());
    std::vector<juce::String> differing;
    for (const auto& info : instance.writableParameters())
    {
        const auto shown = instance.handler.shown (info.id);
        const double wanted = restored.getParameter (info.id);
        if (shown.has_value() && std::abs (*shown - wanted) > 1.0e-6)
            differing.push_back (vst3host::toJuceString (info.title) + " (shows " + juce::String (*shown) + ", is "
                                 + juce::String (wanted) + ")");
    }
    return differing;
}
} // namespace paramsync

// A value the host writes into the controller alone (its cached value pushed back) and changes of
// the same parameter in the process queue (automation), in both orders: whichever came last is
// what plays, what is saved and what the controller reads, also after the automation stops.
TEST (Vst3ParameterSync, TheLastChangeOfAParameterFromEitherSideIsTheValue)
{
    using namespace paramsync;
    using vst3host::steadySignal;

    struct Case
    {
        const char* name;
        int controllerAt;    // the block before which the host writes `lower` into the controller, -1 never
        int automatedBlocks; // blocks whose queue brings `higher`, from block 0
        double wanted;
    };
    const Case cases[] = {
        { "the controller alone", 0, 0, lowerSaved },
        { "the queue alone", -1, 1, higherSaved },
        { "the controller, then one block of automation", 0, 1, higherSaved },
        { "the controller, then 200 blocks of automation", 0, 200, higherSaved },
        { "automation, then the controller", 20, 10, lowerSaved },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance track, restored;
        const auto id = track.parameterId ("Contour weight");
        int position = 0;
        track.process (steadySignal (position, 24000), blockFrames);
        position += 24000;

        for (int block = 0; block < std::max (c.automatedBlocks, c.controllerAt + 1); ++block)
        {
            if (block == c.controllerAt)
                track.setControllerValue (id, lower);
            if (block < c.automatedBlocks)
                track.handler.queue (id, higher);
            track.process (steadySignal (position, blockFrames), blockFrames);
            position += blockFrames;
        }

        // Blocks with no queue entry for it.
        const auto played = track.process (steadySignal (48000, settleFrames), blockFrames);
        std::vector<juce::String> stale;
        vst3host::eventually ([&] { return (stale = staleParameters (track, restored)).empty(); });
        const auto saved = vst3host::savedValues (track.getState())["contourWeight"];
        const double toSaved = audioAgainstSavedState (track, played);
        std::cout << c.name << ": saved " << saved << ", controller " << track.getParameter (id) << ", audio against the saved value's render "
                  << toSaved << " dB\n";
        EXPECT_EQ (saved.getDoubleValue(), c.wanted) << "the saved state";
        EXPECT_TRUE (stale.empty()) << stale.size() << " stale: " << joined (stale);
        // The two values sound 6 to 13 dB apart; a change a moment before the settling run leaves
        // traces near -57 dB in the last second.
        EXPECT_LT (toSaved, -40.0) << "the audio plays another value than the saved state holds";
    }
}

// A host that shows what it reads back from the controller after a load or a values-changed notice,
// and sends nothing of it to the processor, sets Contour weight (and Output gain) and loads a
// preset at once; its change reaches the processor late, in any order with the load, the notice and
// its re-read. Once the plug-in's message thread has run, the host shows what plays and what is
// saved, and was not called back from inside its own calls.
TEST (Vst3ParameterSync, AfterAnyOrderOfSetLoadNoticeAndLateDeliveryTheHostShowsWhatPlays)
{
    using namespace paramsync;
    using vst3host::steadySignal;
    using vst3host::waitFor;

    const auto presetState = stateWith ({ { "Contour weight", higher }, { "Output gain", 0.7 } });
    const auto presetOutput = [&] {
        Instance fresh;
        fresh.loadPreset (presetState);
        return fresh.process (steadySignal (48000, settleFrames), blockFrames);
    }();

    enum class Set
    {
        controllerAndQueue,
        queueOnly
    };
    enum class Deliver
    {
        afterTheNotice,
        rightAfterTheLoad,
        betweenTheTwoLoads
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, double>> controls;
        Set set;
        Deliver deliver;
    };
    const Case cases[] = {
        { "delivered after the load's notice and the re-read", { { "Contour weight", lower } }, Set::controllerAndQueue, Deliver::afterTheNotice },
        { "two parameters, delivered after the notice", { { "Contour weight", lower }, { "Output gain", 0.4 } }, Set::controllerAndQueue, Deliver::afterTheNotice },
        { "queued alone, delivered after the notice", { { "Contour weight", lower } }, Set::queueOnly, Deliver::afterTheNotice },
        { "delivered right after the load", { { "Contour weight", lower } }, Set::controllerAndQueue, Deliver::rightAfterTheLoad },
        { "delivered between the component's load and the controller's", { { "Contour weight", lower } }, Set::controllerAndQueue, Deliver::betweenTheTwoLoads },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance track, restored;
        track.handler.resendOnReread = false;
        track.process (steadySignal (0, 24000), blockFrames);

        for (const auto& [title, value] : c.controls)
        {
            if (c.set == Set::controllerAndQueue)
                track.setParameter (track.parameterId (title), value);
            else
                track.handler.queue (track.parameterId (title), value);
        }

        const int told = track.handler.paramValuesChanged.load();
        if (c.deliver == Deliver::betweenTheTwoLoads)
            track.loadPreset (presetState, [&] { track.process (steadySignal (24000, blockFrames), blockFrames); });
        else
            track.loadPreset (presetState);
        if (c.deliver == Deliver::afterTheNotice)
        {
            EXPECT_TRUE (waitFor (track.handler.paramValuesChanged, told + 1)) << "the load's notice";
        }

        const auto played = track.process (steadySignal (48000, settleFrames), blockFrames);

        std::vector<juce::String> differing;
        vst3host::eventually ([&] { return (differing = hostShowsOtherwise (track, restored)).empty(); });
        const auto id = track.parameterId ("Contour weight");
        const auto saved = vst3host::savedValues (track.getState())["contourWeight"];
        const double toSaved = audioAgainstSavedState (track, played);
        std::cout << c.name << ": host shows " << track.handler.shown (id).value_or (-1.0) << ", saved " << saved << ", controller "
                  << track.getParameter (id) << "; audio against the saved state's render " << toSaved << " dB, against the preset's "
                  << vst3host::differenceDb (played, presetOutput, tailFrames) << " dB\n";
        EXPECT_TRUE (differing.empty()) << "the host shows otherwise than plays and is saved: " << joined (differing);
        EXPECT_LT (toSaved, -60.0) << "the audio plays another value than the saved state holds";
        EXPECT_EQ (track.handler.restartsInsideLoad.load(), 0) << "the host was called back from inside its own call";
        EXPECT_EQ (track.handler.restartsBlocked.load(), 0);
    }
}

// The program the plug-in runs, chosen again through the process queue alone or through the
// controller (with the same change queued, as hosts choose programs), changes nothing, as a write of
// any parameter's current value does not: the edit made after it stays, in the controller and the
// saved state. (A host that sends back what it read after a notice sends the same, whenever it
// comes.) Another program and then this one apply it again.
TEST (Vst3ParameterSync, TheCurrentProgramChosenAgainChangesNothing)
{
    using namespace paramsync;
    using vst3host::steadySignal;

    for (const bool throughController : { false, true })
    {
        for (const int program : { 0, 10 })
        {
            SCOPED_TRACE (std::string (throughController ? "through the controller" : "through the process queue") + ", program "
                          + std::to_string (program));
            int position = 0;
            Instance track;
            // Offline a block applies the program it chooses within the block: what the block left
            // is final, whenever the message thread runs. The host only shows what it reads after a
            // notice: one that sends it back would send a program's values at a moment this test
            // does not place, after its edit.
            track.offline = true;
            track.handler.resendOnReread = false;
            track.process (steadySignal (0, 4 * blockFrames), blockFrames);
            if (program != 0)
            {
                EXPECT_TRUE (chooseProgram (track, program, throughController, position));
            }
            const auto contour = track.parameterId ("Contour weight");
            const auto programValue = vst3host::savedValues (track.getState()).at ("contourWeight");
            track.setParameter (contour, 0.9);
            track.process (steadySignal (position, 4 * blockFrames), blockFrames);
            position += 4 * blockFrames;
            const auto edited = vst3host::savedValues (track.getState()).at ("contourWeight");
            ASSERT_NE (edited, programValue);

            const auto programId = track.parameterId ("Program");
            const double again = (double) program / (double) lastProgramOf (track);
            if (throughController)
                track.setParameter (programId, again);
            else
                track.handler.queue (programId, again);
            track.process (steadySignal (position, 4 * blockFrames), blockFrames);
            position += 4 * blockFrames;
            const auto saved = vst3host::savedValues (track.getState());
            EXPECT_EQ (saved.at ("contourWeight"), edited);
            EXPECT_EQ (saved.at ("currentProgram"), juce::String (program));
            EXPECT_NEAR (track.getParameter (contour), 0.9, 1.0e-6);

            // Through another program, the program applies again.
            EXPECT_TRUE (chooseProgram (track, program == 0 ? 1 : 0, throughController, position));
            EXPECT_TRUE (chooseProgram (track, program, throughController, position));
            EXPECT_EQ (vst3host::savedValues (track.getState()).at ("contourWeight"), programValue);
        }
    }
}
