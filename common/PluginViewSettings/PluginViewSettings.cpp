#include "PluginViewSettings/PluginViewSettings.h"

namespace
{
// Created at module load, before any plug-in instance.
struct ProcessViewSettings
{
    std::mutex mutex; // guards values
    PluginViewSettings::Values values;
};

ProcessViewSettings processViewSettings;
} // namespace

PluginViewSettings::Values PluginViewSettings::read()
{
    std::lock_guard<std::mutex> lock (processViewSettings.mutex);
    return processViewSettings.values;
}

void PluginViewSettings::update (const std::function<void (Values&)>& change)
{
    std::lock_guard<std::mutex> lock (processViewSettings.mutex);
    change (processViewSettings.values);
}
