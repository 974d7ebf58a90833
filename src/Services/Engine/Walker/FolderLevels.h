#pragma once

#include "Platform/HeldDirectory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class WalkTally;

// The folders from the root down to the one being counted: where each one's name ends in the
// walk's path, what it is, its place in its parent's listing, and its handle while held.
// Beyond `maxHeld` held levels the shallowest are let go, and opened again when the walk climbs
// back to them: name by name from the nearest held level, never by their path, which may be too
// long to open. Handed over whole, handles and all, from one way of walking to another.
class FolderLevels
{
public:
    struct Level
    {
        std::size_t pathLength; // the walk's path up to this folder
        uint64_t device;
        uint64_t inode;
        uint32_t rank; // its entry's place in its parent's listing
        std::shared_ptr<HeldDirectory> handle;
    };

    FolderLevels(std::shared_ptr<DirectoryHandles> handles, std::size_t maxHeld)
        : m_handles(std::move(handles)), m_maxHeld(maxHeld)
    {
    }

    const std::shared_ptr<DirectoryHandles> &handles() const { return m_handles; }
    std::size_t size() const { return m_levels.size(); }
    const Level &operator[](std::size_t depth) const { return m_levels[depth]; }
    const Level &back() const { return m_levels.back(); }

    void push(std::shared_ptr<HeldDirectory> handle, std::size_t pathLength, uint64_t device, uint64_t inode,
              uint32_t rank);
    void popAbove(std::size_t depth);
    // A bind mount can show a folder inside itself; entering it would never end.
    bool isOwnAncestor(std::size_t parentDepth, uint64_t device, uint64_t inode) const;
    // The handle of the level `depth`, opened again where it was let go; null, with the error,
    // where a level on the way cannot be opened or is no longer the folder it was. The walk's
    // path must still name the levels up to `depth`. `lean` keeps none of the levels opened on
    // the way: for a process left with few descriptors.
    const std::shared_ptr<HeldDirectory> &open(std::size_t depth, const WalkTally &tally, int &error,
                                               bool lean = false);
    // Out of descriptors: lets go of every held level but `keep`.
    void letGo(std::size_t keep);
    // What the walk's own thread may yet open beyond what it holds: levels up to the bound
    // (one over while a level is pushed), the folder it enters next, its parent opened again,
    // and the one it is opening, not yet counted. What a walk opens ahead or leaves to close
    // later must leave this much free.
    int ownOpensAhead() const { return ownOpensAtMost() - int(std::min(m_held, m_maxHeld + 1)); }
    // As much, holding none: for threads that cannot know what the walk holds.
    int ownOpensAtMost() const { return int(m_maxHeld + 1) + 3; }

private:
    void letGoShallow(std::size_t below);

    std::shared_ptr<DirectoryHandles> m_handles;
    std::size_t m_maxHeld;
    std::vector<Level> m_levels;
    std::size_t m_held = 0;
};
