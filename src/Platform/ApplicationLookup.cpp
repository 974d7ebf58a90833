/*
 * Finds application bundles by walking folder trees and reading the identifier each bundle
 * declares. applicationURLs does the walk with an explicit stack and returns a map from normalised
 * identifier to location; both applicationURL overloads look up a single identifier in such a map.
 * Catalog keeps one map between beginRun and endRun, built by the first find that needs it, and
 * its mutex guards the run state. Identifiers are normalised both when stored and when asked for,
 * so the two sides compare equal.
 */
#include "Platform/ApplicationLookup.h"

#include "Models/ApplicationIdentity.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/MountPoints.h"
#include "Platform/SubfolderListing.h"

#include <utility>

namespace {

// A bare ".app" has 4 characters and is refused, so at least one character must precede the
// extension. Setting bit 0x20 folds ASCII case: "X.APP" passes, since 'A' (0x41) becomes 'a'
// (0x61).
bool hasAppExtension(std::string_view name)
{
    if (name.size() <= 4)
        return false;
    const std::string_view tail = name.substr(name.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'a' && (tail[2] | 0x20) == 'p' && (tail[3] | 0x20) == 'p';
}

// Whether `name` in the folder open as `fd` (`folder`, as the walk names it) is the mount point
// of a file system that may not answer: told by the table, with no call on it.
bool isUnansweringMountIn(const MountPoints &mounts, int fd, const std::string &folder, std::string_view name)
{
    return mounts.isMountPointIn(fd, name) && mounts.unansweringMountOf(Paths::join(folder, name), {});
}

} // namespace

namespace ApplicationLookup {

std::map<QString, FileURL> applicationURLs(FileManager &files, const std::vector<FileURL> &roots,
                                           const CancellationToken *cancellation, bool *complete)
{
    std::map<QString, FileURL> found;
    if (complete)
        *complete = true;
    // Shared by all the roots, so a root nested in another one does not get its folders walked
    // again.
    VisitedFolders visited;
    // What lies on a share that may not answer is never looked at here: its bundles are not
    // found (the inventory reads such a volume through its helper).
    const std::shared_ptr<const MountPoints> mounts = MountPoints::current();
    const bool watch = mounts->hasUnanswering();
    for (const FileURL &root : roots) {
        const std::string rootPath = root.standardized().path();
        if (watch && mounts->unansweringMountOf(rootPath, {}))
            continue;
        std::vector<std::pair<std::string, int>> stack{{rootPath, 0}};
        while (!stack.empty()) {
            // Checked once per folder, before it is listed; bundles found so far are still
            // returned.
            if (cancellation && cancellation->isCancelled()) {
                if (complete)
                    *complete = false;
                return found;
            }
            // Moved out into values before the pop, because the stack entry is destroyed by it.
            const auto [folder, depth] = std::move(stack.back());
            stack.pop_back();
            std::vector<std::string> children;
            forEachSubfolderOnce(files, folder, folder == rootPath, visited, [&](int fd, std::string_view name) {
                if (watch && isUnansweringMountIn(*mounts, fd, folder, name))
                    return true;
                const std::string path = Paths::join(folder, name);
                if (hasAppExtension(name)) {
                    const std::optional<ApplicationBundle> bundle = ApplicationBundle::open(path);
                    const std::optional<QString> declared = bundle ? bundle->bundleIdentifier() : std::nullopt;
                    const QString identifier = declared ? ApplicationIdentity::normalizedBundleIdentifier(*declared) : QString();
                    // try_emplace leaves an existing entry alone, which is what makes the first
                    // bundle win for a duplicate identifier.
                    if (!identifier.isEmpty())
                        found.try_emplace(identifier, FileURL::fromPath(path));
                    // Leaves before the folder can be queued, so a bundle is not entered even when
                    // it declares no identifier.
                    return true;
                }
                // The root has depth 0. A folder at depth 8 is still listed and its bundles
                // recorded, but its other subfolders are not queued.
                if (depth < kMaximumDepth)
                    children.push_back(path);
                return true;
            });
            // Later-listed children sit on top: push in reverse to walk in listing order.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.emplace_back(std::move(*it), depth + 1);
        }
    }
    return found;
}

std::optional<FileURL> applicationURL(FileManager &files, const QString &bundleIdentifier, const std::vector<FileURL> &roots)
{
    const QString wanted = ApplicationIdentity::normalizedBundleIdentifier(bundleIdentifier);
    if (wanted.isEmpty())
        return std::nullopt;
    const std::map<QString, FileURL> found = applicationURLs(files, roots);
    const auto hit = found.find(wanted);
    return hit == found.end() ? std::nullopt : std::optional<FileURL>(hit->second);
}

std::optional<FileURL> applicationURL(const QString &bundleIdentifier, const std::vector<FileURL> &roots)
{
    return applicationURL(*FileManager::defaultManager(), bundleIdentifier, roots);
}

void Catalog::beginRun(const CancellationToken *cancellation)
{
    // find holds the same lock while it walks, so a new run waits for a walk in progress before
    // the token and map change.
    std::lock_guard lock(m_lock);
    m_inRun = true;
    m_cancellation = cancellation;
    m_map.reset();
}

void Catalog::endRun()
{
    std::lock_guard lock(m_lock);
    m_inRun = false;
    m_cancellation = nullptr;
    m_map.reset();
}

std::optional<FileURL> Catalog::find(const QString &bundleIdentifier)
{
    const QString wanted = ApplicationIdentity::normalizedBundleIdentifier(bundleIdentifier);
    if (wanted.isEmpty())
        return std::nullopt;
    // Held during the walk too: threads asking at the same time wait, then share the one map.
    std::lock_guard lock(m_lock);
    if (!m_inRun)
        return applicationURL(*m_files, wanted, m_roots);
    // Tests whether a map was built, not whether it has entries, so a run that finds no bundles
    // does not walk again.
    if (!m_map) {
        bool complete = true;
        std::map<QString, FileURL> found = applicationURLs(*m_files, m_roots, m_cancellation, &complete);
        // A cancelled run asks no more; the partial map is not kept for it.
        if (!complete) {
            // A hit in the partial map is still good; a miss only means the walk had not come
            // across the bundle.
            const auto hit = found.find(wanted);
            return hit == found.end() ? std::nullopt : std::optional<FileURL>(hit->second);
        }
        m_map = std::move(found);
    }
    const auto hit = m_map->find(wanted);
    return hit == m_map->end() ? std::nullopt : std::optional<FileURL>(hit->second);
}

} // namespace ApplicationLookup
