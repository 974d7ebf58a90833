/*
 * Decodes the bytes of a "bplist00" property list into a QVariant tree. The trailer is read first,
 * because it sets the widths and bounds that the other methods rely on; the walk then starts at
 * the top object. Object numbers become byte positions through the offset table, containers are
 * built on an explicit stack, and other values are decoded directly. One malformed object that the
 * walk reaches makes the whole result absent.
 */
#include "Platform/PropertyListDecoders.h"

#include "Platform/FileStat.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

// The first byte is the most significant: 01 2C gives (1 << 8) | 0x2C = 300. Callers pass at most
// 8 bytes, the most a uint64_t can hold, and check the bounds beforehand.
uint64_t readBigEndian(const unsigned char *bytes, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Seconds since 2001-01-01 UTC as a date; absent when the value names no representable time.
std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
    // About ±285,000 years: far beyond any real date, well inside what QDateTime holds.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e12)
        return std::nullopt;
    // The bound above keeps the product near 9.0e15, well within qint64, so the cast is defined.
    // Fractions of a millisecond are cut off toward zero.
    const double unixMilliseconds = std::trunc((seconds + kReferenceDateOffset) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(unixMilliseconds), Qt::UTC);
}

// Borrows the caller's bytes without copying, so the QByteArray must stay alive and unchanged
// until parse() returns. The decoded values hold their own copies.
class BinaryPropertyList
{
public:
    explicit BinaryPropertyList(const QByteArray &data)
        : m_bytes(reinterpret_cast<const unsigned char *>(data.constData())), m_size(size_t(data.size()))
    {
    }

    std::optional<QVariant> parse()
    {
        if (!readTrailer())
            return std::nullopt;
        return convert(m_topObject);
    }

private:
    // The header of an array or dictionary after its bounds were checked. A dictionary's count is
    // in pairs, and its references are all the keys followed by all the values.
    struct Container
    {
        bool isDictionary = false;
        uint64_t count = 0;
        size_t references = 0; // where the object references start
    };

    // A container still being filled. Either the list or the map is used, depending on the
    // container's kind, and next is the index of the element or pair to handle next.
    struct Frame
    {
        uint64_t object = 0;
        Container container;
        uint64_t next = 0;
        QVariantList list;
        QVariantMap map;
        // Kept in the frame because a nested container may have to be finished before the value
        // for this key exists.
        QString pendingKey;
    };

    bool readTrailer()
    {
        // The smallest accepted input is 8 + 1 + 1 + 32 = 42 bytes: header, one object byte, one
        // table byte and trailer. The size test must come first, since the comparison and the
        // trailer pointer depend on it.
        if (m_size < kHeaderSize + 1 + 1 + kTrailerSize || std::memcmp(m_bytes, "bplist00", kHeaderSize) != 0)
            return false;
        const unsigned char *trailer = m_bytes + m_size - kTrailerSize;
        m_offsetSize = trailer[6];
        m_referenceSize = trailer[7];
        m_objectCount = readBigEndian(trailer + 8, 8);
        m_topObject = readBigEndian(trailer + 16, 8);
        const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
        // Wider fields would not fit the uint64_t that readBigEndian returns, and a zero offset
        // width would make the division below divide by zero.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_referenceSize < 1 || m_referenceSize > 8)
            return false;
        const uint64_t tableLimit = m_size - kTrailerSize;
        if (m_objectCount == 0 || m_topObject >= m_objectCount || tableOffset <= kHeaderSize || tableOffset >= tableLimit)
            return false;
        // Division first: the product could wrap.
        if (m_objectCount > (tableLimit - tableOffset) / m_offsetSize)
            return false;
        m_tableOffset = size_t(tableOffset);
        // Objects lie between the header and the offset table.
        m_objectsEnd = m_tableOffset;
        return true;
    }

    // With 2-byte offsets, object 3 is looked up 6 bytes into the table. readTrailer has made sure
    // that the table holds an entry for every object number below the count. A returned offset
    // lies inside the object area, so callers may read the marker byte there without another
    // check.
    std::optional<size_t> offsetOf(uint64_t object) const
    {
        if (object >= m_objectCount)
            return std::nullopt;
        const uint64_t offset = readBigEndian(m_bytes + m_tableOffset + object * m_offsetSize, m_offsetSize);
        if (offset < kHeaderSize || offset >= m_objectsEnd)
            return std::nullopt;
        return size_t(offset);
    }

    // Whether `length` bytes from `position` lie inside the object area.
    bool fits(size_t position, uint64_t length) const
    {
        // Comparing with the remaining space avoids position + length, which could wrap for a huge
        // length; the first test keeps the subtraction from going below zero.
        return position <= m_objectsEnd && length <= m_objectsEnd - position;
    }

    // The element count of a marker: its low nibble, or an integer object after it when 0xF.
    // `position` moves past the marker and the count.
    std::optional<uint64_t> countAt(size_t &position) const
    {
        // The position must already be inside the object area. Marker A3 means 3 elements; AF 11
        // 01 2C means 300, because 11 announces a 2-byte integer, and the position ends four bytes
        // further on.
        const unsigned nibble = m_bytes[position] & 0x0F;
        ++position;
        if (nibble != 0x0F)
            return nibble;
        if (!fits(position, 1))
            return std::nullopt;
        const unsigned char marker = m_bytes[position];
        // Only integers of 1, 2, 4 or 8 bytes can serve as a count.
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            return std::nullopt;
        const size_t width = size_t(1) << (marker & 0x0F);
        ++position;
        if (!fits(position, width))
            return std::nullopt;
        const uint64_t count = readBigEndian(m_bytes + position, width);
        position += width;
        // No count can exceed the bytes that would hold its elements.
        if (count > m_objectsEnd)
            return std::nullopt;
        return count;
    }

    std::optional<Container> containerAt(uint64_t object) const
    {
        const auto offset = offsetOf(object);
        if (!offset)
            return std::nullopt;
        const unsigned kind = m_bytes[*offset] >> 4;
        if (kind != 0xA && kind != 0xD)
            return std::nullopt;
        size_t position = *offset;
        const auto count = countAt(position);
        if (!count)
            return std::nullopt;
        const bool isDictionary = kind == 0xD;
        // A dictionary needs two references per pair. The count is at most the size of the object
        // area or a nibble value, and parseBinary limits the input, so neither multiplication can
        // overflow.
        const uint64_t references = *count * (isDictionary ? 2 : 1);
        if (!fits(position, references * m_referenceSize))
            return std::nullopt;
        return Container{isDictionary, *count, position};
    }

    // Looks at the marker only. A container with a damaged header still answers true, so convert
    // sends it to push, which refuses it.
    bool isContainer(uint64_t object) const
    {
        const auto offset = offsetOf(object);
        if (!offset)
            return false;
        const unsigned kind = m_bytes[*offset] >> 4;
        return kind == 0xA || kind == 0xD;
    }

    uint64_t referenceAt(const Container &container, uint64_t index) const
    {
        // Relies on containerAt having checked the full run of references; the index stays below
        // the count, or below twice the count for a dictionary.
        return readBigEndian(m_bytes + container.references + index * m_referenceSize, m_referenceSize);
    }

    // The high four bits of the marker choose the type, the low four its length or exact form.
    // Containers and unknown markers give nothing.
    std::optional<QVariant> scalarAt(uint64_t object) const
    {
        const auto offset = offsetOf(object);
        if (!offset)
            return std::nullopt;
        size_t position = *offset;
        const unsigned char marker = m_bytes[position];
        const unsigned nibble = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return QVariant(marker == 0x09);
            return std::nullopt;
        case 0x1: {
            // 1, 2 and 4 bytes are unsigned, 8 bytes two's complement; of 16 bytes (values
            // beyond the signed range) the low 64 bits carry the value.
            if (nibble > 4)
                return std::nullopt;
            const size_t width = size_t(1) << nibble;
            if (!fits(position + 1, width))
                return std::nullopt;
            // Marker 14 means 16 bytes: low becomes 8, so the first 8 bytes are skipped and the
            // last 8 read. For shorter widths low is 0.
            const size_t low = width > 8 ? width - 8 : 0;
            // A single byte FF gives 255, while eight bytes FF give -1, because only the full
            // width reaches the sign bit.
            return QVariant(static_cast<qint64>(readBigEndian(m_bytes + position + 1 + low, width - low)));
        }
        case 0x2: {
            if (nibble != 2 && nibble != 3)
                return std::nullopt;
            const size_t width = size_t(1) << nibble;
            if (!fits(position + 1, width))
                return std::nullopt;
            const uint64_t bits = readBigEndian(m_bytes + position + 1, width);
            if (width == 4) {
                float value = 0;
                const auto narrow = static_cast<uint32_t>(bits);
                // Copies the bit pattern instead of converting the number. The bytes were already
                // assembled into a host integer, so this does not depend on the machine's byte
                // order.
                std::memcpy(&value, &narrow, sizeof value);
                return QVariant(double(value));
            }
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            return QVariant(value);
        }
        case 0x3: {
            if (marker != 0x33 || !fits(position + 1, 8))
                return std::nullopt;
            const uint64_t bits = readBigEndian(m_bytes + position + 1, 8);
            double seconds = 0;
            std::memcpy(&seconds, &bits, sizeof seconds);
            const auto date = dateFromReferenceSeconds(seconds);
            return date ? std::optional<QVariant>(QVariant(*date)) : std::nullopt;
        }
        case 0x4: {
            const auto count = countAt(position);
            if (!count || !fits(position, *count))
                return std::nullopt;
            return QVariant(QByteArray(reinterpret_cast<const char *>(m_bytes + position), qsizetype(*count)));
        }
        case 0x5: {
            const auto count = countAt(position);
            if (!count || !fits(position, *count))
                return std::nullopt;
            // ASCII is a subset of UTF-8, so plain strings pass unchanged; malformed sequences
            // become replacement characters and do not fail the decode.
            return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(m_bytes + position), qsizetype(*count)));
        }
        case 0x6: {
            // UTF-16, big-endian; any unit, U+0000 included, is kept as it is.
            const auto count = countAt(position);
            // The count is in 16-bit units: marker 62 means 2 units, thus 4 bytes. Limiting it to
            // half the area first keeps the doubling from wrapping.
            if (!count || *count > m_objectsEnd / 2 || !fits(position, *count * 2))
                return std::nullopt;
            QString text(qsizetype(*count), Qt::Uninitialized);
            QChar *units = text.data();
            for (uint64_t i = 0; i < *count; ++i)
                units[i] = QChar(char16_t(readBigEndian(m_bytes + position + 2 * i, 2)));
            return QVariant(text);
        }
        case 0x8: {
            // The nibble is the width minus one here, so 80 has one byte and 81 has two. The
            // result is a quint64, which keeps it distinguishable from the qint64 of an ordinary
            // integer.
            const size_t width = nibble + 1;
            if (width > 8 || !fits(position + 1, width))
                return std::nullopt;
            return QVariant(static_cast<quint64>(readBigEndian(m_bytes + position + 1, width)));
        }
        default:
            return std::nullopt;
        }
    }

    // Depth-first over an explicit stack. An object reached again (a shared reference) is
    // taken from the cache, so shared subtrees cost their size once; a container on the
    // current path is a cycle and fails the whole list.
    std::optional<QVariant> convert(uint64_t top)
    {
        if (!isContainer(top))
            return scalarAt(top);
        // Every object is decoded once; a value referenced again is shared, not copied, so
        // a million references to one long string cost a million references.
        std::unordered_map<uint64_t, QVariant> finished;
        // Holds the objects whose frames are on the stack at the moment, to recognise a container
        // that contains itself.
        std::unordered_set<uint64_t> onPath;
        std::vector<Frame> stack;
        // Failures are not cached, because every caller gives up the whole decode on the first
        // one.
        auto cachedScalar = [&](uint64_t object) -> std::optional<QVariant> {
            if (const auto done = finished.find(object); done != finished.end())
                return done->second;
            auto value = scalarAt(object);
            if (value)
                finished.emplace(object, *value);
            return value;
        };

        // Opens a container and makes it the current frame. It refuses a 513th level, an object
        // already on the path, and a header that does not check out.
        auto push = [&](uint64_t object) {
            if (stack.size() >= size_t(PropertyListDecoders::kMaximumDepth) || onPath.contains(object))
                return false;
            const auto container = containerAt(object);
            if (!container)
                return false;
            Frame frame;
            frame.object = object;
            frame.container = *container;
            if (container->isDictionary)
                frame.map = QVariantMap();
            else
                frame.list.reserve(qsizetype(container->count));
            stack.push_back(std::move(frame));
            onPath.insert(object);
            return true;
        };
        // If a dictionary repeats a key, the later value replaces the earlier one.
        auto attach = [&](Frame &parent, QVariant value) {
            if (parent.container.isDictionary)
                parent.map.insert(parent.pendingKey, std::move(value));
            else
                parent.list.append(std::move(value));
        };

        if (!push(top))
            return std::nullopt;
        while (!stack.empty()) {
            Frame &frame = stack.back();
            // Also true at once for an empty container. The object leaves the path before its
            // value is cached, so a later sibling may refer to it without being taken for a cycle.
            if (frame.next == frame.container.count) {
                QVariant value = frame.container.isDictionary ? QVariant(frame.map) : QVariant(frame.list);
                onPath.erase(frame.object);
                finished.emplace(frame.object, value);
                stack.pop_back();
                if (stack.empty())
                    return value;
                // After the pop the parent is on top again, and its pendingKey still names the
                // entry this value belongs to.
                attach(stack.back(), std::move(value));
                continue;
            }
            // Advancing before the child is handled lets the loop resume at the next element once
            // a nested container is finished.
            const uint64_t index = frame.next++;
            uint64_t child = 0;
            if (frame.container.isDictionary) {
                // With 3 pairs the keys are references 0 to 2 and the values 3 to 5, so pair 1
                // takes references 1 and 4. Keys use the cache too, and anything but a string
                // fails the list.
                const auto key = cachedScalar(referenceAt(frame.container, index));
                if (!key || key->typeId() != QMetaType::QString)
                    return std::nullopt;
                frame.pendingKey = key->toString();
                child = referenceAt(frame.container, frame.container.count + index);
            } else {
                child = referenceAt(frame.container, index);
            }
            // Checked before the container test, so a finished container that is shared is
            // attached again without a second walk.
            if (const auto done = finished.find(child); done != finished.end()) {
                attach(frame, done->second);
                continue;
            }
            if (isContainer(child)) {
                // `frame` is not used after this: the push may move it.
                if (!push(child))
                    return std::nullopt;
                continue;
            }
            auto value = cachedScalar(child);
            if (!value)
                return std::nullopt;
            attach(frame, std::move(*value));
        }
        return std::nullopt;
    }

    const unsigned char *m_bytes;
    size_t m_size;
    size_t m_offsetSize = 0;
    size_t m_referenceSize = 0;
    uint64_t m_objectCount = 0;
    uint64_t m_topObject = 0;
    size_t m_tableOffset = 0;
    // Equal to the table offset: bytes from here on belong to the table or the trailer and are
    // never taken as object content.
    size_t m_objectsEnd = 0;
};

} // namespace

namespace PropertyListDecoders {

std::optional<QVariant> parseBinary(const QByteArray &data)
{
    // This limit also keeps the count and width arithmetic in the decoder far from overflow.
    if (data.size() > kMaximumBytes)
        return std::nullopt;
    return BinaryPropertyList(data).parse();
}

} // namespace PropertyListDecoders
