#pragma once

#include "Models/FileURL.h"

#include <QString>

#include <optional>
#include <vector>

// The registry of applications by bundle identifier. Linux has none: the folders of the
// installed roots are searched for an ".app" bundle that declares the identifier.
namespace ApplicationLookup {

// The first bundle, depth first in listing order, whose identifier equals `bundleIdentifier`
// once both are trimmed and lower-cased. Bundles are not entered, links not followed, and a
// folder reached twice (a bind mount of its own parent) is walked once.
std::optional<FileURL> applicationURL(const QString &bundleIdentifier, const std::vector<FileURL> &roots);

} // namespace ApplicationLookup
