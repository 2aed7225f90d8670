#pragma once

#include <functional>

// Runs a copy of fn on the JUCE message thread and returns when it has
// finished. On the message thread it runs at once; from any other thread it is
// posted and the caller blocks until it is done. An exception thrown by fn
// reaches the caller. Returns false only when the message could not be posted
// (the message manager is shutting down); fn has then not run.
//
// Thread rules: a worker that the message thread is itself waiting for must
// not call this, or both wait for each other.
bool runOnMessageThread (const std::function<void()>& fn);
