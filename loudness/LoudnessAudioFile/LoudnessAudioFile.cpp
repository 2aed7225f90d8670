#include "LoudnessAudioFile/LoudnessAudioFile.h"

#include "Loudness/Loudness.h"
#include "LoudnessAudioFilePlaybackState/LoudnessAudioFilePlaybackState.h"
#include "LoudnessAudioProcessor/LoudnessAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <thread>

LoudnessAudioFile::LoudnessAudioFile() = default;

LoudnessAudioFile::~LoudnessAudioFile()
{
    if (! isFileClosed())
        closeFile (nullptr, true);
}

bool LoudnessAudioFile::isPlaying (const LoudnessAudioFilePlaybackState& playbackState) const
{
    const auto* processor = playbackState.getProcessor();
    return (processor != nullptr && processor->isNonRealtime()) || playbackState.getFadeState() != AudioFadeState::none;
}

int LoudnessAudioFile::getPlaybackPosition (const LoudnessAudioFilePlaybackState& playbackState) const
{
    const int pending = playbackState.pendingPosition.load();
    return pending != -1 ? pending : playbackState.position.load();
}

std::optional<juce::AudioChannelSet> LoudnessAudioFile::getPlaybackChannelSet (const LoudnessAudioFilePlaybackState& playbackState) const
{
    return playbackState.getPlaybackChannelSet();
}

void LoudnessAudioFile::stopPlayback (LoudnessAudioFilePlaybackState& playbackState, bool immediate)
{
    auto* processor = playbackState.getProcessor();
    const bool running = processor != nullptr && processor->isNonRealtime();
    if (! running && playbackState.getFadeState() == AudioFadeState::none)
        return;

    if (fadesEnabled.load() && ! immediate)
    {
        playbackState.startFadeOut (playbackState.getSampleRate());
        if (processor != nullptr)
            processor->setNonRealtime (false);
        // Lets the rendering thread play the fade-out before the caller goes on.
        std::this_thread::sleep_for (std::chrono::milliseconds (150));
    }
    else if (processor != nullptr)
    {
        processor->setNonRealtime (false);
    }

    if (engine != nullptr)
        engine->notifyAudioSourceChanged();
}

void LoudnessAudioFile::releasePlayback (LoudnessAudioFilePlaybackState& playbackState)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateWindowTitle (playbackState.getProcessor(), std::nullopt);

    stopPlayback (playbackState, false);
    playbackState.pendingPosition.store (0);
    playbackState.reset();

    playbackState.resamplingSource.reset();
    playbackState.audioFile = nullptr;
    playbackState.endPosition = 0;
}

void LoudnessAudioFile::closeFile (LoudnessAudioFilePlaybackState* playbackState, bool restore)
{
    if (playbackState != nullptr)
        releasePlayback (*playbackState);

    fileState.reset();

    if (restore && savedViewParameters.has_value() && engine != nullptr)
    {
        const auto saved = *savedViewParameters;
        savedViewParameters.reset();
        engine->setBool (PluginParamBool::showStats, saved.showStats, false, nullptr);
        engine->setBool (PluginParamBool::liveMonitoring, saved.liveMonitoring, false, nullptr);
        engine->setBool (PluginParamBool::histogramHold, saved.histogramHold, false, nullptr);
        engine->setInt (PluginParamInt::rasterType, saved.rasterType, false, nullptr);
    }

    samples.setSize (0, 0);
}

void LoudnessAudioFile::saveViewParameters()
{
    if (engine == nullptr)
        return;
    ViewParameters saved;
    saved.histogramHold = engine->getBool (static_cast<int> (PluginParamBool::histogramHold));
    saved.showStats = engine->getBool (static_cast<int> (PluginParamBool::showStats));
    saved.liveMonitoring = engine->getBool (static_cast<int> (PluginParamBool::liveMonitoring));
    saved.rasterType = engine->getInt (static_cast<int> (PluginParamInt::rasterType));
    savedViewParameters = saved;
}

juce::String LoudnessAudioFile::makeWindowTitle (const std::optional<juce::String>& name)
{
    if (! name.has_value())
        return "QEL Tonlane";
    if (name->length() < 76)
        return *name;
    return name->substring (0, 72) + "...";
}

void LoudnessAudioFile::updateWindowTitle (juce::AudioProcessor* processor, const std::optional<juce::String>& name)
{
    if (processor == nullptr)
        return;
    if (auto* editor = processor->getActiveEditor())
        if (auto* window = editor->findParentComponentOfClass<juce::DocumentWindow>())
            window->setName (makeWindowTitle (name));
}
