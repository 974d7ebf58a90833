/*
 * Loads property lists from memory or from a file and picks the binary or XML decoder by the first
 * bytes. File reads pass through one bounded loader and then take the same path as in-memory data;
 * the dictionary variants additionally require a map at the top. Failures of every kind come back
 * as an absent value, without a reason.
 */
#include "Platform/PropertyListReader.h"

#include "Platform/PropertyListDecoders.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kMaximumFileBytes = PropertyListDecoders::kMaximumBytes;

std::optional<QByteArray> readRegularFile(const std::string &path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    // Closes the descriptor on every return path below.
    std::unique_ptr<int, void (*)(int *)> closer(new int(fd), [](int *p) {
        ::close(*p);
        delete p;
    });
    struct stat status {};
    // Checking the open descriptor, not the path, means that the file examined is the one read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kMaximumFileBytes)
        return std::nullopt;
    QByteArray data;
    data.reserve(static_cast<qsizetype>(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        // The file may have grown since fstat, so the limit is applied again to the bytes actually
        // read.
        if (data.size() + count > kMaximumFileBytes)
            return std::nullopt;
        data.append(buffer, static_cast<qsizetype>(count));
    }
    return data;
}

} // namespace

namespace PropertyListReader {

std::optional<QVariant> parse(const QByteArray &data)
{
    if (data.isEmpty() || data.size() > kMaximumFileBytes)
        return std::nullopt;
    // The version digits are left to the binary decoder, so a "bplist" of another version is
    // refused there and not tried as XML.
    if (data.startsWith("bplist"))
        return PropertyListDecoders::parseBinary(data);
    return PropertyListDecoders::parseXml(data);
}

std::optional<QVariantMap> parseDictionary(const QByteArray &data)
{
    auto value = parse(data);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

std::optional<QVariant> readFile(const std::string &path)
{
    const auto data = readRegularFile(path);
    if (!data)
        return std::nullopt;
    return parse(*data);
}

std::optional<QVariantMap> readDictionary(const std::string &path)
{
    const auto data = readRegularFile(path);
    if (!data)
        return std::nullopt;
    return parseDictionary(*data);
}

// A single string becomes a list of one. A list counts only if every item is a string: ["a", 1]
// gives an empty result, not just "a".
QStringList strings(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList texts;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return {};
        texts.push_back(item.toString());
    }
    return texts;
}

} // namespace PropertyListReader
