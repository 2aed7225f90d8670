#pragma once

#include "PluginThreadMark/PluginThreadMark.h"

/** Marks the calling thread as inside an audio block for its lifetime.

    Hosts run blocks on pools of processing threads, so the thread that ran the last block says
    nothing about the next one: whether code runs inside a block is known only from the block
    itself. Every entry that processes a block (the VST3 wrapper's process call, which applies the
    host's parameter changes and programs before the processor's block, the processor's and the
    engine's processBlock) holds one of these; code that must not allocate, post or wait inside a
    block asks isInsideBlock() and hands its work on instead.

    The scopes nest (the wrapper's call holds the processor's, which holds the engine's): the
    thread is inside a block until the outermost scope ends. Nothing here allocates or locks, and
    nothing uses thread-local storage, whose first use on a host thread allocates. */
class PluginBlockScope
{
public:
    PluginBlockScope() noexcept
        : scope (insideBlock)
    {
    }

    PluginBlockScope (const PluginBlockScope&) = delete;
    PluginBlockScope& operator= (const PluginBlockScope&) = delete;

    /** Whether the calling thread is inside a block (of any entry, on any thread). */
    static bool isInsideBlock() noexcept { return insideBlock.isSet(); }

private:
    static inline PluginThreadMark insideBlock;
    const PluginThreadMark::Scope scope;
};
