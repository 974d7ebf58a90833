#include "HarnessCommands.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Writes a synthetic home folder: developer projects with dependency trees, build outputs and
// version-control objects, application caches, user files with a few large ones, files with
// several names, and symbolic links to files, to folders and to nothing. The same seed and
// entry count always give the same names, sizes and dates.

namespace {

constexpr int64_t kDefaultSeed = 1;
constexpr int64_t kDefaultEntries = 500000;
// Fixed dates, so modification dates of the tree do not depend on the day it was made.
constexpr int64_t kEpochBase = 1600000000;

class Random
{
public:
    explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}

    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int64_t between(int64_t low, int64_t high) { return low + int64_t(next() % uint64_t(high - low + 1)); }
    bool chance(int percent) { return int(next() % 100) < percent; }
    std::string hex(int length)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < length; ++i)
            text += digits[next() % 16];
        return text;
    }
    template<typename T>
    const T &pick(const std::vector<T> &items) { return items[next() % items.size()]; }

private:
    uint64_t m_state;
};

const std::vector<std::string> kPackageNames = {
    "react", "lodash", "lodash.merge", "typescript", "@babel/core", "webpack", "esbuild", "chalk", "debug", "ms",
    "semver", "glob", "minimatch", "yargs", "commander", "express", "body-parser", "qs", "uuid", "zod", "vite",
    "rollup", "postcss", "tailwindcss", "eslint", "prettier", "jest", "@types/node", "core-js", "tslib"};
const std::vector<std::string> kSourceNames = {
    "index.js", "main.ts", "util.js", "README.md", "LICENSE", "package.json", "types.d.ts", "lib.rs", "mod.rs",
    "config.yaml", "schema.json", "app.tsx", "styles.css", "test.spec.ts", "Makefile"};
const std::vector<std::string> kCacheNames = {
    "pip", "yarn", "go-build", "thumbnails", "mesa_shader_cache", "fontconfig", "JetBrains", "google-chrome",
    "mozilla", "typescript", "node-gyp", "ms-playwright", "huggingface", "deno", "bazel"};

class TreeWriter
{
public:
    TreeWriter(std::string root, uint64_t seed, int64_t entries)
        : m_root(std::move(root)), m_random(seed), m_budget(entries - 1), m_data(1 << 20)
    {
        for (std::size_t i = 0; i < m_data.size(); ++i)
            m_data[i] = char(Random(i + seed).next());
    }

    bool write()
    {
        for (const char *folder : {"Documents", "Desktop", "Downloads", "Pictures", "Music", "Movies", "Library",
                                   "Library/Caches", "Library/Application Support", ".cache", ".local",
                                   ".local/share", ".local/share/pnpm-store"})
            makeDir(folder);
        int64_t project = 0;
        int64_t cache = 0;
        int64_t unit = 0;
        while (m_budget > 0 && m_error == 0) {
            const int64_t roll = m_random.between(0, 99);
            if (unit % 40 == 7)
                largeFile(unit);
            else if (roll < 62)
                writeProject(project++);
            else if (roll < 88)
                writeCache(cache++);
            else
                writeUserFiles(unit);
            ++unit;
        }
        if (m_error != 0)
            return false;
        // The marker is the last entry: a tree without it was interrupted.
        m_budget = 1;
        writeFile(".purlex-tree", 64);
        return m_error == 0;
    }

    int error() const { return m_error; }
    const std::string &failedPath() const { return m_failedPath; }
    int64_t files() const { return m_files; }
    int64_t folders() const { return m_folders; }
    int64_t links() const { return m_links; }
    int64_t hardLinks() const { return m_hardLinks; }

private:
    bool take()
    {
        if (m_budget <= 0 || m_error != 0)
            return false;
        --m_budget;
        return true;
    }

    void fail(const std::string &path)
    {
        if (m_error == 0) {
            m_error = errno ? errno : EIO;
            m_failedPath = path;
        }
    }

    std::string full(const std::string &relative) const { return m_root + "/" + relative; }

    bool makeDir(const std::string &relative)
    {
        if (!take())
            return false;
        if (::mkdir(full(relative).c_str(), 0755) != 0) {
            fail(full(relative));
            return false;
        }
        ++m_folders;
        return true;
    }

    int64_t smallSize()
    {
        const int64_t roll = m_random.between(0, 99);
        if (roll < 20)
            return 0;
        if (roll < 75)
            return m_random.between(1, 2000);
        if (roll < 95)
            return m_random.between(2001, 16384);
        return m_random.between(16385, 65536);
    }

    bool writeFile(const std::string &relative, int64_t size, bool sparse = false)
    {
        if (!take())
            return false;
        const std::string path = full(relative);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail(path);
            return false;
        }
        bool ok = true;
        if (sparse) {
            // Logical size with almost nothing allocated: a hole, then one written block.
            ok = ::ftruncate(fd, size) == 0 && ::pwrite(fd, m_data.data(), 4096, size / 2) == 4096;
        } else {
            int64_t left = size;
            int64_t offset = int64_t(m_random.between(0, 4095));
            while (ok && left > 0) {
                const std::size_t n = std::size_t(std::min<int64_t>(left, int64_t(m_data.size()) - offset));
                ok = ::write(fd, m_data.data() + offset, n) == ssize_t(n);
                left -= int64_t(n);
                offset = 0;
            }
        }
        const int64_t date = kEpochBase + m_random.between(0, 86400LL * 900);
        const struct timespec times[2] = {{date, 0}, {date, 0}};
        ok = ok && ::futimens(fd, times) == 0;
        if (!ok)
            fail(path);
        ::close(fd);
        ++m_files;
        return ok;
    }

    bool makeLink(const std::string &target, const std::string &relative)
    {
        if (!take())
            return false;
        if (::symlink(target.c_str(), full(relative).c_str()) != 0) {
            fail(full(relative));
            return false;
        }
        ++m_links;
        return true;
    }

    // A file of the shared package store, linked into a project under a second name.
    bool storeLinkedFile(const std::string &relative)
    {
        if (m_storeFiles.empty() || m_random.chance(40)) {
            const std::string bucket = ".local/share/pnpm-store/" + m_random.hex(2);
            if (std::find(m_storeBuckets.begin(), m_storeBuckets.end(), bucket) == m_storeBuckets.end()) {
                if (!makeDir(bucket))
                    return false;
                m_storeBuckets.push_back(bucket);
            }
            const std::string stored = bucket + "/" + m_random.hex(30) + std::to_string(m_storeFiles.size());
            if (!writeFile(stored, smallSize()))
                return false;
            m_storeFiles.push_back(stored);
        }
        if (!take())
            return false;
        if (::link(full(m_random.pick(m_storeFiles)).c_str(), full(relative).c_str()) != 0) {
            fail(full(relative));
            return false;
        }
        ++m_hardLinks;
        return true;
    }

    void writePackage(const std::string &modules, const std::string &name, int depth)
    {
        const std::string base = modules + "/" + name;
        if (name.front() == '@') {
            const std::string scope = base.substr(0, base.find('/', modules.size() + 1));
            if (::access(full(scope).c_str(), F_OK) != 0)
                makeDir(scope);
        }
        if (!makeDir(base))
            return;
        writeFile(base + "/package.json", m_random.between(300, 3000));
        const int64_t libFiles = m_random.between(1, 30);
        if (!makeDir(base + "/lib"))
            return;
        for (int64_t i = 0; i < libFiles; ++i) {
            const std::string file = base + "/lib/" + std::to_string(i) + "-" + m_random.pick(kSourceNames);
            if (m_random.chance(30))
                storeLinkedFile(file);
            else
                writeFile(file, smallSize());
        }
        if (depth < 2 && m_random.chance(10)) {
            const std::string nested = base + "/node_modules";
            if (makeDir(nested)) {
                for (int64_t i = m_random.between(1, 5); i > 0; --i)
                    writePackage(nested, m_random.pick(kPackageNames) + "-v" + std::to_string(i), depth + 1);
            }
        }
    }

    void writeProject(int64_t index)
    {
        const char *parent = m_random.chance(80) ? "Documents" : (m_random.chance(50) ? "Desktop" : "Downloads");
        const std::string base = std::string(parent) + "/proj-" + std::to_string(index);
        if (!makeDir(base))
            return;
        writeFile(base + "/package.json", m_random.between(200, 2000));
        writeFile(base + "/README.md", m_random.between(100, 8000));
        makeDir(base + "/src");
        for (int64_t d = m_random.between(1, 4); d > 0; --d) {
            const std::string folder = base + "/src/m" + std::to_string(d);
            makeDir(folder);
            for (int64_t i = m_random.between(3, 25); i > 0; --i)
                writeFile(folder + "/" + std::to_string(i) + "-" + m_random.pick(kSourceNames), smallSize());
        }
        makeLink("src", base + "/current");
        if (m_random.chance(20))
            makeLink("../gone-" + m_random.hex(4), base + "/stale");

        if (m_random.chance(70) && makeDir(base + "/node_modules")) {
            makeDir(base + "/node_modules/.bin");
            for (int64_t p = m_random.between(20, 250); p > 0 && m_budget > 0; --p) {
                const std::string name = m_random.pick(kPackageNames) + "-" + std::to_string(p);
                writePackage(base + "/node_modules", name, 0);
                if (p % 5 == 0)
                    makeLink("../" + name + "/package.json", base + "/node_modules/.bin/" + m_random.hex(6) + std::to_string(p));
            }
        }
        if (m_random.chance(30) && makeDir(base + "/target") && makeDir(base + "/target/debug")) {
            for (const char *sub : {"deps", "build", "incremental"}) {
                const std::string folder = base + "/target/debug/" + sub;
                makeDir(folder);
                for (int64_t i = m_random.between(5, 60); i > 0; --i)
                    writeFile(folder + "/lib" + m_random.hex(16) + "-" + std::to_string(i) + ".rlib",
                              m_random.between(4096, 65536));
            }
        }
        const std::string output = base + (m_random.chance(50) ? "/dist" : "/build");
        if (m_random.chance(30) && makeDir(output)) {
            for (int64_t i = m_random.between(10, 100); i > 0; --i)
                writeFile(output + "/chunk-" + m_random.hex(8) + std::to_string(i) + ".js", smallSize());
        }
        if (makeDir(base + "/.git") && makeDir(base + "/.git/objects")) {
            writeFile(base + "/.git/HEAD", 23);
            writeFile(base + "/.git/config", 250);
            for (int64_t i = m_random.between(5, 40); i > 0; --i) {
                const std::string bucket = base + "/.git/objects/" + m_random.hex(2);
                if (::access(full(bucket).c_str(), F_OK) != 0)
                    makeDir(bucket);
                for (int64_t j = m_random.between(1, 8); j > 0; --j)
                    writeFile(bucket + "/" + m_random.hex(36) + std::to_string(i) + std::to_string(j), smallSize());
            }
        }
    }

    void writeCache(int64_t index)
    {
        std::string base;
        if (m_random.chance(50))
            base = ".cache/" + m_random.pick(kCacheNames) + "-" + std::to_string(index);
        else
            base = "Library/Caches/com.example.app" + std::to_string(index);
        if (!makeDir(base))
            return;
        for (int64_t d = m_random.between(2, 40); d > 0; --d) {
            const std::string folder = base + "/" + m_random.hex(2) + std::to_string(d);
            makeDir(folder);
            for (int64_t i = m_random.between(5, 60); i > 0; --i)
                writeFile(folder + "/" + m_random.hex(24) + std::to_string(i), smallSize());
        }
    }

    void writeUserFiles(int64_t index)
    {
        const std::vector<std::string> places = {"Desktop", "Downloads", "Pictures", "Music", "Movies", "Documents"};
        const std::string folder = m_random.pick(places) + "/set-" + std::to_string(index);
        if (!makeDir(folder))
            return;
        for (int64_t i = m_random.between(5, 80); i > 0; --i)
            writeFile(folder + "/IMG_" + std::to_string(m_random.between(1000, 9999)) + "-" + std::to_string(i) + ".jpg",
                      m_random.between(20000, 200000));
        makeLink("../" + m_random.pick(places), folder + "/elsewhere");
    }

    // Large files count with their real blocks; one in four is sparse, which the walker
    // and du both measure by what is allocated.
    void largeFile(int64_t index)
    {
        const bool sparse = index % 4 == 3;
        const std::string name = "Downloads/installer-" + std::to_string(index) + (sparse ? ".img" : ".dmg");
        const int64_t size = sparse ? 2LL * 1024 * 1024 * 1024 : m_random.between(11, 40) * 1000 * 1000;
        if (writeFile(name, size, sparse))
            makeLink("../" + name, "Desktop/link-to-installer-" + std::to_string(index));
    }

    std::string m_root;
    Random m_random;
    int64_t m_budget;
    std::vector<char> m_data;
    std::vector<std::string> m_storeFiles;
    std::vector<std::string> m_storeBuckets;
    int m_error = 0;
    std::string m_failedPath;
    int64_t m_files = 0;
    int64_t m_folders = 0;
    int64_t m_links = 0;
    int64_t m_hardLinks = 0;
};

bool isEmptyOrMissingFolder(const std::string &path)
{
    QDir dir(QFile::decodeName(path.c_str()));
    if (!dir.exists())
        return true;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

int runTreeCommand(const QStringList &args)
{
    QTextStream err(stderr);
    int64_t seed = kDefaultSeed;
    int64_t entries = kDefaultEntries;
    QString out;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == u"--out" && hasValue)
            out = args[++i];
        else if (arg == u"--seed" && hasValue)
            seed = args[++i].toLongLong(&ok);
        else if (arg == u"--entries" && hasValue)
            entries = args[++i].toLongLong(&ok);
        else
            ok = false;
        if (!ok || entries < 100) {
            err << "usage: purlex-harness tree [--out DIR] [--seed N] [--entries N>=100]\n"
                   "  default DIR: $HOME/purlex-bench/home-s<seed>-n<entries>\n";
            return 2;
        }
    }
    if (out.isEmpty()) {
        out = QDir::homePath() + u"/purlex-bench/home-s"_qs + QString::number(seed) + u"-n"_qs
            + QString::number(entries);
    }
    const std::string root = QFile::encodeName(QDir(out).absolutePath()).toStdString();
    // Never writes into a folder that holds anything: the tree must be exactly what it says.
    if (!isEmptyOrMissingFolder(root)) {
        err << "refusing to write into a folder that is not empty: " << QFile::decodeName(root.c_str()) << "\n";
        return 1;
    }
    if (!QDir().mkpath(QFile::decodeName(root.c_str()))) {
        err << "cannot create " << QFile::decodeName(root.c_str()) << "\n";
        return 1;
    }

    TreeWriter writer(root, uint64_t(seed), entries);
    if (!writer.write()) {
        err << "failed at " << QFile::decodeName(writer.failedPath().c_str()) << ": " << std::strerror(writer.error())
            << "\n";
        return 1;
    }
    QTextStream(stdout) << QFile::decodeName(root.c_str()) << ": " << entries << " entries (" << writer.files()
                        << " files, " << writer.folders() << " folders, " << writer.links() << " symbolic links, "
                        << writer.hardLinks() << " extra hard links)\n";
    return 0;
}
