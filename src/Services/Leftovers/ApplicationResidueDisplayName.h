#pragma once

#include <QString>

#include <map>
#include <optional>
#include <set>
#include <vector>

// The display names the identity history remembers, by normalised owner.
struct ApplicationResidueNameEvidence
{
    std::map<QString, std::set<QString>> namesByOwner;
};

// A readable name for a leftover whose applications are gone: a remembered display name,
// else a plain owner name, else the most telling component of the owners' identifiers.
namespace ApplicationResidueDisplayName {

QString displayName(const std::vector<QString> &owners, const ApplicationResidueNameEvidence &evidence);

// ---- parts of the rule ----
std::optional<QString> preferredName(const std::optional<std::set<QString>> &names);
int nameScore(const QString &name);
std::optional<QString> productComponent(const QString &identifier);
const std::set<QString> &genericComponents();

} // namespace ApplicationResidueDisplayName
