#pragma once

/** The common root of the framework's engines. It has no members and no operations; it marks a
    class as a plug-in engine. */
class PluginBase
{
};
