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

// Large storage for what the audio thread writes, carved from a few large ranges of address space
// whose pages are brought into memory as the pieces first reach them, and kept: a rebuild takes the
// storage the previous configuration gave back, already in memory (until trim()). A fresh page is
// not free even once the system has filled it: under a hypervisor that keeps shadow page tables the
// first access of each small page from user space traps to it, tens of microseconds a page on a
// loaded machine. A prepare pays that for every page it brings in; left to the audio thread, it
// put a hundred blocks and more over their budget in the first four seconds after a prepare.
//
// One range holds the pieces of many prepares side by side, and rooms given back next to each other
// join, so a rebuild fits into what the last one gave back whatever the sizes and order of its
// pieces, and nothing is in memory beyond the last piece ever carved (a pool of fixed blocks kept
// the rest of a block that no later piece fitted: 12 MiB at 96 kHz).
//
// The pages are small (4 KiB) ones, never large (2 MiB) ones, though a large page costs one fault
// and one trap where small ones take 512: on the virtual machines measured, an audio thread whose
// storage lay on large pages, or on large pages split into small mappings, took two to four times
// as many blocks over their budget, by its own CPU time, as on small pages, every second it played;
// and a large page the system must first assemble by compacting memory (a busy host) makes the
// prepare or restore that asks for it slower than small pages, not faster.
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
            for (auto& r : ranges)
                if (auto* p = take (r, bytes))
                {
                    held += bytes;
                    return p;
                }
            if (auto* r = addRange (bytes))
            {
                auto* p = take (*r, bytes);
                held += p != nullptr ? bytes : 0;
                return p;
            }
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
        for (auto& r : ranges)
            if (at >= r.base && at < r.base + r.size)
            {
                giveBack (r, at - r.base, bytes);
                held -= std::min (held, bytes);
                return;
            }
    }

    std::size_t heldBytes() noexcept
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return held;
    }

    void trim() noexcept
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ranges.remove_if ([] (Range& r) {
            if (r.live == 0)
            {
                ::munmap (reinterpret_cast<void*> (r.base), r.size);
                return true;
            }
            // The free rooms of a range still held go back too. The system hands zeroed pages out
            // again at their next write, so a piece carved there later is written whole when it is
            // taken (as if the range had held something there before), which brings it in again.
            const auto page = pageSize();
            for (const auto& [offset, bytes] : r.free)
            {
                const auto from = pageUp (r.base + offset, page);
                const auto to = pageDown (r.base + std::min (offset + bytes, r.inMemory), page);
                if (to > from)
                    ::madvise (reinterpret_cast<void*> (from), to - from, MADV_DONTNEED);
            }
            // Beyond the last piece held, pages come into memory again as pieces reach them.
            if (! r.free.empty())
                if (const auto& [offset, bytes] = *r.free.rbegin(); offset + bytes == r.size)
                    r.inMemory = std::min (r.inMemory, roundUp (offset, page));
            r.written = r.inMemory;
            return false;
        });
    }

private:
    static constexpr std::size_t alignment = 64;
    // Address space only: a range takes memory as far as its pieces reach.
    static constexpr std::size_t rangeBytes = std::size_t (256) << 20;

    struct Range
    {
        std::uintptr_t base = 0;
        std::size_t size = 0;
        std::map<std::size_t, std::size_t> free; // offset -> bytes, never two adjacent
        std::size_t inMemory = 0;                // bytes from the start brought into memory (whole pages)
        std::size_t written = 0;                 // bytes from the start ever handed out: beyond, zero
        std::size_t live = 0;                    // pieces handed out and not given back
    };

    static std::size_t roundUp (std::size_t n, std::size_t to) noexcept { return (n + to - 1) / to * to; }

    // The first free room of the range that holds `bytes`, zeroed and in memory.
    static void* take (Range& r, std::size_t bytes)
    {
        const auto room = std::find_if (r.free.begin(), r.free.end(), [bytes] (const auto& f) { return f.second >= bytes; });
        if (room == r.free.end())
            return nullptr;
        const auto offset = room->first;
        if (const auto left = room->second - bytes; left > 0)
            r.free.emplace_hint (std::next (room), offset + bytes, left);
        r.free.erase (room);
        ++r.live;

        // Pages not in memory yet: all of them in one request, and each then touched once from
        // here, so that no first access is left to the audio thread.
        const auto end = offset + bytes;
        if (end > r.inMemory)
        {
            const auto to = std::min (roundUp (end, pageSize()), r.size);
            populate (r.base + r.inMemory, r.base + to, MADV_POPULATE_WRITE);
            touchForWriting (r.base + r.inMemory, r.base + to, pageSize());
            r.inMemory = to;
        }
        auto* p = reinterpret_cast<unsigned char*> (r.base + offset);
        if (offset < r.written)
            std::memset (p, 0, std::min (r.written - offset, bytes));
        r.written = std::max (r.written, end);
        return p;
    }

    static void giveBack (Range& r, std::size_t offset, std::size_t bytes) noexcept
    {
        --r.live;
        try
        {
            auto next = r.free.lower_bound (offset);
            if (next != r.free.end() && next->first == offset + bytes)
            {
                bytes += next->second;
                next = r.free.erase (next);
            }
            if (next != r.free.begin())
                if (auto before = std::prev (next); before->first + before->second == offset)
                {
                    before->second += bytes;
                    return;
                }
            r.free.emplace_hint (next, offset, bytes);
        }
        catch (const std::bad_alloc&)
        {
            // The room is lost until the range is empty; then it is whole again.
            if (r.live == 0)
            {
                r.free.clear();
                r.free.emplace (0, r.size);
            }
        }
    }

    // A new range of address space for at least `bytes`; where the system will not reserve that
    // much (a strict overcommit limit), one of the piece's own size.
    Range* addRange (std::size_t bytes)
    {
        auto size = std::max (rangeBytes, roundUp (bytes, pageSize()));
        void* mapped = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED && size > roundUp (bytes, pageSize()))
        {
            size = roundUp (bytes, pageSize());
            mapped = ::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        }
        if (mapped == MAP_FAILED)
            return nullptr;
        // Small pages even where the system would otherwise hand out large ones on its own (see
        // above).
        ::madvise (mapped, size, MADV_NOHUGEPAGE);
        try
        {
            ranges.emplace_back();
            auto& range = ranges.back();
            range.base = reinterpret_cast<std::uintptr_t> (mapped);
            range.size = size;
            range.free.emplace (0, size);
        }
        catch (const std::bad_alloc&)
        {
            if (! ranges.empty() && ranges.back().base == reinterpret_cast<std::uintptr_t> (mapped))
                ranges.pop_back();
            ::munmap (mapped, size);
            throw;
        }
        return &ranges.back();
    }

    std::mutex mutex;
    std::list<Range> ranges;
    std::size_t held = 0; // bytes handed out and not given back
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

std::size_t PluginResidentPages::heldBytes() noexcept
{
    return pool().heldBytes();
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
