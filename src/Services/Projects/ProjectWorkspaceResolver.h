#pragma once

#include "Models/FileURL.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

// Names the owner of one artefact folder: the project it was found in, lifted to the
// enclosing workspace when a workspace manifest above it lists that project as a member.
// Understands npm and pnpm workspaces, Gradle, Maven and Go. A value that lives for one
// project scan: it remembers each folder's facts and each project's root for that scan
// only. It reads fixed file names (lstat, bounded manifest reads) and never lists a folder.
class ProjectWorkspaceResolver
{
public:
    struct Owner
    {
        FileURL root;  // the group's key (its path)
        QString name;  // the group's display name
        friend bool operator==(const Owner &, const Owner &) = default;
    };

    // Never fails: there is always an owner. `markerDirectory` is the nearest folder holding
    // a project marker, absent when there is none; `scanRoot` is the root whose walk found
    // the artefact.
    Owner owner(const FileURL &artifact, const std::optional<FileURL> &markerDirectory, const FileURL &scanRoot);

    // One workspace glob ("packages/*", "!apps/legacy") compiled to an anchored pattern over
    // relative folder paths. Every match stays inside the workspace root: absolute globs and
    // ".." parts do not compile, and wildcards never match a name that begins with ".".
    struct WorkspacePattern
    {
        bool excludes = false;
        // One entry per folder level; empty stands for "**" (any number of levels).
        std::vector<std::u32string> parts;

        static std::optional<WorkspacePattern> make(const QString &glob);
        // `relativePath` without a trailing "/"; it is tested as "relativePath/".
        bool matches(const QString &relativePath) const;
    };

    // Manifest bytes: a regular file, not a symbolic link, at most kManifestByteLimit bytes.
    static std::optional<QByteArray> readManifest(const FileURL &url);
    static bool pathExists(const FileURL &url);
    static bool isRegularFile(const FileURL &url);
    // The globs of a pnpm-workspace.yaml's "packages" list; absent when the file falls
    // outside the plain YAML subset this reads.
    static std::optional<QStringList> pnpmPackages(const QByteArray &bytes);
    static QString withoutYAMLComment(const QString &line);
    static std::optional<QString> yamlPattern(const QString &text);

    static constexpr qsizetype kManifestByteLimit = 262144;

private:
    enum class ProjectKind { javascript, gradle, maven, go };
    static constexpr ProjectKind kAllKinds[] = {ProjectKind::javascript, ProjectKind::gradle, ProjectKind::maven,
                                                ProjectKind::go};

    struct WorkspaceMembers
    {
        std::variant<std::vector<WorkspacePattern>, std::set<std::string>> members;
        bool contains(const std::string &relativePath) const;
    };

    struct ProjectMetadata
    {
        std::optional<QString> name;
        std::set<ProjectKind> kinds;
        bool isRepositoryRoot = false;
        std::unordered_map<int, WorkspaceMembers> workspaces; // keyed by ProjectKind

        const WorkspaceMembers *workspace(ProjectKind kind) const;
    };

    const ProjectMetadata &metadata(const std::string &directory);
    std::string workspaceRoot(const std::string &project, const std::string &scanRoot);
    std::string findWorkspaceRoot(const std::string &project, const std::string &scanRoot);
    static ProjectMetadata readMetadata(const std::string &directory);

    std::unordered_map<std::string, ProjectMetadata> m_metadataByDirectory;
    std::unordered_map<std::string, std::string> m_workspaceByPackage;
};
