#pragma once

#include "Platform/FileManager.h"
#include "Platform/MountedVolumes.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A search of the metadata index for items of one content type under some folders. Linux
// keeps no such index for application bundles: the system query walks the scopes itself.
// Implementations must be safe to call from two threads: the finish callback may come from
// the query's own thread while the caller collects.
class MetadataQuery
{
public:
    virtual ~MetadataQuery() = default;
    // Returns at once; false when the query refuses to start. `onFinishGathering` is called once the first
    // gathering is finished, on any thread.
    virtual bool start(const std::vector<std::string> &scopes, const QString &contentType,
                       std::function<void()> onFinishGathering) = 0;
    virtual void disableUpdates() = 0;
    // The path attribute of each result item, in delivery order; absent for an item without one.
    virtual std::vector<std::optional<std::string>> resultPaths() const = 0;
    virtual bool isStarted() const = 0;
    virtual bool isGathering() const = 0;
    // False once the gathering passed over something it meant to read: its results then miss
    // what lies there.
    virtual bool gatheredEverything() const { return true; }
    // Where the gathering missed something only on mounts searched by helpers: their mount
    // points. Empty when it missed nothing, or anything elsewhere.
    virtual std::vector<std::string> missedMountsOnly() const { return {}; }
    // A count that grows while the gathering gets on (0 where the query cannot tell).
    virtual uint64_t progress() const { return 0; }
    // Ends any gathering still under way.
    virtual void stop() = 0;
};

using MetadataQueryFactory = std::function<std::unique_ptr<MetadataQuery>()>;

// Indexing disabled: started, finished at once, no results.
class DisabledMetadataQuery final : public MetadataQuery
{
public:
    bool start(const std::vector<std::string> &scopes, const QString &contentType, std::function<void()> onFinishGathering) override;
    void disableUpdates() override {}
    std::vector<std::optional<std::string>> resultPaths() const override { return {}; }
    bool isStarted() const override { return m_started; }
    bool isGathering() const override { return false; }
    void stop() override {}

    static MetadataQueryFactory factory();

private:
    bool m_started = false;
};

// The stand-in for the index: a walk of the scopes, on a thread of its own (with a few more
// reading folders ahead of it), for folders named "*.app" that hold "Contents/Info.plist", and
// for links named "*.app" whose target holds one (the target is never entered). Hidden folders,
// dependency trees and version-control folders are passed over, bundles are not entered and
// links not followed; a folder reached twice (bind mounts) is walked once. The content type is
// not consulted: application bundles are all this stand-in finds. A scope that is missing adds
// nothing; any folder the walk meant to read and could not (a scope it cannot list, a folder
// gone or refused mid-walk, a bundle whose "Info.plist" cannot be examined) leaves
// gatheredEverything() false. `extraScopes`, when set, adds folders at each start (volumes
// mounted since). Folders are opened and listed through `files` (empty: the Linux layer), each
// below a scope by its name in its parent, with at most `handleBudget` folders open at once
// (0: the process's share, DirectoryHandles::budgetForThisProcess()).
//
// A mount that may not answer (MountedVolumes::mayNotAnswer, told by the mount table's type) is
// never entered by this process: its mount point is passed over by name, with no call on it, and
// its part of the scopes is searched by the helper program in a child process of its own
// (IsolatedProbe), read against a deadline that its progress moves on. A child that stands still
// is killed and its scope counts as not gathered; so does a mount whose child killed earlier is
// still alive (it is not asked again meanwhile). Children for several mounts run side by side. `mountTable` gives the table (empty: /proc/self/mountinfo;
// one that answers an empty table searches everything in this process, as the helper does).
// A mount whose mount point is one of `inventoryRoots` is passed over by name and not searched
// at all: the application inventory reads that folder through a helper of its own, finding
// every bundle this search would and counting itself not read where it could not, so one walk
// of the share serves the scan.
//
// A listing may never return (a hung local disk). stop() therefore never waits for the walk:
// a walk still inside the kernel is abandoned, its threads keeping what they use until the
// call returns, and the folders they are stuck on are passed over by every later search (which
// then has not gathered everything) until their calls return.
class ApplicationBundleSearchQuery final : public MetadataQuery
{
public:
    using ScopeSource = std::function<std::vector<std::string>()>;
    using MountTableSource = std::function<std::optional<std::vector<MountedVolume>>()>;
    explicit ApplicationBundleSearchQuery(ScopeSource extraScopes = {}, std::shared_ptr<FileManager> files = {}, int handleBudget = 0,
                                          MountTableSource mountTable = {}, std::vector<std::string> inventoryRoots = {});
    ~ApplicationBundleSearchQuery() override;

    bool start(const std::vector<std::string> &scopes, const QString &contentType, std::function<void()> onFinishGathering) override;
    void disableUpdates() override {}
    std::vector<std::optional<std::string>> resultPaths() const override;
    bool isStarted() const override { return m_started; }
    bool isGathering() const override;
    bool gatheredEverything() const override;
    std::vector<std::string> missedMountsOnly() const override;
    // Folders walked and entries examined so far: it moves with every call on the file system
    // that returns, however slowly they come.
    uint64_t progress() const override;
    // Ends the walk; returns at once, abandoning a walk stuck in the kernel.
    void stop() override;

    static MetadataQueryFactory factory(ScopeSource extraScopes = {}, std::shared_ptr<FileManager> files = {}, int handleBudget = 0,
                                        MountTableSource mountTable = {}, std::vector<std::string> inventoryRoots = {});
    // The helper program's side of an isolated search: searches `scope` in this process and
    // writes what the parent reads (IsolatedSearchAnswer) to `output`. Returns the exit status.
    static int runIsolatedSearch(const std::string &scope, std::FILE *output);
    // Folder names the walk never enters (besides hidden ones and bundles).
    static bool isPassedOver(std::string_view name);
    // Folders an abandoned search is still stuck on, which later searches pass over.
    static std::vector<std::string> stuckFolders();

    struct State; // shared with the walk's threads

private:
    ScopeSource m_extraScopes;
    std::shared_ptr<FileManager> m_files;
    int m_handleBudget;
    MountTableSource m_mountTable;
    std::set<std::string> m_inventoryRoots;
    bool m_started = false;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
