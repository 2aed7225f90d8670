#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "StateMachine/StateMachine.h"

namespace
{
enum class FadeState
{
    none = 0,
    fadingIn = 1,
    fadingOut = 2
};
using FadeMachine = StateMachine<FadeState>;

struct RecordingListener : FadeMachine::StateMachineListener
{
    RecordingListener (std::vector<std::pair<int, std::pair<FadeState, FadeState>>>& logIn, int idIn) : log (logIn), id (idIn) {}
    void stateChanged (FadeState oldState, FadeState newState) override { log.push_back ({ id, { oldState, newState } }); }

    std::vector<std::pair<int, std::pair<FadeState, FadeState>>>& log;
    int id;
};
} // namespace

TEST (StateMachine, StartsIdleAndNotifiesOnlyRealChangesInListOrder)
{
    FadeMachine machine;
    std::vector<std::pair<int, std::pair<FadeState, FadeState>>> log;
    RecordingListener first (log, 1), second (log, 2);
    machine.addStateMachineListener (&first);
    machine.addStateMachineListener (&second);

    EXPECT_EQ (machine.getState(), FadeState::none);

    machine.reset(); // already idle: nobody hears anything
    machine.setState (FadeState::fadingIn);
    machine.setState (FadeState::fadingIn); // same value again: no second notification
    machine.setState (FadeState::fadingOut);
    machine.reset();

    const std::vector<std::pair<int, std::pair<FadeState, FadeState>>> expected {
        { 1, { FadeState::none, FadeState::fadingIn } },
        { 2, { FadeState::none, FadeState::fadingIn } },
        { 1, { FadeState::fadingIn, FadeState::fadingOut } },
        { 2, { FadeState::fadingIn, FadeState::fadingOut } },
        { 1, { FadeState::fadingOut, FadeState::none } },
        { 2, { FadeState::fadingOut, FadeState::none } },
    };
    EXPECT_EQ (log, expected);
    EXPECT_EQ (machine.getState(), FadeState::none);
}

TEST (StateMachine, RemovedListenerHearsNothingAndAThrowingListenerReleasesTheLock)
{
    struct Thrower : FadeMachine::StateMachineListener
    {
        void stateChanged (FadeState, FadeState) override { throw std::runtime_error ("listener failed"); }
    };

    FadeMachine machine;
    std::vector<std::pair<int, std::pair<FadeState, FadeState>>> log;
    RecordingListener removed (log, 1);
    Thrower thrower;

    machine.addStateMachineListener (&removed);
    machine.removeStateMachineListener (&removed);
    machine.addStateMachineListener (&thrower);

    EXPECT_THROW (machine.setState (FadeState::fadingIn), std::runtime_error);
    EXPECT_TRUE (log.empty());

    // Would deadlock if the throw had left the mutex locked.
    machine.removeStateMachineListener (&thrower);
    EXPECT_EQ (machine.getState(), FadeState::fadingIn);
    machine.reset();
    EXPECT_EQ (machine.getState(), FadeState::none);
}

TEST (StateMachine, AMirrorFollowsEveryChangeAndLetsGoOfTheMachine)
{
    FadeMachine machine;
    {
        const StateMachineMirror<FadeState> mirror (machine);
        EXPECT_EQ (mirror.get(), FadeState::none);
        for (const auto state : { FadeState::fadingIn, FadeState::fadingOut, FadeState::none, FadeState::fadingOut })
        {
            machine.setState (state);
            EXPECT_EQ (mirror.get(), state);
        }
    }
    // A mirror that is gone is no longer told (a registration left behind would be used after free).
    machine.setState (FadeState::fadingIn);
    EXPECT_EQ (machine.getState(), FadeState::fadingIn);
}
