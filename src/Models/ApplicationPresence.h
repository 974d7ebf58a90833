#pragma once

#include "Models/ApplicationIdentity.h"
#include "Models/FileURL.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// How an application is present. Only installed, running, trashed and unknown are produced.
enum class ApplicationPresenceStatus { installed, running, trashed, backupCopy, absent, unknown };

namespace ApplicationPresenceStatusInfo {
// 1 is strongest: installed, running, trashed, unknown, backupCopy, absent.
int rank(ApplicationPresenceStatus status);
// An application whose status protects data is an active owner.
bool protectsData(ApplicationPresenceStatus status);
QString rawValue(ApplicationPresenceStatus status);
std::optional<ApplicationPresenceStatus> fromRawValue(const QString &raw);
} // namespace ApplicationPresenceStatusInfo

// Where a place lies, as the path classifier judges it.
enum class ApplicationLocationKind {
    standardInstall,
    mountedVolume,
    running,
    trashed,
    applicationData,
    buildDirectory,
    customApproved,
    unknown,
};

namespace ApplicationLocationKindInfo {
QString rawValue(ApplicationLocationKind kind);
std::optional<ApplicationLocationKind> fromRawValue(const QString &raw);
} // namespace ApplicationLocationKindInfo

// Dates are seconds since 2001-01-01 UTC.
struct ApplicationPresencePath
{
    FileURL url;
    ApplicationLocationKind kind = ApplicationLocationKind::unknown;
    std::optional<QString> volumeUUID;
    double firstSeenAt = 0;
    double lastSeenAt = 0;

    friend bool operator==(const ApplicationPresencePath &, const ApplicationPresencePath &) = default;
};

struct ApplicationPresenceRecord
{
    ApplicationIdentity identity;
    std::vector<ApplicationPresencePath> paths; // first seen first; one per standardized path
    ApplicationPresenceStatus status = ApplicationPresenceStatus::unknown;
    double firstSeenAt = 0;
    double lastSeenAt = 0;

    const QString &id() const { return identity.rootBundleIdentifier; }
    friend bool operator==(const ApplicationPresenceRecord &, const ApplicationPresenceRecord &) = default;
};

// Something the inventory could not see.
struct ApplicationPresenceCoverageIssue
{
    enum class Scope { installedInventory, spotlight, launchItems, trash, registeredApplication, rootSigning, nestedComponent };

    Scope scope = Scope::installedInventory;
    QString detail;

    friend bool operator==(const ApplicationPresenceCoverageIssue &, const ApplicationPresenceCoverageIssue &) = default;
};

// One running application as the presence service's source reports it.
struct RunningApplicationDescriptor
{
    std::optional<QString> bundleIdentifier;
    std::optional<FileURL> bundleURL;

    friend bool operator==(const RunningApplicationDescriptor &, const RunningApplicationDescriptor &) = default;
};

// What a bundle's code signature says; every text normalised.
struct SignedApplicationIdentity
{
    std::optional<QString> bundleIdentifier;
    std::optional<QString> teamIdentifier;
    std::set<QString> applicationIdentifiers;
    std::set<QString> applicationGroups;
    // False when a signature exists but could not be read; an unsigned bundle is complete.
    bool isComplete = true;

    friend bool operator==(const SignedApplicationIdentity &, const SignedApplicationIdentity &) = default;
};

// The current time, seconds since 2001-01-01 UTC.
using ApplicationClock = std::function<double()>;
double systemApplicationNow();

// The inventory of one scan or one clean-time re-check: a value, confined to its worker.
class ApplicationPresenceIndex
{
public:
    using OwnerMap = std::map<QString, std::set<QString>>;
    using Scope = ApplicationPresenceCoverageIssue::Scope;

    std::vector<ApplicationPresenceRecord> records;
    std::set<QString> additionalProtectedNames;
    bool isComplete = true;
    std::vector<ApplicationPresenceCoverageIssue> coverageIssues;
    std::set<QString> unresolvedOwners;
    std::set<QString> unresolvedBundleIdentifiers;
    std::set<QString> activeOwnerIdentifiers;
    OwnerMap ownersByBundleIdentifier;
    OwnerMap ownersByApplicationScriptNamespace;
    OwnerMap ownersByDisplayName;

    // `now` stamps a record merged without a place; empty: the system clock.
    void merge(const ApplicationIdentity &identity, ApplicationPresenceStatus status,
               const std::optional<ApplicationPresencePath> &path, const ApplicationClock &now = {});
    void markCoverageIssue(const ApplicationPresenceCoverageIssue &issue);
    void markIncomplete(const QString &detail);
    void markUnresolved(const QString &bundleIdentifier, const QString &owner);
    void protectNames(const std::set<QString> &names);

    std::set<QString> owners(const QString &bundleIdentifier) const;
    std::set<QString> ownersForApplicationScriptNamespace(const QString &value) const;
    std::set<QString> ownersForDisplayName(const QString &value) const;
    bool isActive(const QString &owner) const;
    bool isUnresolved(const QString &owner) const;
    bool hasCoverageIssue(Scope scope) const;
    bool hasUnresolvedNamespace(const std::set<QString> &keys) const;
    bool hasProtectedNamespace(const std::set<QString> &keys) const;
    std::set<QString> displayNames(const QString &owner) const;
    std::set<QString> volumeUUIDs(const std::set<QString> &owners) const;
    std::set<QString> protectedDisplayNames() const;
    std::set<QString> protectedBundleIdentifiers() const;

    friend bool operator==(const ApplicationPresenceIndex &, const ApplicationPresenceIndex &) = default;

private:
    void mergeOwnerMaps(const ApplicationIdentity &identity);
    static bool isLifecycleSibling(const QString &candidate, const QString &active);
};
