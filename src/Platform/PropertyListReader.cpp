#include "Platform/PropertyListReader.h"

#include "Platform/FileStat.h"

#include <QDateTime>
#include <QVariantList>

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// libplist takes a 32-bit length; real property lists are far below this.
constexpr qint64 kMaximumFileBytes = 64LL * 1024 * 1024;
// A hostile file nested this deep would exhaust the stack of the recursive conversion.
constexpr int kMaximumDepth = 512;

struct PlistDeleter
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};

std::optional<QVariant> convert(plist_t node, int depth)
{
    if (!node || depth > kMaximumDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Stored as 64-bit two's complement, so negative integers come back as such.
        return QVariant(static_cast<qint64>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text ? text : "", text ? static_cast<qsizetype>(length) : 0));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(bytes ? bytes : "", bytes ? static_cast<qsizetype>(length) : 0));
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        const qint64 unixMilliseconds = (static_cast<qint64>(seconds) + static_cast<qint64>(kReferenceDateOffset)) * 1000
            + microseconds / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(unixMilliseconds, Qt::UTC));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant(static_cast<quint64>(value));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            auto item = convert(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            list.append(std::move(*item));
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        if (!iterator)
            return std::nullopt;
        bool ok = true;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key)
                break;
            const QString name = QString::fromUtf8(key);
            free(key);
            auto item = convert(value, depth + 1);
            if (!item) {
                ok = false;
                break;
            }
            map.insert(name, std::move(*item));
        }
        free(iterator);
        if (!ok)
            return std::nullopt;
        return QVariant(map);
    }
    case PLIST_KEY:
    case PLIST_NONE:
        break;
    }
    return std::nullopt;
}

std::optional<QByteArray> readRegularFile(const std::string &path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    std::unique_ptr<int, void (*)(int *)> closer(new int(fd), [](int *p) {
        ::close(*p);
        delete p;
    });
    struct stat status {};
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
    plist_t root = nullptr;
    plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (!root)
        return std::nullopt;
    const std::unique_ptr<void, PlistDeleter> owner(root);
    return convert(root, 0);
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

} // namespace PropertyListReader
