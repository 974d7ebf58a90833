/*
 * Looks a start folder up in the current mount table and, when it lies on a mount that may not
 * answer, warns of that mount and tells the caller to skip the folder.
 */
#include "Services/Engine/StartFolders.h"

#include "Platform/MountPoints.h"

#include <algorithm>

namespace StartFolders {

std::optional<std::string> unansweringMountOf(const FileURL &home, const FileURL &folder)
{
    const std::shared_ptr<const MountPoints> table = MountPoints::current();
    // Asked of every start folder: without such a mount in the table, nothing is followed.
    if (!table->hasUnanswering())
        return std::nullopt;
    const std::string homePath = Paths::standardize(home.path());
    const std::string homeReal = Paths::resolvedOrStandardized(homePath);
    std::optional<std::string> point = table->unansweringMountOf(Paths::standardize(folder.path()), homeReal);
    // With home /home/u resolving to /data/u, the mount /data/u/share is cut at 7 + 1 and becomes
    // /home/u/share; a resolved home of / already ends in its separator.
    if (point && homeReal != homePath && Paths::isStrictlyUnder(*point, homeReal))
        point = Paths::join(homePath, std::string_view(*point).substr(homeReal.size() + (homeReal == "/" ? 0 : 1)));
    return point;
}

bool passesOver(const FileURL &home, const FileURL &folder, CleanupCategory category, std::vector<ScanDiagnostic> &diagnostics)
{
    const std::optional<std::string> point = unansweringMountOf(home, folder);
    if (!point)
        return false;
    const LocalizedMessage message = LocalizedMessage::unansweringShare(FileURL::fromPath(*point).displayPath());
    // The message holds the mount's path, so a second folder on it adds no warning but is still
    // passed over.
    if (std::none_of(diagnostics.begin(), diagnostics.end(), [&](const ScanDiagnostic &d) { return d.message == message; }))
        diagnostics.push_back(ScanDiagnostic{QUuid::createUuid(), category, message, true});
    return true;
}

} // namespace StartFolders
