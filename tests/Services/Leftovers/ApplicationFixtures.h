/*
 * Assembles whole files as byte arrays in memory and leaves writing them to the caller. The small
 * append helpers fix the byte order by shifting, and the larger builders append field after field,
 * so the order of the calls is the file layout. For a signed executable the data flows from
 * codeDirectory() and entitlementsBlob() through superBlob() into thinMachO(), whose results can
 * then serve as slices of fatMachO(). Lengths and offsets are computed from sizes already known,
 * or patched in afterwards. The builders do not check their input, so size limits are the caller's
 * to keep.
 */
#pragma once

// Builders for application fixtures: Info.plist files in XML and binary form, ".strings"
// tables, and synthetic Mach-O files with an embedded code signature.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ApplicationFixtures {

// Shifting makes the result independent of the host's byte order: 0x01020304 appends 01 02 03 04.
inline void appendBigEndian32(QByteArray &bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
}

// The mirror image of appendBigEndian32(): 0x01020304 appends 04 03 02 01. Only thinMachO() needs
// it, as the signature blobs stay big-endian.
inline void appendLittleEndian32(QByteArray &bytes, uint32_t value)
{
    for (int shift = 0; shift <= 24; shift += 8)
        bytes.append(char((value >> shift) & 0xff));
}

inline void appendBigEndian64(QByteArray &bytes, uint64_t value)
{
    // The high half goes first; the second cast then keeps just the low 32 bits.
    appendBigEndian32(bytes, uint32_t(value >> 32));
    appendBigEndian32(bytes, uint32_t(value));
}

// Overwrites four bytes in place, so `at + 3` must already lie inside the array. codeDirectory()
// uses it for a length that is known only once the blob is complete.
inline void putBigEndian32(QByteArray &bytes, qsizetype at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}

inline QByteArray xmlEscape(const QString &text)
{
    // The apostrophe stays as it is, which is valid in element text. UTF-8 matches the encoding
    // named in the XML headers.
    return text.toHtmlEscaped().toUtf8();
}

// A dictionary of text values, as an XML property list.
inline QByteArray xmlPlist(const std::vector<std::pair<QString, QString>> &entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\"><dict>\n";
    for (const auto &[key, value] : entries)
        xml += "<key>" + xmlEscape(key) + "</key><string>" + xmlEscape(value) + "</string>\n";
    xml += "</dict></plist>\n";
    return xml;
}

// The same dictionary as a binary property list ("bplist00"), ASCII texts below 256 bytes.
inline QByteArray binaryPlist(const std::vector<std::pair<QString, QString>> &entries)
{
    // An object reference takes one byte and the last object has number 2 * count, so at most 127
    // entries fit.
    const auto count = uint32_t(entries.size());
    std::vector<QByteArray> objects;
    QByteArray dictionary;
    // The low four bits hold the count up to 14, while 15 announces a separate integer: 3 entries
    // give D3, and 20 entries give DF 10 14.
    dictionary.append(char(0xD0 | (count < 15 ? count : 15)));
    if (count >= 15) {
        dictionary.append(char(0x10));
        dictionary.append(char(count));
    }
    // The dictionary is object 0, then come the keys, then the values. With two entries the keys
    // are objects 1 and 2 and the values 3 and 4, so the two loops that push the texts must keep
    // this order.
    for (uint32_t i = 0; i < count; ++i)
        dictionary.append(char(1 + i));
    for (uint32_t i = 0; i < count; ++i)
        dictionary.append(char(1 + count + i));
    objects.push_back(dictionary);
    // Uses the same length scheme as the dictionary: "Foo" becomes 53 and its three bytes, while a
    // text of 20 characters starts with 5F 10 14.
    const auto text = [](const QString &value) {
        const QByteArray ascii = value.toLatin1();
        QByteArray object;
        if (ascii.size() < 15) {
            object.append(char(0x50 | ascii.size()));
        } else {
            object.append(char(0x5F));
            object.append(char(0x10));
            object.append(char(ascii.size()));
        }
        return object + ascii;
    };
    for (const auto &entry : entries)
        objects.push_back(text(entry.first));
    for (const auto &entry : entries)
        objects.push_back(text(entry.second));

    QByteArray bytes = "bplist00";
    std::vector<uint16_t> offsets;
    for (const QByteArray &object : objects) {
        // Offsets count from the start of the file, magic included, so the dictionary is at 8.
        // They are stored in 16 bits, so each object must start below 65536.
        offsets.push_back(uint16_t(bytes.size()));
        bytes += object;
    }
    const auto tableOffset = uint64_t(bytes.size());
    for (const uint16_t offset : offsets) {
        bytes.append(char(offset >> 8));
        bytes.append(char(offset & 0xff));
    }
    // The trailer must be exactly 32 bytes, because readers locate it from the end of the file:
    // six zeros, two size bytes and three 64-bit numbers.
    bytes += QByteArray(6, '\0');
    bytes.append(char(2)); // offset size
    bytes.append(char(1)); // object reference size
    appendBigEndian64(bytes, objects.size());
    // The top object is number 0, the dictionary pushed first.
    appendBigEndian64(bytes, 0);
    appendBigEndian64(bytes, tableOffset);
    return bytes;
}

// Keys and values go in unescaped, so a quote or backslash in them would alter the table's syntax.
inline QByteArray stringsTableUtf8(const std::vector<std::pair<QString, QString>> &entries)
{
    QByteArray text;
    for (const auto &[key, value] : entries)
        text += "\"" + key.toUtf8() + "\" = \"" + value.toUtf8() + "\";\n";
    return text;
}

inline QByteArray stringsTableUtf16(const std::vector<std::pair<QString, QString>> &entries)
{
    QString text;
    for (const auto &[key, value] : entries)
        text += QLatin1Char('"') + key + QLatin1String("\" = \"") + value + QLatin1String("\";\n");
    QByteArray bytes("\xff\xfe", 2); // little-endian byte-order mark
    // Each QChar is one UTF-16 unit, so a character outside the basic plane is written as its two
    // surrogates. "A" becomes 41 00.
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// A blob starts with one of these words, which tells a reader what it holds. They are written
// big-endian even when the surrounding Mach-O file is little-endian.
constexpr uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr uint32_t kEntitlementsMagic = 0xfade7171;
constexpr uint32_t kSuperBlobMagic = 0xfade0cc0;

inline QByteArray codeDirectory(const QByteArray &identifier, const std::optional<QByteArray> &team)
{
    QByteArray blob;
    // The fixed part is twelve 32-bit words and four single bytes, 52 in all, and the identifier
    // follows directly. Adding or removing a field below means changing this number.
    const uint32_t identOffset = 52;
    // The extra 1 is the identifier's terminating zero: for "com.a" the team starts at 52 + 5 + 1
    // = 58. Zero says that there is no team.
    const uint32_t teamOffset = team ? identOffset + uint32_t(identifier.size()) + 1 : 0;
    appendBigEndian32(blob, kCodeDirectoryMagic);
    appendBigEndian32(blob, 0); // length, set below
    appendBigEndian32(blob, 0x20400);
    appendBigEndian32(blob, 0);           // flags
    appendBigEndian32(blob, 0);           // hashOffset
    appendBigEndian32(blob, identOffset); // identOffset
    appendBigEndian32(blob, 0);           // nSpecialSlots
    appendBigEndian32(blob, 0);           // nCodeSlots
    appendBigEndian32(blob, 0);           // codeLimit
    blob.append(char(32)).append(char(2)).append(char(0)).append(char(12));
    appendBigEndian32(blob, 0);           // spare2
    appendBigEndian32(blob, 0);           // scatterOffset
    appendBigEndian32(blob, teamOffset);  // teamOffset
    blob += identifier + '\0';
    if (team)
        blob += *team + '\0';
    // The length covers the whole blob, its own field and the terminators included, so it can be
    // set only now.
    putBigEndian32(blob, 4, uint32_t(blob.size()));
    return blob;
}

inline QByteArray entitlementsBlob(const QByteArray &xml)
{
    QByteArray blob;
    appendBigEndian32(blob, kEntitlementsMagic);
    // The length counts the two header words as well: 100 bytes of XML give 108.
    appendBigEndian32(blob, uint32_t(8 + xml.size()));
    return blob + xml;
}

// A super-blob of (slot type, blob) pairs laid out one after the other.
inline QByteArray superBlob(const std::vector<std::pair<uint32_t, QByteArray>> &blobs)
{
    QByteArray header;
    QByteArray body;
    // Blobs start after the 12-byte header and 8 index bytes for each of them. With two blobs the
    // first is at 28 and the second at 28 plus the size of the first, counted from the start of
    // the super-blob, not of the file.
    const auto firstOffset = uint32_t(12 + 8 * blobs.size());
    QByteArray index;
    for (const auto &[type, blob] : blobs) {
        appendBigEndian32(index, type);
        appendBigEndian32(index, firstOffset + uint32_t(body.size()));
        body += blob;
    }
    appendBigEndian32(header, kSuperBlobMagic);
    appendBigEndian32(header, uint32_t(12 + index.size() + body.size()));
    appendBigEndian32(header, uint32_t(blobs.size()));
    return header + index + body;
}

inline QByteArray signature(const QByteArray &identifier, const std::optional<QByteArray> &team = std::nullopt,
                            const std::optional<QByteArray> &entitlementsXml = std::nullopt)
{
    std::vector<std::pair<uint32_t, QByteArray>> blobs{{0, codeDirectory(identifier, team)}};
    // Without entitlements slot 5 is absent altogether; an empty but present array would still add
    // a blob holding only its header.
    if (entitlementsXml)
        blobs.push_back({5, entitlementsBlob(*entitlementsXml)});
    return superBlob(blobs);
}

// A Mach-O file with one load command, LC_CODE_SIGNATURE, pointing at `signatureBytes`
// (none: a file without a signature command).
inline QByteArray thinMachO(const std::optional<QByteArray> &signatureBytes, bool is64 = true, bool bigEndian = false)
{
    QByteArray bytes;
    const auto word = [&](uint32_t value) {
        if (bigEndian)
            appendBigEndian32(bytes, value);
        else
            appendLittleEndian32(bytes, value);
    };
    // The 64-bit header has eight words, the 32-bit one seven, hence the extra zero word below.
    const uint32_t headerSize = is64 ? 32 : 28;
    // The magic goes through word() too, so its byte order on disk reveals that of the other
    // fields: a little-endian 64-bit file starts with CF FA ED FE.
    word(is64 ? 0xfeedfacf : 0xfeedface);
    word(0x0100000c); // cputype arm64
    word(0);
    word(2); // executable
    word(signatureBytes ? 1 : 0);
    word(signatureBytes ? 16 : 0);
    word(0);
    if (is64)
        word(0);
    if (signatureBytes) {
        // Rounds the end of the load command up to a multiple of 16. Both header sizes lead to 48:
        // 32 + 16 is already there, and 28 + 16 = 44 is followed by four padding bytes.
        const uint32_t dataOffset = ((headerSize + 16 + 15) / 16) * 16;
        word(0x1d);
        word(16);
        word(dataOffset);
        word(uint32_t(signatureBytes->size()));
        bytes += QByteArray(qsizetype(dataOffset) - bytes.size(), '\0');
        // The signature is copied as it is, whatever byte order the header uses.
        bytes += *signatureBytes;
    }
    return bytes;
}

// Each slice is labelled arm64 unless `cpuTypes` names its processor.
inline QByteArray fatMachO(const std::vector<QByteArray> &slices, bool wide = false, const std::vector<uint32_t> &cpuTypes = {})
{
    // The fat header and its entries are big-endian regardless of the slices.
    QByteArray bytes;
    appendBigEndian32(bytes, wide ? 0xcafebabf : 0xcafebabe);
    appendBigEndian32(bytes, uint32_t(slices.size()));
    const uint32_t entrySize = wide ? 32 : 20;
    // The first slice starts at 4096, so the header and entries must fit before it: at most 204
    // slices in the narrow form and 127 in the wide one.
    uint64_t offset = 4096;
    QByteArray entries;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const QByteArray &slice = slices[i];
        appendBigEndian32(entries, i < cpuTypes.size() ? cpuTypes[i] : 0x0100000c);
        appendBigEndian32(entries, 0);
        if (wide) {
            appendBigEndian64(entries, offset);
            appendBigEndian64(entries, uint64_t(slice.size()));
            appendBigEndian32(entries, 12);
            appendBigEndian32(entries, 0);
        } else {
            appendBigEndian32(entries, uint32_t(offset));
            appendBigEndian32(entries, uint32_t(slice.size()));
            appendBigEndian32(entries, 12);
        }
        // Advances by the slice size rounded up to 4096, so 5000 bytes move the offset by 8192.
        // The padding loop below rounds the same way, and the two must agree or the entries would
        // point beside their slices.
        offset += ((uint64_t(slice.size()) + 4095) / 4096) * 4096;
    }
    Q_ASSERT(entries.size() == qsizetype(entrySize * slices.size()));
    bytes += entries;
    for (const QByteArray &slice : slices) {
        bytes += QByteArray(((bytes.size() + 4095) / 4096) * 4096 - bytes.size(), '\0');
        bytes += slice;
    }
    return bytes;
}

// An empty group list still writes the groups key, with an empty array as its value.
inline QByteArray entitlementsXml(const QString &applicationIdentifier, const QStringList &groups)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    xml += "<key>com.apple.application-identifier</key><string>" + xmlEscape(applicationIdentifier) + "</string>\n";
    xml += "<key>com.apple.security.application-groups</key><array>";
    for (const QString &group : groups)
        xml += "<string>" + xmlEscape(group) + "</string>";
    xml += "</array>\n</dict></plist>\n";
    return xml;
}

} // namespace ApplicationFixtures
