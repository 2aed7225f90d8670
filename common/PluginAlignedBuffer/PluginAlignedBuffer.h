#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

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

    PluginAlignedBuffer (PluginAlignedBuffer&&) noexcept = default;
    PluginAlignedBuffer& operator= (PluginAlignedBuffer&&) noexcept = default;
    PluginAlignedBuffer (const PluginAlignedBuffer&) = delete;
    PluginAlignedBuffer& operator= (const PluginAlignedBuffer&) = delete;

    /** Frees what was held and allocates `count` zeroed values. Returns false (and holds nothing) when
        the memory is not available. */
    bool allocate (std::size_t count)
    {
        release();
        if (count == 0)
            return true;
        if (count > (std::size_t (-1) - alignment) / sizeof (T))
            return false;

        // aligned_alloc wants the byte size to be a multiple of the alignment.
        const auto bytes = ((count * sizeof (T) + alignment - 1) / alignment) * alignment;
        auto* raw = static_cast<T*> (std::aligned_alloc (alignment, bytes));
        if (raw == nullptr)
            return false;
        std::memset (static_cast<void*> (raw), 0, bytes);
        data.reset (raw);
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

    T* get() noexcept { return data.get(); }
    const T* get() const noexcept { return data.get(); }
    T& operator[] (std::size_t i) noexcept { return data.get()[i]; }
    const T& operator[] (std::size_t i) const noexcept { return data.get()[i]; }
    std::size_t getSize() const noexcept { return size; }
    bool isEmpty() const noexcept { return size == 0; }

private:
    struct Free
    {
        void operator() (T* p) const noexcept { std::free (p); }
    };

    std::unique_ptr<T, Free> data;
    std::size_t size = 0;
};
