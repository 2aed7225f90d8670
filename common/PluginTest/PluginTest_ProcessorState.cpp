/*
 * Checks that a processor's parameter values survive a round trip, first through memory and then
 * through a file. The case captures the state and the starting values, moves the parameters,
 * restores the block and compares. It then saves the restored state to a scratch file, reads it
 * back, loads it into a second processor and compares with the same starting values. Values are
 * matched by index, so both processors must list their parameters in the same order.
 */
#include "PluginTest/PluginTest.h"

#include "PluginAudioProcessor/PluginAudioProcessor.h"
#include "PluginStateFile/PluginStateFile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
std::vector<float> normalisedValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// A state file in the temporary folder under a name no other process holds: the name is claimed by
// creating the file exclusively, so two test processes running at once never share (and delete)
// one file. Deleted when the case ends, passed or failed.
struct ScratchStateFile
{
    ScratchStateFile()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
        // Finding a free name and creating the file are two steps, so another process can take the
        // name in between; the open then fails and the loop asks for a new name. An empty file
        // member means nothing is claimed yet.
        for (int attempt = 0; attempt < 100 && file == juce::File(); ++attempt)
        {
            const auto candidate = folder.getNonexistentChildFile ("qel-common-audio-processor-state", ".preset", false);
            const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0)
            {
                ::close (fd);
                file = candidate;
            }
        }
        // Throwing from the constructor skips the destructor, so no deletion is tried for a name
        // that was never claimed.
        if (file == juce::File())
            throw std::runtime_error ("expected a temporary state file name in " + folder.getFullPathName().toStdString());
    }

    ~ScratchStateFile() { file.deleteFile(); }

    juce::File file;
};
} // namespace

void PluginTest::runAudioProcessorStateTest (const PluginParamDefinitions& definitions)
{
    PluginAudioProcessor processor (definitions);

    juce::MemoryBlock persisted;
    processor.getStateInformation (persisted);
    const auto start = normalisedValues (processor);

    bool anyChanged = false;
    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        const float startValue = start[(std::size_t) i];
        // Picks the far end of the range, so the target lies at least 0.5 away: 0.3 goes to 1.0
        // and 0.5 goes to 0.0.
        parameters[i]->setValueNotifyingHost (startValue < 0.5f ? 1.0f : 0.0f);
        anyChanged = anyChanged || std::abs (parameters[i]->getValue() - startValue) > 1e-6f;
    }
    check (anyChanged, "expected generic processor parameters to accept probe values");

    processor.setStateInformation (persisted.getData(), (int) persisted.getSize());
    // The negated comparison also rejects NaN, which would slip through a plain test for a
    // difference of 1e-5 or more.
    for (int i = 0; i < parameters.size(); ++i)
        if (! (std::abs (parameters[i]->getValue() - start[(std::size_t) i]) < 1e-5f))
            throw std::runtime_error ("expected in-memory processor state to restore every registered parameter");

    ScratchStateFile stateFile;

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    check (PluginStateFile::writeStateFile (stateFile.file, saved).wasOk(), "expected processor state file save to succeed");

    juce::MemoryBlock read;
    check (PluginStateFile::readStateFile (stateFile.file, read).wasOk(), "expected processor state file read to succeed");
    check (read.getSize() > 0, "expected processor state file to contain a state blob");

    PluginAudioProcessor reloaded (definitions);
    check (PluginStateFile::loadProcessorState (reloaded, stateFile.file).wasOk(),
           "expected processor state file load to succeed");

    const auto& reloadedParameters = reloaded.getParameters();
    check (reloadedParameters.size() == parameters.size(), "expected reloaded processor to register the same parameter count");
    // The shorter list bounds the loop, so neither is indexed past its end.
    const int count = std::min (reloadedParameters.size(), parameters.size());
    for (int i = 0; i < count; ++i)
        if (! (std::abs (reloadedParameters[i]->getValue() - start[(std::size_t) i]) < 1e-5f))
            throw std::runtime_error ("expected file-backed processor state to restore every registered parameter");
}
