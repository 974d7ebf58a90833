#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A search of the metadata index for items of one content type under some folders. Linux
// keeps no such index for application bundles: the system query finishes at once, empty.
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
