#pragma once

#include "Models/CleanupEnums.h"
#include "Models/FileURL.h"

#include <QString>

#include <array>
#include <optional>
#include <string>
#include <vector>

// The folders of the user's Library where applications leave data, and the kind of data
// each holds by default.
namespace ApplicationResidueRules {

enum class Root {
    applicationSupport,
    preferences,
    preferencesByHost,
    caches,
    webKit,
    httpStorages,
    cookies,
    savedApplicationState,
    containers,
    groupContainers,
    applicationScripts,
    launchAgents,
};

inline constexpr std::array<Root, 12> allRoots{
    Root::applicationSupport, Root::preferences,          Root::preferencesByHost, Root::caches,
    Root::webKit,             Root::httpStorages,         Root::cookies,           Root::savedApplicationState,
    Root::containers,         Root::groupContainers,      Root::applicationScripts, Root::launchAgents};

QString rawValue(Root root);
std::optional<Root> rootFromRawValue(const QString &raw);
// Relative to the home folder.
const std::string &relativePath(Root root);

struct RootPolicy
{
    Root root;
    ApplicationDataDisposition defaultDisposition;

    friend bool operator==(const RootPolicy &, const RootPolicy &) = default;
};

const std::vector<RootPolicy> &rootPolicies();

// The policy of the residue root holding `url` (the nested root wins), or none.
std::optional<RootPolicy> policy(const FileURL &url, const FileURL &homeDirectory);

} // namespace ApplicationResidueRules
