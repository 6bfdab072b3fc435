#pragma once

// A VST3 class ID as it lies in memory. IDs are declared as 16 bytes in the order hosts compare
// them across platforms; on Windows the SDK lays them out as COM GUIDs instead: the first
// 32-bit word little-endian, then the two 16-bit halves of the second word each
// little-endian, then the last eight bytes as declared.

#include <array>
#include <cstdint>

namespace mallow::test
{

using ClassIdBytes = std::array<std::uint8_t, 16>;

constexpr ClassIdBytes inMemoryOrder(const ClassIdBytes& id)
{
#ifdef _WIN32
    return {id[3], id[2],  id[1],  id[0],  id[5],  id[4],  id[7],  id[6],
            id[8], id[9], id[10], id[11], id[12], id[13], id[14], id[15]};
#else
    return id;
#endif
}

} // namespace mallow::test
