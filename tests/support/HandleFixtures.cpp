/*
 * Builds and removes folder chains too deep to name by one path, and measures or limits how many
 * descriptors the process uses. The tree code works relative to an open parent folder, handing
 * each level's descriptor on to the next, so no call needs the full path. CountingFileManager
 * passes calls to the real manager and counts around them. OpenFileLimit changes a limit of the
 * whole process, so nested ones must end in reverse order.
 */
#include "support/HandleFixtures.h"

#include <QTest>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int openFolder(int parent, const std::string &name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        qFatal("openat %s: %s", name.c_str(), std::strerror(errno));
    return fd;
}

int makeFolder(int parent, const std::string &name)
{
    // A folder that already exists is reused. If the name belongs to something else, openFolder()
    // fails on it through O_DIRECTORY.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST)
        qFatal("mkdirat %s: %s", name.c_str(), std::strerror(errno));
    return openFolder(parent, name);
}

void writeFile(int parent, const std::string &name, long long size, const std::string &content)
{
    // The content is written first and the length set after it. Size 0 keeps the content's own
    // length; size 4096 with "x" gives one real byte and a hole of 4095; a size below the
    // content's length cuts it.
    const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size())
        || (size > 0 && ::ftruncate(fd, size) != 0))
        qFatal("write %s: %s", name.c_str(), std::strerror(errno));
    ::close(fd);
}

// Removes everything in the open folder `fd`, one level at a time: a chain of any depth
// holds no more than one descriptor per level it is in.
void emptyFolder(int fd)
{
    // closedir() closes the descriptor the stream was given, so the stream gets a duplicate and
    // `fd` stays usable for the openat() and unlinkat() calls below.
    DIR *dir = ::fdopendir(::dup(fd));
    if (!dir)
        return;
    // All names are gathered and the stream closed before going down, so a level keeps only `fd`
    // open and nothing is deleted while it is being listed.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            entries.emplace_back(name, entry->d_type == DT_DIR);
    }
    ::closedir(dir);
    for (const auto &[name, isFolder] : entries) {
        if (isFolder) {
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                emptyFolder(child);
                ::close(child);
            }
            ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name.c_str(), 0);
        }
    }
}

std::string levelName(int level)
{
    std::string name = "level-" + std::to_string(level) + "-";
    // Level 3 is "level-3-" and 32 x. With its slash a level adds 41 bytes, so 100 levels add
    // 4100, more than a PATH_MAX of 4096.
    name.resize(40, 'x');
    return name;
}

} // namespace

LongPathTree::LongPathTree(const std::string &root, int levels, int sides) : m_root(root), m_bottom(root), m_levels(levels), m_sides(sides)
{
    ::mkdir(root.c_str(), 0755);
    int fd = openFolder(AT_FDCWD, root);
    for (int level = 0; level < levels; ++level) {
        const int next = makeFolder(fd, levelName(level));
        ::close(fd);
        fd = next;
        m_bottom += "/" + levelName(level);
        writeFile(fd, "notes.txt", 0, "x");
        for (int side = 0; side < sides; ++side) {
            const int sideFd = makeFolder(fd, "side" + std::to_string(side));
            writeFile(sideFd, "notes.txt", 0, "x");
            ::close(sideFd);
        }
    }
    // The lowest folder stays open because its path may be too long to open again by name.
    m_bottomFd = fd;
}

LongPathTree::~LongPathTree()
{
    ::close(m_bottomFd);
    const int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // One descriptor per level: lift the limit a test may have lowered meanwhile.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Only the contents go; the root folder itself stays.
    emptyFolder(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::close(fd);
}

void LongPathTree::writeAtBottom(const std::string &relative, long long size, const std::string &content)
{
    int fd = ::dup(m_bottomFd);
    std::string rest = relative;
    // For "a/b/f" the loop enters a, then b, and leaves "f" as the file name.
    for (std::size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
        const int next = makeFolder(fd, rest.substr(0, slash));
        ::close(fd);
        fd = next;
    }
    writeFile(fd, rest, size, content);
    ::close(fd);
}

int CountingFileManager::openDirectory(int parentFd, const char *name, int &fd)
{
    const int error = m_real->openDirectory(parentFd, name, fd);
    if (error == 0) {
        const int open = m_open.fetch_add(1) + 1;
        // A failed exchange reloads `most`, so the loop ends once this value is stored or another
        // thread has recorded one at least as high.
        for (int most = m_most.load(); open > most && !m_most.compare_exchange_weak(most, open);) {
        }
    }
    return error;
}

void CountingFileManager::closeDirectory(int fd)
{
    m_real->closeDirectory(fd);
    m_open.fetch_sub(1);
}

OpenFileLimit::OpenFileLimit(rlim_t soft)
{
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    // A soft limit above the hard one would be rejected, hence the cap.
    lowered.rlim_cur = std::min(soft, m_saved.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        qFatal("setrlimit: %s", std::strerror(errno));
}

OpenFileLimit::~OpenFileLimit()
{
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
}
