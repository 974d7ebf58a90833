#pragma once

#include <QString>

#include <atomic>
#include <mutex>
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
// reading folders ahead of it), for folders named "*.app" that hold "Contents/Info.plist". Hidden folders, dependency trees and
// version-control folders are passed over, bundles are not entered and links not followed;
// a folder reached twice (bind mounts) is walked once. The content type is not consulted:
// application bundles are all this stand-in finds. A scope that is missing or cannot be
// listed adds nothing, as the index knows nothing of what its indexer could not read.
// `extraScopes`, when set, adds folders at each start (volumes mounted since).
class ApplicationBundleSearchQuery final : public MetadataQuery
{
public:
    using ScopeSource = std::function<std::vector<std::string>()>;
    explicit ApplicationBundleSearchQuery(ScopeSource extraScopes = {});
    ~ApplicationBundleSearchQuery() override;

    bool start(const std::vector<std::string> &scopes, const QString &contentType, std::function<void()> onFinishGathering) override;
    void disableUpdates() override {}
    std::vector<std::optional<std::string>> resultPaths() const override;
    bool isStarted() const override { return m_started.load(); }
    bool isGathering() const override { return m_gathering.load(); }
    // Ends the walk; returns once its thread has ended.
    void stop() override;

    static MetadataQueryFactory factory(ScopeSource extraScopes = {});
    // Folder names the walk never enters (besides hidden ones and bundles).
    static bool isPassedOver(std::string_view name);

private:
    void walk(std::vector<std::string> scopes);

    ScopeSource m_extraScopes;
    std::atomic<bool> m_started = false;
    std::atomic<bool> m_gathering = false;
    std::atomic<bool> m_stopping = false;
    mutable std::mutex m_lock;
    std::vector<std::optional<std::string>> m_results;
    std::thread m_thread;
};
