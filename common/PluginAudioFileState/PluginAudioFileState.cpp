#include "PluginAudioFileState/PluginAudioFileState.h"

PluginAudioFileState::PluginAudioFileState()
{
    fileState.addStateMachineListener (&mirror);
}

PluginAudioFileState::~PluginAudioFileState()
{
    fileState.removeStateMachineListener (&mirror);
}
