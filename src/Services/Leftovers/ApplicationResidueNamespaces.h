#pragma once

#include "Models/ApplicationPresence.h"
#include "Models/CleanupEnums.h"
#include "Models/FileURL.h"
#include "Platform/FileManager.h"
#include "Services/Leftovers/ApplicationContainerMetadata.h"
#include "Services/Leftovers/ApplicationIdentityHistoryEntry.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class ApplicationPresenceService;

// Which data namespaces an item of the user's Library belongs to ("bundle:", "script:",
// "name:" keys), its residue identifier and disposition, and whether it may still be proposed
// as a leftover. Reads only; every read problem gives the answer that keeps the data.
class ApplicationResidueNamespaces
{
public:
    using History = std::map<QString, ApplicationIdentityHistoryEntry>;
    using Keys = std::set<QString>;

    ApplicationResidueNamespaces(const FileURL &homeDirectory, std::shared_ptr<FileManager> fileManager,
                                 const ApplicationPresenceService &presenceService);

    // ---- paths ----
    bool isItem(const FileURL &url, const std::string &homeRelativePath) const;
    bool isLaunchAgentPath(const FileURL &url) const { return isItem(url, "Library/LaunchAgents"); }
    bool isApplicationSupportChild(const FileURL &url) const;
    // No symbolic link between the home folder and the item (the home folder itself unchecked).
    bool isApplicationResiduePathSafe(const FileURL &url) const;

    // ---- identifiers and keys ----
    static bool isSystemNamespace(const QString &text);
    static void addScriptNamespace(const QString &text, Keys &keys);
    std::optional<QString> residuePathIdentifier(const FileURL &url) const;
    Keys launchItemNamespaceKeys(const FileURL &url) const;
    Keys applicationDataNamespaceKeys(const FileURL &url, const std::optional<ApplicationContainerMetadata::Result> &metadata) const;
    FileURL applicationResidueNamespaceItem(const FileURL &url) const;

    // ---- dispositions ----
    ApplicationDataDisposition residueDisposition(const FileURL &url) const;
    ApplicationDataDisposition residueDisposition(const FileURL &target, const FileURL &container) const;

    // ---- owners ----
    // Whether the inventory cannot tell that an application is gone: an application it could
    // not read, an application in the Trash it could not read, or a search that did not finish.
    // Such an inventory proposes nothing at scan time and lets nothing go at clean time.
    static bool hasBlindSpot(const ApplicationPresenceIndex &index);
    bool hasIncompleteSharedOwnership(const FileURL &url, const ApplicationPresenceIndex &index) const;
    static std::set<QString> currentOwners(const Keys &keys, const ApplicationPresenceIndex &index);
    static bool historyVolumeIsUnavailable(const Keys &keys, const History &history, const std::set<QString> &mountedVolumeUUIDs);
    bool containerEvidenceIsCurrent(const ApplicationIdentityHistoryEntry &entry) const;
    bool launchAgentHasNoExistingProgram(const FileURL &url) const;

    // ---- eligibility ----
    bool isApplicationResidueURLStillEligible(const FileURL &url, ApplicationPresenceIndex catalog, const History &history,
                                              const std::set<std::string> &coldStartPaths,
                                              const std::set<QString> &mountedVolumeUUIDs, bool checkDisposition,
                                              std::optional<bool> configurationSelectedByUser,
                                              std::optional<ApplicationContainerMetadata::Result> containerMetadata) const;

private:
    FileURL m_homeDirectory;
    std::shared_ptr<FileManager> m_fileManager;
    const ApplicationPresenceService &m_presenceService;
};
