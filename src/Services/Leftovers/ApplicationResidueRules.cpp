/*
 * Keeps two tables, one giving each root its raw name and path, the other its default disposition,
 * and answers lookups from them. A URL is matched against the roots in order of falling path
 * length, and the first root that equals or contains it decides. The derived tables are built on
 * first use and then shared, so the references handed out stay valid.
 */
#include "Services/Leftovers/ApplicationResidueRules.h"

#include <algorithm>

namespace ApplicationResidueRules {

namespace {

struct RootRow
{
    const char16_t *raw;
    const char *path;
};

// Indexed by the numeric value of Root, so the rows must keep the order of the enum. A missing row
// would still compile and leave null pointers at the end.
constexpr std::array<RootRow, 12> kRoots{{
    {u"applicationSupport", "Library/Application Support"},
    {u"preferences", "Library/Preferences"},
    {u"preferencesByHost", "Library/Preferences/ByHost"},
    {u"caches", "Library/Caches"},
    {u"webKit", "Library/WebKit"},
    {u"httpStorages", "Library/HTTPStorages"},
    {u"cookies", "Library/Cookies"},
    {u"savedApplicationState", "Library/Saved Application State"},
    {u"containers", "Library/Containers"},
    {u"groupContainers", "Library/Group Containers"},
    {u"applicationScripts", "Library/Application Scripts"},
    {u"launchAgents", "Library/LaunchAgents"},
}};

// Longest relative path first, so a nested root wins over the root that contains it.
const std::vector<RootPolicy> &policiesLongestFirst()
{
    // "Library/Preferences/ByHost" (26 characters) is tried before "Library/Preferences" (19),
    // which would otherwise claim everything under ByHost.
    static const std::vector<RootPolicy> ordered = [] {
        std::vector<RootPolicy> policies = rootPolicies();
        std::stable_sort(policies.begin(), policies.end(), [](const RootPolicy &a, const RootPolicy &b) {
            return relativePath(a.root).size() > relativePath(b.root).size();
        });
        return policies;
    }();
    return ordered;
}

} // namespace

QString rawValue(Root root)
{
    return QString::fromUtf16(kRoots[std::size_t(root)].raw);
}

std::optional<Root> rootFromRawValue(const QString &raw)
{
    for (const Root root : allRoots) {
        // The match is exact and case-sensitive; unknown text gives none.
        if (raw == QStringView(kRoots[std::size_t(root)].raw))
            return root;
    }
    return std::nullopt;
}

const std::string &relativePath(Root root)
{
    // Holds real strings because callers get a reference, which the character pointers in kRoots
    // could not provide.
    static const std::array<std::string, 12> paths = [] {
        std::array<std::string, 12> result;
        for (std::size_t i = 0; i < kRoots.size(); ++i)
            result[i] = kRoots[i].path;
        return result;
    }();
    return paths[std::size_t(root)];
}

const std::vector<RootPolicy> &rootPolicies()
{
    using D = ApplicationDataDisposition;
    // Each row names its root, so unlike kRoots the order here does not matter to the lookup.
    static const std::vector<RootPolicy> policies{
        {Root::applicationSupport, D::configuration}, {Root::preferences, D::configuration},
        {Root::preferencesByHost, D::configuration},  {Root::caches, D::regenerable},
        {Root::webKit, D::unknown},                   {Root::httpStorages, D::unknown},
        {Root::cookies, D::configuration},            {Root::savedApplicationState, D::regenerable},
        {Root::containers, D::configuration},         {Root::groupContainers, D::configuration},
        {Root::applicationScripts, D::unknown},       {Root::launchAgents, D::configuration},
    };
    return policies;
}

std::optional<RootPolicy> policy(const FileURL &url, const FileURL &homeDirectory)
{
    const std::string path = url.standardized().path();
    for (const RootPolicy &candidate : policiesLongestFirst()) {
        // Both sides are standardized so that they are compared in the same form. The root folder
        // itself matches too, not only what lies inside it.
        const std::string root = homeDirectory.appending(relativePath(candidate.root)).standardized().path();
        if (Paths::isEqualOrUnder(path, root))
            return candidate;
    }
    return std::nullopt;
}

} // namespace ApplicationResidueRules
