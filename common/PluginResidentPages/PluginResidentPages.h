#pragma once

#include <cstddef>
#include <memory>
#include <new>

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
        contents unchanged: each page is written once from this thread. For small ranges (a page
        already in memory costs nothing here); large storage comes from allocate(). */
    static void bringIntoMemory (void* data, std::size_t bytes) noexcept;

    /** The pages of the module (the plug-in's shared object, or the program it is built into) that
        holds this code, and of the system's maths library: code, constants and static data are otherwise mapped from the file on first
        use, so the first blocks after a prepare would fault on every stretch of processing code,
        table or static value that nothing had touched yet. Read-only parts are mapped readable by
        the system and left as it maps them; the writable data gets the private pages a first write
        would take. Returns the bytes brought in (0 where the system cannot do it: then pages are
        mapped on first use, as before). */
    static std::size_t bringModuleIntoMemory() noexcept;

    /** Storage of at least largeBytes that is in memory when this returns: zeroed, on 64 bytes,
        carved from ranges of small pages, each brought into memory and touched once, when a piece
        first reaches it. A first access to each page of fresh memory costs a trap (on a virtual
        machine tens of microseconds a page), and storage given back is kept for the next prepare's,
        so a prepare that rebuilds what it had takes no fresh pages at all. Never on large pages,
        which cost the audio thread more than they save the prepare. Returns null when the memory is
        not available. */
    static void* allocate (std::size_t bytes) noexcept;

    /** Gives back what allocate (bytes) returned. Never on the audio thread. */
    static void release (void* data, std::size_t bytes) noexcept;

    /** The bytes of the storage allocate() has handed out and not been given back, each piece
        rounded up to 64 bytes: what the process holds in memory for the audio thread's large storage,
        for measurements and tests. */
    static std::size_t heldBytes() noexcept;

    /** Returns the blocks nothing holds any more to the system (after a change of rate, and when
        the last engine goes, so that the process does not keep the largest set-up it has seen). */
    static void trim() noexcept;

    /** Storage of this many bytes or more comes from allocate(); smaller storage from the heap,
        whose pages are mostly in memory already. */
    static constexpr std::size_t largeBytes = std::size_t (64) << 10;

    /** An allocator whose storage is in memory as it is allocated, before the thread that fills it
        writes there. A container the audio thread fills within the room it was given (a
        std::vector reserved, a boost::circular_buffer with its capacity set) is declared with it:
        room only reserved could otherwise come as fresh pages, and each first write to one would
        be a page fault on the audio thread. */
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
            const auto bytes = n * sizeof (T);
            if (n > std::size_t (-1) / sizeof (T))
                throw std::bad_alloc();
            if (bytes < largeBytes)
            {
                T* p = std::allocator<T>::allocate (n);
                bringIntoMemory (p, bytes);
                return p;
            }
            if (auto* p = PluginResidentPages::allocate (bytes))
                return static_cast<T*> (p);
            throw std::bad_alloc();
        }

        void deallocate (T* p, std::size_t n) noexcept
        {
            if (n * sizeof (T) < largeBytes)
                std::allocator<T>::deallocate (p, n);
            else
                PluginResidentPages::release (p, n * sizeof (T));
        }
    };
};
