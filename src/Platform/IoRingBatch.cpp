#include "Platform/IoRingBatch.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <liburing.h>
#include <sched.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Enough requests in flight to keep the kernel's workers busy across many folders, and, when
// they share one processor with the walk, to let them answer long runs without a switch.
constexpr unsigned kRingEntries = 512;
// Closes ride along beyond the walk's own requests; all of them together stay below the
// completion queue's size (twice the entries), so no answer is ever dropped.
constexpr unsigned kRequestSlots = kRingEntries + 128;
// On one processor the walk waits for many answers at a time: each wake is a switch away
// from the kernel's workers. Spread over processors, the workers answer in parallel and the
// walk does better taking answers as soon as a few are in than idling.
constexpr std::size_t kAnswersPerWaitAlone = 96;
constexpr std::size_t kAnswersPerWaitShared = 16;

class Ring
{
public:
    Ring() = default;
    Ring(const Ring &) = delete;
    Ring &operator=(const Ring &) = delete;
    ~Ring()
    {
        if (m_ready)
            io_uring_queue_exit(&m_ring);
    }

    // 0 or an errno value.
    int setUp()
    {
        io_uring_params params{};
        // Completions are handled on this thread, when it asks for them.
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
        if (const int result = io_uring_queue_init_params(kRingEntries, &m_ring, &params); result < 0)
            return -result;
        m_ready = true;
        io_uring_probe *probe = io_uring_get_probe_ring(&m_ring);
        const bool supported = probe && io_uring_opcode_supported(probe, IORING_OP_STATX)
            && io_uring_opcode_supported(probe, IORING_OP_OPENAT) && io_uring_opcode_supported(probe, IORING_OP_CLOSE);
        m_opensBeneath = probe && io_uring_opcode_supported(probe, IORING_OP_OPENAT2);
        if (probe)
            io_uring_free_probe(probe);
        if (!supported)
            return EOPNOTSUPP;
        m_requests.resize(kRequestSlots);
        m_free.reserve(kRequestSlots);
        for (unsigned i = kRequestSlots; i-- > 0;)
            m_free.push_back(i);
        return 0;
    }

    bool inUse = false;
    io_uring *raw() { return &m_ring; }

    std::size_t capacity() const { return kRingEntries; }

    void queueOpenDirectory(int parentFd, const char *name, int *fd, int *error, uint64_t tag)
    {
        const unsigned index = take(tag, error);
        m_requests[index].fd = fd;
        io_uring_sqe *sqe = nextSqe();
        io_uring_prep_openat(sqe, parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
        io_uring_sqe_set_data64(sqe, index);
    }

    bool queueOpenBeneath(int rootFd, const char *path, int *fd, int *error, uint64_t tag)
    {
        if (!m_opensBeneath)
            return false;
        const unsigned index = take(tag, error);
        Request &request = m_requests[index];
        request.fd = fd;
        // The kernel reads `how` when the request is submitted: it lives in the request.
        request.how = open_how{};
        request.how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
        request.how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
        io_uring_sqe *sqe = nextSqe();
        io_uring_prep_openat2(sqe, rootFd, path, &request.how);
        io_uring_sqe_set_data64(sqe, index);
        return true;
    }

    void queueStatAt(int dirFd, const char *name, FileManager::ItemStatus *status, int *error, uint64_t tag)
    {
        const unsigned index = take(tag, error);
        Request &request = m_requests[index];
        request.status = status;
        io_uring_sqe *sqe = nextSqe();
        const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (*name ? 0 : AT_EMPTY_PATH);
        io_uring_prep_statx(sqe, dirFd, name, flags, FileStatReader::kStatxMask, &request.buffer);
        io_uring_sqe_set_data64(sqe, index);
    }

    void queueCloseDirectory(int fd)
    {
        const unsigned index = take(0, nullptr);
        m_requests[index].isClose = true;
        ++m_closes;
        io_uring_sqe *sqe = nextSqe();
        io_uring_prep_close(sqe, fd);
        io_uring_sqe_set_data64(sqe, index);
    }

    void collect(std::vector<uint64_t> &done, std::size_t waitFor)
    {
        if (!m_early.empty()) {
            done.insert(done.end(), m_early.begin(), m_early.end());
            m_early.clear();
            waitFor = 0;
        }
        reap(done, unsigned(waitFor));
    }

    std::size_t outstanding() const { return kRequestSlots - m_free.size(); }
    std::size_t closesOutstanding() const { return m_closes; }

private:
    void reap(std::vector<uint64_t> &done, unsigned waitFor)
    {
        const bool wait = waitFor > 0;
        for (;;) {
            const int result = wait ? io_uring_submit_and_wait(&m_ring, waitFor) : io_uring_submit_and_get_events(&m_ring);
            if (result >= 0 || (result != -EINTR && result != -EAGAIN && result != -EBUSY))
                break;
            if (!wait)
                break;
            // EAGAIN/EBUSY: the kernel holds answers we have not taken yet; take them first.
            if (io_uring_cq_ready(&m_ring) > 0)
                break;
        }
        unsigned head;
        unsigned seen = 0;
        io_uring_cqe *cqe;
        io_uring_for_each_cqe(&m_ring, head, cqe)
        {
            ++seen;
            const unsigned index = unsigned(io_uring_cqe_get_data64(cqe));
            if (!m_requests[index].isClose)
                done.push_back(m_requests[index].tag);
            finish(index, cqe->res);
        }
        io_uring_cq_advance(&m_ring, seen);
    }

    struct Request
    {
        uint64_t tag = 0;
        int *error = nullptr;
        int *fd = nullptr;                        // opens
        FileManager::ItemStatus *status = nullptr; // stats
        bool isClose = false;
        struct statx buffer;
        open_how how;
    };

    unsigned take(uint64_t tag, int *error)
    {
        // Only closes can exhaust the table: wait for some, keeping their neighbours' answers
        // for the next collect.
        while (m_free.empty())
            reap(m_early, 1);
        const unsigned index = m_free.back();
        m_free.pop_back();
        Request &request = m_requests[index];
        request.tag = tag;
        request.error = error;
        request.fd = nullptr;
        request.status = nullptr;
        request.isClose = false;
        return index;
    }

    io_uring_sqe *nextSqe()
    {
        io_uring_sqe *sqe = io_uring_get_sqe(&m_ring);
        if (!sqe) {
            io_uring_submit(&m_ring);
            sqe = io_uring_get_sqe(&m_ring);
        }
        return sqe;
    }

    void finish(unsigned index, int result)
    {
        Request &request = m_requests[index];
        if (request.isClose) {
            // A folder handle has nothing to flush: its close cannot fail in a way that matters.
            --m_closes;
        } else if (request.status) {
            *request.error = result < 0 ? -result : 0;
            if (result >= 0) {
                const struct statx &sx = request.buffer;
                request.status->stat = FileStatReader::fromStatx(sx);
                request.status->hasSize = (sx.stx_mask & STATX_SIZE) != 0;
                request.status->hasAllocatedSize = (sx.stx_mask & STATX_BLOCKS) != 0;
            }
        } else {
            *request.error = result < 0 ? -result : 0;
            *request.fd = result < 0 ? -1 : result;
        }
        m_free.push_back(index);
    }

    io_uring m_ring{};
    bool m_ready = false;
    bool m_opensBeneath = false;
    std::vector<Request> m_requests;
    std::vector<unsigned> m_free;
    std::vector<uint64_t> m_early;
    std::size_t m_closes = 0; // queued, not yet answered
};

// One ring per thread, kept between walks: setting one up and starting its workers anew for
// every small folder would cost more than the folder.
thread_local std::unique_ptr<Ring> t_ring;

class RingBatch final : public FileManager::Batch
{
public:
    explicit RingBatch(Ring &ring) : m_ring(ring)
    {
        m_ring.inUse = true;
        // The kernel wakes this thread for each answer while it waits. On a processor it shares
        // with the ring's workers it would preempt them at every answer, take one or two and
        // sleep again: tens of thousands of switches in a walk. As a batch thread it lets them
        // finish their queue first. Only a thread of the ordinary class is moved, and only
        // for the walk.
        sched_param param{};
        m_batchPolicy = sched_getscheduler(0) == SCHED_OTHER && sched_setscheduler(0, SCHED_BATCH, &param) == 0;
        // Warm, the workers woken on other processors cost more than they save: each batch the
        // walk hands over wakes one across processors (on a virtual machine, an exit to the
        // host), for a dozen stats in a deep tree. Once the walk has seen the cache warm it
        // keeps itself and its workers together on the processor it is on (pack()), until it
        // finds it waits for the disk, when parallel workers pay (spread()).
        CPU_ZERO(&m_processors);
        const bool known = sched_getaffinity(0, sizeof m_processors, &m_processors) == 0;
        const bool alone = known && CPU_COUNT(&m_processors) == 1;
        m_answersPerWait = alone ? kAnswersPerWaitAlone : kAnswersPerWaitShared;
        m_mayPack = known && !alone;
    }
    ~RingBatch() override
    {
        // Nothing may be left writing into memory the walk is about to free.
        std::vector<uint64_t> ignored;
        while (m_ring.outstanding() > 0)
            m_ring.collect(ignored, 1);
        spread();
        m_ring.inUse = false;
        if (m_batchPolicy) {
            sched_param param{};
            sched_setscheduler(0, SCHED_OTHER, &param);
        }
    }

    std::size_t capacity() const override { return m_ring.capacity(); }
    void queueOpenDirectory(int parentFd, const char *name, int *fd, int *error, uint64_t tag) override
    {
        m_ring.queueOpenDirectory(parentFd, name, fd, error, tag);
    }
    void queueStatAt(int dirFd, const char *name, FileManager::ItemStatus *status, int *error, uint64_t tag) override
    {
        m_ring.queueStatAt(dirFd, name, status, error, tag);
    }
    bool queueOpenBeneath(int rootFd, const char *path, int *fd, int *error, uint64_t tag) override
    {
        return m_ring.queueOpenBeneath(rootFd, path, fd, error, tag);
    }
    void queueCloseDirectory(int fd) override { m_ring.queueCloseDirectory(fd); }
    std::size_t closesOutstanding() const override { return m_ring.closesOutstanding(); }
    void collect(std::vector<uint64_t> &done, std::size_t waitFor) override { m_ring.collect(done, waitFor); }
    void settle(std::vector<uint64_t> &done) override
    {
        // A close the kernel could not do at once runs on a worker, later.
        m_ring.collect(done, 0);
        while (m_ring.outstanding() > 0)
            m_ring.collect(done, 1);
    }
    std::size_t answersPerWait() const override { return m_answersPerWait; }
    void pack() override
    {
        const int here = sched_getcpu();
        if (!m_mayPack || m_packed || here < 0 || here >= CPU_SETSIZE)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(here, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            return;
        m_packed = true;
        m_answersPerWait = kAnswersPerWaitAlone;
        // Workers started for an earlier walk keep the processors they were given.
        m_workersPacked = io_uring_register_iowq_aff(m_ring.raw(), sizeof one, &one) == 0;
    }
    void expectDiskWaits() override
    {
        // A batch thread woken by an answer waits for the running program's time slice to end:
        // on a busy machine, a few milliseconds for every one of tens of thousands of waits.
        if (m_batchPolicy) {
            sched_param param{};
            if (sched_setscheduler(0, SCHED_OTHER, &param) == 0)
                m_batchPolicy = false;
        }
    }
    void spread() override
    {
        if (m_workersPacked)
            io_uring_unregister_iowq_aff(m_ring.raw());
        m_workersPacked = false;
        if (m_packed && sched_setaffinity(0, sizeof m_processors, &m_processors) == 0)
            m_answersPerWait = kAnswersPerWaitShared;
        m_packed = false;
    }

private:
    Ring &m_ring;
    bool m_batchPolicy = false;
    cpu_set_t m_processors; // this thread's own, given back by spread()
    bool m_mayPack = false;
    bool m_packed = false;
    bool m_workersPacked = false;
    std::size_t m_answersPerWait = kAnswersPerWaitAlone;
};

} // namespace

namespace IoRingBatch {

std::unique_ptr<FileManager::Batch> begin(const std::function<int()> &setUpFault, int &error)
{
    error = 0;
    if (setUpFault) {
        if ((error = setUpFault()) != 0)
            return nullptr;
    }
    if (!t_ring) {
        auto ring = std::make_unique<Ring>();
        if ((error = ring->setUp()) != 0)
            return nullptr;
        t_ring = std::move(ring);
    }
    if (t_ring->inUse)
        return nullptr;
    return std::make_unique<RingBatch>(*t_ring);
}

} // namespace IoRingBatch
