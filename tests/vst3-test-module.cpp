// The test tree's build of the VST3 module links the installed module's objects and this file: it
// exports, besides the three VST3 entry points, the setter of the hook at the hand-offs between the
// plug-in's threads (see PluginHandOffs), which test hosts reach through dlsym. The installed
// module has no such setter, so nothing outside it can set the hook.

#include <PluginHandOffs/PluginHandOffs.h>

extern "C" __attribute__ ((visibility ("default"))) void QelSetHandOffHook (PluginHandOffs::Hook hook, void* context)
{
    PluginHandOffs::setHook (hook, context);
}
