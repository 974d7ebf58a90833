/*
 * Parses the code signature out of a Mach-O file through a ByteSource, so the same parsing serves
 * bytes in memory and an open file. parse() splits the file into slices, parseSlice() walks a
 * slice's load commands to the signature, and parseSignature() reads the blobs it holds into a
 * CodeSigningInformation. Each stage checks a range before reading it, and a failure anywhere
 * discards the whole answer. CodeSigningReader puts this behind a bundle path, finding the main
 * executable first.
 */
#include "Platform/MachOSignatureReader.h"

#include "Models/FileURL.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/FileStat.h"
#include "Platform/PropertyListReader.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// Compared with the first word read big-endian, the order fat headers use.
constexpr uint32_t kFatMagic = 0xcafebabe;
constexpr uint32_t kFatMagic64 = 0xcafebabf;
constexpr uint32_t kCpuTypeArm64 = 0x0100000c;
// Compared with a word read little-endian, so the two Cigam values mark a slice whose own words
// are big-endian.
constexpr uint32_t kMachMagic = 0xfeedface;
constexpr uint32_t kMachMagic64 = 0xfeedfacf;
constexpr uint32_t kMachCigam = 0xcefaedfe;
constexpr uint32_t kMachCigam64 = 0xcffaedfe;
constexpr uint32_t kLoadCommandCodeSignature = 0x1d;
constexpr uint32_t kEmbeddedSignatureMagic = 0xfade0cc0;
constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr uint32_t kEntitlementsMagic = 0xfade7171;
constexpr uint32_t kCodeDirectorySlot = 0;
constexpr uint32_t kEntitlementsSlot = 5;
constexpr uint32_t kTeamOffsetVersion = 0x20200;

// A fat header of more slices than any real binary has is something else (a Java class).
constexpr uint32_t kMaximumSlices = 32;
// The limits below bound what a length or count taken from the file can make this code allocate or
// loop over.
constexpr uint32_t kMaximumLoadCommandBytes = 16u * 1024 * 1024;
constexpr uint32_t kMaximumSignatureBytes = 64u * 1024 * 1024;
constexpr uint32_t kMaximumBlobs = 1024;

// The caller must have checked that four bytes exist at `at`. Bytes are taken as unsigned, since a
// negative char would spread its sign into the higher bits.
uint32_t bigEndian32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t littleEndian32(const QByteArray &bytes, qsizetype at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData()) + at;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[0]);
}

uint64_t bigEndian64(const QByteArray &bytes, qsizetype at)
{
    return (uint64_t(bigEndian32(bytes, at)) << 32) | bigEndian32(bytes, at + 4);
}

// [offset, offset + length) lies inside [0, size), without overflow.
bool fits(uint64_t offset, uint64_t length, uint64_t size)
{
    // Subtracting after the first test avoids a sum that wraps: offset 2^64 - 4 with length 8
    // would add up to 4 and seem to fit.
    return offset <= size && length <= size - offset;
}

// Offsets count from the start of the file. A thin file keeps cpuType 0, which does no harm
// because its single slice is chosen anyway.
struct Slice
{
    uint64_t offset;
    uint64_t size;
    uint32_t cpuType = 0;
};

// An unsigned slice is a valid answer with empty fields; a failed one makes parse() give nothing
// for the whole file.
enum class SliceOutcome { failed, unsigned_, signed_ };

// A NUL-terminated text at `offset` inside `blob`, which must end before the blob does.
std::optional<QString> cString(const QByteArray &blob, uint32_t offset)
{
    if (offset >= uint32_t(blob.size()))
        return std::nullopt;
    const qsizetype end = blob.indexOf('\0', qsizetype(offset));
    if (end < 0)
        return std::nullopt;
    return QString::fromUtf8(blob.constData() + offset, end - qsizetype(offset));
}

// Fills the identifier and team from one code directory blob, whose string offsets count from the
// blob's start. On failure `info` may be partly filled, so callers must drop it.
bool parseCodeDirectory(const QByteArray &blob, CodeSigningInformation &info)
{
    if (blob.size() < 44)
        return false;
    const uint32_t version = bigEndian32(blob, 8);
    const std::optional<QString> identifier = cString(blob, bigEndian32(blob, 20));
    if (!identifier)
        return false;
    info.identifier = *identifier;
    // Earlier versions have no team field, so the bytes at 48 would mean something else there.
    if (version >= kTeamOffsetVersion) {
        if (blob.size() < 52)
            return false;
        const uint32_t teamOffset = bigEndian32(blob, 48);
        // Zero says there is no team: the field stays absent and the directory is still valid.
        if (teamOffset != 0) {
            const std::optional<QString> team = cString(blob, teamOffset);
            if (!team)
                return false;
            info.teamIdentifier = *team;
        }
    }
    return true;
}

// Works in two passes: first every blob's place is checked, then the two kinds of interest are
// read. Numbers here are big-endian whatever the slice's own byte order.
bool parseSignature(const MachOSignatureReader::ByteSource &source, uint64_t base, uint32_t length, CodeSigningInformation &info)
{
    if (length < 12 || length > kMaximumSignatureBytes)
        return false;
    QByteArray header;
    if (!source(base, 12, header) || header.size() != 12)
        return false;
    if (bigEndian32(header, 0) != kEmbeddedSignatureMagic)
        return false;
    const uint32_t superLength = bigEndian32(header, 4);
    const uint32_t count = bigEndian32(header, 8);
    // The index must fit inside the super-blob: three entries need 12 + 3 * 8 = 36 bytes. The
    // super-blob may be shorter than the space the load command reserves, but not longer.
    if (superLength > length || count > kMaximumBlobs || uint64_t(12) + uint64_t(count) * 8 > superLength)
        return false;
    QByteArray index;
    if (count > 0 && (!source(base + 12, count * 8, index) || index.size() != qsizetype(count) * 8))
        return false;

    // Offsets here count from the start of the super-blob, not of the slice or file.
    struct Extent
    {
        uint32_t type;
        uint32_t offset;
        uint32_t length;
    };
    std::vector<Extent> extents;
    const uint32_t firstBlob = 12 + count * 8;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = bigEndian32(index, qsizetype(i) * 8);
        const uint32_t offset = bigEndian32(index, qsizetype(i) * 8 + 4);
        // A blob may not begin inside the header or index; with three entries the first allowed
        // offset is 36.
        if (offset < firstBlob || !fits(offset, 8, superLength))
            return false;
        QByteArray blobHeader;
        if (!source(base + offset, 8, blobHeader) || blobHeader.size() != 8)
            return false;
        const uint32_t blobLength = bigEndian32(blobHeader, 4);
        // A blob's length includes its own 8-byte header, so a smaller value is malformed.
        if (blobLength < 8 || !fits(offset, blobLength, superLength))
            return false;
        // A repeated type is refused, since a second code directory or entitlements blob would
        // otherwise overwrite what the first one said.
        for (const Extent &seen : extents) {
            if (seen.type == type)
                return false;
        }
        extents.push_back({type, offset, blobLength});
    }
    // Blobs that share bytes are not a signature any signer writes.
    std::vector<Extent> sorted = extents;
    std::sort(sorted.begin(), sorted.end(), [](const Extent &a, const Extent &b) { return a.offset < b.offset; });
    // Once sorted by start, comparing neighbours finds any overlap. Touching is allowed: a blob at
    // 36 of length 100 may be followed by one at 136.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (uint64_t(sorted[i - 1].offset) + sorted[i - 1].length > sorted[i].offset)
            return false;
    }

    bool sawCodeDirectory = false;
    for (const Extent &extent : extents) {
        // Other types have had their place checked above, but their content is not read.
        if (extent.type != kCodeDirectorySlot && extent.type != kEntitlementsSlot)
            continue;
        QByteArray blob;
        if (!source(base + extent.offset, extent.length, blob) || blob.size() != qsizetype(extent.length))
            return false;
        const uint32_t magic = bigEndian32(blob, 0);
        if (extent.type == kCodeDirectorySlot) {
            if (magic != kCodeDirectoryMagic || !parseCodeDirectory(blob, info))
                return false;
            sawCodeDirectory = true;
        } else {
            if (magic != kEntitlementsMagic)
                return false;
            // The property list starts after the blob's magic and length, 4 bytes each.
            const std::optional<QVariantMap> entitlements = PropertyListReader::parseDictionary(blob.mid(8));
            if (!entitlements)
                return false;
            info.entitlements = *entitlements;
        }
    }
    // Entitlements are optional and leave an empty map; a signature without a code directory
    // counts as failed.
    return sawCodeDirectory;
}

// Only the header and load commands are read here, so an unsigned slice costs no further reads.
SliceOutcome parseSlice(const MachOSignatureReader::ByteSource &source, const Slice &slice, CodeSigningInformation &info)
{
    if (slice.size < 28)
        return SliceOutcome::failed;
    QByteArray header;
    // A 32-bit header has 28 bytes and a 64-bit one 32. Asking for 32 in a slice of 30 bytes would
    // run past it, so the shorter form is read, and a 64-bit magic found there is refused below.
    if (!source(slice.offset, 32 <= slice.size ? 32 : 28, header) || header.size() < 28)
        return SliceOutcome::failed;
    const uint32_t magic = littleEndian32(header, 0);
    bool little = true;
    bool is64 = false;
    switch (magic) {
    case kMachMagic: break;
    case kMachMagic64: is64 = true; break;
    case kMachCigam: little = false; break;
    case kMachCigam64: little = false; is64 = true; break;
    default: return SliceOutcome::failed;
    }
    const auto word = [little](const QByteArray &bytes, qsizetype at) {
        return little ? littleEndian32(bytes, at) : bigEndian32(bytes, at);
    };
    const uint32_t headerSize = is64 ? 32 : 28;
    if (header.size() < qsizetype(headerSize))
        return SliceOutcome::failed;
    const uint32_t commandCount = word(header, 16);
    const uint32_t commandBytes = word(header, 20);
    // A command takes at least 8 bytes, so a count that cannot fit is refused before the loop: 10
    // commands need at least 80 bytes.
    if (commandBytes > kMaximumLoadCommandBytes || !fits(headerSize, commandBytes, slice.size)
        || uint64_t(commandCount) * 8 > commandBytes)
        return SliceOutcome::failed;
    QByteArray commands;
    if (commandBytes > 0 && (!source(slice.offset + headerSize, commandBytes, commands) || commands.size() != qsizetype(commandBytes)))
        return SliceOutcome::failed;

    std::optional<std::pair<uint32_t, uint32_t>> signature;
    uint64_t at = 0;
    for (uint32_t i = 0; i < commandCount; ++i) {
        if (!fits(at, 8, commandBytes))
            return SliceOutcome::failed;
        const uint32_t command = word(commands, qsizetype(at));
        const uint32_t commandSize = word(commands, qsizetype(at + 4));
        // The minimum of 8 makes each round move forward, and the fit keeps `at` from passing
        // commandBytes.
        if (commandSize < 8 || !fits(at, commandSize, commandBytes))
            return SliceOutcome::failed;
        if (command == kLoadCommandCodeSignature) {
            // Two signature commands would leave it open which one counts. The 16 bytes cover the
            // offset and size words read next.
            if (signature || commandSize < 16)
                return SliceOutcome::failed;
            signature = std::make_pair(word(commands, qsizetype(at + 8)), word(commands, qsizetype(at + 12)));
        }
        at += commandSize;
    }
    if (!signature)
        return SliceOutcome::unsigned_;
    const auto [dataOffset, dataSize] = *signature;
    // The offset counts from the slice's start, so it is checked against the slice's size and only
    // then moved by slice.offset.
    if (!fits(dataOffset, dataSize, slice.size))
        return SliceOutcome::failed;
    return parseSignature(source, slice.offset + dataOffset, dataSize, info) ? SliceOutcome::signed_ : SliceOutcome::failed;
}

} // namespace

namespace MachOSignatureReader {

std::optional<CodeSigningInformation> parse(const ByteSource &source, uint64_t size)
{
    QByteArray magicBytes;
    if (size < 8 || !source(0, 8, magicBytes) || magicBytes.size() != 8)
        return std::nullopt;
    const uint32_t fatMagic = bigEndian32(magicBytes, 0);
    std::vector<Slice> slices;
    if (fatMagic == kFatMagic || fatMagic == kFatMagic64) {
        const bool wide = fatMagic == kFatMagic64;
        const uint32_t count = bigEndian32(magicBytes, 4);
        const uint32_t entrySize = wide ? 32 : 20;
        // For two 32-bit entries the table ends at 8 + 2 * 20 = 48, which is also the lowest
        // offset a slice may have.
        if (count == 0 || count > kMaximumSlices || !fits(8, uint64_t(count) * entrySize, size))
            return std::nullopt;
        QByteArray entries;
        if (!source(8, count * entrySize, entries) || entries.size() != qsizetype(count * entrySize))
            return std::nullopt;
        const uint64_t headerEnd = 8 + uint64_t(count) * entrySize;
        for (uint32_t i = 0; i < count; ++i) {
            const qsizetype at = qsizetype(i * entrySize);
            const uint64_t offset = wide ? bigEndian64(entries, at + 8) : bigEndian32(entries, at + 8);
            const uint64_t length = wide ? bigEndian64(entries, at + 16) : bigEndian32(entries, at + 12);
            if (offset < headerEnd || !fits(offset, length, size))
                return std::nullopt;
            slices.push_back({offset, length, bigEndian32(entries, at)});
        }
        std::vector<Slice> sorted = slices;
        std::sort(sorted.begin(), sorted.end(), [](const Slice &a, const Slice &b) { return a.offset < b.offset; });
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            // The sum cannot wrap, because both values were found to fit inside the file.
            if (sorted[i - 1].offset + sorted[i - 1].size > sorted[i].offset)
                return std::nullopt;
        }
    } else {
        slices.push_back({0, size});
    }

    // Every slice must read. The arm64 slice speaks for the file, as it does on the machines
    // that run it (universal binaries often pair an unsigned x86_64 slice with a signed arm64
    // one); without one, the first slice does.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        if (slices[i].cpuType == kCpuTypeArm64) {
            chosen = i;
            break;
        }
    }
    std::optional<CodeSigningInformation> spoken;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        // A fresh record per slice keeps one slice's fields from mixing into another's.
        CodeSigningInformation info;
        const SliceOutcome outcome = parseSlice(source, slices[i], info);
        if (outcome == SliceOutcome::failed)
            return std::nullopt;
        if (i == chosen)
            spoken = std::move(info);
    }
    return spoken;
}

std::optional<CodeSigningInformation> parseBytes(const QByteArray &bytes)
{
    // The range is checked first because mid() would quietly return fewer bytes at the end of the
    // array.
    const ByteSource source = [&bytes](uint64_t offset, uint32_t length, QByteArray &out) {
        if (!fits(offset, length, uint64_t(bytes.size())))
            return false;
        out = bytes.mid(qsizetype(offset), qsizetype(length));
        return true;
    };
    return parse(source, uint64_t(bytes.size()));
}

// The source borrows the descriptor from `file`, which therefore has to live until parse()
// returns.
std::optional<CodeSigningInformation> readFile(const std::string &path)
{
    const BoundedFileReader::RegularFile file(path);
    if (!file.isOpen())
        return std::nullopt;
    const int fd = file.fd();
    const uint64_t size = file.size();
    const ByteSource source = [fd, size](uint64_t offset, uint32_t length, QByteArray &out) {
        if (!fits(offset, length, size))
            return false;
        out = QByteArray(qsizetype(length), Qt::Uninitialized);
        uint32_t total = 0;
        // pread may return less than asked, so it is repeated until the length is reached. An end
        // of file before that, as when the file shrank after opening, fails instead of looping
        // forever.
        while (total < length) {
            const ssize_t n = ::pread(fd, out.data() + total, length - total, off_t(offset + total));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                return false;
            total += uint32_t(n);
        }
        return true;
    };
    return parse(source, size);
}

} // namespace MachOSignatureReader

int CodeSigningReader::signatureFolderStatus(const std::string &bundlePath) const
{
    int error = 0;
    if (FileStatReader::statPath(Paths::join(bundlePath, "Contents/_CodeSignature"), &error))
        return 0;
    // Zero is kept for "exists", so a failed lookup that left no error number is reported as EIO.
    return error == 0 ? EIO : error;
}

// An unsigned executable gives a present but empty record; absent means that the bundle, its
// executable or the signature could not be read.
std::optional<CodeSigningInformation> CodeSigningReader::signingInformation(const std::string &bundlePath) const
{
    const std::optional<ApplicationBundle> bundle = ApplicationBundle::open(bundlePath);
    if (!bundle)
        return std::nullopt;
    const std::optional<std::string> executable = bundle->executablePath();
    if (!executable)
        return std::nullopt;
    return MachOSignatureReader::readFile(*executable);
}

std::shared_ptr<CodeSigningReader> CodeSigningReader::defaultReader()
{
    // Created on first use, which the language makes safe across threads, and then shared by
    // callers.
    static const std::shared_ptr<CodeSigningReader> reader = std::make_shared<CodeSigningReader>();
    return reader;
}
