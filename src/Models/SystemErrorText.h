#pragma once

#include "Models/AppLocale.h"

#include <QString>

// The system's own error texts in the user's language. The C library ships its translations
// as message catalogues ("libc.mo"); they are read directly, so no system locale needs to be
// generated for them. A text without a translation stays the system's English text.
namespace SystemErrorText {

QString translated(const QString &englishText, const AppLocale &locale);

// The folder holding "<language>/LC_MESSAGES/libc.mo" (default "/usr/share/locale"); tests
// replace it for the whole process, an empty path restores the default.
void setCatalogRoot(const QString &path);

} // namespace SystemErrorText
