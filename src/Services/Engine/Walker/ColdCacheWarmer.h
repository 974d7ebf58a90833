#pragma once

#include "Platform/DirectoryListing.h"
#include "Platform/FileManager.h"
#include "Platform/HeldDirectory.h"
#include "Services/Engine/Walker/FolderLevels.h"
#include "Services/Engine/Walker/RingTags.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FolderLevels;
class WalkTally;

// On a cold cache, brings folders further ahead of a ring walk into the kernel's caches, across
// branches: each opened below the root, brought in by a lookup, listed, one inode stat'ed per
// block of the inode table its entries use, and left. Nothing it reads is kept. It knows the
// folders by their names below the root and their places in their parents' listings, so that
// it passes over what the walk has passed.
class ColdCacheWarmer
{
public:
    // Folders warmed at once, each holding a handle.
    static constexpr std::size_t kFolders = 96;
    // Folders known and not reached; beyond this, the farthest are let go.
    static constexpr std::size_t kQueued = 4096;

    ColdCacheWarmer(const WalkTally &tally, const FolderLevels &levels, FileManager::Batch &batch,
                    std::size_t &inFlight, std::size_t folders)
        : m_tally(tally), m_levels(levels), m_handles(levels.handles()), m_batch(batch), m_inFlight(inFlight),
          m_folders(folders)
    {
    }
    ~ColdCacheWarmer();
    ColdCacheWarmer(const ColdCacheWarmer &) = delete;
    ColdCacheWarmer &operator=(const ColdCacheWarmer &) = delete;

    // Starts from the root; false where it cannot (no handle left, say).
    bool start();
    bool isRunning() const { return m_root != nullptr; }
    // Handles it holds or may take.
    std::size_t handlesReserved() const { return isRunning() ? m_folders + 1 - m_inUse : 0; }
    // Queues more, while `freeHandles` leaves room for the walk.
    void refill(std::size_t freeHandles);
    void answer(RingTags::Kind kind, int index);
    // Everything ahead is warm: the walk goes on as on a warm cache.
    bool hasFinished() const { return m_finished; }

private:
    struct Node
    {
        int parent; // -1 for the root
        uint32_t rank;
        int refs; // queued or being warmed, and each child node
        std::string name;
    };
    struct Folder
    {
        bool inUse = false;
        bool listOnly = false; // the walk has been there: its sub-folders are what is left
        bool listed = false;
        int node = -1;
        int fd = -1; // what its open answers into
        bool openCounted = false; // its open is out, its descriptor counted
        std::shared_ptr<HeldDirectory> handle;
        int error = 0;
        int outstanding = 0;
        std::string path;
    };
    enum class Place { passed, onWalkPath, ahead };

    DirectoryHandles &handles() const;
    Place placeOf(int node);
    int newNode(int parent, uint32_t rank, std::string_view name);
    void releaseNode(int node);
    void list(Folder &folder);
    void finish(int index);
    void stop();

    const WalkTally &m_tally;
    const FolderLevels &m_levels;
    // Its own hold on the walk's budget: the levels may be handed to threads before the
    // warmer's counted opens are given back.
    const std::shared_ptr<DirectoryHandles> m_handles;
    FileManager::Batch &m_batch;
    std::size_t &m_inFlight;
    const std::size_t m_folders;
    bool m_unavailable = false;
    bool m_finished = false;
    std::shared_ptr<HeldDirectory> m_root; // its own handle on the walk's root
    std::vector<Node> m_nodes;
    std::vector<int> m_freeNodes;
    std::deque<int> m_queue; // nearest in the walk's order last
    std::vector<Folder> m_warmed;
    std::vector<int> m_freeFolders;
    std::size_t m_inUse = 0;
    DirectoryListing m_listing;
    std::vector<uint32_t> m_chain;
    std::vector<int> m_children;
    // Its lookups and stats answer into these; nobody reads them.
    FileManager::ItemStatus m_sink;
    int m_sinkError = 0;
};
