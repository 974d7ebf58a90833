#pragma once

#include <QString>
#include <QStringView>

#include <string_view>

// The identity of one application. For now it carries only the shape test that tells a
// reverse-DNS bundle identifier from any other name.
struct ApplicationIdentity
{
    // Two to 32 dot-separated pieces of letters, digits, "-" and "_" (any script), once
    // trimmed and lower-cased; a last piece that names a database file or its journal is
    // refused, since such files sit beside application data under identifier-like names.
    static bool looksLikeBundleIdentifier(QStringView text);
    static bool looksLikeBundleIdentifier(const QString &text) { return looksLikeBundleIdentifier(QStringView(text)); }
    // The same test over UTF-8 bytes (a file name); ASCII names are judged without a copy.
    static bool looksLikeBundleIdentifier(std::string_view utf8);
};
