/*
 * Builds a directory tree on disk from a seeded generator and prints how many entries it made.
 * runTreeCommand reads the options, settles the target folder, and hands over to one of two
 * writers. TreeWriter spends a budget of entries on random units (projects, caches, user files)
 * until nothing is left, while DeepTreeWriter works out the folders of each level first and then
 * hands out files. In both, names, sizes and dates come from one Random whose draws follow each
 * other, so adding, dropping or moving a draw changes everything written after it. Both remember
 * the first system error, stop there, and write the .purlex-tree marker only after the rest
 * succeeded.
 */
#include "HarnessCommands.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
//
// The deep shape is another kind of home: a few ordinary folders right under it, each the top
// of a tree of folders nested far down (the number of folders per level falls off with depth so
// that the mean depth and the deepest level are as asked), and the files spread over all of
// those folders, or over the standard folders' trees instead (--files standard).

namespace {

constexpr int64_t kDefaultSeed = 1;
constexpr int64_t kDefaultEntries = 500000;
// Fixed dates, so modification dates of the tree do not depend on the day it was made.
constexpr int64_t kEpochBase = 1600000000;

// The SplitMix64 generator: a counter moved on by a fixed odd step, its value then scrambled. It
// is written out here because the standard library's distributions may give other numbers on
// another implementation, which would change the tree for a given seed.
class Random
{
public:
    explicit Random(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}

    uint64_t next()
    {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so overflow in these steps is
        // intended and gives the same result everywhere.
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int64_t between(int64_t low, int64_t high) { return low + int64_t(next() % uint64_t(high - low + 1)); }
    // True for draws 0 to percent - 1 of 0 to 99, so 0 is never true and 100 is always true. One
    // draw is used up whatever the answer.
    bool chance(int percent) { return int(next() % 100) < percent; }
    // Uses one draw per digit. The text alone may repeat, above all when short, so callers add a
    // counter to it or check whether the name is already there.
    std::string hex(int length)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;
        for (int i = 0; i < length; ++i)
            text += digits[next() % 16];
        return text;
    }
    // The list must not be empty, as the draw is taken modulo its size. The result refers into the
    // list and lasts only as long as that element does.
    template<typename T>
    const T &pick(const std::vector<T> &items) { return items[next() % items.size()]; }

private:
    uint64_t m_state;
};

// A name starting with '@' holds a slash and so needs two folders; writePackage makes the outer
// one when it is not there yet.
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

// Writes the "home" shape. Each folder, file, symbolic link and hard link takes one unit of
// m_budget through take(), so a finished tree holds exactly the entry count asked for, marker
// included and root not counted. A helper that makes something on disk has to call take() first,
// or the total is off.
class TreeWriter
{
public:
    // One entry is held back from the budget for the marker that write() adds last. With 500000
    // entries, 499999 go to the tree itself.
    TreeWriter(std::string root, uint64_t seed, int64_t entries)
        : m_root(std::move(root)), m_random(seed), m_budget(entries - 1), m_data(1 << 20)
    {
        // The buffer is the source of all file contents. Its bytes come from temporary generators,
        // so filling it does not advance m_random and its size can change without changing which
        // names are drawn.
        for (std::size_t i = 0; i < m_data.size(); ++i)
            m_data[i] = char(Random(i + seed).next());
    }

    bool write()
    {
        // Parents stand before their children in this list because mkdir makes one level at a
        // time. These 13 folders must exist before any unit is written, since the units put their
        // own folders inside them.
        for (const char *folder : {"Documents", "Desktop", "Downloads", "Pictures", "Music", "Movies", "Library",
                                   "Library/Caches", "Library/Application Support", ".cache", ".local",
                                   ".local/share", ".local/share/pnpm-store"})
            makeDir(folder);
        int64_t project = 0;
        int64_t cache = 0;
        int64_t unit = 0;
        // Each unit starts with a folder or a file of its own, so each round spends budget and the
        // loop ends. The budget may run out in the middle of a unit; the remaining calls of that
        // unit then do nothing.
        while (m_budget > 0 && m_error == 0) {
            const int64_t roll = m_random.between(0, 99);
            // Units 7, 47, 87 and so on are large files whatever the roll says. The roll has been
            // drawn by then all the same. Of the other units about 62% are projects, 26% caches
            // and 12% user files.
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
        // Goes through take() like any other file, which is why the budget is set back to 1 just
        // before.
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
    // The gate before each entry. Once it has refused, it keeps refusing until write() refills the
    // budget for the marker, and after an error it refuses for good. That is why many callers can
    // ignore the result of makeDir: when it fails, the files meant for that folder are refused
    // here and never reach the disk.
    bool take()
    {
        if (m_budget <= 0 || m_error != 0)
            return false;
        --m_budget;
        return true;
    }

    void fail(const std::string &path)
    {
        // Keeps the first failure only, as later ones would hide the cause. Must be called before
        // another system call can change errno. A short write may leave errno at 0; EIO then takes
        // its place, because an m_error of 0 means success to the rest of the class.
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

    // Sizes lean towards small files: 20% are empty, 55% have up to 2000 bytes, 20% up to 16384
    // and 5% up to 65536. An empty file costs one draw, the others two.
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

    // Creates one file with its contents and date. With `sparse`, `size` should be at least 8192,
    // or the block written at its middle would reach past the end and make the file longer.
    bool writeFile(const std::string &relative, int64_t size, bool sparse = false)
    {
        if (!take())
            return false;
        const std::string path = full(relative);
        // O_EXCL turns a name used twice into an error instead of overwriting the first file,
        // which would leave fewer files than were counted. Names therefore carry a loop counter
        // next to their random part.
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
            // Starting at a random place in the first 4096 bytes keeps files of equal size from
            // all having equal contents. Later chunks start at 0: for 2500000 bytes and an offset
            // of 100, the writes are 1048476, 1048576 and 402948 bytes long.
            int64_t offset = int64_t(m_random.between(0, 4095));
            while (ok && left > 0) {
                const std::size_t n = std::size_t(std::min<int64_t>(left, int64_t(m_data.size()) - offset));
                // A write that stores fewer bytes than asked counts as a failure and is not
                // continued, so a full disk ends the run.
                ok = ::write(fd, m_data.data() + offset, n) == ssize_t(n);
                left -= int64_t(n);
                offset = 0;
            }
        }
        // A date within 900 days after kEpochBase. It has to be set after the last write, since
        // writing moves the modification time to now.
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
        // The first call always makes a store file, as there is nothing to link to yet; later
        // calls do so in 40% of cases and otherwise reuse one. A call can thus take three entries
        // (bucket, stored file, link), two, or just the link.
        if (m_storeFiles.empty() || m_random.chance(40)) {
            const std::string bucket = ".local/share/pnpm-store/" + m_random.hex(2);
            // Two hex digits give at most 256 buckets, so the list stays short enough for a plain
            // search.
            if (std::find(m_storeBuckets.begin(), m_storeBuckets.end(), bucket) == m_storeBuckets.end()) {
                if (!makeDir(bucket))
                    return false;
                m_storeBuckets.push_back(bucket);
            }
            const std::string stored = bucket + "/" + m_random.hex(30) + std::to_string(m_storeFiles.size());
            if (!writeFile(stored, smallSize()))
                return false;
            // Added only once the file is on disk, so the pick below cannot choose a name that was
            // never written.
            m_storeFiles.push_back(stored);
        }
        if (!take())
            return false;
        if (::link(full(m_random.pick(m_storeFiles)).c_str(), full(relative).c_str()) != 0) {
            fail(full(relative));
            return false;
        }
        // The stored file is already in m_files; this counts its further names, so that files,
        // folders, symbolic links and hard links add up to the entries written.
        ++m_hardLinks;
        return true;
    }

    // Writes a package folder with its package.json and lib files, and at times packages nested
    // inside it. `depth` is 0 for a project's direct packages; those at depth 2 nest no further,
    // which bounds the recursion.
    void writePackage(const std::string &modules, const std::string &name, int depth)
    {
        const std::string base = modules + "/" + name;
        if (name.front() == '@') {
            // The search starts after the slash that follows `modules`, so it finds the one inside
            // the name: for "@babel/core-12" the scope is "node_modules/@babel". Several packages
            // can share a scope, hence the test before making it.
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
                // Picked names can repeat within one nested folder; the "-v" number keeps their
                // folders apart.
                for (int64_t i = m_random.between(1, 5); i > 0; --i)
                    writePackage(nested, m_random.pick(kPackageNames) + "-v" + std::to_string(i), depth + 1);
            }
        }
    }

    // Writes one project: sources and links, then each in its own share of cases installed
    // packages, a "target" tree and an output folder, and last a .git folder. `index` must be new
    // on each call, as it alone makes the folder name unique.
    void writeProject(int64_t index)
    {
        // 80% land in Documents and 10% each in Desktop and Downloads, since the second draw
        // splits the remaining 20% in half.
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
        // A link's target is resolved from the folder holding the link, so "src" means this
        // project's own src folder.
        makeLink("src", base + "/current");
        // Points beside the project folder, where nothing is given a "gone-" name, so the link
        // leads nowhere.
        if (m_random.chance(20))
            makeLink("../gone-" + m_random.hex(4), base + "/stale");

        if (m_random.chance(70) && makeDir(base + "/node_modules")) {
            makeDir(base + "/node_modules/.bin");
            // The budget test ends the loop as soon as nothing more can be written, instead of
            // running through up to 250 packages to no effect.
            for (int64_t p = m_random.between(20, 250); p > 0 && m_budget > 0; --p) {
                const std::string name = m_random.pick(kPackageNames) + "-" + std::to_string(p);
                writePackage(base + "/node_modules", name, 0);
                // Every fifth package gets a link, made after the package so that its target is
                // normally there. From .bin, "../" leads back to node_modules.
                if (p % 5 == 0)
                    makeLink("../" + name + "/package.json", base + "/node_modules/.bin/" + m_random.hex(6) + std::to_string(p));
            }
        }
        // The calls are chained because each folder needs the one before it; a failure skips the
        // rest.
        if (m_random.chance(30) && makeDir(base + "/target") && makeDir(base + "/target/debug")) {
            for (const char *sub : {"deps", "build", "incremental"}) {
                const std::string folder = base + "/target/debug/" + sub;
                makeDir(folder);
                for (int64_t i = m_random.between(5, 60); i > 0; --i)
                    writeFile(folder + "/lib" + m_random.hex(16) + "-" + std::to_string(i) + ".rlib",
                              m_random.between(4096, 65536));
            }
        }
        // The name is drawn before it is known whether the folder will be made, so this draw
        // happens for each project.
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
                // Up to 40 rounds choose among 256 names, so a bucket can come up again; making it
                // twice would fail and end the run.
                if (::access(full(bucket).c_str(), F_OK) != 0)
                    makeDir(bucket);
                for (int64_t j = m_random.between(1, 8); j > 0; --j)
                    writeFile(bucket + "/" + m_random.hex(36) + std::to_string(i) + std::to_string(j), smallSize());
            }
        }
    }

    // Writes one application cache: a folder of 2 to 40 subfolders with 5 to 60 small files each.
    // Half go under .cache and half under Library/Caches, and `index` keeps the base names apart.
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

// The options of the deep shape. Levels are counted from 1 at the top folders: `depth` is the
// number of levels, `meanDepth` the average level of a folder, `fanout` the number of folders on
// level 1. runTreeCommand keeps meanDepth below depth.
struct DeepShape
{
    int64_t folders = 0; // 0: 8% of the entries
    int depth = 140;
    double meanDepth = 38;
    int fanout = 8;
    bool standardFolders = false;
};

// Writes the deep shape. It has no budget: levelCounts() settles the number of folders beforehand,
// and the files are shared out over them afterwards.
class DeepTreeWriter
{
public:
    // The buffer holds 65536 bytes and writeFile takes each file from it in a single write, so the
    // largest file size there (60000) must not grow past the buffer.
    DeepTreeWriter(std::string root, uint64_t seed, int64_t entries, const DeepShape &shape)
        : m_root(std::move(root)), m_random(seed), m_entries(entries), m_shape(shape), m_data(1 << 16)
    {
        for (std::size_t i = 0; i < m_data.size(); ++i)
            m_data[i] = char(Random(i + seed).next());
    }

    bool write()
    {
        const std::vector<int64_t> perLevel = levelCounts();
        int64_t folderTotal = 0;
        for (int64_t count : perLevel)
            folderTotal += count;
        const std::vector<std::string> tops = m_shape.standardFolders
            ? std::vector<std::string>{"Documents", "Desktop", "Downloads"}
            : std::vector<std::string>{"work", "archive", "scratch", "old-disk", "mirror", "data", "src", "notes"};
        std::vector<std::string> previous;
        std::vector<std::string> all;
        all.reserve(std::size_t(folderTotal));
        for (std::size_t level = 0; level < perLevel.size() && m_error == 0; ++level) {
            std::vector<std::string> current;
            current.reserve(std::size_t(perLevel[level]));
            for (int64_t i = 0; i < perLevel[level]; ++i) {
                std::string path;
                if (level == 0) {
                    const std::string &top = tops[std::size_t(i) % tops.size()];
                    // When there are more top folders than names, the names come round again with
                    // a number: with the three standard names and a fanout of 8, index 3 is
                    // "Documents-1" and index 7 is "Desktop-2".
                    path = std::size_t(i) < tops.size() ? top : top + "-" + std::to_string(i / int64_t(tops.size()));
                } else {
                    // Each folder hangs under a random one of the level above, so some get many
                    // children and others none. The index at the end makes the name unique on its
                    // level.
                    path = m_random.pick(previous) + "/d" + std::to_string(level) + "-" + m_random.hex(3)
                        + std::to_string(i);
                }
                if (!makeDir(path))
                    return false;
                current.push_back(path);
                all.push_back(path);
            }
            // This level becomes the choice of parents for the next one. `all` keeps every path
            // for handing out the files.
            previous.swap(current);
        }
        // Every entry not a folder (and not the marker) is a file, spread over all the folders.
        int64_t filesLeft = m_entries - 1 - 1 - folderTotal;
        for (std::size_t i = 0; i < all.size() && m_error == 0; ++i) {
            const int64_t foldersLeft = int64_t(all.size() - i);
            // Draws between 0 and twice the average still due, which keeps that average while
            // counts vary: 1000 files left for 10 folders gives 0 to 200. The last folder takes
            // what remains, so no file is lost.
            int64_t count = foldersLeft == 1 ? filesLeft : m_random.between(0, 2 * filesLeft / foldersLeft);
            count = std::min(count, filesLeft);
            for (int64_t f = 0; f < count && m_error == 0; ++f) {
                // In about 5% of the folders that get files, the first one is a symbolic link
                // instead. Its target is a bare four-digit hex name, a form no other entry here
                // has, so it leads nowhere.
                const bool linked = f == 0 && m_random.chance(5);
                if (linked)
                    makeLink("../" + m_random.hex(4), all[i] + "/link-" + std::to_string(f));
                else
                    writeFile(all[i] + "/" + m_random.hex(8) + "-" + std::to_string(f) + ".dat");
            }
            filesLeft -= count;
        }
        if (m_error != 0)
            return false;
        writeFile(".purlex-tree");
        return m_error == 0;
    }

    int error() const { return m_error; }
    const std::string &failedPath() const { return m_failedPath; }
    int64_t files() const { return m_files; }
    int64_t folders() const { return m_folders; }
    int64_t links() const { return m_links; }

private:
    // Folders per level: the tops, then a count falling off as exp(-level / scale), with the
    // scale found so that the mean depth is the one asked, and at least one folder on every
    // level down to the deepest.
    std::vector<int64_t> levelCounts() const
    {
        // The lower bound leaves room for the top folders and one folder on each deeper level,
        // with at least one more to spread, so `spread` below cannot be negative.
        const int64_t folders = std::max<int64_t>(m_shape.folders > 0 ? m_shape.folders : m_entries * 8 / 100,
                                                  m_shape.depth + m_shape.fanout);
        const int levels = std::max(1, m_shape.depth);
        // Gives the folders of each level for one scale: a small scale keeps them near the top, a
        // large one spreads them almost evenly.
        auto countsFor = [&](double scale) {
            std::vector<int64_t> counts(std::size_t(levels), 1);
            counts[0] = m_shape.fanout;
            double weightSum = 0;
            for (int d = 1; d < levels; ++d)
                weightSum += std::exp(-double(d) / scale);
            // What is left after the fixed share. By default 40000 folders less 8 tops and 139
            // levels with one each leave 39853 to spread by weight.
            const int64_t spread = folders - m_shape.fanout - (levels - 1);
            int64_t placed = 0;
            for (int d = 1; d < levels; ++d) {
                const int64_t share = int64_t(double(spread) * std::exp(-double(d) / scale) / weightSum);
                counts[std::size_t(d)] += share;
                placed += share;
            }
            // What rounding left over goes to the second level, so that the count is exact.
            if (levels > 1)
                counts[1] += spread - placed;
            return counts;
        };
        auto meanOf = [](const std::vector<int64_t> &counts) {
            double sum = 0, n = 0;
            for (std::size_t d = 0; d < counts.size(); ++d) {
                sum += double(counts[d]) * double(d + 1);
                n += double(counts[d]);
            }
            return sum / n;
        };
        // Searches for the scale by halving the range, which works because the mean depth rises
        // with the scale. The middle is the geometric one since the range covers several orders of
        // magnitude; the first is about 707.
        double low = 0.5, high = 1e6;
        for (int i = 0; i < 100; ++i) {
            const double middle = std::sqrt(low * high);
            (meanOf(countsFor(middle)) < m_shape.meanDepth ? low : high) = middle;
        }
        // If the mean asked for is out of reach, `high` stays at its upper end and the result is
        // the almost even spread, with a mean near 71 for 140 levels.
        return countsFor(high);
    }

    std::string full(const std::string &relative) const { return m_root + "/" + relative; }

    void fail(const std::string &path)
    {
        if (m_error == 0) {
            m_error = errno ? errno : EIO;
            m_failedPath = path;
        }
    }

    bool makeDir(const std::string &relative)
    {
        if (::mkdir(full(relative).c_str(), 0755) != 0) {
            fail(full(relative));
            return false;
        }
        ++m_folders;
        return true;
    }

    void makeLink(const std::string &target, const std::string &relative)
    {
        if (::symlink(target.c_str(), full(relative).c_str()) != 0)
            fail(full(relative));
        else
            ++m_links;
    }

    void writeFile(const std::string &relative)
    {
        // 20% of the files are empty, 60% have up to 4000 bytes and 20% between 4001 and 60000.
        // Contents always start at the buffer's first byte, so files of equal size are identical.
        const int64_t roll = m_random.between(0, 99);
        const int64_t size = roll < 20 ? 0 : roll < 80 ? m_random.between(1, 4000) : m_random.between(4001, 60000);
        const std::string path = full(relative);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail(path);
            return;
        }
        bool ok = ::write(fd, m_data.data(), std::size_t(size)) == ssize_t(size);
        const int64_t date = kEpochBase + m_random.between(0, 86400LL * 900);
        const struct timespec times[2] = {{date, 0}, {date, 0}};
        ok = ok && ::futimens(fd, times) == 0;
        if (!ok)
            fail(path);
        ::close(fd);
        ++m_files;
    }

    std::string m_root;
    Random m_random;
    int64_t m_entries;
    DeepShape m_shape;
    std::vector<char> m_data;
    int m_error = 0;
    std::string m_failedPath;
    int64_t m_files = 0;
    int64_t m_folders = 0;
    int64_t m_links = 0;
};

// Hidden and System are needed for names starting with a dot, such as the marker, and for broken
// links, which a plain listing leaves out. A path that is a regular file counts as missing here;
// mkpath then fails on it and the command stops.
bool isEmptyOrMissingFolder(const std::string &path)
{
    QDir dir(QFile::decodeName(path.c_str()));
    if (!dir.exists())
        return true;
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

// Returns 0 when the tree is complete, 1 when the folder is refused or writing fails, and 2 for
// bad options. The options of the deep shape are read and checked for the home shape too, but have
// no effect there.
int runTreeCommand(const QStringList &args)
{
    QTextStream err(stderr);
    int64_t seed = kDefaultSeed;
    int64_t entries = kDefaultEntries;
    QString out;
    bool deep = false;
    DeepShape shape;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // An option at the end without its value matches no branch below and ends in the usage
        // text, like an unknown one.
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == u"--out" && hasValue)
            out = args[++i];
        else if (arg == u"--seed" && hasValue)
            seed = args[++i].toLongLong(&ok);
        else if (arg == u"--entries" && hasValue)
            entries = args[++i].toLongLong(&ok);
        else if (arg == u"--shape" && hasValue) {
            const QString value = args[++i];
            ok = value == u"home" || value == u"deep";
            deep = value == u"deep";
        } else if (arg == u"--folders" && hasValue)
            shape.folders = args[++i].toLongLong(&ok);
        else if (arg == u"--depth" && hasValue)
            shape.depth = args[++i].toInt(&ok);
        else if (arg == u"--mean-depth" && hasValue)
            shape.meanDepth = args[++i].toDouble(&ok);
        else if (arg == u"--fanout" && hasValue)
            shape.fanout = args[++i].toInt(&ok);
        else if (arg == u"--files" && hasValue) {
            const QString value = args[++i];
            ok = value == u"ordinary" || value == u"standard";
            shape.standardFolders = value == u"standard";
        } else
            ok = false;
        // Judged on the values read so far, after each option. The mean must lie below the deepest
        // level, and an explicit folder count must leave at least two entries over; 0 stands for
        // the default share and skips that test.
        const bool shapeOk = shape.depth >= 1 && shape.depth <= 400 && shape.fanout >= 1
            && shape.meanDepth >= 1 && shape.meanDepth < shape.depth && shape.folders >= 0
            && (shape.folders == 0 || shape.folders + 2 <= entries);
        if (!ok || entries < 100 || !shapeOk) {
            err << "usage: purlex-harness tree [--out DIR] [--seed N] [--entries N>=100]\n"
                   "         [--shape home|deep] [--folders N] [--depth N] [--mean-depth N] [--fanout N]\n"
                   "         [--files ordinary|standard]\n"
                   "  default DIR: $HOME/purlex-bench/home-s<seed>-n<entries> (home-deep-... for --shape deep)\n"
                   "  deep: --folders (default 8% of the entries) nested --depth levels (140) with mean\n"
                   "  depth --mean-depth (38) under --fanout top folders (8), ordinary folders right under\n"
                   "  the home or the standard ones (--files standard); every other entry is a file\n";
            return 2;
        }
    }
    if (out.isEmpty()) {
        // The path holds seed and entry count but not the other deep options, so a second run with
        // the same two numbers finds the folder filled and is refused.
        out = QDir::homePath() + (deep ? u"/purlex-bench/home-deep-s"_qs : u"/purlex-bench/home-s"_qs)
            + QString::number(seed) + u"-n"_qs + QString::number(entries);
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

    if (deep) {
        DeepTreeWriter writer(root, uint64_t(seed), entries, shape);
        // What was written before a failure stays on disk without the marker, and the folder must
        // be emptied before another run accepts it.
        if (!writer.write()) {
            err << "failed at " << QFile::decodeName(writer.failedPath().c_str()) << ": "
                << std::strerror(writer.error()) << "\n";
            return 1;
        }
        QTextStream(stdout) << QFile::decodeName(root.c_str()) << ": " << entries << " entries (" << writer.files()
                            << " files, " << writer.folders() << " folders, " << writer.links()
                            << " symbolic links)\n";
        return 0;
    }
    TreeWriter writer(root, uint64_t(seed), entries);
    if (!writer.write()) {
        err << "failed at " << QFile::decodeName(writer.failedPath().c_str()) << ": " << std::strerror(writer.error())
            << "\n";
        return 1;
    }
    // Here the four counts add up to `entries`, with the marker among the files.
    QTextStream(stdout) << QFile::decodeName(root.c_str()) << ": " << entries << " entries (" << writer.files()
                        << " files, " << writer.folders() << " folders, " << writer.links() << " symbolic links, "
                        << writer.hardLinks() << " extra hard links)\n";
    return 0;
}
