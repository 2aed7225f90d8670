#include "PluginRunningExtremum/PluginRunningExtremum.h"

// The two forms the system uses, compiled once here.
template class PluginRunningExtremum<std::greater<float>>;
template class PluginRunningExtremum<std::less<float>>;
