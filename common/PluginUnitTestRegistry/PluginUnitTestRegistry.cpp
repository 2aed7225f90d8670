#include "PluginUnitTestRegistry/PluginUnitTestRegistry.h"

#include "PluginTests/PluginTests.h"

#include <algorithm>
#include <stdexcept>
#include <string>

void PluginUnitTestRegistry::addStarter (Starter starter)
{
    if (starter == nullptr || std::find (starters.begin(), starters.end(), starter) != starters.end())
        return;
    starters.push_back (starter);
}

void PluginUnitTestRegistry::startAllTests (PluginTests* runner)
{
    if (starters.empty())
        runner->queueTest (
            "Tonlane", "No unit test suites registered", [] {}, false);

    for (std::size_t i = 0; i < starters.size(); ++i)
    {
        std::string error;
        try
        {
            starters[i](runner);
            continue;
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        catch (...)
        {
            error = "an exception that is not a std::exception";
        }

        // Reported as a case of its own, so the failure reaches the report and the exit code.
        runner->queueTest (
            "Tonlane", "Test starter " + std::to_string (i + 1),
            [error] { throw std::runtime_error ("The test starter threw while queueing: " + error); },
            false);
    }

    runner->setTestsQueued();
}
