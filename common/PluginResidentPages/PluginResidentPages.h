#pragma once

#include <cstddef>
#include <memory>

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

    /** An allocator whose storage is brought into memory (bringIntoMemory) as it is allocated,
        before the thread that fills it writes there. A container the audio thread fills within the
        room it was given (a std::vector reserved, a boost::circular_buffer with its capacity set) is
        declared with it: room only reserved could otherwise come as fresh pages, and each first
        write to one would be a page fault on the audio thread. */
    template <typename T>
    struct Allocator : std::allocator<T>
    {
        using value_type = T;
        template <typename U>
        struct rebind
        {
            using other = Allocator<U>;
        };

        Allocator() = default;
        template <typename U>
        Allocator (const Allocator<U>&) noexcept
        {
        }

        T* allocate (std::size_t n)
        {
            T* p = std::allocator<T>::allocate (n);
            bringIntoMemory (p, n * sizeof (T));
            return p;
        }
    };
};
