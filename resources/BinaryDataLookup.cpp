#include <cstdint>
#include <cstring>

#include "BinaryData.h"
#include "BinaryDataTable.h"

namespace
{
// h = 31 * h + c over the name's bytes taken as signed chars, wrapping as a
// 32-bit integer (computed unsigned, where wrapping is defined).
std::int32_t nameHash (const char* name)
{
    std::uint32_t hash = 0;

    for (; *name != 0; ++name)
        hash = 31u * hash + static_cast<std::uint32_t> (static_cast<std::int32_t> (static_cast<signed char> (*name)));

    return static_cast<std::int32_t> (hash);
}
} // namespace

const char* BinaryData::getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;

    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0)
        return nullptr;

    // Only the hash is compared; the names are fixed and their hashes are distinct.
    const auto hash = nameHash (resourceNameUTF8);

    for (int i = 0; i < namedResourceListSize; ++i)
    {
        const auto& entry = resourceTable[i];

        if (nameHash (entry.name) == hash)
        {
            if (entry.data == nullptr)
                return nullptr;

            dataSizeInBytes = static_cast<int> (entry.size);
            return entry.data;
        }
    }

    return nullptr;
}

const char* BinaryData::getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    if (resourceNameUTF8 == nullptr)
        return nullptr;

    for (int i = 0; i < namedResourceListSize; ++i)
        if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)
            return originalFilenames[i];

    return nullptr;
}
