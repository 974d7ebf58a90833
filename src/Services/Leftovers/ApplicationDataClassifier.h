#pragma once

#include "Models/CleanupEnums.h"
#include "Models/FileURL.h"
#include "Platform/FileManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// Draws the line, inside an application's data folder in the Library, between data the
// application can rebuild, its settings, and data that belongs to the user. Only the first
// two kinds may ever be proposed. Holds no state of its own.
struct ApplicationDataClassifier
{
    FileURL homeDirectory;
    std::shared_ptr<FileManager> fileManager = FileManager::defaultManager();

    // The direct child of "Library/Application Support", "Library/Group Containers" or
    // "Library/Containers" that holds the URL (the item itself maps to itself).
    std::optional<FileURL> root(const FileURL &url) const;

    // Every failure (unreadable values, a link on the way, malformed contents) is unknown.
    ApplicationDataDisposition disposition(const FileURL &item, const FileURL &root) const;

    // The regenerable and configuration items of a namespace item, sorted by path. Reports
    // folders whose values or listing cannot be read (errno) and goes on with the rest.
    std::vector<FileURL> targets(const FileURL &root, const std::function<void(const FileURL &, int error)> &onReadError) const;

    // User or database content that must never be removed: a folder with a protected name, or
    // any item whose extension is a protected one. Reads nothing from disk.
    static bool isProtectedContent(const FileURL &url, bool isDirectory);
    static bool isProtectedContent(std::string_view name, bool isDirectory);
};
