#pragma once

#include "Models/FileURL.h"
#include "Platform/FileManager.h"

#include <QString>
#include <QVariantMap>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// The container manager's record inside a sandbox container folder: whose container it is,
// and which developer team and application groups its owner was entitled to.
namespace ApplicationContainerMetadata {

inline constexpr const char *kMetadataFileName = ".com.apple.containermanagerd.metadata.plist";
inline constexpr qint64 kMaximumMetadataBytes = 1'048'576;

struct GroupMembership
{
    QString team;            // ten ASCII letters or digits, lower-case
    std::set<QString> groups; // trimmed, lower-case

    // The entitlements of the metadata, when they name this very container; else none.
    static std::optional<GroupMembership> make(const QString &normalizedIdentifier, const QVariantMap &plist);

    friend bool operator==(const GroupMembership &, const GroupMembership &) = default;
};

struct Identity
{
    QString spelling; // as stored
    std::optional<GroupMembership> membership;

    QString identifier() const;
    // (parent product, group) for each group naming a product this container is a part of.
    std::vector<std::pair<QString, QString>> componentProductGroups() const;

    friend bool operator==(const Identity &, const Identity &) = default;
};

struct Result
{
    enum class Kind { identified, missing, unknown };
    Kind kind = Kind::unknown;
    std::optional<Identity> identity; // only when identified

    static Result missing() { return {Kind::missing, std::nullopt}; }
    static Result unknown() { return {Kind::unknown, std::nullopt}; }
    static Result identified(Identity identity) { return {Kind::identified, std::move(identity)}; }

    friend bool operator==(const Result &, const Result &) = default;
};

// Never fails: a missing file reads as missing, any other problem as unknown.
Result read(const FileURL &containerFolder, FileManager &fileManager);

// Component container identifier to its one parent product identifier.
std::map<QString, QString> componentParents(const std::map<QString, Identity> &containers, const std::set<QString> &confirmedRoots);

} // namespace ApplicationContainerMetadata
