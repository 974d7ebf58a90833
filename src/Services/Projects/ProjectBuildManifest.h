#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

// What a Gradle settings script, a Maven project file or a Go workspace file declares:
// the project's name and its member folders. The readers recognise a small set of static
// forms and never evaluate a script; anything else gives unknown members or nothing.
struct ProjectBuildManifest
{
    std::optional<QString> name;
    // Relative member paths, "/"-joined UTF-8, no "." or ".." component. Absent: the members
    // are unknown. Empty: the manifest lists none.
    std::optional<std::set<std::string>> modules;

    friend bool operator==(const ProjectBuildManifest &, const ProjectBuildManifest &) = default;

    // Absent when the script is unreadable. `allowsBareInclude` admits `include ':a'` without
    // parentheses (the Groovy form; a Kotlin script passes false).
    static std::optional<ProjectBuildManifest> gradle(const QByteArray &bytes, bool allowsBareInclude);
    // Absent when the file is unreadable or is not a project file. `name` is the project's
    // name, else its artifact id; `modules` is absent without a modules element.
    static std::optional<ProjectBuildManifest> maven(const QByteArray &bytes);
    // Absent when the file is unreadable.
    static std::optional<std::set<std::string>> goWorkspaceMembers(const QByteArray &bytes);

    struct GradleToken
    {
        QString value;     // exactly as written, quotes included
        bool startsLine = false;
        friend bool operator==(const GradleToken &, const GradleToken &) = default;
    };
    // Exposed for tests; the readers above are the interface.
    static std::optional<std::vector<GradleToken>> gradleTokens(const QString &text);
    // The content of a one-line quoted token without template or escape, else nothing.
    static std::optional<QString> literal(QStringView token);
    static std::optional<std::set<std::string>> readGradleInclude(const std::vector<GradleToken> &tokens, size_t &index,
                                                                  bool allowsBareInclude);
};
