#pragma once

#include "Models/AppLocale.h"

#include <QString>

#include <cstdint>
#include <cstddef>

// The one formatter of byte counts in the interface: 1000-based units picked by magnitude
// (bytes, kB, MB, GB, TB, PB), at most one fraction digit, the locale's number conventions;
// zero shows the "app.zeroKilobytes" text. Safe from any thread.
QString formatByteCount(std::int64_t count, const AppLocale &locale);

namespace ByteCountFormatter {
// How many locales have a formatter; each distinct locale creates one, once.
std::size_t cachedFormatterCount();
} // namespace ByteCountFormatter
