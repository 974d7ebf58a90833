#pragma once

#include <QLocale>
#include <QString>

// The locale in which texts are looked up. QLocale cannot carry it: QLocale("zh-Hans").name()
// is "zh_CN", and the string tables are found by the identifier itself ("zh-Hans.lproj").
struct AppLocale
{
    QString identifier;   // e.g. "zh-Hans", "en", "en-US"
    QString languageCode; // e.g. "zh", "en"; empty when the identifier has none

    // The language code is the identifier's first subtag, lower-cased ("en_US" and "en-US" give "en").
    static AppLocale fromIdentifier(const QString &identifier);

    // True for every Chinese locale: its identifier, lower-cased, begins with "zh".
    bool isChinese() const;

    // The QLocale that numbers and sizes are formatted with.
    QLocale qLocale() const;

    friend bool operator==(const AppLocale &, const AppLocale &) = default;
};
