#pragma once

#include <functional>

// Runs a copy of fn on the JUCE message thread and returns when it has
// finished. On the message thread it runs at once; from any other thread it is
// posted and the caller blocks until it is done. An exception thrown by fn
// reaches the caller. Returns false when fn has not run: the message could not
// be posted (the message manager is shutting down), or the message thread is
// blocked waiting for other threads (see PluginMessageThreadBlockedScope).
//
// Thread rules: a worker that the message thread is itself waiting for must
// not call this unless the waiting side holds a PluginMessageThreadBlockedScope,
// or both wait for each other.
bool runOnMessageThread (const std::function<void()>& fn);

// Declares, for its lifetime, that the message thread is blocked waiting for
// other threads (a worker pool being joined at shutdown): runOnMessageThread
// from another thread then returns false at once without running its function,
// and calls already waiting are released with false (their functions never
// run). Scopes nest. Create it on the message thread only.
class PluginMessageThreadBlockedScope
{
public:
    PluginMessageThreadBlockedScope();
    ~PluginMessageThreadBlockedScope();

    PluginMessageThreadBlockedScope (const PluginMessageThreadBlockedScope&) = delete;
    PluginMessageThreadBlockedScope& operator= (const PluginMessageThreadBlockedScope&) = delete;
};
