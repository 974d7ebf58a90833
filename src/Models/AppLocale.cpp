/*
 * Splits a locale identifier into the text kept for table lookup and a lower-case language code.
 */
#include "Models/AppLocale.h"

AppLocale AppLocale::fromIdentifier(const QString &identifier)
{
    AppLocale locale;
    locale.identifier = identifier;
    qsizetype end = 0;
    while (end < identifier.size() && identifier.at(end).isLetter() && identifier.at(end).unicode() < 0x80)
        ++end;
    // A language subtag is two or three letters, standing alone before "-" or "_".
    const bool endsAtSeparator = end == identifier.size() || identifier.at(end) == u'-' || identifier.at(end) == u'_';
    // "en-US" stops at 2 and gives "en"; "english" stops at 7 and leaves the code empty, though
    // the identifier is still kept.
    if ((end == 2 || end == 3) && endsAtSeparator)
        locale.languageCode = identifier.left(end).toLower();
    return locale;
}

bool AppLocale::isChinese() const
{
    return identifier.toLower().startsWith(u"zh");
}

QLocale AppLocale::qLocale() const
{
    return QLocale(identifier);
}
