// One rule decides a parameter's value, whatever order a host writes in: every write has a place in
// time (a write into the controller when it is made, a point of the host's queue in its block, a
// state load, a program choice) and the newest one is the value in the controller, the processor,
// the saved state and the audio; the host is told (a values-changed restart) whenever the
// controller ends on a value the host did not write itself. A block's points take their places in
// the order the block lists them. A write of the value a parameter holds already changes nothing,
// the program parameter included: a program applies when the host's queue or its write into the
// controller brings another program than the one the plug-in runs. Neither the set-up order nor
// blocks without a change list change any of it.
//
// The orders hosts were seen to use are cases of a table; a randomised run checks the rule against
// a small model of it over generated sequences. They come in 8 shards of 250 consecutive seeds
// (seeds 1 to 2,000), each shard a test of its own, so that CTest runs the shards as processes side
// by side; QEL_WRITE_ORDER_COUNT=<n> gives each shard n seeds instead. A failing sequence is printed
// with its seed and steps; QEL_WRITE_ORDER_SEED=<seed> runs that one alone, in the shard whose seeds
// hold it (the last shard for a seed past them all), and the other shards skip. Every second shard
// runs with the test host's random waits at the hand-offs between its threads and the plug-in's
// (QEL_HOST_JITTER=1 gives them to every shard).

#include <gtest/gtest.h>

#include "vst3host/Vst3TestHost.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace writeorder
{
using namespace Steinberg;
using vst3host::Instance;
using vst3host::steadySignal;
using ChangeList = Instance::ChangeList;

constexpr int blockFrames = 256;

// Contour weight's plain values (-100 to 100) against the normalised ones the host writes.
double normalisedContour (const juce::String& saved) { return (saved.getDoubleValue() + 100.0) / 200.0; }

bool near (double a, double b) { return std::abs (a - b) < 1.0e-4; }

struct Ids
{
    explicit Ids (Instance& instance)
        : contour (instance.parameterId ("Contour weight")), program (instance.parameterId ("Program"))
    {
        for (const auto& info : instance.writableParameters())
            if (info.id == program)
                lastProgram = info.stepCount;
    }

    double programValue (int k) const { return (double) k / (double) lastProgram; }

    Vst::ParamID contour, program;
    int lastProgram = 1;
};

// What the instance holds of Contour weight and the program: the controller's value, the saved
// state's, and the value the host shows.
struct Seen
{
    double controller = 0, saved = 0, shown = -1;
    int program = -1;

    std::string describe() const
    {
        std::ostringstream text;
        text << "controller " << controller << ", saved " << saved << ", host shows " << shown << ", program " << program;
        return text.str();
    }
};

Seen see (Instance& instance, const Ids& ids)
{
    const auto saved = vst3host::savedValues (instance.getState());
    Seen seen;
    seen.controller = instance.getParameter (ids.contour);
    seen.saved = normalisedContour (saved.at ("contourWeight"));
    seen.shown = instance.handler.shown (ids.contour).value_or (-1.0);
    seen.program = saved.at ("currentProgram").getIntValue();
    return seen;
}

bool holds (const Seen& seen, double value, int program)
{
    return near (seen.controller, value) && near (seen.saved, value) && near (seen.shown, value) && seen.program == program;
}

// Plays blocks (each list and pace as given) until the instance holds the value and the program
// everywhere, and keeps holding it over a few more blocks and message-thread turns. False when it
// does not get there (the bound only ends a failing wait).
bool settlesAt (Instance& instance, const Ids& ids, double value, int program, ChangeList list, Seen& seen)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    int heldFor = 0;
    while (heldFor < 3)
    {
        instance.process (steadySignal (0, 2 * blockFrames), blockFrames, list, true);
        seen = see (instance, ids);
        heldFor = holds (seen, value, program) ? heldFor + 1 : 0;
        if (heldFor == 0 && std::chrono::steady_clock::now() > end)
            return false;
    }
    return true;
}

// A state of the plug-in and what it holds.
struct State
{
    std::vector<char> bytes;
    double contour = 0;
    int program = 0;
};

State stateOf (Instance& instance)
{
    State state;
    state.bytes = instance.getState();
    const auto saved = vst3host::savedValues (state.bytes);
    state.contour = normalisedContour (saved.at ("contourWeight"));
    state.program = saved.at ("currentProgram").getIntValue();
    return state;
}

// The host chooses program k through its queue and plays until the processor runs it and the host
// has heard of its values (also when k was the current program already, and is applied again).
// False when that never comes.
bool chooseThroughQueue (Instance& instance, const Ids& ids, int k)
{
    const int told = instance.handler.paramValuesChanged.load();
    instance.handler.queue (ids.program, ids.programValue (k));
    instance.process (steadySignal (0, blockFrames), blockFrames);
    return vst3host::eventually ([&] {
        instance.process (steadySignal (0, blockFrames), blockFrames, ChangeList::empty, true);
        return instance.handler.paramValuesChanged.load() > told
               && vst3host::savedValues (instance.getState())["currentProgram"] == juce::String (k);
    });
}

// The programs the tests choose, with Contour weight's value in each, and states to load.
struct Fixture
{
    Fixture()
    {
        Instance source;
        // The states are built by a host that only shows what it reads after a notice: one that
        // sends it back queues its reads at moments no step here places.
        source.handler.resendOnReread = false;
        source.handler.forwardsEdits = false;
        Ids ids (source);
        source.process (steadySignal (0, 4 * blockFrames), blockFrames);
        states.push_back (stateOf (source));
        const auto choose = [&] (int k) {
            if (! chooseThroughQueue (source, ids, k))
                throw std::runtime_error ("the fixture's program " + std::to_string (k) + " was never applied");
        };
        // Each choice is another program than the current one (the instance starts on program 0), so
        // that its application and notice are sure to come.
        for (const int k : { 5, 10, 0 })
        {
            choose (k);
            programContour[k] = stateOf (source).contour;
            states.push_back (stateOf (source));
        }
        // Program 10 with Contour weight edited after it: what a session saves after a tweak.
        choose (10);
        source.setParameter (ids.contour, 0.8);
        if (! vst3host::eventually ([&] {
                source.process (steadySignal (0, blockFrames), blockFrames);
                return near (stateOf (source).contour, 0.8);
            }))
            throw std::runtime_error ("the fixture's edit after program 10 never held");
        states.push_back (stateOf (source));
    }

    // Contour weight 0.5 on program 0.
    const State withHalf = [] {
        Instance source;
        source.setParameter (source.parameterId ("Contour weight"), 0.5);
        source.process (steadySignal (0, 4 * blockFrames), blockFrames);
        return stateOf (source);
    }();
    const std::vector<int> programs { 0, 5, 10 };
    std::map<int, double> programContour;
    std::vector<State> states;
    const std::vector<double> values { 0.3, 0.6, 0.8 };
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}
} // namespace writeorder

//==============================================================================
// The orders hosts were seen to write in, each a case.
TEST (Vst3WriteOrder, TheNewestWriteIsTheValueInEveryOrderHostsUse)
{
    using namespace writeorder;
    auto& f = fixture();
    ASSERT_EQ (f.states.size(), 5u);
    const auto& edited = f.states.back(); // program 10, Contour weight 0.8
    ASSERT_EQ (edited.program, 10);
    ASSERT_TRUE (near (edited.contour, 0.8));
    ASSERT_FALSE (near (f.programContour.at (10), 0.8));
    ASSERT_FALSE (near (f.programContour.at (0), 0.8)) << "Full Reset must set another value than the edit";

    struct Case
    {
        const char* name;
        bool handlerFirst;
        std::function<void (Instance&, const Ids&)> steps;
        double wanted; // Contour weight, normalised
        int program;
        // The host sends what it reads back after a load or a notice with its next block (its
        // re-sent value is then the newest write).
        bool resends = true;
        bool offline = false; // the blocks are an export's
    };

    // Loads a state and waits until its notice reached the host (counted from before the load, as
    // the notice may come before this thread looks).
    const auto loadAndWait = [] (Instance& t, const std::vector<char>& bytes) {
        const int told = t.handler.paramValuesChanged.load();
        t.loadPreset (bytes);
        vst3host::waitFor (t.handler.paramValuesChanged, told + 1);
    };
    const auto play = [] (Instance& t, int blocks, ChangeList list = ChangeList::queued, bool paced = false) {
        t.process (steadySignal (0, blocks * blockFrames), blockFrames, list, paced);
    };
    const State& withHalf = f.withHalf;
    ASSERT_FALSE (near (f.programContour.at (10), 0.3));
    // A program chosen as a host's preset menu does: into the controller, and the same value in its
    // queue for the next block.
    const auto chooseProgram = [] (Instance& t, const Ids& ids, int k) {
        t.setControllerValue (ids.program, ids.programValue (k));
        t.handler.queue (ids.program, ids.programValue (k));
    };

    // The host loads a state (program 0, Contour weight 0.5) and at once writes program 5 into the
    // controller alone; it handles the load's notice only after that write, reads its controls and
    // sends what differs from what it shows back with its next block, which comes before its
    // restartComponent returns: what it read is older than the program it wrote.
    const auto loadThenProgramReadBetween = [&] (Instance& t, const Ids& ids) {
        vst3host::NoticeHold hold (t.handler);
        t.loadPreset (withHalf.bytes, {}, false);
        t.setControllerValue (ids.program, ids.programValue (5));
        EXPECT_TRUE (hold.read()) << "no notice came after the load";
        play (t, 1);
        EXPECT_TRUE (hold.returnCall());
    };

    const Case cases[] = {
        { "a session reopened: the program written into the controller, then every control value, then the chunk, then blocks",
          true,
          [&] (Instance& t, const Ids& ids) {
              Instance reference;
              reference.loadPreset (edited.bytes);
              t.setControllerValue (ids.program, ids.programValue (10));
              for (const auto& info : t.writableParameters())
                  if (info.id != ids.program)
                      t.setControllerValue (info.id, reference.getParameter (info.id));
              t.loadPreset (edited.bytes);
              play (t, 8);
          },
          0.8, 10 },
        { "after a restore the host writes the program it shows back into the controller",
          true,
          [&] (Instance& t, const Ids& ids) {
              loadAndWait (t, edited.bytes);
              play (t, 4);
              t.setControllerValue (ids.program, t.getParameter (ids.program));
              play (t, 4);
          },
          0.8, 10 },
        { "after a restore the host writes every value it shows back into the controller",
          true,
          [&] (Instance& t, const Ids&) {
              loadAndWait (t, edited.bytes);
              play (t, 4);
              for (const auto& info : t.writableParameters())
                  t.setControllerValue (info.id, t.getParameter (info.id));
              play (t, 4);
          },
          0.8, 10 },
        { "a write into the controller alone after a state load and its notice",
          true,
          [&] (Instance& t, const Ids& ids) {
              loadAndWait (t, withHalf.bytes);
              t.setControllerValue (ids.contour, 0.3);
              t.handler.showValue (ids.contour, 0.3);
              play (t, 4);
          },
          0.3, withHalf.program, false },
        { "a write into the controller alone right after a state load",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.loadPreset (withHalf.bytes);
              t.setControllerValue (ids.contour, 0.3);
              t.handler.showValue (ids.contour, 0.3);
              play (t, 4);
          },
          0.3, withHalf.program, false },
        { "the host's cached value pushed back after a block automated another",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.setControllerValue (ids.contour, 0.3);
              t.handler.showValue (ids.contour, 0.3);
              play (t, 4);
              t.handler.queue (ids.contour, 0.8);
              play (t, 1);
              t.setControllerValue (ids.contour, 0.3);
              t.handler.showValue (ids.contour, 0.3);
              play (t, 4);
          },
          0.3, 0 },
        { "the state loaded before the handler is set, the current program (Full Reset) queued again after an edit",
          false,
          [&] (Instance& t, const Ids& ids) {
              play (t, 4);
              t.setParameter (ids.contour, 0.8);
              play (t, 4);
              t.handler.queue (ids.program, ids.programValue (0));
              play (t, 4);
          },
          0.8, 0 },
        { "blocks without change lists hand a write into the controller alone to the processor",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.setControllerValue (ids.contour, 0.3);
              t.handler.showValue (ids.contour, 0.3);
              play (t, 208, ChangeList::missing);
          },
          0.3, 0 },
        { "the current program queued again 800 blocks without change lists after its notice, after an edit",
          true,
          [&] (Instance& t, const Ids& ids) {
              EXPECT_TRUE (chooseThroughQueue (t, ids, 10));
              play (t, 800, ChangeList::missing);
              t.setParameter (ids.contour, 0.8);
              play (t, 4);
              t.handler.queue (ids.program, ids.programValue (10));
              play (t, 4);
          },
          0.8, 10 },
        { "a block lists Contour weight at the value it holds before another program: the program's value",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.handler.queue ({ { ids.contour, f.programContour.at (0) }, { ids.program, ids.programValue (10) } });
              play (t, 4);
          },
          f.programContour.at (10), 10 },
        { "a block lists Contour weight at the value it holds after another program: that value",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.handler.queue ({ { ids.program, ids.programValue (10) }, { ids.contour, f.programContour.at (0) } });
              play (t, 4);
          },
          f.programContour.at (0), 10 },
        { "program 10 chosen through the queue alone, the host reads the program right after the block and sends it back",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.handler.queue (ids.program, ids.programValue (10));
              play (t, 1);
              // The controller shows the choice from the block that takes it, before the processor
              // has applied it: what the host reads and sends back is that choice.
              const auto read = t.getParameter (ids.program);
              EXPECT_TRUE (near (read, ids.programValue (10))) << "the controller shows " << read << " right after the block";
              t.handler.queue (ids.program, read);
              play (t, 4);
          },
          f.programContour.at (10), 10, false },
        { "a state load, its values sent back 1 and 7 blocks later, then program 5 written into the controller alone",
          true,
          [&] (Instance& t, const Ids& ids) {
              loadAndWait (t, withHalf.bytes);
              const vst3host::Handler::Points readBack { { ids.contour, t.getParameter (ids.contour) },
                                                         { ids.program, t.getParameter (ids.program) } };
              play (t, 1);
              t.handler.queue (readBack);
              play (t, 6);
              t.handler.queue (readBack);
              play (t, 1);
              t.setControllerValue (ids.program, ids.programValue (5));
              play (t, 4);
          },
          f.programContour.at (5), 5, false },
        { "program 5 written into the controller alone, then a state load whose values the host reads between the component's load and the controller's and sends back",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.setControllerValue (ids.program, ids.programValue (5));
              t.loadPreset (edited.bytes, [&] {
                  // A notice of the program reaches the host here: what it reads is the load's.
                  vst3host::Handler::Points readBack;
                  for (const auto& info : t.writableParameters())
                      readBack.emplace_back (info.id, t.getParameter (info.id));
                  t.handler.queue (readBack);
              });
              play (t, 4);
          },
          0.8, 10, false },
        { "a state load of program 10, then program 5 written into the controller alone",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.loadPreset (f.states[2].bytes);
              play (t, 2);
              t.setControllerValue (ids.program, ids.programValue (5));
              play (t, 4);
          },
          f.programContour.at (5), 5 },
        { "program 10 queued in one block and again two blocks later, then an edit",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.handler.queue (ids.program, ids.programValue (10));
              play (t, 2);
              t.handler.queue (ids.program, ids.programValue (10));
              play (t, 1);
              t.setParameter (ids.contour, 0.3);
              play (t, 4);
          },
          0.3, 10 },
        { "the program's values the host forwards arrive after the processor gave back the write made after the program",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.handler.queue ({ { ids.program, ids.programValue (10) }, { ids.contour, 0.8 } });
              play (t, 1);
              // Blocks without change lists hold back what the host forwards of the program's values
              // while the program is applied and the write made after it is given back.
              EXPECT_TRUE (vst3host::eventually ([&] {
                  play (t, 1, ChangeList::missing);
                  return vst3host::savedValues (t.getState())["currentProgram"] == "10";
              }));
              play (t, 4, ChangeList::missing);
              // The program itself the host knows: what it sends late is the program's values alone
              // (sent late, the program would be a new choice of it).
              auto forwarded = t.handler.takePending();
              forwarded.erase (std::remove_if (forwarded.begin(), forwarded.end(), [&] (const auto& point) { return point.first == ids.program; }),
                               forwarded.end());
              t.handler.queue (forwarded);
          },
          0.8, 10 },
        { "a program and automation in the same block, automation in the next blocks, faster than real time",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.handler.queue (ids.program, ids.programValue (10));
              const auto automate = [&] {
                  t.handler.queue (ids.contour, 0.8);
                  play (t, 1);
              };
              for (int block = 0; block < 40; ++block)
                  automate();
              // The automation goes on while the message thread applies the program (on a busy
              // machine that may be after the first 40 blocks), and a few blocks after.
              EXPECT_TRUE (vst3host::eventually ([&] {
                  automate();
                  return vst3host::savedValues (t.getState())["currentProgram"] == "10";
              }));
              for (int block = 0; block < 8; ++block)
                  automate();
          },
          // The host sends back what it reads after the program's notice: what it reads is the
          // program with the automation after it, never the values from before the program.
          0.8, 10 },
        { "a state load, program 5 written into the controller at once, the load's notice read after that write and sent back in the next block",
          true, loadThenProgramReadBetween, f.programContour.at (5), 5 },
        { "a state load, program 5 chosen through the queue at once, the load's notice read while the program waits and sent back in the next block",
          true,
          [&] (Instance& t, const Ids& ids) {
              vst3host::NoticeHold hold (t.handler);
              t.loadPreset (withHalf.bytes, {}, false);
              EXPECT_TRUE (hold.waitUntilHeld()) << "no notice came after the load";
              // The message thread is inside the host's call: the program waits for it.
              t.handler.queue (ids.program, ids.programValue (5));
              play (t, 1);
              EXPECT_TRUE (hold.read());
              play (t, 1);
              EXPECT_TRUE (hold.returnCall());
          },
          f.programContour.at (5), 5 },
        { "program 10 chosen through the queue, program 5 written into the controller while it waits, the host reading on a notice meanwhile and sending back",
          true,
          [&] (Instance& t, const Ids& ids) {
              vst3host::NoticeHold hold (t.handler);
              t.loadPreset (withHalf.bytes, {}, false);
              EXPECT_TRUE (hold.waitUntilHeld()) << "no notice came after the load";
              t.handler.queue (ids.program, ids.programValue (10));
              play (t, 1);
              t.setControllerValue (ids.program, ids.programValue (5));
              EXPECT_TRUE (hold.read());
              play (t, 1);
              EXPECT_TRUE (hold.returnCall());
          },
          f.programContour.at (5), 5 },
        { "a state load, program 5 written into the controller at once, the load's notice read after that write and sent back in the next block, offline",
          true, loadThenProgramReadBetween, f.programContour.at (5), 5, true, true },
        { "an edit written into the controller and queued, then a state load at once, its point in the first block after the load, the load's notice read after that block",
          true,
          [&] (Instance& t, const Ids& ids) {
              vst3host::NoticeHold hold (t.handler);
              t.setParameter (ids.contour, 0.3);
              t.loadPreset (edited.bytes, {}, false);
              play (t, 1);
              EXPECT_TRUE (hold.read()) << "no notice came after the load";
              EXPECT_TRUE (hold.returnCall());
          },
          edited.contour, edited.program },
        { "an edit written into the controller and queued, then a state load at once, its point in the first block after the load, the load's notice read before that block",
          true,
          [&] (Instance& t, const Ids& ids) {
              vst3host::NoticeHold hold (t.handler, vst3host::NoticeHold::SendsBack::asAfterAnyNotice);
              t.setParameter (ids.contour, 0.3);
              t.loadPreset (edited.bytes, {}, false);
              EXPECT_TRUE (hold.read()) << "no notice came after the load";
              play (t, 1);
              EXPECT_TRUE (hold.returnCall());
          },
          edited.contour, edited.program, false },
        { "an edit written into the controller and queued, then program 10 written into the controller and queued, then the block",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.setParameter (ids.contour, 0.3);
              chooseProgram (t, ids, 10);
              play (t, 4);
          },
          f.programContour.at (10), 10 },
        { "program 10, an edit written into the controller and queued, then Full Reset written into the controller and queued, then the block",
          true,
          [&] (Instance& t, const Ids& ids) {
              EXPECT_TRUE (chooseThroughQueue (t, ids, 10));
              t.setParameter (ids.contour, 0.3);
              chooseProgram (t, ids, 0);
              play (t, 4);
          },
          f.programContour.at (0), 0 },
        { "an edit written into the controller and queued, then program 10 through the queue alone, then the block",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.setParameter (ids.contour, 0.3);
              t.handler.queue (ids.program, ids.programValue (10));
              play (t, 4);
          },
          f.programContour.at (10), 10 },
        { "an edit written into the controller alone, then program 5 written into the controller and queued, blocks back to back",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.setControllerValue (ids.contour, 0.8);
              t.handler.showValue (ids.contour, 0.8);
              chooseProgram (t, ids, 5);
              play (t, 24);
          },
          f.programContour.at (5), 5, false },
        { "a state load of program 5, then program 0 written into the controller and queued at once, blocks back to back",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.loadPreset (f.states[1].bytes, {}, false);
              chooseProgram (t, ids, 0);
              play (t, 24);
          },
          f.programContour.at (0), 0, false },
        { "a state load of program 5, an edit written into the controller alone, then program 0 written into the controller and queued at once, blocks back to back",
          true,
          [&] (Instance& t, const Ids& ids) {
              t.loadPreset (f.states[1].bytes, {}, false);
              t.setControllerValue (ids.contour, 0.8);
              t.handler.showValue (ids.contour, 0.8);
              chooseProgram (t, ids, 0);
              play (t, 24);
          },
          f.programContour.at (0), 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance track (c.handlerFirst);
        track.handler.resendOnReread = c.resends;
        track.handler.takesOutputChanges = true;
        track.handler.showsDelivered = true;
        track.offline = c.offline;
        const Ids ids (track);
        track.process (steadySignal (0, 4 * blockFrames), blockFrames);
        // The host has read its controls on the notice of the set-up's load before the steps: read
        // in the middle of them, between a block and a write of the host's own, what it sends back
        // would be a read older than that write, which no plug-in can tell from a newer one.
        if (c.handlerFirst)
        {
            ASSERT_TRUE (vst3host::waitFor (track.handler.noticesHandled, 1)) << "the set-up's notice never reached the host";
        }
        const int toldAtStart = track.handler.paramValuesChanged.load();
        c.steps (track, ids);

        const int toldBefore = track.handler.paramValuesChanged.load();
        Seen seen;
        const bool settled = settlesAt (track, ids, c.wanted, c.program, ChangeList::queued, seen);
        std::cout << c.name << ": " << seen.describe() << " (wanted " << c.wanted << ", program " << c.program << "), notices: "
                  << toldAtStart << " at the start, " << toldBefore - toldAtStart << " in the steps, "
                  << track.handler.paramValuesChanged.load() - toldBefore << " after\n";
        EXPECT_TRUE (settled) << seen.describe() << "; wanted " << c.wanted << ", program " << c.program;
        EXPECT_EQ (track.handler.restartsInsideLoad.load(), 0);
        EXPECT_EQ (track.handler.restartsBlocked.load(), 0);
    }
}

// An export's block that chooses a program and writes a value listed after it ends on the written
// value, one that lists the value before the program on the program's, also when the value is the
// one the plug-in holds already; either way the block itself ends there, before the message thread
// has run, so a render never depends on when it runs, and two renders of the same blocks are the
// same to the bit.
TEST (Vst3WriteOrder, AnOfflineBlockEndsOnItsListsOrderOfProgramAndValue)
{
    using namespace writeorder;
    auto& f = fixture();
    ASSERT_FALSE (near (f.programContour.at (10), 0.8));

    const double held = f.programContour.at (0); // a fresh instance runs program 0
    for (const double value : { 0.8, held })
        for (const bool valueFirst : { false, true })
        {
            SCOPED_TRACE (std::string (valueFirst ? "the value listed before the program" : "the value listed after the program")
                          + (value == held ? ", the value held already" : ""));
            const auto render = [&] (std::vector<double>& afterTheBlock) {
                Instance t;
                t.offline = true;
                t.handler.resendOnReread = false;
                t.handler.takesOutputChanges = true;
                t.handler.showsDelivered = true;
                const Ids ids (t);
                std::vector<std::vector<float>> out;
                const auto append = [&out] (const std::vector<std::vector<float>>& part) {
                    out.resize (part.size());
                    for (size_t c = 0; c < part.size(); ++c)
                        out[c].insert (out[c].end(), part[c].begin(), part[c].end());
                };
                append (t.process (steadySignal (0, 8 * blockFrames), blockFrames));
                if (valueFirst)
                    t.handler.queue ({ { ids.contour, value }, { ids.program, ids.programValue (10) } });
                else
                    t.handler.queue ({ { ids.program, ids.programValue (10) }, { ids.contour, value } });
                append (t.process (steadySignal (8 * blockFrames, blockFrames), blockFrames));
                // The program's values are no edits: the host hears of them in one notice, not as
                // output changes of the block (which it would take as the plug-in's own writes).
                EXPECT_TRUE (t.lastOutputChanges.empty()) << t.lastOutputChanges.size() << " output changes in the block of the program";
                const auto saved = vst3host::savedValues (t.getState());
                afterTheBlock = { normalisedContour (saved.at ("contourWeight")), (double) saved.at ("currentProgram").getIntValue() };
                append (t.process (steadySignal (9 * blockFrames, 40 * blockFrames), blockFrames));
                return out;
            };

            std::vector<double> first, second;
            const auto a = render (first);
            const auto b = render (second);
            const double wanted = valueFirst ? f.programContour.at (10) : value;
            EXPECT_NEAR (first[0], wanted, 1.0e-4);
            EXPECT_EQ (first[1], 10.0);
            EXPECT_EQ (second, first);
            EXPECT_TRUE (a == b) << "two renders of the same blocks differ";
        }
}

// A host that sends back what it read after a load's notice (every value, or the program alone)
// sends what the plug-in holds, however many blocks later it comes: the restored program and the
// edit made after it stay.
TEST (Vst3WriteOrder, ValuesSentBackAfterANoticeChangeNothingHoweverLateTheyCome)
{
    using namespace writeorder;
    auto& f = fixture();
    const auto& edited = f.states.back(); // program 10, Contour weight 0.8

    for (const bool programAlone : { true, false })
        for (const int delay : { 0, 1, 2, 3, 4, 6, 8, 12 })
        {
            SCOPED_TRACE (std::string (programAlone ? "the program" : "every value") + " sent back " + std::to_string (delay)
                          + " blocks after the notice");
            Instance t;
            t.handler.resendOnReread = false;
            t.handler.takesOutputChanges = true;
            t.handler.showsDelivered = true;
            const Ids ids (t);
            t.process (steadySignal (0, 4 * blockFrames), blockFrames);
            const int told = t.handler.paramValuesChanged.load();
            t.loadPreset (edited.bytes);
            ASSERT_TRUE (vst3host::waitFor (t.handler.paramValuesChanged, told + 1));

            vst3host::Handler::Points readBack;
            for (const auto& info : t.writableParameters())
                if (! programAlone || info.id == ids.program)
                    readBack.emplace_back (info.id, t.getParameter (info.id));
            if (delay > 0)
                t.process (steadySignal (0, delay * blockFrames), blockFrames);
            t.handler.queue (readBack);

            Seen seen;
            EXPECT_TRUE (settlesAt (t, ids, edited.contour, edited.program, ChangeList::queued, seen)) << seen.describe();
        }
}

//==============================================================================
namespace writeorder
{
// Waits, while the host's audio thread plays, until the instance holds the value and the program
// everywhere and keeps holding it over a few more blocks and message-thread turns. False when it
// does not get there (the bound only ends a failing wait).
bool settlesWhilePlaying (Instance& instance, const Ids& ids, double value, int program, Seen& seen)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    int heldFor = 0;
    while (heldFor < 3)
    {
        instance.waitForBlocks (8);
        seen = see (instance, ids);
        heldFor = holds (seen, value, program) ? heldFor + 1 : 0;
        if (heldFor == 0 && std::chrono::steady_clock::now() > end)
            return false;
    }
    return true;
}
} // namespace writeorder

// The same orders as a playing host writes them: its audio thread plays blocks on its own, at its
// own pace, while the host writes into the controller, loads states and waits on another thread,
// and the plug-in's message thread runs in between.
TEST (Vst3WriteOrder, TheNewestWriteIsTheValueWhileTheHostPlays)
{
    using namespace writeorder;
    auto& f = fixture();

    struct Case
    {
        const char* name;
        std::function<void (Instance&, const Ids&)> steps;
        double wanted;
        int program;
        ChangeList list = ChangeList::queued; // what the audio thread's blocks pass
        bool paced = true;
        bool resends = false;
    };

    const State& withHalf = f.withHalf;

    const Case cases[] = {
        { "a write into the controller alone after a state load and a wait",
          [&] (Instance& t, const Ids& ids) {
              const int told = t.handler.paramValuesChanged.load();
              t.loadPreset (withHalf.bytes);
              vst3host::waitFor (t.handler.paramValuesChanged, told + 1);
              t.waitForBlocks (16);
              t.setControllerValue (ids.contour, 0.3);
              t.handler.showValue (ids.contour, 0.3);
          },
          0.3, withHalf.program },
        { "a write into the controller alone right after a state load",
          [&] (Instance& t, const Ids& ids) {
              t.loadPreset (withHalf.bytes);
              t.setControllerValue (ids.contour, 0.3);
              t.handler.showValue (ids.contour, 0.3);
          },
          0.3, withHalf.program },
        { "blocks without change lists hand a write into the controller alone to the processor",
          [&] (Instance& t, const Ids& ids) {
              t.setControllerValue (ids.contour, 0.3);
              t.handler.showValue (ids.contour, 0.3);
              t.waitForBlocks (208);
          },
          0.3, 0, ChangeList::missing },
        { "the current program queued again 800 blocks without change lists after its notice, after an edit",
          [&] (Instance& t, const Ids& ids) {
              const int told = t.handler.paramValuesChanged.load();
              t.handler.queue (ids.program, ids.programValue (10));
              vst3host::eventually ([&] { return vst3host::savedValues (t.getState())["currentProgram"] == "10"; });
              vst3host::waitFor (t.handler.paramValuesChanged, told + 1);
              t.waitForBlocks (800);
              t.setParameter (ids.contour, 0.8);
              t.waitUntilDelivered();
              t.handler.queue (ids.program, ids.programValue (10));
              t.waitUntilDelivered();
          },
          0.8, 10, ChangeList::whenQueued, false },
        { "a program and automation in the same block, automation in the next blocks, faster than real time",
          [&] (Instance& t, const Ids& ids) {
              t.automate ({ { { ids.program, ids.programValue (10) }, { ids.contour, 0.8 } },
                            { { ids.contour, 0.8 } },
                            { { ids.contour, 0.8 } } });
          },
          0.8, 10, ChangeList::queued, false },
        { "a state load, program 5 written into the controller at once, the load's notice read after that write and sent back in the next block",
          [&] (Instance& t, const Ids& ids) {
              vst3host::NoticeHold hold (t.handler);
              t.loadPreset (withHalf.bytes, {}, false);
              t.setControllerValue (ids.program, ids.programValue (5));
              EXPECT_TRUE (hold.read()) << "no notice came after the load";
              t.waitUntilDelivered();
              EXPECT_TRUE (hold.returnCall());
          },
          f.programContour.at (5), 5, ChangeList::queued, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance track;
        track.handler.resendOnReread = c.resends;
        track.handler.takesOutputChanges = true;
        track.handler.showsDelivered = true;
        const Ids ids (track);
        track.process (steadySignal (0, 4 * blockFrames), blockFrames);
        track.startPlaying (blockFrames, c.list, c.paced);
        track.waitForBlocks (4);
        const int toldBefore = track.handler.paramValuesChanged.load();
        c.steps (track, ids);

        Seen seen;
        const bool settled = settlesWhilePlaying (track, ids, c.wanted, c.program, seen);
        track.stopPlaying();
        std::cout << c.name << ": " << seen.describe() << " (wanted " << c.wanted << ", program " << c.program << "), notices "
                  << track.handler.paramValuesChanged.load() - toldBefore << "\n";
        EXPECT_TRUE (settled) << seen.describe() << "; wanted " << c.wanted << ", program " << c.program;
        EXPECT_EQ (track.handler.restartsInsideLoad.load(), 0);
        EXPECT_EQ (track.handler.restartsBlocked.load(), 0);
    }
}

//==============================================================================
namespace writeorder
{
// Points of a value the host wrote into the controller before a load or a program written into the
// controller that arrived after it (and changed nothing), over a test process.
std::atomic<int> pointsFromBeforeLoads { 0 };

// A step of a generated sequence: what the host does, and what the model makes of it.
struct Model
{
    double value = 0;
    int program = 0;
    std::optional<double> queuedValue; // the host's queued points, delivered with its next queued list
    std::optional<int> queuedProgram;
    bool valueListedFirst = false; // the list brings the queued value before the queued program
    // The host's last write of the value into the controller, its point in the queue still to come;
    // such a write when the last load or program written into the controller began; and where the
    // blocks stand against that load or program (0: its first block with a change list is past, 1:
    // none came yet, 2: the first one runs).
    std::optional<double> unqueued, beforeLoad;
    int afterLoad = 0;
    bool blockSinceLoad = false; // a block (with a change list or none) began since that load or program

    // The host writes the value into the controller (and perhaps queues it too).
    void controllerWrite (double v)
    {
        value = v;
        unqueued = v;
        beforeLoad.reset();
    }

    // A state load: what the host wrote into the controller and has yet to deliver through its
    // queue is from before it.
    void loaded (double v, int k)
    {
        value = v;
        program = k;
        replacing();
    }

    // The host writes program k into the controller: when it is another program, it applies, and
    // what the host wrote into the controller and has yet to deliver through its queue is from
    // before it, as for a load.
    void programWritten (int k, const std::map<int, double>& programContour)
    {
        if (k == program)
            return;
        program = k;
        value = programContour.at (k);
        replacing();
    }

    // A load or a program written into the controller: the host's write into the controller still
    // to be delivered is from before it, and so is one from before an earlier one that no block
    // followed yet.
    void replacing()
    {
        if (unqueued)
            beforeLoad = unqueued;
        else if (afterLoad != 1 || blockSinceLoad)
            beforeLoad.reset();
        unqueued.reset();
        afterLoad = 1;
        blockSinceLoad = false;
    }

    // A block begins: a write into the controller before it is no longer one whose point is to
    // come; one with a change list (empty or not) moves on from a load.
    void blockBegins (bool withList = true)
    {
        unqueued.reset();
        blockSinceLoad = true;
        if (withList)
            afterLoad = afterLoad == 1 ? 2 : 0;
    }

    // The host's next queued list arrives: its points in their order, a program only when it is
    // another than the one the plug-in runs. A value point that comes from a write into the
    // controller before the last load or program written into the controller, in the first block
    // with a list after it, is older than that load or program and changes nothing.
    void deliver (const std::map<int, double>& programContour)
    {
        if (queuedValue)
        {
            const bool fromBeforeLoad = beforeLoad && afterLoad != 0 && near (*queuedValue, *beforeLoad);
            unqueued.reset();
            beforeLoad.reset();
            if (fromBeforeLoad)
            {
                queuedValue.reset();
                ++pointsFromBeforeLoads;
            }
        }
        if (queuedProgram && *queuedProgram != program)
        {
            program = *queuedProgram;
            value = programContour.at (program);
            if (queuedValue && ! valueListedFirst)
                value = *queuedValue;
        }
        else if (queuedValue)
            value = *queuedValue;
        queuedProgram.reset();
        queuedValue.reset();
    }

    void queueValue (double v)
    {
        if (! queuedValue)
            valueListedFirst = ! queuedProgram;
        queuedValue = v;
    }
};

// Held notices the host read (see runSequence), and of them those whose Contour weight it sent back
// was older than the model's value, over a test process.
std::atomic<int> heldReadsCurrent { 0 }, heldReadsOlder { 0 };

// Runs one generated sequence on the instance; returns "" when the instance ends where the model
// does, otherwise what differs. The steps taken are written to `log`.
std::string runSequence (Instance& t, const Ids& ids, std::uint32_t seed, std::ostringstream& log)
{
    auto& f = fixture();
    std::mt19937 rng (seed);
    const auto pick = [&] (int n) { return (int) std::uniform_int_distribution<int> (0, n - 1) (rng); };

    Model m;
    // Half the hosts read the program the controller shows after some blocks and send it back
    // through their queue (drawn apart from the steps, which stay what the seed gives). The
    // controller shows the newest choice from the block that takes it, so what comes back is that
    // choice, and changes nothing.
    std::mt19937 hostRng (seed * 2654435761u + 1u);
    const bool readsProgramBack = hostRng() % 2 == 0;
    // Some of its loads' notices the host handles only later, after steps of its own (programs it
    // writes, blocks, waits), with the plug-in's message thread inside its restartComponent until
    // then: it reads every control and sends back what differs from what it shows (or every value
    // it read), in the next block, which comes before or after that call returns. What it reads
    // may be older than a program it wrote since; sent back, it changes nothing.
    const bool holdsNotices = hostRng() % 2 == 0;
    std::optional<vst3host::NoticeHold> hold;
    std::string shownWrong;
    const bool handlerFirst = pick (2) == 0;
    const auto list = std::array<ChangeList, 3> { ChangeList::queued, ChangeList::empty, ChangeList::missing }[(size_t) pick (3)];
    t.handler.dropPending();

    const auto load = [&] (const State& state, bool withHandler) {
        // The host reads its controls after the load, or on the load's notice, held (see above).
        // While it holds the notice its queue brings no value of its own: what it read would be
        // older than that (and sent back, its own newer write).
        const bool holding = withHandler && holdsNotices && ! hold && hostRng() % 3 == 0;
        const auto sendsBack = hostRng() % 2 == 0 ? vst3host::NoticeHold::SendsBack::whatDiffers : vst3host::NoticeHold::SendsBack::everything;
        if (holding && m.queuedValue && ! m.queuedProgram)
        {
            m.blockBegins();
            m.deliver (f.programContour);
            t.process (steadySignal (0, blockFrames), blockFrames, ChangeList::queued, false);
            log << "block(queued) ";
        }
        // A program still queued from before might be the loaded one: the host drops its queue.
        if (m.queuedProgram)
        {
            t.handler.dropPending();
            m.queuedProgram.reset();
            m.queuedValue.reset();
        }
        if (! withHandler)
            t.connectHandler (false);
        t.loadPreset (
            state.bytes,
            [&] {
                // Between the component's load and the controller's: the notice held is the load's.
                if (holding)
                    hold.emplace (t.handler, sendsBack);
            },
            ! holding);
        if (! withHandler)
        {
            // The host sets its handler at its own pace: the load's notice may find none.
            if (pick (2) == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (30));
            t.connectHandler (true);
        }
        m.loaded (state.contour, state.program);
        log << (withHandler ? "load" : "load-before-handler") << (holding ? "-notice-held" : "") << "(" << state.contour << ", program "
            << state.program << ") ";
    };
    // The held notice: the host reads and sends back, first delivering what it has queued itself
    // (so that its read replaces none of its own writes).
    const auto readHeld = [&] {
        if (! hold)
            return;
        // Half the time the host chooses another program through its queue first (one that sets
        // another Contour weight), once the notice is held: in real time the program waits for
        // the plug-in's message thread, which is inside the host's call.
        if (! m.queuedProgram && hostRng() % 2 == 0 && hold->waitUntilHeld())
        {
            std::vector<int> others;
            for (const int other : f.programs)
                if (other != m.program && ! near (f.programContour.at (other), m.value))
                    others.push_back (other);
            const int k = others.empty() ? f.programs[(size_t) (hostRng() % f.programs.size())] : others[(size_t) (hostRng() % others.size())];
            t.handler.queue (ids.program, ids.programValue (k));
            m.queuedProgram = k;
            log << "queue-program(" << k << ") ";
        }
        if (m.queuedProgram || m.queuedValue)
        {
            m.blockBegins();
            m.deliver (f.programContour);
            t.process (steadySignal (0, blockFrames), blockFrames, ChangeList::queued, false);
            log << "block(queued) ";
        }
        if (! hold->read())
            shownWrong = "the held notice never came; ";
        // What the host sends back of Contour weight is older than the model's value where a
        // program came after the load: counted, to show the runs meet the shape.
        const auto sentBack = t.handler.pendingValue (ids.contour);
        const bool older = sentBack && ! near (*sentBack, m.value);
        // A point of the value in the queue ends what waits for one (it changes nothing here).
        if (sentBack)
        {
            m.unqueued.reset();
            m.beforeLoad.reset();
        }
        ++(older ? heldReadsOlder : heldReadsCurrent);
        const bool returnsFirst = hostRng() % 2 == 0;
        if (returnsFirst)
            hold->returnCall();
        t.process (steadySignal (0, blockFrames), blockFrames, ChangeList::queued, false);
        m.blockBegins();
        if (! returnsFirst)
            hold->returnCall();
        hold.reset();
        log << "notice-read-and-sent-back(" << (older ? "older than the model's value, " : "") << (returnsFirst ? "call returned, then block" : "block, then call returned")
            << ") ";
    };
    const auto block = [&] (ChangeList kind, bool paced) {
        m.blockBegins (kind != ChangeList::missing);
        if (kind == ChangeList::queued)
            m.deliver (f.programContour);
        t.process (steadySignal (0, blockFrames), blockFrames, kind, paced);
        log << "block(" << (kind == ChangeList::queued ? "queued" : kind == ChangeList::empty ? "empty"
                                                                                              : "none")
            << (paced ? ", paced" : "") << ") ";
        if (readsProgramBack && ! m.queuedProgram && ! m.queuedValue && hostRng() % 3 == 0)
        {
            const auto read = t.getParameter (ids.program);
            const int k = (int) std::lround (read * ids.lastProgram);
            if (k != m.program && shownWrong.empty())
                shownWrong = "the controller showed program " + std::to_string (k) + " after a block, the model " + std::to_string (m.program) + "; ";
            t.handler.queue (ids.program, read);
            m.queuedProgram = k;
            log << "read-back-program(" << k << ") ";
        }
    };

    load (f.states[(size_t) pick ((int) f.states.size())], handlerFirst);

    const int steps = 3 + pick (10);
    for (int s = 0; s < steps; ++s)
    {
        double v = pick (4) == 0 ? m.value : f.values[(size_t) pick ((int) f.values.size())];
        const int k = f.programs[(size_t) pick ((int) f.programs.size())];
        const int kind = pick (10);
        // While its notice is held the host writes programs, plays and waits; a value of its own
        // through its queue or a load comes after it handled the notice (sent after a write of its
        // own, a read of an older value would be its own newer write).
        if (hold && (kind == 1 || kind == 2 || kind == 3 || hostRng() % 4 == 0))
            readHeld();
        // The host writes a value it shows only when it is the value the parameter holds: what it
        // shows may be what it read while the controller was behind a program, and a write of it
        // then sends that read back (no write), or else holds, as the timing of that read decides.
        if (const auto shown = t.handler.shown (ids.contour); shown && near (v, *shown) && ! near (v, m.value))
            v = m.value;
        switch (kind)
        {
            case 0: // the host writes the controller alone
                t.setControllerValue (ids.contour, v);
                t.handler.showValue (ids.contour, v);
                m.controllerWrite (v);
                log << "controller(" << v << ") ";
                break;
            case 1: // automation: a point in the host's queue
                t.handler.queue (ids.contour, v);
                m.queueValue (v);
                log << "queue(" << v << ") ";
                break;
            case 2: // the user moves the host's control: the controller, and the queue
                t.setParameter (ids.contour, v);
                m.controllerWrite (v);
                m.queueValue (v);
                log << "edit(" << v << ") ";
                break;
            case 3:
                load (f.states[(size_t) pick ((int) f.states.size())], true);
                break;
            case 4: // a program written into the controller alone: chosen when it is another one
                t.setControllerValue (ids.program, ids.programValue (k));
                m.programWritten (k, f.programContour);
                log << "controller-program(" << k << ") ";
                break;
            case 5: // a program through the queue (the current one too, as a host sends back what it read)
                t.handler.queue (ids.program, ids.programValue (k));
                m.queuedProgram = k;
                log << "queue-program(" << k << ") ";
                break;
            case 6: // a program chosen as hosts do: the controller, and the same in the queue
                t.setParameter (ids.program, ids.programValue (k));
                m.programWritten (k, f.programContour);
                m.queuedProgram = k;
                log << "choose-program(" << k << ") ";
                block (ChangeList::queued, pick (2) == 0);
                break;
            case 7: // the host waits: the plug-in's message thread may run
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
                log << "wait ";
                break;
            default:
                block (pick (3) == 0 ? list : ChangeList::queued, pick (2) == 0);
                break;
        }
    }

    readHeld();
    log << "then blocks(" << (list == ChangeList::queued ? "queued" : list == ChangeList::empty ? "empty"
                                                                                                : "none")
        << ")";
    // What the host still holds queued stays queued in blocks without its list.
    m.blockBegins (list != ChangeList::missing);
    if (list == ChangeList::queued)
        m.deliver (f.programContour);

    Seen seen;
    if (settlesAt (t, ids, m.value, m.program, list, seen) && shownWrong.empty())
        return {};
    std::ostringstream what;
    what << shownWrong << seen.describe() << "; the model: " << m.value << ", program " << m.program;
    return what.str();
}

constexpr std::uint32_t shardCount = 8;
constexpr std::uint32_t defaultSequencesPerShard = 250;

// A number from the environment: nothing when it is unset, 0 when it is not a number from 1 to
// what 8 shards of seeds can count up to.
std::optional<std::uint32_t> numberFromEnvironment (const char* name)
{
    const char* text = std::getenv (name);
    if (text == nullptr)
        return std::nullopt;
    char* end = nullptr;
    const auto n = std::strtoull (text, &end, 10);
    const bool valid = end != text && *end == '\0' && text[0] != '-' && n >= 1 && n <= 0xffffffffull / shardCount;
    return valid ? (std::uint32_t) n : 0u;
}

std::uint32_t sequencesPerShard()
{
    const auto n = numberFromEnvironment ("QEL_WRITE_ORDER_COUNT").value_or (defaultSequencesPerShard);
    return n == 0 ? defaultSequencesPerShard : n;
}

// Consecutive seeds, run by one test process.
struct Shard
{
    std::uint32_t index = 0, first = 1, count = 1;
    std::uint32_t last() const { return first + count - 1; }
};

// The name CTest shows for the shard (its discovery puts the printed value in place of the index).
void PrintTo (const Shard& shard, std::ostream* out) { *out << "seeds" << shard.first << "-" << shard.last(); }

std::vector<Shard> shards()
{
    const auto n = sequencesPerShard();
    std::vector<Shard> all;
    for (std::uint32_t index = 0; index < shardCount; ++index)
        all.push_back ({ index, 1 + index * n, n });
    return all;
}
} // namespace writeorder

// The generated sequences, one test per shard.
class Vst3WriteOrder : public ::testing::TestWithParam<writeorder::Shard>
{
};

VST3_HAND_OFF_TEST_P (Vst3WriteOrder, EveryGeneratedOrderEndsOnTheNewestWrite)
{
    using namespace writeorder;
    const auto countGiven = numberFromEnvironment ("QEL_WRITE_ORDER_COUNT");
    const auto seedGiven = numberFromEnvironment ("QEL_WRITE_ORDER_SEED");
    ASSERT_NE (countGiven, 0u) << "QEL_WRITE_ORDER_COUNT is not a number of sequences per shard from 1 to " << 0xffffffffu / shardCount;
    ASSERT_NE (seedGiven, 0u) << "QEL_WRITE_ORDER_SEED is not a seed from 1 to " << 0xffffffffu / shardCount;

    const Shard& shard = GetParam();
    std::uint32_t first = shard.first, count = shard.count;
    if (seedGiven)
    {
        const auto holder = std::min ((*seedGiven - 1) / shard.count, shardCount - 1);
        if (holder != shard.index)
            GTEST_SKIP() << "sequence " << *seedGiven << " runs in the shard of seeds " << 1 + holder * shard.count << "-"
                         << (holder + 1) * shard.count;
        first = *seedGiven;
        count = 1;
    }
    fixture();
    if (shard.index % 2 == 1)
        vst3host::jitterOn() = true;
    // Those shards delay the plug-in's threads at their hand-offs too (a module with the hook).
    vst3host::HandOffs::get().delayAtRandom (vst3host::jitterOn().load());

    // Lanes of their own instance each; the sequences do not depend on which lane runs them.
    constexpr int lanes = 8;
    std::atomic<std::uint32_t> next { 0 };
    std::atomic<bool> failed { false };
    std::atomic<int> run { 0 };
    std::mutex reportMutex;
    std::string report;

    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane)
        threads.emplace_back ([&] {
            Instance track;
            track.handler.resendOnReread = false;
            track.handler.takesOutputChanges = true;
            track.handler.showsDelivered = true;
            // The plug-in's own edits (a program's values applied on the message thread) come back
            // at moments no model of the host's steps can place.
            track.handler.forwardsEdits = false;
            const Ids ids (track);
            track.process (steadySignal (0, 4 * blockFrames), blockFrames);
            for (auto i = next++; i < count && ! failed; i = next++)
            {
                std::ostringstream log;
                const auto seed = first + i;
                const auto what = runSequence (track, ids, seed, log);
                ++run;
                if (! what.empty() && ! failed.exchange (true))
                {
                    const std::lock_guard<std::mutex> lock (reportMutex);
                    report = "sequence " + std::to_string (seed) + " (QEL_WRITE_ORDER_SEED=" + std::to_string (seed) + "): " + log.str()
                             + "\n  ends at " + what;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();

    vst3host::HandOffs::get().delayAtRandom (false);
    std::cout << run.load() << " sequences run" << (vst3host::jitterOn().load() ? ", the host and the plug-in waiting at random at their hand-offs" : "") << "; "
              << heldReadsCurrent.load() + heldReadsOlder.load() << " notices read late, " << heldReadsOlder.load()
              << " of them sending back a value older than the newest write; " << pointsFromBeforeLoads.load()
              << " points of a write from before a load or a program written into the controller delivered after it\n";
    EXPECT_FALSE (failed.load()) << report;
}

INSTANTIATE_TEST_SUITE_P (Shards, Vst3WriteOrder, ::testing::ValuesIn (writeorder::shards()));

// The host writes Contour weight (into the controller alone, or into it and its queue), then at once
// program 5 into the controller, with the same program queued for the next block once that write
// returns, and plays blocks back to back. A block takes the edit before the program is chosen,
// while the host's thread is held between choosing the program and applying it, or while the
// program write waits for a block that is taking its changes (the audio thread held inside that
// block, where the plug-in reads its change list; the host's thread held where it begins to wait):
// whichever, the program is newer than the edit, and its value plays, is saved and is shown.
VST3_HAND_OFF_TEST (Vst3WriteOrder, AnEditWrittenBeforeAProgramWrittenIntoTheControllerNeverLandsAfterIt)
{
    using namespace writeorder;
    auto& handOffs = vst3host::HandOffs::get();
    if (! handOffs.available())
        GTEST_SKIP() << "the module under test has no hand-off hook";
    auto& f = fixture();
    const double edit = 0.8;
    ASSERT_FALSE (near (f.programContour.at (5), edit));

    enum Block
    {
        beforeTheWrite,
        whileChosen,
        takingItsChangesAtTheWrite,
    };
    const char* names[] = { "a block before the program write", "a block while the program is chosen, not applied",
                            "a block taking its changes when the program write begins" };

    for (const bool queued : { false, true })
        for (const auto block : { beforeTheWrite, whileChosen, takingItsChangesAtTheWrite })
        {
            SCOPED_TRACE (std::string (queued ? "the edit into the controller and queued, " : "the edit into the controller alone, ") + names[block]);
            Instance t;
            t.handler.resendOnReread = false;
            t.handler.takesOutputChanges = true;
            t.handler.showsDelivered = true;
            const Ids ids (t);
            t.process (steadySignal (0, 4 * blockFrames), blockFrames);

            if (queued)
                t.setParameter (ids.contour, edit);
            else
            {
                t.setControllerValue (ids.contour, edit);
                t.handler.showValue (ids.contour, edit);
            }
            if (block == beforeTheWrite)
                t.process (steadySignal (0, blockFrames), blockFrames);

            std::optional<Instance::BlockHold> hold;
            std::thread audio;
            if (block == takingItsChangesAtTheWrite)
            {
                hold.emplace (t);
                audio = std::thread ([&] { t.process (steadySignal (0, blockFrames), blockFrames); });
                EXPECT_TRUE (hold->waitUntilHeld()) << "the block never read its change list";
                handOffs.arm (PluginHandOff::blockTakingChanges);
            }
            handOffs.arm (PluginHandOff::programChosen);
            std::thread writer ([&] {
                t.editController().setParamNormalized (ids.program, ids.programValue (5));
                t.handler.queue (ids.program, ids.programValue (5));
            });
            if (block == takingItsChangesAtTheWrite)
            {
                EXPECT_TRUE (handOffs.waitUntilHeld (PluginHandOff::blockTakingChanges)) << "the program write did not wait for the block";
                hold->letGo();
                audio.join();
                handOffs.letGo (PluginHandOff::blockTakingChanges);
            }
            EXPECT_TRUE (handOffs.waitUntilHeld (PluginHandOff::programChosen)) << "the program was never chosen";
            if (block == whileChosen)
                t.process (steadySignal (0, blockFrames), blockFrames);
            handOffs.letGo (PluginHandOff::programChosen);
            writer.join();
            handOffs.letAllGo();

            Seen seen;
            EXPECT_TRUE (settlesAt (t, ids, f.programContour.at (5), 5, ChangeList::queued, seen))
                << seen.describe() << "; wanted " << f.programContour.at (5) << ", program 5";
        }
}

//==============================================================================
namespace writeorder
{
// How many times the orders of a playing host below run (QEL_HOST_ORDER_RUNS=<n>); twice when unset.
int hostOrderRuns()
{
    const char* text = std::getenv ("QEL_HOST_ORDER_RUNS");
    const int n = text != nullptr ? std::atoi (text) : 0;
    return n > 0 ? n : 2;
}
} // namespace writeorder

// Three orders exactly as hosts write them while their audio thread plays blocks 0.2 ms apart, each
// run several times on fresh instances, the plug-in's threads left to their own timing (the tests
// above hold them at each hand-off): a program written into the controller alone right after a state
// load, the host reading every control on the load's notice and queueing what differs; a session
// reopened with its program and every control written into the controller (and queued) before the
// chunk, the host taking the plug-in's output changes and sending them back; an edit written into
// the controller and queued, then a state load at once; an edit written into the controller (and
// queued, blocks in real time; or alone, blocks back to back, also after a state load), then at once
// a program chosen as a preset menu does (written into the controller, and queued for the next
// block). Whatever the timing, each run ends on the newest write: the test command runs each order
// twice; QEL_HOST_ORDER_RUNS=<runs> runs it more (QEL_HOST_ORDER=<text> only the orders whose name
// holds the text), also against another build of the module (QEL_VST3_BUNDLE_UNDER_TEST), where the
// outcome of a build without these rules depends on the machine's load. The first order's runs whose host had read the load's notice and
// returned before it wrote the program are counted apart: what such a host sends back after its
// program is its own newest write.
TEST (Vst3WriteOrder, APlayingHostsOrdersEndOnTheNewestWriteRunAfterRun)
{
    using namespace writeorder;
    const int runs = hostOrderRuns();
    auto& f = fixture();
    const auto& edited = f.states.back(); // program 10, Contour weight 0.8
    const State& withHalf = f.withHalf;
    bool readBeforeWrite = false; // the host read the load's notice, and returned, before its write

    struct Order
    {
        const char* name;
        std::function<void (Instance&, const Ids&)> steps;
        double wanted;
        int program;
        bool sendsOutputChangesBack = false;
        bool playsFromTheStart = true; // otherwise the audio thread starts after the steps
        int gapMicroseconds = 200;     // between two blocks (0: back to back)
        bool paced = false;            // blocks in real time instead
        bool takesOutputChanges = false;
        bool resends = true; // the host sends back what it reads on a notice
    };
    // A program chosen as a host's preset menu does: into the controller, and the same value in
    // its queue for the next block.
    const auto choose = [] (Instance& t, const Ids& ids, int k) {
        t.editController().setParamNormalized (ids.program, ids.programValue (k));
        t.handler.queue (ids.program, ids.programValue (k));
    };
    const auto reopen = [&] (Instance& t, const Ids& ids) {
        Instance reference;
        reference.loadPreset (edited.bytes);
        t.editController().setParamNormalized (ids.program, ids.programValue (10));
        for (const auto& info : t.writableParameters())
            if (info.id != ids.program)
                t.setParameter (info.id, reference.getParameter (info.id));
        t.loadPreset (edited.bytes, {}, false);
    };
    const Order orders[] = {
        { "a state load, then program 5 written into the controller alone at once, the host reading on the notice",
          [&] (Instance& t, const Ids& ids) {
              const int handled = t.handler.noticesHandled.load();
              t.loadPreset (withHalf.bytes, {}, false);
              readBeforeWrite = t.handler.noticesHandled.load() > handled && t.handler.callsInside.load() == 0;
              t.editController().setParamNormalized (ids.program, ids.programValue (5));
          },
          f.programContour.at (5), 5 },
        { "a session reopened while playing: its program and every other control into the controller (and queued), then its state",
          reopen, edited.contour, 10, true },
        { "a session reopened, then blocks: its program and every other control into the controller (and queued), then its state",
          reopen, edited.contour, 10, true, false },
        { "an edit into the controller and queued, then a state load at once",
          [&] (Instance& t, const Ids& ids) {
              t.setParameter (ids.contour, 0.3);
              t.loadPreset (edited.bytes, {}, false);
          },
          edited.contour, 10 },
        { "an edit into the controller and queued, then program 10 into the controller and queued at once, blocks in real time",
          [&] (Instance& t, const Ids& ids) {
              t.setParameter (ids.contour, 0.3);
              choose (t, ids, 10);
          },
          f.programContour.at (10), 10, false, true, 0, true, false, false },
        { "an edit into the controller alone, then program 5 into the controller and queued at once, blocks back to back",
          [&] (Instance& t, const Ids& ids) {
              t.setControllerValue (ids.contour, 0.8);
              choose (t, ids, 5);
          },
          f.programContour.at (5), 5, false, true, 0, false, true, false },
        { "a state load of program 5, then program 0 into the controller and queued at once, blocks back to back",
          [&] (Instance& t, const Ids& ids) {
              t.loadPreset (f.states[1].bytes, {}, false);
              choose (t, ids, 0);
          },
          f.programContour.at (0), 0, false, true, 0, false, true, false },
        { "a state load of program 5, an edit into the controller alone, then program 0 into the controller and queued at once, blocks back to back",
          [&] (Instance& t, const Ids& ids) {
              t.loadPreset (f.states[1].bytes, {}, false);
              t.setControllerValue (ids.contour, 0.8);
              choose (t, ids, 0);
          },
          f.programContour.at (0), 0, false, true, 0, false, true, false },
    };

    const char* only = std::getenv ("QEL_HOST_ORDER");
    for (const auto& order : orders)
    {
        if (only != nullptr && std::string (order.name).find (only) == std::string::npos)
            continue;
        SCOPED_TRACE (order.name);
        int wrong = 0, wrongAfterAnOlderRead = 0;
        std::string last;
        for (int run = 0; run < runs; ++run)
        {
            Instance t;
            t.handler.resendOnReread = order.resends;
            t.handler.takesOutputChanges = order.sendsOutputChangesBack || order.takesOutputChanges;
            t.handler.sendsOutputChangesBack = order.sendsOutputChangesBack;
            const Ids ids (t);
            t.process (steadySignal (0, 4 * blockFrames), blockFrames);
            t.playGapMicroseconds = order.gapMicroseconds;
            readBeforeWrite = false;
            if (order.playsFromTheStart)
            {
                t.startPlaying (blockFrames, ChangeList::queued, order.paced);
                t.waitForBlocks (4);
            }
            order.steps (t, ids);
            if (! order.playsFromTheStart)
                t.startPlaying (blockFrames, ChangeList::queued, order.paced);
            for (int i = 0; i < 40; ++i)
            {
                t.waitForBlocks (6);
                std::this_thread::sleep_for (std::chrono::milliseconds (40));
            }
            const auto seen = see (t, ids);
            t.stopPlaying();
            if (! holds (seen, order.wanted, order.program))
            {
                ++(readBeforeWrite ? wrongAfterAnOlderRead : wrong);
                last = seen.describe();
            }
        }
        std::cout << order.name << ": wrong " << wrong << " of " << runs << ", and " << wrongAfterAnOlderRead
                  << " where the host read the load's notice before its write" << (wrong > 0 ? " (last: " + last + ")" : std::string()) << "\n";
        EXPECT_EQ (wrong, 0) << "last: " << last << "; wanted " << order.wanted << ", program " << order.program;
    }
}

// A program the host writes into the controller alone right after a state load, with the load's
// notice read on the plug-in's message thread (the host queueing what it read that differs from
// what it shows): whether the notice is read before the write chooses the program, while the
// processor applies it, or after, and whether a block delivers what the host read before or after
// the write returns, the program's values hold. Each order is made by holding the threads at their
// hand-offs: the message thread where the load's notice begins, the host's writing thread where its
// program is chosen.
VST3_HAND_OFF_TEST (Vst3WriteOrder, AProgramWrittenRightAfterALoadHoldsWhenTheNoticeIsReadMeanwhile)
{
    using namespace writeorder;
    auto& handOffs = vst3host::HandOffs::get();
    if (! handOffs.available())
        GTEST_SKIP() << "the module under test has no hand-off hook";
    auto& f = fixture();
    const State& withHalf = f.withHalf;
    const double shownBefore = 0.3;
    ASSERT_FALSE (near (withHalf.contour, shownBefore));
    ASSERT_FALSE (near (f.programContour.at (5), withHalf.contour));

    enum Event
    {
        noticeRead,     // the message thread goes on from the load's notice, and the host reads on it
        programWritten, // the host's write of the program goes on and returns
        block,          // a block delivers what the host queued
    };
    const std::vector<std::vector<Event>> orders {
        { noticeRead, block, programWritten },
        { noticeRead, programWritten, block },
        { programWritten, noticeRead, block },
        { programWritten, block, noticeRead },
        { block, noticeRead, programWritten },
        { block, programWritten, noticeRead },
    };
    const char* names[] = { "notice read", "program written", "block" };

    for (const auto& order : orders)
    {
        std::string name;
        for (const auto event : order)
            name += std::string (name.empty() ? "" : ", then ") + names[event];
        SCOPED_TRACE (name);

        Instance t;
        t.handler.resendOnReread = true;
        const Ids ids (t);
        t.process (steadySignal (0, 4 * blockFrames), blockFrames);
        ASSERT_TRUE (vst3host::waitFor (t.handler.noticesHandled, 1)) << "the set-up's notice never reached the host";
        t.setParameter (ids.contour, shownBefore);
        t.process (steadySignal (0, 2 * blockFrames), blockFrames);

        // The load's notice is held where it begins on the message thread.
        handOffs.arm (PluginHandOff::noticeDue);
        const int handled = t.handler.noticesHandled.load();
        t.loadPreset (withHalf.bytes, {}, false);
        ASSERT_TRUE (handOffs.waitUntilHeld (PluginHandOff::noticeDue)) << "no notice came after the load";

        // The host writes the program on a thread of its own (whose writes its notice handler does
        // not wait for), held once the program is chosen.
        handOffs.arm (PluginHandOff::programChosen);
        std::thread writer ([&] { t.editController().setParamNormalized (ids.program, ids.programValue (5)); });
        EXPECT_TRUE (handOffs.waitUntilHeld (PluginHandOff::programChosen)) << "the program was never chosen";

        for (const auto event : order)
            switch (event)
            {
                case noticeRead:
                    handOffs.letGo (PluginHandOff::noticeDue);
                    EXPECT_TRUE (vst3host::waitFor (t.handler.noticesHandled, handled + 1)) << "the host never read on the notice";
                    break;
                case programWritten:
                    handOffs.letGo (PluginHandOff::programChosen);
                    writer.join();
                    break;
                case block:
                    t.process (steadySignal (0, blockFrames), blockFrames);
                    break;
            }
        handOffs.letAllGo();
        if (writer.joinable())
            writer.join();

        Seen seen;
        EXPECT_TRUE (settlesAt (t, ids, f.programContour.at (5), 5, ChangeList::queued, seen))
            << seen.describe() << "; wanted " << f.programContour.at (5) << ", program 5";
        EXPECT_EQ (t.handler.restartsInsideLoad.load(), 0);
    }

    // The host reads on the load's notice before it writes the program, and its call returns only
    // after the write: what it read is from before the program as well.
    for (const bool blockBeforeReturn : { true, false })
    {
        SCOPED_TRACE (blockBeforeReturn ? "notice read, program written, block, call returned" : "notice read, program written, call returned, block");
        Instance t;
        t.handler.resendOnReread = true;
        const Ids ids (t);
        t.process (steadySignal (0, 4 * blockFrames), blockFrames);
        ASSERT_TRUE (vst3host::waitFor (t.handler.noticesHandled, 1)) << "the set-up's notice never reached the host";
        t.setParameter (ids.contour, shownBefore);
        t.process (steadySignal (0, 2 * blockFrames), blockFrames);

        vst3host::NoticeHold hold (t.handler);
        t.loadPreset (withHalf.bytes, {}, false);
        ASSERT_TRUE (hold.read()) << "no notice came after the load";
        ASSERT_TRUE (t.handler.pendingValue (ids.contour).has_value()) << "the host sends back nothing it read";
        t.editController().setParamNormalized (ids.program, ids.programValue (5));
        if (blockBeforeReturn)
            t.process (steadySignal (0, blockFrames), blockFrames);
        EXPECT_TRUE (hold.returnCall());
        t.process (steadySignal (0, blockFrames), blockFrames);

        Seen seen;
        EXPECT_TRUE (settlesAt (t, ids, f.programContour.at (5), 5, ChangeList::queued, seen))
            << seen.describe() << "; wanted " << f.programContour.at (5) << ", program 5";
    }
}

// A program a block chose waits for the message thread, which is held where it is about to apply
// it; meanwhile the host writes again (a state load, another program into the controller, an edit
// of a value). Once the message thread goes on, the newer write holds: the waiting program lands
// before it or not at all.
VST3_HAND_OFF_TEST (Vst3WriteOrder, AProgramABlockChoseNeverLandsAfterANewerWrite)
{
    using namespace writeorder;
    auto& handOffs = vst3host::HandOffs::get();
    if (! handOffs.available())
        GTEST_SKIP() << "the module under test has no hand-off hook";
    auto& f = fixture();
    const State& withHalf = f.withHalf;

    struct Case
    {
        const char* name;
        std::function<void (Instance&, const Ids&)> newerWrite;
        double wanted;
        int program;
    };
    const Case cases[] = {
        { "a state load", [&] (Instance& t, const Ids&) { t.loadPreset (withHalf.bytes); }, withHalf.contour, withHalf.program },
        { "program 5 written into the controller", [&] (Instance& t, const Ids& ids) { t.setControllerValue (ids.program, ids.programValue (5)); },
          f.programContour.at (5), 5 },
        { "an edit of Contour weight", [&] (Instance& t, const Ids& ids) { t.setParameter (ids.contour, 0.3); }, 0.3, 10 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance t;
        t.handler.resendOnReread = false;
        t.handler.showsDelivered = true;
        const Ids ids (t);
        t.process (steadySignal (0, 4 * blockFrames), blockFrames);

        handOffs.arm (PluginHandOff::programOnMessageThread);
        t.handler.queue (ids.program, ids.programValue (10));
        t.process (steadySignal (0, blockFrames), blockFrames);
        ASSERT_TRUE (handOffs.waitUntilHeld (PluginHandOff::programOnMessageThread)) << "the program never reached the message thread";
        c.newerWrite (t, ids);
        t.process (steadySignal (0, blockFrames), blockFrames);
        handOffs.letGo (PluginHandOff::programOnMessageThread);

        Seen seen;
        EXPECT_TRUE (settlesAt (t, ids, c.wanted, c.program, ChangeList::queued, seen))
            << seen.describe() << "; wanted " << c.wanted << ", program " << c.program;
    }
    handOffs.letAllGo();
}
