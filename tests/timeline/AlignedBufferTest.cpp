// Aligned buffers: small ones from the heap, large ones from mapped zero pages; both start zeroed.

#include "PluginAlignedBuffer/PluginAlignedBuffer.h"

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
