#pragma once

#include <QLocale>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

// One argument of a text template: a count or a text.
using FormatArgument = std::variant<qint64, QString>;

enum class FormatArgumentType { integer, text };

FormatArgumentType typeOf(const FormatArgument &argument);

// printf-style templates of the string tables, formatted without vsnprintf: a table text never
// reaches a C formatter, so a wrong placeholder cannot read past the arguments. Understood:
// "%@" (text), "%d", "%i", "%u" with an optional "l", "ll", "q", "z" or "t" length (count),
// positional "%1$@" / "%2$lld", and "%%".
namespace TextFormat {

// The argument types a template asks for, by position (0-based). Absent, with the reason in
// `error`, for a malformed template: an unknown or unfinished conversion, positional and
// sequential placeholders mixed, a position left unused below a used one, or one position
// asked for as two types.
std::optional<std::vector<FormatArgumentType>> argumentTypes(const QString &text, QString *error = nullptr);

// True when the template is well formed and asks for exactly these arguments: the same count
// and, position by position, the same types.
bool accepts(const QString &text, const std::vector<FormatArgumentType> &types, QString *error = nullptr);

// Fills the template. Counts are written with the locale's digits and grouping. A template
// that does not match its arguments still gives a text: each placeholder shows its argument's
// own text whatever the type, a placeholder without an argument shows nothing, and a malformed
// "%" sequence is kept as it stands.
QString format(const QString &text, const QLocale &locale, const std::vector<FormatArgument> &arguments);

} // namespace TextFormat
