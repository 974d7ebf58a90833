// A FUSE file system that stops answering, the way a server behind a dead connection does, or
// that answers slowly, the way one behind a long link does.
//
//   hung_fuse_server <mount point> <silent|listings> <seconds to live> <ready fd>
//   hung_fuse_server <mount point> slow <seconds to live> <ready fd> <folder> <delay ms> [<stall after> <count file>]
//
// It mounts itself at the mount point (as root, in the caller's mount namespace), writes "r" to
// the ready descriptor (or why it could not mount, and ends) and serves, speaking the kernel protocol directly:
//   silent    answers INIT, then reads every request and answers none;
//   listings  answers everything (an empty root folder) but OPENDIR and READDIR;
//   slow      shows the folder as it is (read only), each answer given after the delay, one
//             request at a time; the kernel keeps an answer for a second. With `stall after`
//             above 0 it answers that many requests, then none (a server gone mid-way); each
//             request it reads after INIT is counted, in decimal, in the count file.
// Requests it reads and never answers hold the caller in the kernel even through SIGKILL.
// Closing /dev/fuse aborts the connection and frees them: the server does that when it is
// killed, when its parent dies, and at the latest after the given seconds, so that no test
// leaves a process stuck for ever.
#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

namespace {

int g_device = -1;

void reply(const fuse_in_header &request, int error, const void *payload = nullptr, size_t size = 0)
{
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(sizeof header + size);
    header.error = -error;
    header.unique = request.unique;
    std::vector<char> out(sizeof header + size);
    std::memcpy(out.data(), &header, sizeof header);
    if (size > 0)
        std::memcpy(out.data() + sizeof header, payload, size);
    // A request the kernel has given up on (an interrupt) makes this ENOENT: nothing to do.
    (void)!::write(g_device, out.data(), out.size());
}

void answerStatfs(const fuse_in_header &request)
{
    fuse_statfs_out out{};
    out.st.bsize = 4096;
    out.st.frsize = 4096;
    out.st.namelen = 255;
    reply(request, 0, &out, sizeof out);
}

fuse_attr rootAttributes()
{
    fuse_attr attr{};
    attr.ino = FUSE_ROOT_ID;
    attr.mode = S_IFDIR | 0755;
    attr.nlink = 2;
    attr.blksize = 4096;
    return attr;
}

void answerInit(const fuse_in_header &request, const char *body)
{
    fuse_init_in in{};
    std::memcpy(&in, body, std::min<size_t>(sizeof in, request.len - sizeof request));
    fuse_init_out out{};
    out.major = FUSE_KERNEL_VERSION;
    out.minor = std::min<uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
    out.max_readahead = in.max_readahead;
    out.max_background = 16;
    out.congestion_threshold = 12;
    out.max_write = 4096;
    out.time_gran = 1;
    reply(request, 0, &out, sizeof out);
}

void answerAllButListings(const fuse_in_header &request)
{
    switch (request.opcode) {
    case FUSE_OPENDIR:
    case FUSE_READDIR:
    case FUSE_READDIRPLUS:
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        return;
    case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = rootAttributes();
        reply(request, 0, &out, sizeof out);
        return;
    }
    case FUSE_STATFS:
        answerStatfs(request);
        return;
    case FUSE_LOOKUP:
        reply(request, ENOENT);
        return;
    case FUSE_ACCESS:
    case FUSE_RELEASEDIR:
    case FUSE_RELEASE:
    case FUSE_FLUSH:
        reply(request, 0);
        return;
    default:
        reply(request, ENOSYS);
        return;
    }
}

// The slow mode's view of its folder: a node per path met, open files and folders by handle.
struct Passthrough
{
    std::vector<std::string> paths{"", ""}; // by node id; 1 is the folder itself
    std::map<std::string, uint64_t> nodes;
    std::map<uint64_t, int> files;
    std::map<uint64_t, std::vector<std::pair<std::string, struct stat>>> listings;
    uint64_t nextHandle = 1;
    long delayMs = 0;

    const std::string *pathOf(uint64_t node) const { return node < paths.size() && node > 0 ? &paths[node] : nullptr; }

    uint64_t nodeFor(const std::string &path)
    {
        const auto found = nodes.find(path);
        if (found != nodes.end())
            return found->second;
        paths.push_back(path);
        nodes.emplace(path, paths.size() - 1);
        return paths.size() - 1;
    }
};

fuse_attr attributesOf(const struct stat &item, uint64_t node)
{
    fuse_attr attr{};
    attr.ino = node;
    attr.size = static_cast<uint64_t>(item.st_size);
    attr.blocks = static_cast<uint64_t>(item.st_blocks);
    attr.atime = static_cast<uint64_t>(item.st_atim.tv_sec);
    attr.mtime = static_cast<uint64_t>(item.st_mtim.tv_sec);
    attr.ctime = static_cast<uint64_t>(item.st_ctim.tv_sec);
    attr.atimensec = static_cast<uint32_t>(item.st_atim.tv_nsec);
    attr.mtimensec = static_cast<uint32_t>(item.st_mtim.tv_nsec);
    attr.ctimensec = static_cast<uint32_t>(item.st_ctim.tv_nsec);
    attr.mode = item.st_mode;
    attr.nlink = static_cast<uint32_t>(item.st_nlink);
    attr.uid = item.st_uid;
    attr.gid = item.st_gid;
    attr.blksize = 4096;
    return attr;
}

// How long the kernel may keep an answer (as sshfs keeps them for a while): a path used again
// within the second costs no request, a change is seen a second later.
constexpr uint64_t kValidSeconds = 1;

void answerSlowly(Passthrough &view, const fuse_in_header &request, const char *body)
{
    if (request.opcode == FUSE_FORGET || request.opcode == FUSE_BATCH_FORGET || request.opcode == FUSE_INTERRUPT)
        return;
    timespec pause{view.delayMs / 1000, (view.delayMs % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    const std::string *path = view.pathOf(request.nodeid);
    switch (request.opcode) {
    case FUSE_LOOKUP: {
        struct stat item;
        if (!path) {
            reply(request, ENOENT);
            return;
        }
        const std::string child = *path + "/" + body;
        if (::lstat(child.c_str(), &item) != 0) {
            reply(request, errno);
            return;
        }
        fuse_entry_out out{};
        out.nodeid = view.nodeFor(child);
        out.entry_valid = kValidSeconds;
        out.attr_valid = kValidSeconds;
        out.attr = attributesOf(item, out.nodeid);
        reply(request, 0, &out, sizeof out);
        return;
    }
    case FUSE_GETATTR: {
        struct stat item;
        if (!path || ::lstat(path->c_str(), &item) != 0) {
            reply(request, path ? errno : ENOENT);
            return;
        }
        fuse_attr_out out{};
        out.attr = attributesOf(item, request.nodeid);
        out.attr_valid = kValidSeconds;
        reply(request, 0, &out, sizeof out);
        return;
    }
    case FUSE_READLINK: {
        char target[4096];
        const ssize_t length = path ? ::readlink(path->c_str(), target, sizeof target) : -1;
        if (length < 0) {
            reply(request, path ? errno : ENOENT);
            return;
        }
        reply(request, 0, target, static_cast<size_t>(length));
        return;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        if (!path) {
            reply(request, ENOENT);
            return;
        }
        fuse_open_out out{};
        out.fh = view.nextHandle++;
        if (request.opcode == FUSE_OPEN) {
            const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                reply(request, errno);
                return;
            }
            view.files[out.fh] = fd;
        } else {
            DIR *folder = ::opendir(path->c_str());
            if (!folder) {
                reply(request, errno);
                return;
            }
            std::vector<std::pair<std::string, struct stat>> &entries = view.listings[out.fh];
            while (const dirent *entry = ::readdir(folder)) {
                struct stat item{};
                const std::string name = entry->d_name;
                if (name == "." || name == ".." || ::lstat((*path + "/" + name).c_str(), &item) == 0)
                    entries.emplace_back(name, item);
            }
            ::closedir(folder);
        }
        reply(request, 0, &out, sizeof out);
        return;
    }
    case FUSE_READ:
    case FUSE_READDIR: {
        fuse_read_in in{};
        std::memcpy(&in, body, std::min<size_t>(sizeof in, request.len - sizeof request));
        std::vector<char> out(in.size);
        size_t used = 0;
        if (request.opcode == FUSE_READ) {
            const auto file = view.files.find(in.fh);
            const ssize_t got = file == view.files.end() ? -1 : ::pread(file->second, out.data(), in.size, static_cast<off_t>(in.offset));
            if (got < 0) {
                reply(request, EBADF);
                return;
            }
            used = static_cast<size_t>(got);
        } else {
            const auto listing = view.listings.find(in.fh);
            if (listing == view.listings.end()) {
                reply(request, EBADF);
                return;
            }
            for (uint64_t i = in.offset; i < listing->second.size(); ++i) {
                const auto &[name, item] = listing->second[i];
                const size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
                if (used + size > out.size())
                    break;
                fuse_dirent entry{};
                entry.ino = item.st_ino;
                entry.off = i + 1;
                entry.namelen = static_cast<uint32_t>(name.size());
                entry.type = (item.st_mode & S_IFMT) >> 12;
                std::memcpy(out.data() + used, &entry, FUSE_NAME_OFFSET);
                std::memcpy(out.data() + used + FUSE_NAME_OFFSET, name.data(), name.size());
                std::fill(out.data() + used + FUSE_NAME_OFFSET + name.size(), out.data() + used + size, 0);
                used += size;
            }
        }
        reply(request, 0, out.data(), used);
        return;
    }
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR: {
        fuse_release_in in{};
        std::memcpy(&in, body, std::min<size_t>(sizeof in, request.len - sizeof request));
        if (const auto file = view.files.find(in.fh); file != view.files.end()) {
            ::close(file->second);
            view.files.erase(file);
        }
        view.listings.erase(in.fh);
        reply(request, 0);
        return;
    }
    case FUSE_STATFS:
        answerStatfs(request);
        return;
    case FUSE_ACCESS:
    case FUSE_FLUSH:
        reply(request, 0);
        return;
    default:
        reply(request, ENOSYS);
        return;
    }
}

double now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 2 ? argv[2] : "";
    if (!(argc == 5 && (mode == "silent" || mode == "listings")) && !((argc == 7 || argc == 9) && mode == "slow")) {
        std::fprintf(stderr,
                     "usage: %s <mount point> <silent|listings> <seconds to live> <ready fd>\n"
                     "       %s <mount point> slow <seconds to live> <ready fd> <folder> <delay ms> [<stall after> <count file>]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const long stallAfter = argc == 9 ? std::atol(argv[7]) : 0;
    const int counted = argc == 9 ? ::open(argv[8], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    long requests = 0;
    const std::string mountPoint = argv[1];
    const double deadline = now() + std::atof(argv[3]);
    const int ready = std::atoi(argv[4]);
    Passthrough view;
    if (mode == "slow") {
        view.paths[1] = argv[5];
        view.nodes.emplace(view.paths[1], 1);
        view.delayMs = std::atol(argv[6]);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto refuse = [ready](const std::string &what) {
        const std::string text = what + ": " + std::strerror(errno);
        (void)!::write(ready, text.data(), text.size());
        return 3;
    };

    g_device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (g_device < 0)
        return refuse("/dev/fuse");
    const std::string options = "fd=" + std::to_string(g_device) + ",rootmode=40000,user_id=" + std::to_string(::getuid())
        + ",group_id=" + std::to_string(::getgid());
    if (::mount("purlex-hung", mountPoint.c_str(), "fuse.purlexhung", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return refuse("mount");
    (void)!::write(ready, "r", 1);
    ::close(ready);

    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 128 * 1024);
    bool initialised = false;
    for (;;) {
        const double left = deadline - now();
        if (left <= 0)
            return 0;
        pollfd poll{g_device, POLLIN, 0};
        if (::poll(&poll, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1) <= 0)
            continue;
        const ssize_t got = ::read(g_device, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                continue;
            return 0; // ENODEV: unmounted or aborted
        }
        if (static_cast<size_t>(got) < sizeof(fuse_in_header))
            continue;
        fuse_in_header request{};
        std::memcpy(&request, buffer.data(), sizeof request);
        if (request.opcode == FUSE_INIT && !initialised) {
            answerInit(request, buffer.data() + sizeof request);
            initialised = true;
            continue;
        }
        if (mode == "listings") {
            answerAllButListings(request);
        } else if (mode == "slow") {
            ++requests;
            if (counted >= 0) {
                const std::string count = std::to_string(requests);
                (void)!::pwrite(counted, count.data(), count.size(), 0);
            }
            if (stallAfter <= 0 || requests <= stallAfter)
                answerSlowly(view, request, buffer.data() + sizeof request);
        }
    }
}
