#pragma once

#include <QHashFunctions>
#include <QString>

#include <functional>
#include <string>

// The identity of an item taken when it was measured and compared again before removal.
// Its text is FileStat::identityText(): equal texts mean the very same item.
struct FileIdentity
{
    QString value;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

template<>
struct std::hash<FileIdentity>
{
    std::size_t operator()(const FileIdentity &id) const noexcept { return qHash(id.value); }
};
