#pragma once

#include "Models/ApplicationPresence.h"
#include "Models/CancellationToken.h"
#include "Models/FileURL.h"
#include "Platform/FileManager.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// A folder of "Library/Application Support" that independent evidence names as an
// application's and whose contents look like an application profile.
struct ApplicationColdStartCandidate
{
    FileURL url;
    QString name;              // the folder's own name
    QStringList evidence;      // "crash-report", then "package-receipt"
    QStringList profileMarkers; // never empty

    friend bool operator==(const ApplicationColdStartCandidate &, const ApplicationColdStartCandidate &) = default;
};

// Finds application data whose owner the identity history never saw installed. Keeps no
// state and reports nothing: a source that cannot be read contributes nothing.
class ApplicationColdStartService
{
public:
    struct Options
    {
        FileURL homeDirectory;
        std::shared_ptr<FileManager> fileManager;                 // empty: the Linux layer
        std::optional<std::vector<FileURL>> executableSearchRoots; // absent: the usual bin folders
        std::optional<FileURL> installHistoryURL;                 // absent: "/Library/Receipts/InstallHistory.plist"
        std::optional<FileURL> receiptsRoot;                      // absent: "/var/db/receipts"
    };

    explicit ApplicationColdStartService(Options options);

    // In the order the support folder lists; `onScanStage` runs before each candidate is added.
    std::vector<ApplicationColdStartCandidate> candidates(const ApplicationPresenceIndex &index, const CancellationToken &cancellation,
                                                          const std::function<void()> &onScanStage = {}) const;

    static const std::set<QString> &sharedRuntimeNames();
    static const QStringList &profileEntryNames();
    const std::vector<FileURL> &executableSearchRoots() const { return m_executableSearchRoots; }

    // ---- the evidence and tests of one call ----
    std::set<QString> crashReportNames() const;
    std::set<QString> historicalNameEvidence() const;
    static void addHistoricalName(const QString &text, std::set<QString> &names);
    std::set<QString> hostedLogDirectoryNames(const std::set<QString> &displayNames, const std::set<QString> &components) const;
    bool executableExists(const QString &name) const;
    QStringList applicationProfileMarkers(const FileURL &folder) const;
    static bool isProtectedName(const QString &name, const std::set<QString> &displayNames, const std::set<QString> &components);

private:
    struct Child
    {
        QString name;
        FileURL url;
        bool valuesRead = false;
        bool isDirectory = false;
        bool isSymbolicLink = false;
    };
    std::optional<std::vector<Child>> list(const FileURL &folder, bool skipHidden) const;

    FileURL m_homeDirectory;
    std::shared_ptr<FileManager> m_fileManager;
    std::vector<FileURL> m_executableSearchRoots;
    FileURL m_installHistoryURL;
    FileURL m_receiptsRoot;
};
