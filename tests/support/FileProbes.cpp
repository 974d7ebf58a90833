/*
 * Looks at paths through FileStatReader and std::filesystem, turning failures into false, zero or
 * nullopt.
 */
#include "support/FileProbes.h"

#include "Platform/FileStat.h"

#include <filesystem>

bool exists(const std::string &path)
{
    return FileStatReader::statPath(path).has_value();
}

size_t entriesIn(const std::string &folder)
{
    std::error_code ec;
    size_t count = 0;
    // Counts direct children only. A folder that cannot be opened gives 0, and an error midway
    // ends the count at the entries seen so far.
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

std::optional<FileIdentity> identityOf(const std::string &path)
{
    const auto stat = FileStatReader::statPath(path);
    return stat ? std::optional(FileIdentity{QString::fromStdString(stat->identityText())}) : std::nullopt;
}
