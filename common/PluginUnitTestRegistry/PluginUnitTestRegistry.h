#pragma once

#include <vector>

class PluginTests;

/**
    Connects a product's test suites to a runner: a front end adds the test starters it knows and
    starts them all on its runner, which then knows that queueing is complete.

    A starter that throws is reported as a failed case (suite "Tonlane", case "Test starter <n>",
    n counting from 1 in registration order) and the remaining starters still run, so the run
    always completes. An empty registry queues one passing case, so even that run has a report.

    Threads: message thread only; a registry lives for one run.
*/
class PluginUnitTestRegistry
{
public:
    using Starter = void (*) (PluginTests*);

    /** Appends the starter unless it is null or already registered. */
    void addStarter (Starter starter);

    /** Runs every starter in registration order on the runner, then declares queueing complete. */
    void startAllTests (PluginTests* runner);

    const std::vector<Starter>& getStarters() const noexcept { return starters; }

private:
    std::vector<Starter> starters;
};
