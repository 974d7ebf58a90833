/*
 * Keeps the chain of folders from the root to the current one while bounding how many stay open.
 * Pushing a level may close the shallowest handles, and a closed one is reopened on demand from
 * its nearest held ancestor. The held count must equal the levels with a non-null handle, so
 * whatever sets or resets a handle adjusts it too.
 */
#include "Services/Engine/Walker/FolderLevels.h"

#include "Services/Engine/Walker/WalkTally.h"

#include <fcntl.h>

void FolderLevels::push(std::shared_ptr<HeldDirectory> handle, std::size_t pathLength, uint64_t device,
                        uint64_t inode, uint32_t rank)
{
    m_held += handle ? 1 : 0;
    m_levels.push_back({pathLength, device, inode, rank, std::move(handle)});
    letGoShallow(m_levels.size() - 1);
}

void FolderLevels::popAbove(std::size_t depth)
{
    while (m_levels.size() > depth + 1) {
        m_held -= m_levels.back().handle ? 1 : 0;
        m_levels.pop_back();
    }
}

bool FolderLevels::isOwnAncestor(std::size_t parentDepth, uint64_t device, uint64_t inode) const
{
    for (std::size_t i = 0; i <= parentDepth; ++i) {
        if (m_levels[i].inode == inode && m_levels[i].device == device)
            return true;
    }
    return false;
}

const std::shared_ptr<HeldDirectory> &FolderLevels::open(std::size_t depth, const WalkTally &tally, int &error,
                                                         bool lean)
{
    static const std::shared_ptr<HeldDirectory> none;
    error = 0;
    if (m_levels[depth].handle)
        return m_levels[depth].handle;
    // With depth 5 and level 2 the nearest held, this stops at 3; with none held it reaches 0, the
    // root, opened by its full path.
    std::size_t first = depth;
    while (first > 0 && !m_levels[first - 1].handle)
        --first;
    std::string name;
    for (std::size_t j = first; j <= depth; ++j) {
        Level &level = m_levels[j];
        int parentFd = AT_FDCWD;
        if (j == 0) {
            name = tally.rootPath();
        } else {
            const std::size_t parentLength = m_levels[j - 1].pathLength;
            // Skips the separator: for "/a/b" with parent length 2, this takes one character from
            // position 3, "b".
            name.assign(tally.pathText(), parentLength + 1, level.pathLength - parentLength - 1);
            parentFd = m_levels[j - 1].handle->fd();
        }
        int fd = -1;
        if ((error = tally.openVerified(parentFd, name.c_str(), level.device, level.inode, fd)) != 0)
            return none;
        level.handle = HeldDirectory::hold(m_handles, fd);
        ++m_held;
        // The parent goes only once its child is open; a handle held before the call stays.
        if (lean && j > first) {
            m_levels[j - 1].handle.reset();
            --m_held;
        }
        letGoShallow(j);
    }
    // Refers into the vector, so a later push may leave it dangling.
    return m_levels[depth].handle;
}

void FolderLevels::letGo(std::size_t keep)
{
    for (std::size_t i = 0; i < m_levels.size(); ++i) {
        if (i != keep && m_levels[i].handle) {
            m_levels[i].handle.reset();
            --m_held;
        }
    }
}

void FolderLevels::letGoShallow(std::size_t below)
{
    for (std::size_t i = 0; m_held > m_maxHeld && i < below; ++i) {
        if (m_levels[i].handle) {
            m_levels[i].handle.reset();
            --m_held;
        }
    }
}
