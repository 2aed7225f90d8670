#pragma once

/** The tracing hook of a processor type: an empty polymorphic base. The product build traces
    nothing; the base only gives processors a common place for a tracing build to hook into. */
template <typename Processor>
class PluginTrace
{
public:
    virtual ~PluginTrace() = default;
};
