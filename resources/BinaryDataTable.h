#pragma once

#include <cstddef>

// The resource table that the generated source fills, in the order of
// BinaryData::namedResourceList. A resource whose data a later build step
// still has to provide has a null data pointer and size 0.
namespace BinaryData
{
struct ResourceEntry
{
    const char* name;
    const char* data;
    std::size_t size;
};

extern const ResourceEntry resourceTable[];
} // namespace BinaryData
