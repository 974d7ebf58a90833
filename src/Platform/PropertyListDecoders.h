#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// The two decoders behind PropertyListReader, each bounded: every offset, size and count is
// checked against the data, nesting is capped and no decoder recurses, so no input reaches
// the stack limit. Absent when the bytes are not a property list of that form.
namespace PropertyListDecoders {

// Deeper nesting is refused; real property lists stay far below this.
inline constexpr int kMaximumDepth = 512;
// The largest input either decoder accepts.
inline constexpr qint64 kMaximumBytes = 64LL * 1024 * 1024;

// "bplist00": header, objects, offset table, trailer.
std::optional<QVariant> parseBinary(const QByteArray &data);
// The XML form; a DTD may be named but may declare no entity.
std::optional<QVariant> parseXml(const QByteArray &data);

} // namespace PropertyListDecoders
