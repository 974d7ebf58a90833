#include "Services/Leftovers/ApplicationVolumeInventory.h"

#include "Platform/FileStat.h"
#include "Platform/IsolatedProbe.h"
#include "Platform/BoundedFileReader.h"
#include "Services/Leftovers/ApplicationPresenceService.h"
#include "Services/Leftovers/ApplicationVolumeInventoryAnswer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <unistd.h>
#include <thread>

namespace ApplicationVolumeInventory {

namespace {

// The child tells its progress as it reads; one that stands still this long is ended. What it
// writes is bounded far above what reading the same bundles here would hold.
constexpr IsolatedProbe::Limits kLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(120000),
                                        std::size_t(1024) * 1024 * 1024};
// The longest request the child reads.
constexpr std::size_t kMaximumRequestBytes = std::size_t(256) * 1024 * 1024;
constexpr auto kBeatInterval = std::chrono::milliseconds(250);
// How often the caller hears of the children's progress while it waits for them.
constexpr auto kTellEvery = std::chrono::milliseconds(100);

// A thread's time on a processor and the times it was woken: both stand still while it waits
// in a call that is never answered, and move while its calls are answered, however slowly.
uint64_t threadActivity(pid_t thread)
{
    const std::optional<QByteArray> text =
        BoundedFileReader::readRegularFile("/proc/self/task/" + std::to_string(thread) + "/schedstat", 4096);
    if (!text)
        return 0;
    const QList<QByteArray> fields = text->trimmed().split(' ');
    return fields.size() < 3 ? 0 : fields[0].toULongLong() + fields[2].toULongLong();
}

} // namespace

Result run(const Request &request, const CancellationToken &cancellation, std::atomic<uint64_t> *progress)
{
    AnswerReader reader(request);
    const IsolatedProbe::Ending ending = IsolatedProbe::run({{"inventory"}, request.volume, requestText(request)}, kLimits,
                                                            [&] { return cancellation.isCancelled(); },
                                                            [&](std::string_view line) {
                                                                const uint64_t before = reader.progress();
                                                                reader.read(line);
                                                                if (progress && reader.progress() > before)
                                                                    progress->fetch_add(reader.progress() - before);
                                                            });
    Result result = std::move(reader.result());
    result.finished = ending == IsolatedProbe::Ending::finished && reader.hasEnded() && !reader.isMalformed();
    return result;
}

std::vector<Result> runEach(const std::vector<Request> &requests, const CancellationToken &cancellation,
                            const std::function<void(uint64_t entries)> &onWait)
{
    std::vector<Result> results(requests.size());
    if (requests.empty())
        return results;
    // A few at a time: each child is a process, and each waits at most its own deadline. The
    // children are read on threads of their own, so that this one tells what they look at.
    constexpr std::size_t kSideBySide = 16;
    std::atomic<std::size_t> next = 0;
    std::atomic<uint64_t> progress = 0;
    std::mutex lock;
    std::condition_variable ended;
    std::size_t running = 0;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < std::min(kSideBySide, requests.size()); ++i) {
        {
            std::lock_guard guard(lock);
            ++running;
        }
        threads.emplace_back([&] {
            for (std::size_t index; (index = next.fetch_add(1)) < requests.size();)
                results[index] = run(requests[index], cancellation, &progress);
            std::lock_guard guard(lock);
            if (--running == 0)
                ended.notify_all();
        });
    }
    uint64_t told = 0;
    const auto tell = [&] {
        const uint64_t reached = progress.load();
        if (onWait)
            onWait(reached - std::exchange(told, reached));
    };
    {
        std::unique_lock guard(lock);
        while (!ended.wait_for(guard, kTellEvery, [&] { return running == 0; })) {
            guard.unlock();
            tell();
            guard.lock();
        }
    }
    for (std::thread &thread : threads)
        thread.join();
    tell();
    return results;
}

int runInChild(std::FILE *input, std::FILE *output)
{
    std::string text;
    char buffer[65536];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, input)) > 0;) {
        text.append(buffer, count);
        if (text.size() > kMaximumRequestBytes)
            return 2;
    }
    const std::optional<Request> parsed = parseRequest(text);
    if (!parsed)
        return 2;
    const Request &request = *parsed;

    ApplicationPresenceService::Options options;
    options.homeDirectory = FileURL::fromPath(request.homeDirectory);
    options.launchItemRoots = std::vector<FileURL>();
    options.includesRunningApplicationIdentities = false;
    const ApplicationPresenceService presence(std::move(options));
    const CancellationToken never;
    std::mutex outputLock;
    bool failed = false;
    const auto write = [&](const std::string &line) {
        std::lock_guard lock(outputLock);
        failed = failed || std::fprintf(output, "%s\n", line.c_str()) < 0 || std::fflush(output) != 0;
    };
    // A line while the reading gets on, however slowly the volume answers each call: the parent
    // then ends only a child whose calls stand still. Each stage the reading passes counts too.
    std::atomic<uint64_t> stages = 0;
    const ApplicationPresenceService::ScanStage tell = [&] { stages.fetch_add(1, std::memory_order_relaxed); };
    std::atomic<bool> done = false;
    std::thread beat([&, worker = ::gettid()] {
        uint64_t last = threadActivity(worker) + stages.load();
        while (!done.load()) {
            for (auto slept = std::chrono::milliseconds(0); slept < kBeatInterval && !done.load(); slept += std::chrono::milliseconds(25))
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const uint64_t now = threadActivity(worker) + stages.load();
            if (now != last && !done.load()) {
                last = now;
                write("walking " + std::to_string(stages.load()));
            }
        }
    });
    struct EndBeat
    {
        std::atomic<bool> &done;
        std::thread &beat;
        void operator()()
        {
            done = true;
            if (beat.joinable())
                beat.join();
        }
        ~EndBeat() { (*this)(); }
    } endBeat{done, beat};
    const auto examine = [&](const std::string &path, Item::Source source) {
        Item item;
        item.source = source;
        item.path = Paths::standardize(path);
        const std::optional<FileStat> stat = FileStatReader::statPath(item.path);
        if (!stat) {
            item.state = Item::State::missing;
        } else if (stat->isSymbolicLink()) {
            item.state = Item::State::link;
        } else {
            const FileURL url = FileURL::fromPath(item.path);
            auto [identity, issues] = presence.installedApplicationIdentity(url, std::nullopt, tell);
            item.issues = std::move(issues);
            item.identity = std::move(identity);
            item.state = item.identity ? Item::State::identified : Item::State::unidentified;
            if (!item.identity)
                item.contentsMissing = !FileStatReader::statPath(Paths::join(item.path, "Contents"));
        }
        tell();
        write(itemLine(item));
    };
    // 0 when the bundle's dictionary is there (through a link too), else why not.
    const auto infoStatus = [](const FileURL &bundle) {
        struct stat info;
        return ::stat(Paths::join(bundle.path(), "Contents/Info.plist").c_str(), &info) == 0 ? 0 : errno;
    };
    ApplicationPresenceIndex walks;
    for (const auto &[roots, source] : {std::pair{&request.applicationRoots, Item::Source::applications},
                                        std::pair{&request.trashRoots, Item::Source::trash}}) {
        for (const std::string &root : *roots) {
            const FileURL url = FileURL::fromPath(root);
            // A folder that is not there holds nothing (the parent looked at none of them).
            if (source == Item::Source::applications && !presence.itemExists(url))
                continue;
            const bool inTrash = source == Item::Source::trash;
            std::vector<FileURL> links;
            for (const FileURL &bundle : presence.applicationBundleURLs(url, never, walks, tell, inTrash, inTrash ? nullptr : &links)) {
                examine(bundle.path(), source);
                // The application search walks on into a folder named "*.app" that holds no
                // dictionary, where this walk stops: what lies inside counts as not read.
                if (!inTrash && infoStatus(bundle) != 0)
                    walks.markIncomplete(QString::fromStdString(bundle.path()));
            }
            // A bundle linked in there is present, as the application search finds it, but
            // what it is cannot be told from here: the parent counts it not read. A link to no
            // bundle is passed over, as the search passes it over.
            for (const FileURL &link : links) {
                const int error = infoStatus(link);
                if (!(error == ENOENT || error == ENOTDIR || error == ELOOP))
                    examine(link.path(), source);
            }
        }
    }
    for (const std::string &bundle : request.bundles)
        examine(bundle, Item::Source::given);
    for (const ApplicationPresenceCoverageIssue &issue : walks.coverageIssues)
        write(issueLine(issue));
    // Nothing may follow the end.
    endBeat();
    write("end");
    return failed ? 1 : 0;
}

} // namespace ApplicationVolumeInventory
