#pragma once

#include "FuzzSupport.h"

#include <QString>
#include <QStringList>

#include <set>
#include <string>

// A member a manifest names always lies inside the manifest's folder.
inline void checkMembers(const std::set<std::string> &members)
{
    for (const std::string &path : members) {
        FUZZ_CHECK(!path.empty() && path.front() != '/' && path.back() != '/');
        for (const QString &part : QString::fromStdString(path).split(u'/'))
            FUZZ_CHECK(!part.isEmpty() && part != u"." && part != u"..");
    }
}
