/*
 * Builds a collator from the default QLocale on each call, so a caller sorting many names should
 * keep one.
 */
#include "Services/Shared/NameCollation.h"

#include <QLocale>

namespace NameCollation {

QCollator userCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

} // namespace NameCollation
