/*
 * Creates a uniquely named scratch folder, fills it with files, folders and links on request, and
 * deletes it with the object. The helpers join their relative path to the root through operator/
 * and return the full path. Setup errors end the process through qFatal, so a returned path means
 * the step succeeded; errors during removal are ignored.
 */
#include "support/FixtureDir.h"

#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string fixtureBase()
{
    // An empty variable counts as unset. The root given here is used as it stands, while
    // HOME=/home/u leads to /home/u/purlex-fixtures.
    if (const char *root = std::getenv("PURLEX_FIXTURE_ROOT"); root && *root)
        return root;
    const char *home = std::getenv("HOME");
    return std::string(home && *home ? home : "/root") + "/purlex-fixtures";
}

void ensureParent(const std::string &path)
{
    // The error is dropped because the open() or symlink() that follows fails in turn and reports
    // the path.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

} // namespace

bool isNeutralFixturePath(const std::string &path)
{
    for (const char *bad : {"/tmp/", "/var/tmp", "/build/", "/.build/", "/DerivedData/"}) {
        // The added slash lets the last folder match as well: "/home/u/build" is refused,
        // "/home/u/builder" is not. "/var/tmp" has no closing slash, so "/var/tmpfiles" is refused
        // too.
        if ((path + "/").find(bad) != std::string::npos)
            return false;
    }
    return true;
}

FixtureDir::FixtureDir()
{
    const std::string base = fixtureBase();
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    // mkdtemp() overwrites the six X in place, so the final name is read back from this string. A
    // base folder that could not be created also shows up as its failure.
    std::string templ = base + "/f-XXXXXX";
    if (!mkdtemp(templ.data()))
        qFatal("cannot create fixture folder under %s: %s", base.c_str(), std::strerror(errno));
    m_path = templ;
    if (!isNeutralFixturePath(m_path))
        qFatal("fixture root %s holds a classified substring", m_path.c_str());
}

FixtureDir::~FixtureDir()
{
    std::error_code ec;
    // Give back write permission first so that read-only fixtures can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Deleting an entry needs write permission on its folder, not on the entry, so only
        // folders are changed. This happens before the iterator steps into the folder, which lets
        // it enter one that was closed. Links are left out because chmod() would follow them and
        // change a target that may lie outside the fixture.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_path, ec);
}

std::string FixtureDir::operator/(const std::string &relative) const
{
    return relative.empty() ? m_path : m_path + "/" + relative;
}

std::string FixtureDir::makeDir(const std::string &relative) const
{
    const std::string p = *this / relative;
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    if (ec)
        qFatal("mkdir %s: %s", p.c_str(), ec.message().c_str());
    return p;
}

std::string FixtureDir::writeFile(const std::string &relative, const std::string &content) const
{
    const std::string p = *this / relative;
    ensureParent(p);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        qFatal("open %s: %s", p.c_str(), std::strerror(errno));
    size_t done = 0;
    // write() may take only part of the data, so the loop goes on from the bytes already written.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            qFatal("write %s: %s", p.c_str(), std::strerror(errno));
        done += size_t(n);
    }
    ::close(fd);
    return p;
}

std::string FixtureDir::writeSizedFile(const std::string &relative, long long size) const
{
    const std::string p = *this / relative;
    ensureParent(p);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        qFatal("open %s: %s", p.c_str(), std::strerror(errno));
    // Real bytes go out in blocks of 64 KiB, which is what allocates the space: 100000 bytes are
    // one write of 65536 and one of 34464. A size of zero or less leaves an empty file.
    std::string chunk(1 << 16, 'x');
    long long left = size;
    while (left > 0) {
        const size_t n = size_t(std::min<long long>(left, (long long)chunk.size()));
        if (::write(fd, chunk.data(), n) != ssize_t(n))
            qFatal("write %s: %s", p.c_str(), std::strerror(errno));
        left -= (long long)n;
    }
    ::close(fd);
    return p;
}

std::string FixtureDir::makeSymlink(const std::string &relative, const std::string &target) const
{
    const std::string p = *this / relative;
    ensureParent(p);
    // The target is stored as given and need not exist; a relative one is resolved from the link's
    // own folder. An item already at the path makes this fail.
    if (::symlink(target.c_str(), p.c_str()) != 0)
        qFatal("symlink %s: %s", p.c_str(), std::strerror(errno));
    return p;
}
