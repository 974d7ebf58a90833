#pragma once

#include <QCollator>

namespace NameCollation {

// Names in the user's own order (a Chinese system sorts by pinyin), the file browser's way:
// numbers by value, case ignored. The C locale has no collation and ignores numeric mode:
// en_US stands in for it.
QCollator userCollator();

} // namespace NameCollation
