#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// How a string from outside (a file or folder name, a path, a name read from a manifest or a
// property list, a system error text, the update feed's version) is shown. Display only: the
// path that moves stays as it was read.
//
// What cannot be seen is spelled out, so that two different names never read alike:
//   \xHH     a byte that is not part of valid UTF-8 (upper-case hex)
//   \\       a real backslash (names only: then an escape's look can only come from an escape)
//   \u{HHHH} a character that draws nothing, draws like another, or reorders the text around
//            it (upper-case hex, four digits at least): controls (C0, DEL, C1), format
//            characters (zero-width spaces and joiners, direction marks, embeddings,
//            overrides, isolates, the byte-order mark, soft hyphen, ...), line and paragraph
//            separators, every space but the plain one, the other characters a font draws as
//            nothing (variation selectors, fillers), private-use and unassigned code points,
//            and lone surrogates.
namespace DisplayText {

// Whether `c` is shown as \u{...}.
bool isEscaped(char32_t c);

// An outside text that is not a name (a sentence, a message, a version): each character
// `isEscaped` names becomes its \u{...}; backslashes stay as they are. Applied to a display
// form it changes nothing.
QString visible(const QString &text);

// A file name or path read as bytes, in the display form: UTF-8 decoded, with \xHH, \\ and
// \u{...} as above. It reads back to exactly the bytes it was made from (`toBytes`).
QString fromBytes(std::string_view bytes);

// The display form of a name that arrived as text (a manifest's or a property list's name).
QString fromName(const QString &name);

// The bytes a display form was made from; absent for a text no display form looks like.
std::optional<std::string> toBytes(const QString &shown);

// `visible`, set apart from the text around it (first-strong isolate ... pop): for a name that
// is put into a sentence, whose direction then cannot leak into the sentence or back.
QString isolated(const QString &text);

} // namespace DisplayText
