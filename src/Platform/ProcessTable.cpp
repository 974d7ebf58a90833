/*
 * Answers questions about running processes by reading /proc anew on each call; no result is kept
 * between calls. Small helpers build paths, read files and links and parse numbers, and the class
 * methods combine them and turn a failure into an empty optional or an empty vector. Questions
 * about private details first compare the owner of the process's folder with the current user. A
 * process can change or end between two calls, so answers about one pid need not describe the same
 * moment.
 */
#include "Platform/ProcessTable.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole text must be one decimal number: "123" gives 123, while "12a", "." and "" give
// nothing. A leading minus is accepted, so "-5" gives -5, and a value too large for long long
// gives nothing.
std::optional<long long> parseNumber(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character that does not belong to the number,
    // so the end position has to be compared as well.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An empty leaf names the process folder itself: pid 42 gives "/proc/42", and with leaf "fd/3" it
// gives "/proc/42/fd/3".
std::string procPath(int32_t pid, std::string_view leaf)
{
    std::string path = "/proc/" + std::to_string(pid);
    if (!leaf.empty()) {
        path.push_back('/');
        path.append(leaf);
    }
    return path;
}

// Files under /proc report a size of 0, so they are read until end of file.
std::optional<std::string> readWholeFile(const std::string &path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; O_CLOEXEC
    // keeps the descriptor out of programs started while it is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string data;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            // Text read so far is dropped, so a caller gets the complete content or nothing.
            return std::nullopt;
        }
        if (count == 0)
            break;
        data.append(buffer, size_t(count));
    }
    ::close(fd);
    return data;
}

// A link text that fills the whole buffer may have been cut short, so it counts as unread.
std::optional<std::string> readLink(const std::string &path)
{
    char buffer[PATH_MAX];
    // readlink adds no terminating NUL, so the returned count is the only measure of the text's
    // length.
    const ssize_t count = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (count <= 0 || size_t(count) >= sizeof buffer)
        return std::nullopt;
    return std::string(buffer, size_t(count));
}

// Numeric entries of a /proc folder, in listing order.
std::optional<std::vector<long long>> numericEntries(const std::string &path)
{
    DIR *dir = ::opendir(path.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<long long> out;
    while (const dirent *entry = ::readdir(dir)) {
        // Entries such as "." and ".." fail to parse and are passed over.
        if (const auto number = parseNumber(entry->d_name))
            out.push_back(*number);
    }
    ::closedir(dir);
    return out;
}

// The path column of /proc/<pid>/maps: what follows the fifth field's spaces on each line,
// where it starts with "/". The kernel writes a newline in a name as "\012"; both readings
// are kept, since a literal "\012" in a name reads the same.
std::vector<std::string> mappedPaths(std::string_view text)
{
    std::vector<std::string> paths;
    std::string_view previous;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The view shrinks by one line on each pass; a last line without a newline consumes all
        // that is left, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The fields before the path hold no slash after a space, so in "7f00-7f10 r-xp 0000 08:01
        // 42   /usr/lib/a.so" the first match is the space just before the path. Anonymous
        // mappings and names like "[heap]" have no match and are skipped.
        const size_t slash = line.find(" /");
        if (slash == std::string_view::npos)
            continue;
        std::string_view path = line.substr(slash + 1);
        static constexpr std::string_view kDeleted = " (deleted)";
        // The suffix goes before the comparison with the previous line, so both work on the bare
        // path.
        if (path.ends_with(kDeleted))
            path.remove_suffix(kDeleted.size());
        // A library is mapped in several pieces, one line each.
        if (path == previous)
            continue;
        previous = path;
        paths.emplace_back(path);
        std::string unescaped;
        for (size_t i = 0; i < path.size(); ++i) {
            // Near the end substr returns a shorter view, which cannot match. On a match the four
            // characters become one newline: i moves by 3 here and by 1 in the loop header.
            if (path.substr(i, 4) == "\\012") {
                unescaped.push_back('\n');
                i += 3;
            } else {
                unescaped.push_back(path[i]);
            }
        }
        if (unescaped != path)
            paths.push_back(std::move(unescaped));
    }
    return paths;
}

// Has no fields, so one constant instance can serve every caller.
class LinuxProcessTable final : public ProcessTable
{
public:
    std::optional<std::vector<int32_t>> processIDs(ProcessListKind kind) const override
    {
        DIR *dir = ::opendir("/proc");
        if (!dir)
            return std::nullopt;
        const uid_t uid = ::getuid();
        std::vector<int32_t> out;
        while (const dirent *entry = ::readdir(dir)) {
            const auto number = parseNumber(entry->d_name);
            // Names such as "self" or "meminfo" are no numbers, and the upper bound keeps the cast
            // to int32_t below from changing the value.
            if (!number || *number > INT32_MAX)
                continue;
            if (kind == ProcessListKind::currentUser) {
                // /proc/<pid> belongs to the process's effective user; a process that
                // ended meanwhile simply drops out.
                struct stat st {};
                // The lookup is relative to the folder already open, so no path has to be built
                // for each process.
                if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0 || st.st_uid != uid)
                    continue;
            }
            out.push_back(int32_t(*number));
        }
        ::closedir(dir);
        return out;
    }

    std::optional<std::string> commandLine(int32_t pid) const override
    {
        if (pid <= 0)
            return std::nullopt;
        // There is no owner check here, in executablePath or in commandName: for another user's
        // process the kernel's own permissions decide.
        return readWholeFile(procPath(pid, "cmdline"));
    }

    std::optional<std::string> environment(int32_t pid) const override
    {
        if (!isOwnProcess(pid))
            return std::nullopt;
        return readWholeFile(procPath(pid, "environ"));
    }

    std::optional<std::string> workingDirectory(int32_t pid) const override
    {
        if (!isOwnProcess(pid))
            return std::nullopt;
        return readLink(procPath(pid, "cwd"));
    }

    std::vector<int> descriptors(int32_t pid) const override
    {
        if (!isOwnProcess(pid))
            return {};
        const auto entries = numericEntries(procPath(pid, "fd"));
        if (!entries)
            return {};
        std::vector<int> out;
        for (long long fd : *entries) {
            if (fd >= 0 && fd <= INT_MAX)
                out.push_back(int(fd));
        }
        // Folder order is not guaranteed to be numeric, and the interface promises ascending
        // numbers.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::optional<std::string> descriptorTarget(int32_t pid, int fd) const override
    {
        if (fd < 0 || !isOwnProcess(pid))
            return std::nullopt;
        return readLink(procPath(pid, "fd/" + std::to_string(fd)));
    }

    std::vector<std::string> descriptorTargets(int32_t pid) const override
    {
        if (pid <= 0)
            return {};
        // The folder is opened once, and the owner check, the listing and the link reads all go
        // through that descriptor. They therefore concern the same process even if its pid is
        // given to another one meanwhile.
        const int folder = ::open(procPath(pid, "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return {};
        struct stat st {};
        // After a successful fdopendir the stream owns the descriptor and closedir releases it; in
        // the other cases it is still ours and is closed below.
        DIR *dir = ::fstat(folder, &st) == 0 && st.st_uid == ::getuid() ? ::fdopendir(folder) : nullptr;
        if (!dir) {
            ::close(folder);
            return {};
        }
        std::vector<std::pair<long long, std::string>> found;
        char buffer[PATH_MAX];
        while (const dirent *entry = ::readdir(dir)) {
            const auto fd = parseNumber(entry->d_name);
            if (!fd || *fd < 0 || *fd > INT_MAX)
                continue;
            // A link text that fills the whole buffer may have been cut short: it is not kept.
            const ssize_t count = ::readlinkat(::dirfd(dir), entry->d_name, buffer, sizeof buffer);
            if (count > 0 && size_t(count) < sizeof buffer)
                found.emplace_back(*fd, std::string(buffer, size_t(count)));
        }
        ::closedir(dir);
        // Pairs compare by descriptor number first, so the targets come out in descriptor order
        // once the numbers are dropped.
        std::sort(found.begin(), found.end());
        std::vector<std::string> targets;
        targets.reserve(found.size());
        for (auto &[fd, target] : found)
            targets.push_back(std::move(target));
        return targets;
    }

    std::vector<int32_t> childProcessIDs(int32_t pid) const override
    {
        if (!isOwnProcess(pid))
            return {};
        const auto threads = numericEntries(procPath(pid, "task"));
        if (!threads)
            return {};
        std::vector<int32_t> out;
        // The kernel lists children per thread, so the lists of all threads are joined. A thread
        // that ended since the listing has no readable file and is skipped.
        for (long long tid : *threads) {
            const auto text = readWholeFile(procPath(pid, "task/" + std::to_string(tid) + "/children"));
            if (!text)
                continue;
            std::string_view rest(*text);
            while (!rest.empty()) {
                const size_t space = rest.find_first_of(" \n");
                // For "12 34 " the words are "12" and "34", after which nothing remains. An empty
                // word between two separators fails to parse and adds nothing.
                const std::string_view word = rest.substr(0, space);
                if (const auto child = parseNumber(word); child && *child > 0 && *child <= INT32_MAX)
                    out.push_back(int32_t(*child));
                if (space == std::string_view::npos)
                    break;
                rest.remove_prefix(space + 1);
            }
        }
        return out;
    }

    std::optional<std::string> executablePath(int32_t pid) const override
    {
        if (pid <= 0)
            return std::nullopt;
        std::optional<std::string> path = readLink(procPath(pid, "exe"));
        static constexpr std::string_view kDeleted = " (deleted)";
        // After an upgrade replaced the running file, "/usr/bin/app (deleted)" is returned as
        // "/usr/bin/app".
        if (path && path->ends_with(kDeleted))
            path->resize(path->size() - kDeleted.size());
        return path;
    }

    std::optional<std::string> commandName(int32_t pid) const override
    {
        if (pid <= 0)
            return std::nullopt;
        std::optional<std::string> name = readWholeFile(procPath(pid, "comm"));
        // Only the one newline the kernel appends is removed; a name left empty by that counts as
        // unknown.
        if (name && name->ends_with('\n'))
            name->pop_back();
        if (!name || name->empty())
            return std::nullopt;
        return name;
    }

    std::vector<std::string> mappedFiles(int32_t pid) const override
    {
        if (!isOwnProcess(pid))
            return {};
        const auto text = readWholeFile(procPath(pid, "maps"));
        if (!text)
            return {};
        return mappedPaths(*text);
    }

private:
    // Compares the owner of /proc/<pid> with the real user id. A process that has ended makes stat
    // fail and so counts as not owned.
    static bool isOwnProcess(int32_t pid)
    {
        if (pid <= 0)
            return false;
        struct stat st {};
        return ::stat(procPath(pid, {}).c_str(), &st) == 0 && st.st_uid == ::getuid();
    }
};

} // namespace

const ProcessTable &ProcessTable::system()
{
    // Built on the first call, with thread-safe initialisation, and kept until the program exits,
    // so callers may hold on to the reference.
    static const LinuxProcessTable table;
    return table;
}
