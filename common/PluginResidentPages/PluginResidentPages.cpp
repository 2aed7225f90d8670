#include "PluginResidentPages/PluginResidentPages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>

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

__attribute__ ((no_sanitize ("address"))) void touchForReading (std::uintptr_t from, std::uintptr_t to, std::uintptr_t page) noexcept
{
    for (auto a = from; a < to; a = pageDown (a, page) + page)
        (void) *reinterpret_cast<const volatile unsigned char*> (a);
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

    const auto page = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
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
            {
                touchForReading (start, end, page);
                search.populated += end - start;
            }
            continue;
        }
        // Writable data: the relocated part that was made read-only after loading is read; the rest
        // (initialised data and zeroed statics) gets the private pages a first write would take.
        // The loader protects whole pages only, up to the last full page of the relocated part.
        const auto split = relroEnd > start && relroEnd < end ? pageDown (relroEnd, page) : start;
        if (populate (start, split, MADV_POPULATE_READ))
        {
            touchForReading (start, split, page);
            search.populated += split - start;
        }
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
    const auto page = static_cast<std::uintptr_t> (::sysconf (_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t> (data);
    // One call maps the whole range where the system can (Linux 5.14 on); the touch of each page then
    // takes what is left (and, on older systems, the pages themselves).
    populate (pageDown (from, page), pageUp (from + bytes, page), MADV_POPULATE_WRITE);
    touchForWriting (from, from + bytes, page);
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
