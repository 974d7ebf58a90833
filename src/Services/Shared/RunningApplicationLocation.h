#pragma once

#include "Models/FileURL.h"

#include <QString>

#include <optional>

// One running application as the running-applications source reports it. Either part may
// be missing; the identifier keeps the case the system gave it.
struct RunningApplicationLocation
{
    std::optional<FileURL> url;
    std::optional<QString> bundleIdentifier;

    friend bool operator==(const RunningApplicationLocation &, const RunningApplicationLocation &) = default;
};
