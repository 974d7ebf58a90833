#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// How a string from outside (a file or folder name, a path, a name read from a manifest or a
// property list, a system error text, the update feed's version) is shown. Display only: the
// path that moves stays as it was read.
//
// A name shows as its owner wrote it, emoji, joiners and all, except what would hide, reorder
// or fake text where it stands; that is spelled out:
//   \xHH     a byte that is not part of valid UTF-8 (upper-case hex)
//   \\       a real backslash (names only: then an escape's look can only come from an escape)
//   \u{HHHH} a code point (upper-case hex, four digits at least) that is
//            - spelled out wherever it stands: every mark of a run of more than 30 marks
//              (more than any script puts on one letter: it would stack over the lines
//              around it), controls (C0, DEL, C1), format characters
//              (direction marks, embeddings, overrides and isolates, zero-width spaces, the
//              word joiner and invisible operators, the byte-order mark, soft hyphen, ...), line
//              and paragraph separators, every other code point that draws as nothing
//              (variation selectors other than the emoji ones, fillers, ...), private-use and
//              unassigned code points (noncharacters among them), and lone surrogates;
//            - shown as written only where it is part of what is drawn (`dependsOnPlace`):
//              U+200D inside an emoji sequence, after a virama before a letter of its script
//              or, in Malayalam, at a word's end (an old-style chillu), or between a letter and
//              a virama of its script (Bengali ra with ya-phala); U+200C between two letters whose joining it breaks, or after a virama
//              before a letter of its script; U+FE0E/U+FE0F after a character that has that
//              variation (a keycap's only before U+20E3); the tag characters of a flag the
//              tables know (England, Scotland, Wales); a single space other than U+0020 between
//              two characters that are not spaces, unless both are Latin letters. At the start
//              or end of a name, doubled, or next to anything spelled out, they are spelled out.
// Character properties come from ICU, whose tables are newer than Qt's own.
namespace DisplayText {

// Whether `c` is spelled out wherever it stands.
bool isAlwaysEscaped(char32_t c);

// Whether `c` is shown as written in some places and spelled out in others.
bool dependsOnPlace(char32_t c);

// An outside text that is not a name (a sentence, a message, a version): what would hide or
// reorder text becomes its \u{...}; backslashes stay as they are. Applied to a display form it
// changes nothing.
QString visible(const QString &text);

// A file name or path read as bytes, in the display form: UTF-8 decoded, with \xHH, \\ and
// \u{...} as above. It reads back to exactly the bytes it was made from (`toBytes`).
QString fromBytes(std::string_view bytes);

// The display form of a name that arrived as text (a manifest's or a property list's name).
QString fromName(const QString &name);

// The bytes a display form was made from; absent for a text no display form looks like.
std::optional<std::string> toBytes(const QString &shown);

// A display form as it is drawn: in a text with right-to-left letters, each run of escapes set
// apart left to right (left-to-right isolate ... pop), so that it reads in its own order
// whichever way the text around it runs, and each "/" between left-to-right marks, so that
// the folder names of a path in a sentence keep their order; any other text as it is. For
// drawing only: the text holds the isolates and marks, which no display form does. An emoji's
// presentation selector (U+FE0F) is left out of the drawing: the toolkit would draw the emoji
// before it from a text font.
QString forDrawing(const QString &shown);

// A path's display form as it is drawn: in a path with right-to-left letters, each folder name
// set apart in its own direction (first-strong isolate ... pop), the whole left to right, so
// that it reads from the root to the leaf, left to right; any other path as it is.
QString pathForDrawing(const QString &shown);

// Whether a control or format character of a name (Unicode Cc, Cf) would be spelled out: one
// that is not part of what is drawn (an emoji's joiner, a script's joiner), so hides or
// reorders text. A name read from a manifest is passed over then.
bool spellsOutControlOrFormat(const QString &name);

// `visible`, set apart from the text around it (first-strong isolate ... pop): for a name that
// is put into a sentence, whose direction then cannot leak into the sentence or back.
QString isolated(const QString &text);

} // namespace DisplayText
