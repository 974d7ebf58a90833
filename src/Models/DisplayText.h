#pragma once

#include <QString>

#include <string_view>

// How a string from outside (a file or folder name, a path, a name read from a manifest or a
// property list, a system error text, the update feed's version) is shown. Display only: the
// path that moves stays as it was read.
namespace DisplayText {

// Every character that could hide or reorder what the user reads becomes U+FFFD, so that a
// name shows as one visible line in its real order: C0 and C1 controls and DEL (newline and tab
// too), the line and paragraph separators, the bidirectional formatting characters (marks,
// embeddings, overrides, isolates) and lone surrogates. Anything else is kept as it is.
QString visible(const QString &text);

// A file name or path read as bytes, as text: UTF-8 is decoded; each byte that is not part of
// valid UTF-8 shows as \xHH (upper-case hex) and a real backslash as \\, so that names which
// differ in such bytes never read alike and an escape never passes for a name's own characters.
// `visible` still applies on top, as to any outside string (controls still become U+FFFD).
QString fromBytes(std::string_view bytes);

// `visible`, set apart from the text around it (first-strong isolate ... pop): for a name that
// is put into a sentence, whose direction then cannot leak into the sentence or back.
QString isolated(const QString &text);

} // namespace DisplayText
