/*
 * Finds the downloaded update archives under one updater root and turns them into at most one
 * cleanup candidate. appendUpdaterCandidate calls updaterPayloads, which picks a layout from the
 * root's name and walks only the folders of that layout. For a "-updater" root, the one file named
 * in its JSON must also pass matchesUpdateChecksum, which uses UpdatePayloadFileState to tie the
 * digest to the file at the path. What remains is measured, summed and held against the engine's
 * minimum size. No state is kept between calls.
 */
#include "Services/DeepCleanup/UpdaterPayloads.h"

#include "Models/ApplicationIdentity.h"
#include "Models/CleanupEvent.h"
#include "Models/DisplayText.h"
#include "Platform/FileStat.h"
#include "Services/DeepCleanup/CacheMeasurement.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Leftovers/ApplicationDataClassifier.h"
#include "Services/Shared/CleanupScanRules.h"
#include "Services/Shared/PathText.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Uses the change time, not the modification time: a program can set the latter back, while the
// kernel renews the former on a write or a metadata change. A rewrite to the same size in the same
// inode therefore still shows.
UpdatePayloadFileState::UpdatePayloadFileState(const FileStat &stat)
    : device(stat.device), inode(stat.inode), size(stat.size), changeTimeSeconds(stat.ctimeSec), changeTimeNanoseconds(stat.ctimeNsec)
{
}

std::optional<UpdatePayloadFileState> UpdatePayloadFileState::read(const FileURL &url)
{
    const std::optional<FileStat> stat = FileStatReader::statPath(url.path());
    if (!stat || !stat->isRegularFile())
        return std::nullopt;
    return UpdatePayloadFileState(*stat);
}

namespace DeepCleanupScanner {

namespace {

// Inclusive: 65,536 bytes pass, 65,537 do not. Applied to the size on disk first and again to the
// bytes read.
constexpr int64_t kUpdateInfoLimit = 65'536;
// Also sets how often a hash run notices a cancel, since the token is asked once per chunk.
constexpr size_t kChunkSize = 1'048'576;
// Raw SHA-512 bytes, not the 88 characters of their Base64 form.
constexpr int kDigestLength = 64;

// Closes the descriptor on every way out.
class Descriptor
{
public:
    // Takes ownership of the descriptor. A failed open may be passed in as -1; the destructor then
    // closes nothing.
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by then that number could belong to another
    // open file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Repeats a read that a signal interrupted. The result may still be shorter than asked, so callers
// loop; 0 means end of file and a negative value leaves the cause in errno.
ssize_t readSome(int fd, char *buffer, size_t length)
{
    ssize_t count;
    do {
        count = ::read(fd, buffer, length);
    } while (count < 0 && errno == EINTR);
    return count;
}

bool hasPayloadExtension(const FileURL &url)
{
    return CleanupScanRules::CacheCleanup::updatePayloadExtensions().contains(PathText::lowercased(url.pathExtension()));
}

// "update." and six ASCII letters or digits.
bool isUpdateFolderName(std::string_view name)
{
    // 13 is the 7 characters of "update." plus 6, so "update.a1B2c3" passes and "update.a1B2c"
    // does not. Checking the length first also keeps begin() + 7 within the name.
    if (name.size() != 13 || !name.starts_with("update."))
        return false;
    return std::all_of(name.begin() + 7, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The whole of a small regular file, read through a descriptor that does not follow links.
std::optional<QByteArray> readSmallFile(const std::string &path, int &error)
{
    // O_NONBLOCK keeps the open from hanging if the path has become a pipe without a writer;
    // O_NOFOLLOW makes it fail if the last component has become a link.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Set only when a system call fails. A file over the limit leaves the caller's 0 in place,
        // which is how updaterPayloads tells a failure to report from a file to pass over.
        error = errno;
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t count = readSome(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            error = errno;
            return std::nullopt;
        }
        if (count == 0)
            return bytes;
        // The limit is tested after each append, so at most 65,536 + 16,384 = 81,920 bytes are
        // ever held.
        bytes.append(buffer, count);
        if (bytes.size() > kUpdateInfoLimit) // grew since its size was read
            return std::nullopt;
    }
}

std::optional<QByteArray> strictBase64(const QString &text)
{
    // toLatin1 replaces characters it cannot express, so comparing the round trip with the text
    // exposes them. The length test demands padding: a 64-byte digest takes 88 characters ending
    // in "==", and the same text without them, 86 long, is refused.
    const QByteArray ascii = text.toLatin1();
    if (text.size() % 4 != 0 || QString::fromLatin1(ascii) != text)
        return std::nullopt;
    // By default Qt skips invalid characters while decoding; this flag makes them a failure
    // instead.
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// The name comes from a JSON file and is joined to the "pending" folder, so it must stay directly
// inside it. The dot rule refuses ".." as well as hidden files, and a zero character would cut the
// path short in system calls.
bool isAcceptableFileName(const QString &name)
{
    return !name.startsWith(u'.') && !name.contains(u'/') && !name.contains(QChar(0)) && !name.isEmpty();
}

} // namespace

bool keepsOnePendingPayload(const FileURL &root)
{
    return PathText::lowercased(root.lastPathComponent()).ends_with("-updater");
}

bool isPinnedPayload(const CleanerService &engine, const FileURL &url)
{
    // A file outside any updater root has no root here and so is not pinned.
    const std::optional<FileURL> root = engine.updaterRoot(url);
    return root && keepsOnePendingPayload(*root);
}

std::vector<FileURL> updaterPayloads(const CleanerService &engine, const FileURL &root, const CancellationToken &cancellation,
                                     const std::function<bool(const FileURL &)> &allowsPayload,
                                     const std::function<void(const FileURL &, int)> &onReadError)
{
    const FileURL &home = engine.homeDirectory();
    // Calling an empty std::function throws, and the callback is optional.
    const auto report = [&onReadError](const FileURL &url, int error) {
        if (onReadError)
            onReadError(url, error);
    };
    // The conditions every layout shares. A cancel makes this false, so the loops below add
    // nothing more once the token is set; an empty filter lets all files through.
    const auto isPayload = [&](const FileURL &url) {
        return !cancellation.isCancelled() && (!allowsPayload || allowsPayload(url)) && engine.isRegularProjectFile(url)
            && isOwnedByCurrentUser(url) && !ApplicationDataClassifier::isProtectedContent(url, false)
            && !engine.isProtectedMediaPath(url);
    };
    const auto children = [&](const FileURL &folder) {
        if (cancellation.isCancelled())
            return std::vector<FileURL>();
        return routineChildren(engine, folder, onReadError);
    };
    const auto sortedByPath = [](std::vector<FileURL> urls) {
        std::stable_sort(urls.begin(), urls.end(), [](const FileURL &a, const FileURL &b) { return a.path() < b.path(); });
        return urls;
    };

    const std::string name = root.lastPathComponent();
    // The lowered name serves the ".shipit" suffix; the Sparkle folder is compared in its exact
    // case.
    const std::string lower = PathText::lowercased(name);

    if (keepsOnePendingPayload(root)) {
        const FileURL pending = root.appending("pending");
        const FileURL info = pending.appending("update-info.json");
        if (cancellation.isCancelled())
            return {};
        if (!engine.routineDevice(info, home) || !engine.isRegularProjectFile(info) || !isOwnedByCurrentUser(info))
            return {};
        const std::optional<FileStat> infoStat = FileStatReader::statPath(info.path());
        // Refuses a large file before opening it. readSmallFile counts again because the file can
        // grow in between.
        if (!infoStat || infoStat->size > kUpdateInfoLimit)
            return {};
        int error = 0;
        const std::optional<QByteArray> bytes = readSmallFile(info.path(), error);
        if (!bytes) {
            if (error != 0)
                report(info, error);
            return {};
        }
        // Text that is not JSON is reported like a read failure: the user may want to know why
        // an updater's download is never proposed. JSON of another shape is simply not ours.
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            // No system call failed here, so an errno value is chosen to give the callback a
            // non-zero error.
            report(info, EBADMSG);
            return {};
        }
        if (!document.isObject() || document.object().isEmpty())
            return {};
        const QJsonObject object = document.object();
        const QJsonValue fileName = object.value(u"fileName");
        if (!fileName.isString() || !isAcceptableFileName(fileName.toString()))
            return {};
        const QJsonValue digestText = object.value(u"sha512");
        if (!digestText.isString())
            return {};
        const std::optional<QByteArray> digest = strictBase64(digestText.toString());
        // Valid Base64 is not enough: a digest written as 128 hex digits would also decode, but to
        // 96 bytes, and is refused here.
        if (!digest || digest->size() != kDigestLength)
            return {};
        const FileURL payload = pending.appending(fileName.toString().toStdString());
        if (!engine.routineDevice(payload, home) || !isPayload(payload) || !hasPayloadExtension(payload))
            return {};
        // Comes last because it reads the whole archive. A non-zero error is reported below; a
        // plain mismatch, a cancel or a file that changed meanwhile ends without a report.
        const ChecksumOutcome checksum = matchesUpdateChecksum(engine, payload, *digest, cancellation);
        if (checksum.error != 0) {
            report(payload, checksum.error);
            return {};
        }
        if (!checksum.matches)
            return {};
        return {payload};
    }

    if (lower.ends_with(".shipit")) {
        // 7 is the length of ".shipit": "com.example.app.shipit" leaves "com.example.app", which
        // must look like a bundle identifier.
        const std::string stem = lower.substr(0, lower.size() - 7);
        if (!ApplicationIdentity::looksLikeBundleIdentifier(std::string_view(stem)))
            return {};
        std::vector<FileURL> payloads;
        for (const FileURL &folder : children(root)) {
            if (!isUpdateFolderName(folder.lastPathComponent()) || !engine.isDirectory(folder))
                continue;
            for (const FileURL &file : children(folder)) {
                const std::string fileName = file.lastPathComponent();
                if ((fileName == "update.zip" || fileName == "update.delta") && isPayload(file))
                    payloads.push_back(file);
            }
        }
        return sortedByPath(std::move(payloads));
    }

    if (name == "org.sparkle-project.Sparkle") {
        // This folder name is the same for each application, so the parent folder has to supply
        // the identifier.
        const std::string owner = root.deletingLastPathComponent().lastPathComponent();
        if (!ApplicationIdentity::looksLikeBundleIdentifier(std::string_view(owner)))
            return {};
        const auto visibleFolders = [&](const FileURL &folder) {
            std::vector<FileURL> folders;
            for (const FileURL &child : children(folder)) {
                if (engine.isDirectory(child) && !child.lastPathComponent().starts_with('.'))
                    folders.push_back(child);
            }
            return folders;
        };
        std::vector<FileURL> payloads;
        // Files count only exactly two folders down, as in PersistentDownloads/a/b/file; those
        // higher up or deeper are left out.
        for (const FileURL &first : visibleFolders(root.appending("PersistentDownloads"))) {
            for (const FileURL &second : visibleFolders(first)) {
                for (const FileURL &file : children(second)) {
                    if (!file.lastPathComponent().starts_with('.') && hasPayloadExtension(file) && isPayload(file))
                        payloads.push_back(file);
                }
            }
        }
        return sortedByPath(std::move(payloads));
    }
    return {};
}

ChecksumOutcome matchesUpdateChecksum(const CleanerService &engine, const FileURL &url, const QByteArray &expected,
                                      const CancellationToken &cancellation)
{
    const Descriptor fd(::open(url.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // An error of 0 would read as "no failure", so EIO stands in when errno is empty.
    if (fd.get() < 0)
        return {false, errno != 0 ? errno : EIO};
    // Describes the file behind the descriptor, whatever the path names by now, and is the
    // reference for the comparison after hashing.
    const std::optional<FileStat> opened = FileStatReader::statFd(fd.get());
    if (!opened || !opened->isRegularFile() || opened->uid != ::getuid() || opened->size < 0)
        return {};

    QCryptographicHash hash(QCryptographicHash::Sha512);
    // Never smaller than a later request, since remaining starts at the same size and only falls.
    // An empty file gets an empty buffer and skips the loop.
    std::vector<char> buffer(std::min<int64_t>(opened->size, int64_t(kChunkSize)));
    int64_t remaining = opened->size;
    while (remaining > 0) {
        if (cancellation.isCancelled())
            return {};
        const ssize_t count = readSome(fd.get(), buffer.data(), size_t(std::min<int64_t>(remaining, int64_t(kChunkSize))));
        if (count < 0)
            return {false, errno != 0 ? errno : EIO};
        if (count == 0) // the file shrank
            return {};
        hash.addData(QByteArrayView(buffer.data(), count));
        remaining -= count;
    }
    // Catches a cancel during the last chunk, and for an empty file, where the loop does not run.
    if (cancellation.isCancelled())
        return {};
    // An absent device compares unequal too, so a path the engine gives no device for is refused.
    if (engine.routineDevice(url, engine.homeDirectory()) != opened->device)
        return {};
    // The path must still name the very file that was hashed, unchanged while it was read.
    if (UpdatePayloadFileState::read(url) != UpdatePayloadFileState(*opened))
        return {};
    return {hash.result() == expected, 0};
}

void appendUpdaterCandidate(const CleanerService &engine, const FileURL &root, const LocalizedMessage &displayName,
                            std::vector<CleanupCandidate> &candidates, std::vector<ScanDiagnostic> &diagnostics,
                            const CancellationToken &cancellation, ScanCounter &scanCounter, const CleanupEventSink &sink)
{
    std::vector<std::string> unreadable;
    const std::vector<FileURL> payloads =
        updaterPayloads(engine, root, cancellation, {}, [&unreadable](const FileURL &url, int) { unreadable.push_back(url.path()); });
    for (const std::string &path : unreadable)
        diagnostics.push_back(unreadableWarning(path));

    std::vector<CleanupTarget> targets;
    for (const FileURL &payload : payloads) {
        if (cancellation.isCancelled())
            break;
        if (!engine.canMoveToTrash(payload))
            continue;
        std::optional<CleanupTarget> target = makeCleanupTarget(engine, payload, engine.homeDirectory());
        if (!target)
            continue;
        scanCounter.record(LocalizedMessage::key(L10nKey::providerDeepCleanupDetail), 0);
        targets.push_back(std::move(*target));
    }
    // total counts an unknown size as 0 for the threshold, while byteSize stays absent unless some
    // target has a size. Sizes 5, unknown and 7 give 12 in both; all unknown gives 0 and absent.
    int64_t total = 0;
    std::optional<int64_t> byteSize;
    std::optional<int64_t> logicalByteSize;
    std::optional<double> latest;
    for (const CleanupTarget &target : targets) {
        total += target.byteSize.value_or(0);
        if (target.byteSize)
            byteSize = byteSize.value_or(0) + *target.byteSize;
        if (target.logicalByteSize)
            logicalByteSize = logicalByteSize.value_or(0) + *target.logicalByteSize;
        if (target.modifiedAt && (!latest || *target.modifiedAt > *latest))
            latest = target.modifiedAt;
    }
    // The minimum applies to the sum, not to each file: with a minimum of 5, two payloads of 3
    // qualify together.
    if (targets.empty() || total < engine.minimumReclaimCandidateBytes())
        return;
    // The row carries the root's URL and name, but targets lists only the payload files.
    CleanupCandidate candidate({
        .url = root,
        .provider = CleanupProvider::deepCleanup,
        .category = CleanupCategory::routine,
        .displayName = DisplayText::fromBytes(root.lastPathComponent()),
        .byteSize = byteSize,
        .logicalByteSize = logicalByteSize,
        .modifiedAt = latest,
        .risk = RiskLevel::safe,
        .source = LocalizedMessage::key(L10nKey::sourceUpdaterCache),
        .deepCleanupKind = DeepCleanupKind::updaterPayloads,
        .targets = std::move(targets),
        .displayNameMessage = displayName,
        .isReviewVisible = false,
        .isSelected = true,
    });
    // Copied into the list first, because the event below takes the object by move.
    candidates.push_back(candidate);
    if (sink)
        sink(CleanupEvent::candidateDiscovered(std::move(candidate)));
}

} // namespace DeepCleanupScanner
