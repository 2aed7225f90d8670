// Aligned buffers: small ones from the heap, large ones from the resident ranges (or, when asked to take
// their pages as they are written, from fresh mapped pages); all start zeroed, and all are in memory
// when allocated unless asked to take their pages as they are written.

#include "PluginAlignedBuffer/PluginAlignedBuffer.h"

#include "support/ThreadPageFaults.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

TEST (AlignedBuffer, LargeBuffersAreZeroedWritableAndMovable)
{
    for (const std::size_t count : { std::size_t (1000), std::size_t (1) << 20 })
    {
        SCOPED_TRACE (count);
        PluginAlignedBuffer<float> buffer;
        ASSERT_TRUE (buffer.allocate (count));
        ASSERT_EQ (reinterpret_cast<std::uintptr_t> (buffer.get()) % PluginAlignedBuffer<float>::alignment, 0u);
        bool zero = true;
        for (std::size_t i = 0; i < count; ++i)
            zero = zero && buffer[i] == 0.0f;
        EXPECT_TRUE (zero);

        buffer[count - 1] = 3.0f;
        PluginAlignedBuffer<float> moved (std::move (buffer));
        EXPECT_EQ (moved[count - 1], 3.0f);
        EXPECT_TRUE (buffer.isEmpty());

        // Reallocated in place of a mapped one, and the other way round.
        ASSERT_TRUE (moved.allocate (count == 1000 ? std::size_t (1) << 20 : 1000));
        EXPECT_EQ (moved[moved.getSize() - 1], 0.0f);
        moved.release();
        EXPECT_TRUE (moved.isEmpty());
    }
}

namespace
{
// Page faults this thread takes writing every value of the buffer once.
long faultsWritingAll (PluginAlignedBuffer<double>& buffer)
{
    const auto before = qel_test::threadPageFaults();
    for (std::size_t i = 0; i < buffer.getSize(); ++i)
        buffer[i] = static_cast<double> (i);
    return qel_test::threadPageFaults() - before;
}
} // namespace

// What the audio thread writes is allocated while preparing: its first write to a page that is not in
// memory yet would be a page fault there. A buffer asked to take its pages on first write does so.
TEST (AlignedBuffer, ResidentBuffersTakeNoPageFaultWhenFirstWritten)
{
    using Pages = PluginAlignedBuffer<double>::Pages;
    struct Case
    {
        std::size_t count;
        Pages pages;
        bool faults;
    };
    for (const auto c : { Case { 1000, Pages::resident, false },                  // heap
                          Case { std::size_t (3) << 17, Pages::resident, false }, // 3 MiB, pooled
                          Case { std::size_t (3) << 17, Pages::onFirstWrite, true } })
    {
        SCOPED_TRACE (testing::Message() << c.count << " values, " << (c.pages == Pages::resident ? "resident" : "on first write"));
        PluginAlignedBuffer<double> buffer;
        ASSERT_TRUE (buffer.allocate (c.count, c.pages));
        const auto bytes = c.count * sizeof (double);
        if (c.faults)
        {
            EXPECT_EQ (buffer.getResidentBytes(), 0u);
            EXPECT_GE (faultsWritingAll (buffer), static_cast<long> (bytes / 4096 / 16)); // the kernel may map a few at once
        }
        else
        {
            EXPECT_GE (buffer.getResidentBytes(), bytes);
            EXPECT_EQ (faultsWritingAll (buffer), 0);
        }
        EXPECT_EQ (buffer[c.count - 1], static_cast<double> (c.count - 1));
    }
}
