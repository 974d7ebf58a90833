#include "Services/Engine/Walker/ColdCacheWarmer.h"

#include "Services/Engine/Walker/FolderLevels.h"
#include "Services/Engine/Walker/WalkTally.h"

#include <dirent.h>
#include <fcntl.h>

namespace {

// Inodes sit in the inode table in blocks: one stat per block brings in its neighbours.
constexpr uint32_t kInodesPerBlock = 16;
// Room left in the batch for the walk's own stats.
constexpr std::size_t kWalkReserve = 128;

} // namespace

ColdCacheWarmer::~ColdCacheWarmer()
{
    // The batch has answered everything by now: an open it answered that was never taken up is
    // closed here; the handles go with the folders.
    for (const Folder &folder : m_warmed) {
        if (!folder.openCounted)
            continue;
        if (folder.fd >= 0 && folder.error == 0)
            m_tally.files().closeDirectory(folder.fd);
        handles().uncount();
    }
}

DirectoryHandles &ColdCacheWarmer::handles() const
{
    return *m_handles;
}

bool ColdCacheWarmer::start()
{
    if (m_unavailable || m_root || !handles().hasRoom(1 + m_levels.ownOpensAhead()))
        return false;
    m_finished = false;
    // Its own handle on the root: the walk lets go of the handles of shallow levels in deep trees.
    const FileStat &root = m_tally.rootStat();
    int rootFd = -1;
    if (m_tally.openVerified(AT_FDCWD, m_tally.rootPath().c_str(), root.device, root.inode, rootFd) != 0)
        return false;
    m_root = HeldDirectory::hold(m_levels.handles(), rootFd);
    if (m_warmed.empty()) {
        m_warmed.resize(m_folders);
        for (std::size_t i = m_folders; i-- > 0;)
            m_freeFolders.push_back(int(i));
    }
    m_queue.push_back(newNode(-1, 0, {}));
    return true;
}

int ColdCacheWarmer::newNode(int parent, uint32_t rank, std::string_view name)
{
    int index;
    if (m_freeNodes.empty()) {
        index = int(m_nodes.size());
        m_nodes.emplace_back();
    } else {
        index = m_freeNodes.back();
        m_freeNodes.pop_back();
    }
    Node &node = m_nodes[index];
    node.parent = parent;
    node.rank = rank;
    node.refs = 1;
    node.name.assign(name);
    if (parent >= 0)
        ++m_nodes[parent].refs;
    return index;
}

void ColdCacheWarmer::releaseNode(int node)
{
    while (node >= 0 && --m_nodes[node].refs == 0) {
        m_freeNodes.push_back(node);
        node = m_nodes[node].parent;
    }
}

// The walk takes sub-folders last listed first, so between two places in one listing the
// later one comes first.
ColdCacheWarmer::Place ColdCacheWarmer::placeOf(int node)
{
    m_chain.clear();
    for (int n = node; m_nodes[n].parent >= 0; n = m_nodes[n].parent)
        m_chain.push_back(m_nodes[n].rank);
    const std::size_t walkDepth = m_levels.size() - 1;
    for (std::size_t j = 0; j < m_chain.size() && j < walkDepth; ++j) {
        const uint32_t rank = m_chain[m_chain.size() - 1 - j];
        const uint32_t walked = m_levels[j + 1].rank;
        if (rank != walked)
            return rank > walked ? Place::passed : Place::ahead;
    }
    return m_chain.size() <= walkDepth ? Place::onWalkPath : Place::ahead;
}

void ColdCacheWarmer::stop()
{
    m_root.reset();
    m_finished = true;
}

void ColdCacheWarmer::refill(std::size_t freeHandles)
{
    const std::size_t capacity = m_batch.capacity();
    while (!m_queue.empty() && !m_freeFolders.empty() && m_inFlight + 1 < capacity && m_inUse + 2 < freeHandles
           && handles().hasRoom(1 + m_levels.ownOpensAhead())) {
        const int node = m_queue.back();
        m_queue.pop_back();
        const Place place = placeOf(node);
        if (place == Place::passed) {
            releaseNode(node);
            continue;
        }
        const int index = m_freeFolders.back();
        m_freeFolders.pop_back();
        ++m_inUse;
        Folder &folder = m_warmed[index];
        folder.inUse = true;
        folder.listOnly = place == Place::onWalkPath;
        folder.listed = false;
        folder.node = node;
        folder.fd = -1;
        folder.error = 0;
        folder.outstanding = 1;
        m_children.clear();
        for (int n = node; m_nodes[n].parent >= 0; n = m_nodes[n].parent)
            m_children.push_back(n);
        folder.path.clear();
        for (std::size_t k = m_children.size(); k-- > 0;) {
            if (!folder.path.empty())
                folder.path += '/';
            folder.path += m_nodes[m_children[k]].name;
        }
        if (folder.path.empty())
            folder.path.push_back('.');
        ++m_inFlight;
        // The descriptor it opens counts from now: the kernel may open it at any time.
        handles().count();
        folder.openCounted = true;
        if (!m_batch.queueOpenBeneath(m_root->fd(), folder.path.c_str(), &folder.fd, &folder.error,
                                      RingTags::tag(RingTags::warmerOpen, index))) {
            // This batch cannot: the walk goes on without warming.
            --m_inFlight;
            handles().uncount();
            folder.openCounted = false;
            folder.outstanding = 0;
            folder.listed = true;
            m_unavailable = true;
            for (const int queued : m_queue)
                releaseNode(queued);
            m_queue.clear();
            finish(index);
            return;
        }
    }
}

void ColdCacheWarmer::answer(RingTags::Kind kind, int index)
{
    Folder &folder = m_warmed[index];
    --folder.outstanding;
    if (kind == RingTags::warmerOpen) {
        folder.openCounted = false;
        if (folder.error == 0)
            folder.handle = HeldDirectory::adopt(m_levels.handles(), folder.fd);
        else
            handles().uncount();
        if (folder.error != 0) {
            folder.fd = -1;
            folder.listed = true;
        } else if (folder.listOnly) {
            list(folder);
        } else {
            ++folder.outstanding;
            ++m_inFlight;
            m_batch.queueStatAt(folder.fd, RingTags::kAbsentName, &m_sink, &m_sinkError,
                                RingTags::tag(RingTags::warmerLookup, index));
        }
    } else if (kind == RingTags::warmerLookup) {
        list(folder);
    }
    if (folder.listed && folder.outstanding == 0)
        finish(index);
}

// Lists a folder its lookup brought in, asks for one inode in each block of the inode table
// its entries use, and queues its sub-folders, nearest last as the walk takes them.
void ColdCacheWarmer::list(Folder &folder)
{
    folder.listed = true;
    // Known by its path below the root rather than its identity: the mounts in it go by that.
    if (m_tally.readListing(folder.fd, m_tally.rootStat().device, 0, m_listing) != 0)
        return;
    if (const auto *mounts = m_tally.mounts().namesInRelative(folder.path == "." ? std::string_view() : folder.path))
        MountsBelow::pass(*mounts, m_listing);
    const int index = int(&folder - m_warmed.data());
    const std::size_t capacity = m_batch.capacity();
    uint32_t lastBlock = ~uint32_t(0);
    m_children.clear();
    for (std::size_t i = 0, count = m_listing.size(); i < count; ++i) {
        const unsigned char type = m_listing.type(i);
        if (type == DT_DIR) {
            m_children.push_back(newNode(folder.node, uint32_t(i), m_listing.nameView(i)));
            continue;
        }
        const uint32_t block = (m_listing.inodeLowBits(i) - 1) / kInodesPerBlock;
        if (folder.listOnly || block == lastBlock || m_inFlight + kWalkReserve >= capacity)
            continue;
        lastBlock = block;
        ++folder.outstanding;
        ++m_inFlight;
        m_batch.queueStatAt(folder.fd, m_listing.name(i), &m_sink, &m_sinkError,
                            RingTags::tag(RingTags::warmerStat, index));
    }
    for (const int child : m_children)
        m_queue.push_back(child);
    while (m_queue.size() > kQueued) {
        releaseNode(m_queue.front());
        m_queue.pop_front();
    }
}

void ColdCacheWarmer::finish(int index)
{
    Folder &folder = m_warmed[index];
    folder.handle.reset();
    folder.fd = -1;
    folder.inUse = false;
    releaseNode(folder.node);
    folder.node = -1;
    --m_inUse;
    m_freeFolders.push_back(index);
    if (m_inUse == 0 && m_queue.empty())
        stop();
}
