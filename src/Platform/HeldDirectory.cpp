/*
 * Opens the folders of a walk by name under their parents' handles, and limits how many handles
 * stay open for the folders below. DirectoryPlace::open climbs to the nearest ancestor with a kept
 * handle and opens its way down again from there. DirectoryPlace::keep stores a handle only after
 * DirectoryHandles::startKeeping has found room for it and listed the place. That list lets
 * DirectoryHandles::letGo release the kept handles when descriptors run out, after which open
 * tries once more.
 */
#include "Platform/HeldDirectory.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>

int DirectoryHandles::budgetForThisProcess()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 256;
    // A limit of 1,024 gives 256; a limit of 40 would give 10 and is raised to 16.
    return int(std::clamp<rlim_t>(limit.rlim_cur / 4, 16, 256));
}

bool DirectoryHandles::startKeeping(int reserve, const std::shared_ptr<DirectoryPlace> &place)
{
    if (m_keepsNone.load(std::memory_order_relaxed))
        return false;
    for (int kept = m_kept.load(std::memory_order_relaxed);;) {
        // With a budget of 256 and a reserve of 8, the 248th handle is still kept and the 249th
        // refused.
        if (kept + 1 + reserve > m_budget)
            return false;
        // A failed exchange reloads `kept`, so the room is checked again against the new count.
        if (m_kept.compare_exchange_weak(kept, kept + 1, std::memory_order_relaxed))
            break;
    }
    std::lock_guard lock(m_keepingLock);
    // Places long gone are dropped whenever the list has doubled since it was last pruned.
    if (m_keeping.size() >= 2 * std::max<std::size_t>(m_keepingPruned, 64)) {
        // The first pruning comes at 128 entries; if 100 survive it, the next comes at 200.
        std::erase_if(m_keeping, [](const std::weak_ptr<DirectoryPlace> &entry) { return entry.expired(); });
        m_keepingPruned = m_keeping.size();
    }
    m_keeping.push_back(place);
    return true;
}

void DirectoryHandles::letGo()
{
    m_keepsNone.store(true, std::memory_order_relaxed);
    std::vector<std::weak_ptr<DirectoryPlace>> keeping;
    {
        std::lock_guard lock(m_keepingLock);
        // Taken out under the lock and walked after it, so no place is locked, and no folder
        // closed, while m_keepingLock is held.
        keeping.swap(m_keeping);
        m_keepingPruned = 0;
    }
    for (const std::weak_ptr<DirectoryPlace> &entry : keeping) {
        if (const std::shared_ptr<DirectoryPlace> place = entry.lock())
            place->letGo();
    }
}

std::shared_ptr<DirectoryPlace> DirectoryPlace::root(std::string path)
{
    return std::shared_ptr<DirectoryPlace>(new DirectoryPlace(nullptr, std::move(path)));
}

std::shared_ptr<DirectoryPlace> DirectoryPlace::below(std::shared_ptr<DirectoryPlace> parent, std::string name)
{
    return std::shared_ptr<DirectoryPlace>(new DirectoryPlace(std::move(parent), std::move(name)));
}

std::shared_ptr<HeldDirectory> DirectoryPlace::kept() const
{
    std::lock_guard lock(m_lock);
    return m_kept;
}

void DirectoryPlace::letGo()
{
    std::shared_ptr<HeldDirectory> folder;
    {
        std::lock_guard lock(m_lock);
        // Leaves m_kept null, so a second call, from the token or from DirectoryHandles::letGo,
        // does not lower the count again. The handle itself closes only once its last holder is
        // gone.
        folder.swap(m_kept);
    }
    if (folder)
        folder->m_handles->stopKeeping();
}

std::shared_ptr<const void> DirectoryPlace::keep(DirectoryHandles &handles, std::shared_ptr<HeldDirectory> folder, int reserve)
{
    std::shared_ptr<DirectoryPlace> self = shared_from_this();
    if (!folder || !handles.startKeeping(reserve, self))
        return nullptr;
    {
        std::lock_guard lock(m_lock);
        m_kept = std::move(folder);
    }
    // The token that keep returns: it holds the place alive, and its last copy to go releases the
    // kept handle.
    struct Waiting
    {
        std::shared_ptr<DirectoryPlace> place;
        ~Waiting()
        {
            if (place)
                place->letGo();
        }
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->place = std::move(self);
    return waiting;
}

int DirectoryPlace::open(const std::shared_ptr<DirectoryHandles> &handles, std::shared_ptr<HeldDirectory> &folder) const
{
    int error = openOnce(handles, folder);
    if (DirectoryHandles::outOfDescriptors(error)) {
        handles->letGo();
        error = openOnce(handles, folder);
    }
    return error;
}

int DirectoryPlace::openOnce(const std::shared_ptr<DirectoryHandles> &handles, std::shared_ptr<HeldDirectory> &folder) const
{
    folder.reset();
    FileManager &files = handles->files();
    // The way down from the nearest ancestor still open (or from a root, by its path).
    std::vector<const DirectoryPlace *> way{this};
    std::shared_ptr<HeldDirectory> from;
    // The search starts at the parent: this folder's own kept handle is not used.
    for (const DirectoryPlace *place = m_parent.get(); place; place = place->m_parent.get()) {
        if ((from = place->kept()))
            break;
        way.push_back(place);
    }
    // For root a, b in it and c in b, with only a's handle kept, `way` is {c, b}: b is opened
    // under a and checked, then c under b. With nothing kept, the root comes first, by its path.
    for (auto it = way.rbegin(); it != way.rend(); ++it) {
        const DirectoryPlace &place = **it;
        int fd = -1;
        const int error = from ? files.openDirectory(from->fd(), place.m_name.c_str(), fd)
                               : files.openDirectory(AT_FDCWD, place.m_name.c_str(), fd);
        if (error != 0)
            return error;
        // Owned before the checks below, so that their early returns close the descriptor too.
        auto opened = std::make_shared<HeldDirectory>(handles, fd);
        // The folder asked for is not compared here, as on its first open it has no identity yet.
        if (&place != this) {
            // A folder opened again must be the one read there before.
            FileManager::ItemStatus status;
            if (!place.m_identity)
                return ESTALE;
            if (const int statError = files.statAt(fd, "", status); statError != 0)
                return statError;
            if (*place.m_identity != Identity(status.stat.device, status.stat.inode))
                return ESTALE;
        }
        // Drops the parent's handle at each step, which keeps the descent to two of its own open
        // at once.
        from = std::move(opened);
    }
    folder = std::move(from);
    return 0;
}
