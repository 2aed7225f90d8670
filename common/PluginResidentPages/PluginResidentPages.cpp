#include "PluginResidentPages/PluginResidentPages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <new>

namespace
{
struct Search
{
    std::uintptr_t inside = 0; // an address of this module's code
    std::size_t populated = 0;
};

std::uintptr_t pageDown (std::uintptr_t a, std::uintptr_t page) noexcept { return a & ~(page - 1); }
std::uintptr_t pageUp (std::uintptr_t a, std::uintptr_t page) noexcept { return (a + page - 1) & ~(page - 1); }

bool populate (std::uintptr_t from, std::uintptr_t to, int advice) noexcept
{
    return to > from && ::madvise (reinterpret_cast<void*> (from), to - from, advice) == 0;
}

// A page the system has mapped is not yet one this process reaches at full speed everywhere: under a
// hypervisor that keeps shadow page tables, the first access of each page from user space still traps
// to it, several microseconds a page that no page-fault counter shows, however the kernel populated
// the page. So every page is also touched here, from this thread, the way the audio thread will use
// it. A written page gets an atomic "or 0": its content stays as it is, even where another thread
// writes the same byte meanwhile (the module's static data).
// Whole pages are touched, across the bounds of the objects in them: not for AddressSanitizer's
// checks, which would take the bytes between two globals for an overflow.
__attribute__ ((no_sanitize ("address"))) void touchForWriting (std::uintptr_t from, std::uintptr_t to, std::uintptr_t page) noexcept
{
    for (auto a = from; a < to; a = pageDown (a, page) + page)
        __atomic_fetch_or (reinterpret_cast<unsigned char*> (a), static_cast<unsigned char> (0), __ATOMIC_RELAXED);
}

std::uintptr_t pageSize() noexcept
{
    static const auto size = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    return size;
}

// Large storage for what the audio thread writes, carved from blocks of pages that are brought into
// memory once, as a whole. A fresh page is not free at its first access, even once the system has
// filled it: under a hypervisor that keeps shadow page tables, the first access of each small page
// from user space traps to it, tens of microseconds a page on a loaded machine, so a prepare that
// brought its 43 MiB (48 kHz) into memory page by page, for every buffer anew, spent a quarter of a
// second on it, and every rebuild as much again. The blocks ask for large (2 MiB) pages, one fault
// and one trap each where the system has them, and a block nothing holds any more is kept for the
// next prepare (until trim()): a rebuild takes the storage the previous configuration gave back,
// already in memory, and no fresh page at all.
class Pool
{
public:
    void* allocate (std::size_t bytes) noexcept
    {
        if (bytes == 0 || bytes > std::size_t (-1) / 2)
            return nullptr;
        bytes = roundUp (bytes, alignment);
        const std::lock_guard<std::mutex> lock (mutex);
        try
        {
            for (auto& b : blocks)
                if (auto* p = take (b, bytes))
                    return p;
            if (auto* b = addBlock (std::max (blockBytes, roundUp (bytes, largePage))))
                return take (*b, bytes);
        }
        catch (const std::bad_alloc&)
        {
        }
        return nullptr;
    }

    void release (void* data, std::size_t bytes) noexcept
    {
        if (data == nullptr)
            return;
        bytes = roundUp (bytes, alignment);
        const auto at = reinterpret_cast<std::uintptr_t> (data);
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto& b : blocks)
            if (at >= b.base && at < b.base + b.size)
            {
                giveBack (b, at - b.base, bytes);
                return;
            }
    }

    void trim() noexcept
    {
        const std::lock_guard<std::mutex> lock (mutex);
        blocks.remove_if ([] (Block& b) {
            if (b.live == 0)
            {
                ::munmap (reinterpret_cast<void*> (b.base), b.size);
                return true;
            }
            // The free rooms of a block still held go back too. The system hands zeroed pages out
            // again at their next write, so a piece carved there later is written whole when it is
            // taken (as if the block had held something there before), which brings it in again.
            const auto page = pageSize();
            for (const auto& [offset, bytes] : b.free)
            {
                const auto from = pageUp (b.base + offset, page);
                const auto to = pageDown (b.base + offset + bytes, page);
                if (to > from)
                    ::madvise (reinterpret_cast<void*> (from), to - from, MADV_DONTNEED);
            }
            b.written = b.size;
            return false;
        });
    }

private:
    static constexpr std::size_t alignment = 64;
    static constexpr std::size_t largePage = std::size_t (2) << 20;
    static constexpr std::size_t blockBytes = std::size_t (4) << 20;

    struct Block
    {
        std::uintptr_t base = 0;
        std::size_t size = 0;
        std::map<std::size_t, std::size_t> free; // offset -> bytes, never two adjacent
        std::size_t written = 0;                 // bytes from the start ever handed out: beyond, zero and in memory
        std::size_t live = 0;                    // pieces handed out and not given back
    };

    static std::size_t roundUp (std::size_t n, std::size_t to) noexcept { return (n + to - 1) / to * to; }

    // The first free room of the block that holds `bytes`, zeroed.
    static void* take (Block& b, std::size_t bytes)
    {
        const auto room = std::find_if (b.free.begin(), b.free.end(), [bytes] (const auto& r) { return r.second >= bytes; });
        if (room == b.free.end())
            return nullptr;
        const auto offset = room->first;
        if (const auto left = room->second - bytes; left > 0)
            b.free.emplace_hint (std::next (room), offset + bytes, left);
        b.free.erase (room);
        ++b.live;
        auto* p = reinterpret_cast<unsigned char*> (b.base + offset);
        if (offset < b.written)
            std::memset (p, 0, std::min (b.written - offset, bytes));
        b.written = std::max (b.written, offset + bytes);
        return p;
    }

    static void giveBack (Block& b, std::size_t offset, std::size_t bytes) noexcept
    {
        --b.live;
        try
        {
            auto next = b.free.lower_bound (offset);
            if (next != b.free.end() && next->first == offset + bytes)
            {
                bytes += next->second;
                next = b.free.erase (next);
            }
            if (next != b.free.begin())
                if (auto before = std::prev (next); before->first + before->second == offset)
                {
                    before->second += bytes;
                    return;
                }
            b.free.emplace_hint (next, offset, bytes);
        }
        catch (const std::bad_alloc&)
        {
            // The room is lost until the block is empty; then it is whole again.
            if (b.live == 0)
            {
                b.free.clear();
                b.free.emplace (0, b.size);
            }
        }
    }

    Block* addBlock (std::size_t size)
    {
        blocks.emplace_back();
        auto& block = blocks.back();
        // Mapped with a large page's room to spare, so that the block starts on a large page.
        void* mapped = ::mmap (nullptr, size + largePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
        {
            blocks.pop_back();
            return nullptr;
        }
        const auto raw = reinterpret_cast<std::uintptr_t> (mapped);
        const auto base = roundUp (raw, largePage);
        if (base > raw)
            ::munmap (mapped, base - raw);
        if (const auto end = raw + size + largePage; end > base + size)
            ::munmap (reinterpret_cast<void*> (base + size), end - (base + size));
        block.base = base;
        block.size = size;
        block.free.emplace (0, size);

        // One request for the whole block: large pages where the system has them (it may not: then
        // small ones), all of them in memory now, and each page then touched once from here, so that
        // no first access is left to the audio thread.
        ::madvise (reinterpret_cast<void*> (base), size, MADV_HUGEPAGE);
        populate (base, base + size, MADV_POPULATE_WRITE);
        touchForWriting (base, base + size, pageSize());
        return &block;
    }

    std::mutex mutex;
    std::list<Block> blocks;
};

Pool& pool() noexcept
{
    // Never destroyed: storage may be given back while the module's statics are torn down. Built in
    // the module's own static storage rather than on the heap, so that a host unloading the plug-in
    // leaves no allocation behind.
    alignas (Pool) static unsigned char storage[sizeof (Pool)];
    static auto* const instance = new (storage) Pool();
    return *instance;
}

int visit (dl_phdr_info* info, std::size_t, void* data) noexcept
{
    auto& search = *static_cast<Search*> (data);
    const auto base = static_cast<std::uintptr_t> (info->dlpi_addr);

    bool ours = false;
    std::uintptr_t relroEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& h = info->dlpi_phdr[i];
        if (h.p_type == PT_LOAD && search.inside >= base + h.p_vaddr && search.inside < base + h.p_vaddr + h.p_memsz)
            ours = true;
        if (h.p_type == PT_GNU_RELRO)
            relroEnd = base + h.p_vaddr + h.p_memsz;
    }
    if (! ours)
        return 0;

    const auto page = pageSize();
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD)
            continue;
        const auto start = pageDown (base + h.p_vaddr, page);
        const auto end = pageUp (base + h.p_vaddr + h.p_memsz, page);
        if ((h.p_flags & PF_W) == 0)
        {
            if (populate (start, end, MADV_POPULATE_READ))
                search.populated += end - start;
            continue;
        }
        // Writable data: the relocated part that was made read-only after loading is read; the rest
        // (initialised data and zeroed statics) gets the private pages a first write would take.
        // The loader protects whole pages only, up to the last full page of the relocated part.
        const auto split = relroEnd > start && relroEnd < end ? pageDown (relroEnd, page) : start;
        if (populate (start, split, MADV_POPULATE_READ))
            search.populated += split - start;
        if (populate (split, end, MADV_POPULATE_WRITE))
        {
            touchForWriting (split, end, page);
            search.populated += end - split;
        }
    }
    return 1;
}
} // namespace

void PluginResidentPages::bringIntoMemory (void* data, std::size_t bytes) noexcept
{
    if (data == nullptr || bytes == 0)
        return;
    const auto from = reinterpret_cast<std::uintptr_t> (data);
    touchForWriting (from, from + bytes, pageSize());
}

void* PluginResidentPages::allocate (std::size_t bytes) noexcept
{
    return pool().allocate (bytes);
}

void PluginResidentPages::release (void* data, std::size_t bytes) noexcept
{
    pool().release (data, bytes);
}

void PluginResidentPages::trim() noexcept
{
    pool().trim();
}

std::size_t PluginResidentPages::bringModuleIntoMemory() noexcept
{
    // This module, and the maths library whose functions the processing calls (the gains and levels):
    // a host that never called them itself has none of its pages mapped either.
    float (*const mathsFunction) (float, float) = &::powf;
    std::size_t populated = 0;
    for (const auto inside : { reinterpret_cast<std::uintptr_t> (&PluginResidentPages::bringModuleIntoMemory),
                               reinterpret_cast<std::uintptr_t> (mathsFunction) })
    {
        Search search;
        search.inside = inside;
        ::dl_iterate_phdr (visit, &search);
        populated += search.populated;
    }
    return populated;
}
