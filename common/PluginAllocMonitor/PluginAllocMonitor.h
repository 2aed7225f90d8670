#pragma once

/** The allocation-monitor hook of an engine. Product builds carry no monitor: the class is empty
    and costs nothing. Allocation on the audio thread is checked by the tests' allocation counter
    instead. */
class PluginAllocMonitor
{
};
