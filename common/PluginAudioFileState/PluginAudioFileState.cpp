/*
 * Defines the virtual destructor out of line, with default member clean-up.
 */
#include "PluginAudioFileState/PluginAudioFileState.h"

PluginAudioFileState::~PluginAudioFileState() = default;
