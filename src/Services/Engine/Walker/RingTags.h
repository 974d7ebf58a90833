#pragma once

#include <cstdint>

// What each request of a ring walk answers for: its kind, the slot (or warmed folder) it
// belongs to and, for a stat, the cell it answers into.
namespace RingTags {

enum Kind : uint64_t {
    open = 0,
    verify = 1,
    stat = 2,
    warm = 3,
    warmerOpen = 4,
    warmerLookup = 5,
    warmerStat = 6,
};

inline uint64_t tag(Kind kind, int index, uint32_t cell = 0)
{
    return (uint64_t(kind) << 60) | (uint64_t(index) << 32) | cell;
}
inline Kind kindOf(uint64_t tag) { return Kind(tag >> 60); }
inline int indexOf(uint64_t tag) { return int((tag >> 32) & 0x0fffffff); }
inline uint32_t cellOf(uint64_t tag) { return uint32_t(tag); }

// Looked up in a folder to bring its blocks in; never there.
constexpr const char *kAbsentName = ".purlex-read-ahead\x7f";

} // namespace RingTags
