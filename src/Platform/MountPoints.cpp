/*
 * Answers questions about paths from a snapshot of the mount table, so that a mount point is
 * recognised by comparing strings, without a call on the mount point itself. The table is read
 * into sorted lists, which the lookups search by bisection, and a set of last components turns
 * away most names before a folder has to be resolved. Callers take a shared snapshot from
 * current() and either ask it directly or have MountsBelow work out once, for one root, which
 * names to drop from which folder. An unreadable table gives a snapshot that is not known and
 * names no mount.
 */
#include "Platform/MountPoints.h"

#include "Models/FileURL.h"
#include "Platform/FileManager.h"
#include "Platform/MountTableWatch.h"
#include "Platform/MountedVolumes.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A table that cannot be read becomes an unknown MountPoints, which isKnown() tells apart from a
// table that was read and is empty.
std::shared_ptr<const MountPoints> readTable()
{
    const std::optional<std::vector<MountedVolume>> table = MountedVolumes::mountTable();
    if (!table)
        return std::make_shared<const MountPoints>(std::nullopt);
    // Listed in mount order: of several mounts at one point, the last is the one a path meets.
    std::map<std::string, bool> onTop;
    // Each assignment replaces the earlier one: a point listed first with a mount that may not
    // answer, then with one that does, ends as false and is kept out of the unanswering list.
    for (const MountedVolume &mount : *table)
        onTop[Paths::standardize(mount.mountPoint)] = MountedVolumes::mayNotAnswer(mount);
    std::vector<std::string> points;
    std::vector<std::string> unanswering;
    points.reserve(onTop.size());
    for (auto &[point, mayNotAnswer] : onTop) {
        if (mayNotAnswer)
            unanswering.push_back(point);
        points.push_back(point);
    }
    return std::make_shared<const MountPoints>(std::move(points), std::move(unanswering));
}

} // namespace

MountPoints::MountPoints(std::optional<std::vector<std::string>> points, std::vector<std::string> unanswering)
    : m_known(points.has_value())
{
    if (!points)
        return;
    m_unanswering = std::move(unanswering);
    // unansweringMountOf() searches this list by bisection, which needs it sorted.
    std::sort(m_unanswering.begin(), m_unanswering.end());
    m_points = std::move(*points);
    std::sort(m_points.begin(), m_points.end());
    m_points.erase(std::unique(m_points.begin(), m_points.end()), m_points.end());
    for (const std::string &point : m_points) {
        // "/mnt/data" gives "data". The root is left out because it is no entry of a parent
        // folder.
        if (point != "/")
            m_names.insert(std::string_view(point).substr(point.rfind('/') + 1));
    }
}

bool MountPoints::isMountPointIn(const std::string &folder, std::string_view name) const
{
    // The name is tested first because it costs no call, while resolving the folder does. Only the
    // folder is resolved, never the joined path, which could be the mount itself.
    if (m_names.empty() || m_names.count(name) == 0)
        return false;
    const std::optional<std::string> real = Paths::realPath(folder);
    return real && isMountPoint(Paths::join(*real, name));
}

bool MountPoints::isMountPointIn(int folderFd, std::string_view name) const
{
    if (m_names.empty() || m_names.count(name) == 0)
        return false;
    // The handle's path as the kernel keeps it: no call on the file system itself.
    char path[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folderFd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    // readlink() neither ends the text with a zero nor reports truncation, so a full buffer counts
    // as cut off. A handle without a path, such as a pipe, gives text that does not begin with a
    // slash.
    if (length <= 0 || std::size_t(length) >= sizeof path || path[0] != '/')
        return false;
    return isMountPoint(Paths::join(std::string_view(path, std::size_t(length)), name));
}

bool MountPoints::pass(const std::string &folder, DirectoryListing &listing) const
{
    if (m_names.empty())
        return false;
    std::optional<std::string> real;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (m_names.count(listing.nameView(i)) == 0)
            continue;
        // Resolved at the first name that matches, and at most once: a failure is kept as an empty
        // string, so it is not tried again for later entries.
        if (!real)
            real = Paths::realPath(folder).value_or(std::string());
        if (!real->empty() && isMountPoint(Paths::join(*real, listing.nameView(i))))
            names.emplace_back(listing.nameView(i));
    }
    return !names.empty() && MountsBelow::pass(names, listing);
}

std::shared_ptr<const MountPoints> MountPoints::current()
{
    static MountTableWatch<MountPoints> watch;
    return watch.latest(&readTable);
}

bool MountPoints::isMountPoint(std::string_view path) const
{
    // The comparison is exact, so `path` must be spelled as the table spells it: "/mnt/a/" does
    // not match "/mnt/a".
    return std::binary_search(m_points.begin(), m_points.end(), path);
}

bool MountPoints::hasMountAtOrUnder(std::string_view path) const
{
    // Every path under `path` sorts after it and before the first that leaves it.
    auto it = std::lower_bound(m_points.begin(), m_points.end(), path);
    for (; it != m_points.end() && it->compare(0, path.size(), path) == 0; ++it) {
        // A shared prefix is not enough. For "/mnt/a" the range also holds "/mnt/a-b", which sorts
        // before "/mnt/a/x", so a sibling is stepped over and does not end the search.
        if (Paths::isEqualOrUnder(*it, path))
            return true;
    }
    return false;
}

std::vector<std::string> MountPoints::outermostUnder(std::string_view folder) const
{
    std::vector<std::string> found;
    // Starts after `folder` itself, which may be a mount point too but is not under itself.
    auto it = std::upper_bound(m_points.begin(), m_points.end(), folder);
    for (; it != m_points.end() && it->compare(0, folder.size(), folder) == 0; ++it) {
        if (!Paths::isStrictlyUnder(*it, folder))
            continue;
        if (!found.empty() && Paths::isStrictlyUnder(*it, found.back()))
            continue; // inside one already met: the walk never gets there
        found.push_back(*it);
    }
    return found;
}

// Follows the path one component at a time, as the kernel would, and compares each step with the
// list before the lstat() on it. With "/net" unanswering and "/a/link" pointing to "/net/s", the
// path "/a/link/f" gives "/net" without a call there. A mount that holds `trusted` is not
// reported.
std::optional<std::string> MountPoints::unansweringMountOf(std::string_view path, std::string_view trusted) const
{
    if (m_unanswering.empty() || path.empty() || path.front() != '/')
        return std::nullopt;
    const auto mayNotAnswer = [&](const std::string &folder) {
        return std::binary_search(m_unanswering.begin(), m_unanswering.end(), folder)
            && !(!trusted.empty() && Paths::isEqualOrUnder(trusted, folder));
    };
    std::string reached = "/";
    if (mayNotAnswer(reached))
        return reached;
    // What is left to follow, the next component last.
    std::vector<std::string> rest = Paths::components(path);
    std::reverse(rest.begin(), rest.end());
    int links = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.back());
        rest.pop_back();
        if (name == ".")
            continue;
        // "/a/b" becomes "/a" and "/a" becomes "/"; at the root the minimum length of 1 keeps it
        // at "/".
        if (name == "..") {
            // `reached` holds no links: its parent is known without a call.
            reached = reached.substr(0, std::max<std::size_t>(reached.rfind('/'), 1));
            continue;
        }
        std::string next = Paths::join(reached, name);
        if (mayNotAnswer(next))
            return next;
        struct stat status;
        if (::lstat(next.c_str(), &status) != 0)
            return std::nullopt; // nothing further to reach: a call there fails as it would anyway
        if (!S_ISLNK(status.st_mode)) {
            reached = std::move(next);
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(next.c_str(), target, sizeof target);
        // The count ends a circle of links: 40 are followed and the 41st gives up.
        if (length <= 0 || std::size_t(length) >= sizeof target || ++links > 40)
            return std::nullopt;
        const std::string_view text(target, std::size_t(length));
        // A relative target goes on from `reached`, which is still the folder holding the link.
        if (text.front() == '/')
            reached = "/";
        std::vector<std::string> more = Paths::components(text);
        // Added in reverse, so the target's first component is taken next and the remainder of the
        // path follows after its last.
        rest.insert(rest.end(), more.rbegin(), more.rend());
    }
    return std::nullopt;
}

// Resolves only the parent and keeps the last component by name, so no call is made on `path`
// itself, which may be a mount point.
std::optional<std::string> MountPoints::tablePath(const std::string &path)
{
    const std::string standard = Paths::standardize(path);
    if (standard == "/")
        return standard;
    const std::size_t slash = standard.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : standard.substr(0, slash);
    const std::optional<std::string> real = Paths::realPath(folder);
    if (!real)
        return std::nullopt;
    return Paths::join(*real, std::string_view(standard).substr(slash + 1));
}

// Files the same names under three keys, so that a walk can look a folder up by identity, by path
// or by its path relative to the root. With an unknown table or an unresolvable root the result is
// empty and drops nothing.
MountsBelow MountsBelow::of(const MountPoints &table, const std::string &root, uint64_t rootDevice, uint64_t rootInode,
                            FileManager &files)
{
    MountsBelow below;
    if (!table.isKnown())
        return below;
    const std::optional<std::string> real = MountPoints::tablePath(root);
    if (!real)
        return below;
    const std::vector<std::string> points = table.outermostUnder(*real);
    for (const std::string &point : points) {
        // With the root at "/srv", the point "/srv/a/b/m" gives "a/b/m", then the parent "a/b" and
        // the name "m". For "/" only one character is cut, as no further slash follows it.
        const std::string relative = point.substr(real->size() == 1 ? 1 : real->size() + 1);
        const std::size_t slash = relative.rfind('/');
        const std::string parentRelative = slash == std::string::npos ? std::string() : relative.substr(0, slash);
        const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
        // Built on `root` as the caller spelled it, not on the resolved path, so namesIn() matches
        // paths the walk forms from that root.
        const std::string parentPath = parentRelative.empty() ? root : Paths::join(root, parentRelative);
        // A mount directly in the root uses the identity passed in and needs no stat.
        Identity parent{rootDevice, rootInode};
        if (!parentRelative.empty()) {
            // The folder holding the mount lies on the root's own file system: no mount is
            // nearer the root than this one.
            FileManager::ItemStatus status;
            if (files.statAt(AT_FDCWD, parentPath.c_str(), status) != 0 || !status.stat.isDirectory())
                continue; // the walk cannot reach it there
            parent = {status.stat.device, status.stat.inode};
        }
        below.m_byFolder[parent].push_back(name);
        below.m_byPath[parentPath].push_back(name);
        below.m_byRelative[parentRelative].push_back(name);
    }
    return below;
}

// The pointer leads into this object and must not outlive it; null means the folder has no names
// to drop.
const std::vector<std::string> *MountsBelow::namesIn(std::string_view folderPath) const
{
    if (m_byPath.empty())
        return nullptr;
    const auto it = m_byPath.find(std::string(folderPath));
    return it == m_byPath.end() ? nullptr : &it->second;
}

// The root itself is looked up with an empty string.
const std::vector<std::string> *MountsBelow::namesInRelative(std::string_view relative) const
{
    if (m_byRelative.empty())
        return nullptr;
    const auto it = m_byRelative.find(std::string(relative));
    return it == m_byRelative.end() ? nullptr : &it->second;
}

// Matching by device and inode finds the folder whatever path led to it.
bool MountsBelow::pass(uint64_t device, uint64_t inode, DirectoryListing &listing) const
{
    if (m_byFolder.empty())
        return false;
    const auto it = m_byFolder.find(Identity{device, inode});
    return it != m_byFolder.end() && pass(it->second, listing);
}

bool MountsBelow::pass(const std::vector<std::string> &names, DirectoryListing &listing)
{
    DirectoryListing kept;
    bool passed = false;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (std::find(names.begin(), names.end(), listing.nameView(i)) != names.end()) {
            passed = true;
            continue;
        }
        kept.append(listing.nameView(i), listing.type(i), listing.inodeLowBits(i));
    }
    // The listing is replaced only when something was dropped; otherwise it stays untouched and
    // the copy is discarded.
    if (passed)
        listing = std::move(kept);
    return passed;
}
