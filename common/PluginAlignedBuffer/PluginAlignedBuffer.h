#pragma once

#include "PluginResidentPages/PluginResidentPages.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

/**
    An owned, zero-initialised array of trivially copyable values on a 64-byte boundary.

    64 bytes is a cache line and the widest vector register the FFT and convolution code can use,
    so SIMD loads never split a line. Allocation happens only in allocate(); a failed allocation
    leaves the buffer empty (check isEmpty()) instead of throwing, so prepare() code can report it.

    Threading: none inside; the owner serialises access.
*/
template <typename T>
class PluginAlignedBuffer
{
    static_assert (std::is_trivially_copyable_v<T>, "PluginAlignedBuffer holds plain numbers only");

public:
    static constexpr std::size_t alignment = 64;

    PluginAlignedBuffer() = default;
    explicit PluginAlignedBuffer (std::size_t count) { allocate (count); }

    // A moved-from buffer is empty, as its size says.
    PluginAlignedBuffer (PluginAlignedBuffer&& other) noexcept : data (std::move (other.data)), size (std::exchange (other.size, 0)) {}
    PluginAlignedBuffer& operator= (PluginAlignedBuffer&& other) noexcept
    {
        data = std::move (other.data);
        size = std::exchange (other.size, 0);
        return *this;
    }
    PluginAlignedBuffer (const PluginAlignedBuffer&) = delete;
    PluginAlignedBuffer& operator= (const PluginAlignedBuffer&) = delete;

    /** How the pages of a new buffer come to memory. */
    enum class Pages
    {
        resident,    // all of them now, on the allocating thread: for memory the audio thread writes
        onFirstWrite // a buffer of 1 MiB or more: each page when it is first written (a pool of which
                     // a run may use a few slots); a smaller one is resident all the same
    };

    /** Frees what was held and allocates `count` zeroed values. Returns false (and holds nothing) when
        the memory is not available. Resident buffers are all in memory when this returns: a first
        write to a page that is not is a page fault, which on the audio thread is an allocation the
        block waits for; a large one comes from PluginResidentPages::allocate. Buffers of 1 MiB or
        more taken on first write are fresh mapped pages, zeroed by the system and never huge pages,
        which on systems that use them everywhere would take 2 MiB at the first write into each 2 MiB. */
    bool allocate (std::size_t count, Pages pages = Pages::resident)
    {
        release();
        if (count == 0)
            return true;
        if (count > (std::size_t (-1) - alignment) / sizeof (T))
            return false;

        // aligned_alloc wants the byte size to be a multiple of the alignment.
        const auto bytes = ((count * sizeof (T) + alignment - 1) / alignment) * alignment;
        if (pages == Pages::resident && bytes >= PluginResidentPages::largeBytes)
        {
            void* pooled = PluginResidentPages::allocate (bytes);
            if (pooled == nullptr)
                return false;
            data = std::unique_ptr<T, Free> (static_cast<T*> (pooled), Free { bytes, true });
            size = count;
            return true;
        }
        if (bytes >= mappedThreshold)
        {
            // Fresh pages come zeroed from the system, so a large buffer is not cleared by hand.
            void* mapped = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                return false;
            ::madvise (mapped, bytes, MADV_NOHUGEPAGE);
            data = std::unique_ptr<T, Free> (static_cast<T*> (mapped), Free { bytes });
            size = count;
            return true;
        }
        auto* raw = static_cast<T*> (std::aligned_alloc (alignment, bytes));
        if (raw == nullptr)
            return false;
        std::memset (static_cast<void*> (raw), 0, bytes);
        data = std::unique_ptr<T, Free> (raw, Free {});
        size = count;
        return true;
    }

    void release() noexcept
    {
        data.reset();
        size = 0;
    }

    void clear() noexcept
    {
        if (size > 0)
            std::memset (static_cast<void*> (data.get()), 0, size * sizeof (T));
    }

    /** Bytes of the buffer that take memory now: all of a small buffer, the pages of a mapped one
        that have been written. For measurements; not for the audio thread (it asks the system). */
    std::size_t getResidentBytes() const
    {
        if (size == 0)
            return 0;
        const auto& owner = data.get_deleter();
        if (owner.mappedBytes == 0 || owner.pooled)
            return size * sizeof (T);
        const auto bytes = owner.mappedBytes;
        const auto page = (std::size_t)::sysconf (_SC_PAGESIZE);
        std::vector<unsigned char> pages ((bytes + page - 1) / page);
        if (::mincore (static_cast<void*> (const_cast<T*> (data.get())), bytes, pages.data()) != 0)
            return bytes;
        std::size_t resident = 0;
        for (const auto p : pages)
            resident += (p & 1) != 0 ? page : 0;
        return resident;
    }

    T* get() noexcept { return data.get(); }
    const T* get() const noexcept { return data.get(); }
    T& operator[] (std::size_t i) noexcept { return data.get()[i]; }
    const T& operator[] (std::size_t i) const noexcept { return data.get()[i]; }
    std::size_t getSize() const noexcept { return size; }
    bool isEmpty() const noexcept { return size == 0; }

private:
    // Buffers of this many bytes or more are mapped pages (page-aligned, hence also on 64 bytes).
    static constexpr std::size_t mappedThreshold = std::size_t (1) << 20;

    struct Free
    {
        std::size_t mappedBytes = 0; // 0: from aligned_alloc
        bool pooled = false;         // from PluginResidentPages::allocate (mappedBytes of it)

        void operator() (T* p) const noexcept
        {
            if (pooled)
                PluginResidentPages::release (p, mappedBytes);
            else if (mappedBytes > 0)
                ::munmap (static_cast<void*> (p), mappedBytes);
            else
                std::free (p);
        }
    };

    std::unique_ptr<T, Free> data;
    std::size_t size = 0;
};
