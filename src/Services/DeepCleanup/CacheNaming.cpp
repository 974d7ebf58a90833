/*
 * Finds the folders that cache patterns stand for and the names shown for them, and tells when a
 * running application or package runner holds a cache back. resolveCachePattern lists folders
 * below the home folder, keeps those that fit the pattern and gives each a message. For the two
 * Library/Caches kinds, part of the path is tried as a bundle identifier: installedAppURL finds
 * the application, baseAppDisplayName its plain name, and localizedAppDisplayName a translated one
 * where a language folder has it. When a lookup gives nothing, a plainer name is used, down to the
 * folder's own. No state is kept between calls.
 */
#include "Services/DeepCleanup/CacheNaming.h"

#include "Models/ApplicationIdentity.h"
#include "Models/DisplayText.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/FileStat.h"
#include "Platform/PropertyListReader.h"
#include "Services/DeepCleanup/CacheMeasurement.h"
#include "Services/Engine/CleanerService.h"
#include "Services/Shared/PathText.h"


namespace DeepCleanupScanner {

namespace {

using Pattern = CleanupScanRules::CacheCleanup::RootPattern;

QString nameText(const std::string &bytes)
{
    return DisplayText::fromBytes(bytes);
}

// The identifier part is only a guess taken from a folder name. If no installed application
// answers to it, the message shows the whole folder name, suffix included.
LocalizedMessage updaterMessage(const CleanerService &engine, const std::string &identifierPart, const std::string &folderName)
{
    if (const std::optional<FileURL> application = installedAppURL(engine, QString::fromUtf8(identifierPart))) {
        const AppDisplayNames names = appDisplayNames(engine, *application);
        return LocalizedMessage::updaterCacheNamedApp(names.zh, names.en);
    }
    return LocalizedMessage::updaterCacheNamed(nameText(folderName));
}

// A table value of one key: the localized text, when it is not empty and not the key itself.
std::optional<QString> tableValue(const std::optional<QVariantMap> &table, const QString &key)
{
    if (!table)
        return std::nullopt;
    // A missing key gives an invalid QVariant, so the type test rejects it together with values
    // that are not strings.
    const QVariant value = table->value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed();
    // An entry left untranslated, such as CFBundleName set to "CFBundleName", counts as no name,
    // so the caller goes on to the next key or language.
    if (text.isEmpty() || text == key)
        return std::nullopt;
    return text;
}

// "InfoPlist.strings" in the text form, or as a property list (compiled bundles keep it binary).
std::optional<QVariantMap> infoPlistStrings(const std::string &folder)
{
    const auto table = ApplicationBundle::readStringsTable(Paths::join(folder, "InfoPlist.strings"));
    if (!table)
        return std::nullopt;
    QVariantMap map;
    for (auto it = table->begin(); it != table->end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

} // namespace

std::vector<ResolvedPatternRoot> resolveCachePattern(const CleanerService &engine, const Pattern &pattern,
                                                     std::vector<ScanDiagnostic> &diagnostics)
{
    std::vector<ResolvedPatternRoot> resolved;
    const FileURL caches = FileURL::fromPath(Paths::join(engine.homeDirectory().path(), "Library/Caches"));
    // The kinds that list Library/Caches share this one mount check, made before anything is
    // listed. homePrefix starts from a folder of its own and checks that one below.
    if (pattern.kind != Pattern::Kind::homePrefix && isPassedOver(engine, caches, diagnostics))
        return resolved;
    switch (pattern.kind) {
    case Pattern::Kind::cachesSuffix:
        for (const FileURL &child : routineChildren(engine, caches, diagnostics)) {
            const std::string name = child.lastPathComponent();
            // Only the folder name is lower-cased, so the pattern text must already be in lower
            // case to match. The directory test is needed because routineChildren returns regular
            // files too.
            if (!PathText::lowercased(name).ends_with(pattern.text) || !engine.isDirectory(child))
                continue;
            // The suffix is matched lower-cased; the name keeps its own letters.
            const std::string stem = name.size() >= pattern.text.size() ? name.substr(0, name.size() - pattern.text.size()) : name;
            // With a pattern text of ".shipit", the folder "Foo.ShipIt" is 10 bytes long and loses
            // the last 7, so "Foo" is looked up as the identifier and "Foo.ShipIt" is the name to
            // fall back on.
            resolved.push_back({child, updaterMessage(engine, stem, name)});
        }
        break;
    case Pattern::Kind::cachesChildDirectory:
        for (const FileURL &child : routineChildren(engine, caches)) {
            // Here the match is a fixed subfolder of each child, one level below the folder
            // checked above, so it gets its own mount check before the directory test touches it.
            const FileURL candidate = child.appending(pattern.text);
            if (isPassedOver(engine, candidate, diagnostics) || !engine.isDirectory(candidate))
                continue;
            // The application is identified by the parent's name: for
            // "Library/Caches/com.example.app/sub" the lookup uses "com.example.app", since "sub"
            // is the same for every match.
            const std::string name = child.lastPathComponent();
            resolved.push_back({candidate.standardized(), updaterMessage(engine, name, name)});
        }
        break;
    case Pattern::Kind::homePrefix: {
        const FileURL folder = pattern.folder.empty() ? engine.homeDirectory()
                                                      : FileURL::fromPath(Paths::join(engine.homeDirectory().path(), pattern.folder));
        // An empty pattern folder means the home folder itself. The prefix is compared in lower
        // case as above, but the message keeps the name's own letters.
        if (isPassedOver(engine, folder, diagnostics))
            break;
        for (const FileURL &child : routineChildren(engine, folder)) {
            const std::string name = child.lastPathComponent();
            if (!PathText::lowercased(name).starts_with(pattern.text) || !engine.isDirectory(child))
                continue;
            resolved.push_back({child, LocalizedMessage::bazelCacheNamed(nameText(name))});
        }
        break;
    }
    }
    return resolved;
}

std::optional<LocalizedMessage> cacheActivityReason(const CleanerService &engine, const CacheActivityProtection &protection,
                                                    const std::set<QString> &runningBundleIdentifiers)
{
    switch (protection.rule.kind()) {
    case CacheActivityProtection::Rule::Kind::application:
        // The lookup is exact, so the rule's identifier must be in the same letter case as the
        // set. The set is the caller's snapshot, whereas the package runner is asked for at the
        // moment of the call.
        if (runningBundleIdentifiers.contains(protection.rule.bundleIdentifier()))
            return LocalizedMessage::key(L10nKey::cleanupAppCacheRunning);
        return std::nullopt;
    case CacheActivityProtection::Rule::Kind::npx:
        if (engine.npxRunningProvider()())
            return LocalizedMessage::key(L10nKey::cleanupNpxRunning);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<FileURL> installedAppURL(const CleanerService &engine, const QString &bundleIdentifier)
{
    const std::optional<FileURL> found = engine.installedApplicationURLProvider()(bundleIdentifier);
    if (!found)
        return std::nullopt;
    // The provider's answer is standardized before the comparison, so "." and ".." parts cannot
    // make a path seem to lie in a root. Roots with an empty path are skipped.
    const FileURL standardized = found->standardized();
    for (const FileURL &root : engine.installedApplicationRoots()) {
        const std::string &rootPath = root.path();
        if (!rootPath.empty() && Paths::isEqualOrUnder(standardized.path(), rootPath))
            return standardized;
    }
    return std::nullopt;
}

// Within one language the display name goes before the bundle name, and both are tried before the
// next language. A language folder whose table is missing or has neither name is passed over.
QString localizedAppDisplayName(const FileURL &application, const QStringList &languages, const QString &fallback)
{
    for (const QString &code : languages) {
        const std::string folder = Paths::join(application.path(), "Contents/Resources/" + code.toStdString() + ".lproj");
        const std::optional<FileStat> stat = FileStatReader::statPathFollowing(folder);
        if (!stat || !stat->isDirectory())
            continue;
        const std::optional<QVariantMap> table = infoPlistStrings(folder);
        if (const auto name = tableValue(table, QStringLiteral("CFBundleDisplayName")))
            return *name;
        if (const auto name = tableValue(table, QStringLiteral("CFBundleName")))
            return *name;
    }
    return fallback;
}

// A file name that reads as a name wins without opening Info.plist. For "com.example.app.app" the
// name left is "com.example.app", which looks like an identifier, so the property list is asked
// instead.
QString baseAppDisplayName(const CleanerService &engine, const FileURL &application)
{
    const QString name = nameText(application.deletingPathExtension().lastPathComponent());
    if (!name.isEmpty() && !ApplicationIdentity::looksLikeBundleIdentifier(name))
        return name;
    std::optional<QString> raw;
    if (const auto info = engine.propertyListDictionary(application.appending("Contents/Info.plist"))) {
        const QVariant display = info->value(QStringLiteral("CFBundleDisplayName"));
        const QVariant bundleName = info->value(QStringLiteral("CFBundleName"));
        // The choice between the two keys goes by type alone; the tests for a blank or
        // identifier-like value come afterwards, on the one chosen.
        if (display.typeId() == QMetaType::QString)
            raw = display.toString();
        else if (bundleName.typeId() == QMetaType::QString)
            raw = bundleName.toString();
    }
    if (raw) {
        const QString trimmed = raw->trimmed();
        if (!trimmed.isEmpty() && !ApplicationIdentity::looksLikeBundleIdentifier(trimmed))
            return trimmed;
    }
    // Last resort: the identifier-like file name is still better than none, and the full last
    // component serves only when removing the extension left nothing.
    return name.isEmpty() ? nameText(application.lastPathComponent()) : name;
}

AppDisplayNames appDisplayNames(const CleanerService &engine, const FileURL &application)
{
    // Found once and used as the fallback for both languages, so an application without language
    // tables gets the same name in each.
    const QString base = baseAppDisplayName(engine, application);
    return {localizedAppDisplayName(application, {QStringLiteral("zh-Hans"), QStringLiteral("zh_CN"), QStringLiteral("zh")}, base),
            localizedAppDisplayName(application, {QStringLiteral("en")}, base)};
}

std::optional<AppDisplayNames> appDisplayNames(const CleanerService &engine, const QString &bundleIdentifier)
{
    const std::optional<FileURL> application = installedAppURL(engine, bundleIdentifier);
    if (!application)
        return std::nullopt;
    return appDisplayNames(engine, *application);
}

QString iosBackupDisplayName(const FileURL &backupFolder)
{
    if (const auto info = PropertyListReader::readDictionary(Paths::join(backupFolder.path(), "Info.plist"))) {
        const QVariant name = info->value(QStringLiteral("Name"));
        // A Name that is missing, empty or not a string leaves the folder name as the label.
        if (name.typeId() == QMetaType::QString && !name.toString().isEmpty())
            return name.toString();
    }
    return nameText(backupFolder.lastPathComponent());
}

} // namespace DeepCleanupScanner
