// A FUSE file system that stops answering, the way a server behind a dead connection does.
//
//   hung_fuse_server <mount point> <silent|listings> <seconds to live> <ready fd>
//
// It mounts itself at the mount point (as root, in the caller's mount namespace), writes "r" to
// the ready descriptor (or why it could not mount, and ends) and serves, speaking the kernel protocol directly:
//   silent    answers INIT, then reads every request and answers none;
//   listings  answers everything (an empty root folder) but OPENDIR and READDIR.
// Requests it reads and never answers hold the caller in the kernel even through SIGKILL.
// Closing /dev/fuse aborts the connection and frees them: the server does that when it is
// killed, when its parent dies, and at the latest after the given seconds, so that no test
// leaves a process stuck for ever.
#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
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
#include <sys/stat.h>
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
    case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.frsize = 4096;
        out.st.namelen = 255;
        reply(request, 0, &out, sizeof out);
        return;
    }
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

double now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <mount point> <silent|listings> <seconds to live> <ready fd>\n", argv[0]);
        return 2;
    }
    const std::string mountPoint = argv[1];
    const std::string mode = argv[2];
    const double deadline = now() + std::atof(argv[3]);
    const int ready = std::atoi(argv[4]);
    if (mode != "silent" && mode != "listings")
        return 2;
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
        if (mode == "listings")
            answerAllButListings(request);
    }
}
