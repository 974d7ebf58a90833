#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Text rules shared by the manifest readers.
namespace ManifestText {
// UTF-8 only: a byte sequence that is not valid UTF-8 gives nothing instead of U+FFFD,
// so a damaged manifest is unreadable rather than read as something else.
std::optional<QString> decodeUtf8(const QByteArray &bytes);
// LF, VT, FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool isLineBreak(char32_t c);
bool containsLineBreak(QStringView text);
// Unicode general categories Cc and Cf, code point by code point.
bool containsControlCharacter(QStringView text);
// Whether a project name a manifest declares may stand for the project: its control and format
// characters judged by the rules file names are shown by (DisplayText), so an emoji's or a
// script's joiner stays, while a name with one that would hide or reorder text (an override,
// a zero-width space) is passed over for the folder's own name.
bool isShowableName(const QString &name);
// Trimmed of white space and line breaks at both ends.
QString trimmed(const QString &text);
// Trimmed of spaces and tabs only.
QString trimmedSpacesAndTabs(QStringView text);
} // namespace ManifestText
