#pragma once

#include <cstddef>

/**
    Memory brought into the process's page tables ahead of the audio thread.

    A first touch of a page that is not mapped yet is a page fault: the system allocates (or reads)
    and maps the page while the thread waits, which on the audio thread is an allocation the block
    waits for. What the audio thread uses is brought in here, while preparing.

    Threading: any thread; nothing a reader sees changes. Never on the audio thread.
*/
class PluginResidentPages
{
public:
    /** The pages of [data, data + bytes) become private, writable pages of this process, their
        contents unchanged. */
    static void bringIntoMemory (void* data, std::size_t bytes) noexcept;

    /** The pages of the module (the plug-in's shared object, or the program it is built into) that
        holds this code, and of the system's maths library: code, constants and static data are otherwise mapped from the file on first
        use, so the first blocks after a prepare would fault on every stretch of processing code,
        table or static value that nothing had touched yet. Read-only parts are mapped readable; the
        writable data gets the private pages a first write would take. Returns the bytes brought in
        (0 where the system cannot do it: then pages are mapped on first use, as before). */
    static std::size_t bringModuleIntoMemory() noexcept;

    /** The room a container was given beyond its elements (a std::vector's or a
        boost::circular_buffer's of plain values, up to its capacity) is written once, and the
        elements written are taken away again: its elements stay as they were, and the pages that
        its later pushes (the audio thread's) write are in memory. Room only reserved is not: the
        allocator may hand it out as fresh pages. Allocates nothing. */
    template <typename Container>
    static void bringCapacityIntoMemory (Container& container)
    {
        const auto size = container.size();
        container.resize (container.capacity());
        container.resize (size);
    }
};
