#include "PluginAudioFileData/PluginAudioFileData.h"

PluginAudioFileData::~PluginAudioFileData() = default;
