/*
 * Chooses one readable name for a leftover by trying its sources in turn and stopping at the first
 * that yields a name. Remembered names and names cut out of identifiers pass through the same
 * scoring, and equal scores are settled by the user's collation. Lengths and the first letter are
 * handled in code points, so a character outside the basic plane is neither counted twice nor
 * split.
 */
#include "Services/Leftovers/ApplicationResidueDisplayName.h"

#include "Models/ApplicationIdentity.h"
#include "Services/Shared/NameCollation.h"

#include <QCollator>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace ApplicationResidueDisplayName {

namespace {

// Expects lower-case input, since A to Z would be refused. `ab12cd34ef` passes with its ten
// letters and digits; `com` fails on length.
bool isTeamPrefix(const QString &piece)
{
    const QList<uint> codePoints = piece.toUcs4();
    if (codePoints.size() != 10)
        return false;
    return std::all_of(codePoints.begin(), codePoints.end(),
                       [](uint c) { return (c >= u'a' && c <= u'z') || QChar::isNumber(char32_t(c)); });
}

} // namespace

const std::set<QString> &genericComponents()
{
    static const std::set<QString> components{
        u"com"_qs,       u"org"_qs,     u"net"_qs,      u"io"_qs,        u"app"_qs,     u"apps"_qs,          u"mac"_qs,
        u"desktop"_qs,   u"menu"_qs,    u"cli"_qs,      u"shipit"_qs,    u"updater"_qs, u"helper"_qs,        u"healthmonitor"_qs,
        u"agent"_qs,     u"service"_qs, u"services"_qs, u"extension"_qs, u"appex"_qs,   u"xpc"_qs,           u"plugin"_qs,
        u"framework"_qs, u"bundle"_qs,  u"settings"_qs, u"launcher"_qs,  u"mas"_qs,     u"for"_qs};
    return components;
}

// Scores run from 0 to 4. `Foo Bar` gets 1 for length, 2 for the space and 1 for a capital, so 4;
// `foobar` gets 1.
int nameScore(const QString &name)
{
    int score = 0;
    if (name.toUcs4().size() > 2)
        score += 1;
    if (name.contains(u' '))
        score += 2;
    const QList<uint> codePoints = name.toUcs4();
    if (std::any_of(codePoints.begin(), codePoints.end(), [](uint c) { return QChar::isUpper(char32_t(c)); }))
        score += 1;
    return score;
}

std::optional<QString> preferredName(const std::optional<std::set<QString>> &names)
{
    if (!names || names->empty())
        return std::nullopt;
    std::vector<QString> kept;
    for (const QString &name : *names) {
        if (!name.isEmpty())
            kept.push_back(name);
    }
    if (kept.empty())
        return std::nullopt;
    const QCollator collator = NameCollation::userCollator();
    std::stable_sort(kept.begin(), kept.end(), [&](const QString &a, const QString &b) {
        const int scoreA = nameScore(a);
        const int scoreB = nameScore(b);
        if (scoreA != scoreB)
            return scoreA > scoreB;
        return collator.compare(a, b) < 0;
    });
    return kept.front();
}

std::optional<QString> productComponent(const QString &identifier)
{
    QString text = identifier.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype dot = text.indexOf(u'.');
    // The prefix has to go before the split, or it would count as a component and could be
    // returned as the name when the others are generic.
    if (dot >= 0 && isTeamPrefix(text.left(dot).toLower()))
        text = text.mid(dot + 1);
    static const QRegularExpression separators(QStringLiteral("[.\\-_ ]"));
    QStringList parts;
    for (const QString &piece : text.split(separators)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            parts.push_back(trimmed);
    }
    if (parts.isEmpty())
        return std::nullopt;
    // Reads from the end, where reverse-DNS identifiers put their most specific part. In
    // `com.example.notes.helper`, `helper` is generic, so `notes` is returned, in its original
    // case.
    for (auto it = parts.crbegin(); it != parts.crend(); ++it) {
        if (!genericComponents().count(it->toLower()))
            return *it;
    }
    // With only generic parts the last one is used: `com.app.helper` gives `helper`.
    return parts.back();
}

QString displayName(const std::vector<QString> &owners, const ApplicationResidueNameEvidence &evidence)
{
    for (const QString &owner : owners) {
        const auto found = evidence.namesByOwner.find(ApplicationIdentity::normalizedBundleIdentifier(owner));
        if (found == evidence.namesByOwner.end() || found->second.empty())
            continue;
        if (const std::optional<QString> name = preferredName(found->second))
            return *name;
    }
    for (const QString &owner : owners) {
        // An owner without a dot is already a plain name and is returned as it is, without the
        // capital added below. A single character is too short to count.
        if (!owner.contains(u'.') && owner.toUcs4().size() > 1)
            return owner;
    }
    std::set<QString> components;
    for (const QString &owner : owners) {
        if (const std::optional<QString> component = productComponent(owner))
            components.insert(*component);
    }
    // The first owner is the last resort; without owners the name stays empty.
    QString name;
    if (const std::optional<QString> preferred = preferredName(components))
        name = *preferred;
    else if (!owners.empty())
        name = owners.front();
    // Only a wholly lower-case name gets a capital: `notes` becomes `Notes`, while `iNotes` keeps
    // its own spelling. The empty check also guards the access to the first code point.
    if (!name.isEmpty() && name == name.toLower()) {
        const QList<uint> codePoints = name.toUcs4();
        const QString first = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), 1).toUpper();
        return first + QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()) + 1, codePoints.size() - 1);
    }
    return name;
}

} // namespace ApplicationResidueDisplayName
