#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>
#include <set>
#include <string_view>

// Everything the leftover provider knows of one application, and the canonical forms in
// which identifiers and names are compared. Never persisted.
struct ApplicationIdentity
{
    // The owner identifier (normalised); an identity with an empty root is ignored by the index.
    QString rootBundleIdentifier;
    // Declared by the application and its component bundles, in any case.
    std::set<QString> bundleIdentifiers;
    // From the signing entitlements, already normalised.
    std::set<QString> applicationIdentifiers;
    std::set<QString> applicationGroups;
    // As gathered, unchanged.
    std::set<QString> displayNames;
    // Normalised; absent when unsigned or no team is named.
    std::optional<QString> teamIdentifier;

    friend bool operator==(const ApplicationIdentity &, const ApplicationIdentity &) = default;

    // Trimmed of white space and newlines, then lower-cased (full mapping, no locale).
    static QString normalizedBundleIdentifier(QStringView text);
    static QString normalizedBundleIdentifier(const QString &text) { return normalizedBundleIdentifier(QStringView(text)); }
    // A normalised dotted identifier without a ten-character team prefix, a leading
    // "groups" read as "group", empty components dropped.
    static QString canonicalScriptNamespace(QStringView text);
    static QString canonicalScriptNamespace(const QString &text) { return canonicalScriptNamespace(QStringView(text)); }
    // Lower-cased words joined by exactly one space.
    static QString canonicalDisplayName(QStringView text);
    static QString canonicalDisplayName(const QString &text) { return canonicalDisplayName(QStringView(text)); }
    // The owner identifier of a bundle: an override wins unless the bundle's own identifier
    // contradicts it; else the bundle's own, else the signature's. Empty becomes none.
    static std::optional<QString> resolvedRootBundleIdentifier(const std::optional<QString> &discovered,
                                                               const std::optional<QString> &signedIdentifier,
                                                               const std::optional<QString> &override);

    // Two to 32 dot-separated pieces of letters, digits, "-" and "_" (any script), once
    // trimmed and lower-cased; a last piece that names a database file or its journal is
    // refused, since such files sit beside application data under identifier-like names.
    static bool looksLikeBundleIdentifier(QStringView text);
    static bool looksLikeBundleIdentifier(const QString &text) { return looksLikeBundleIdentifier(QStringView(text)); }
    // The same test over UTF-8 bytes (a file name); ASCII names are judged without a copy.
    static bool looksLikeBundleIdentifier(std::string_view utf8);
};

template<>
struct std::hash<ApplicationIdentity>
{
    std::size_t operator()(const ApplicationIdentity &identity) const noexcept;
};
