/*
 * Searches "Library/Application Support" in the home folder for folders that match traces left by
 * software and that look like a profile. candidates() drives the work: it gathers names from crash
 * reports, the install history and package receipts, then passes each support folder through name
 * filters, an evidence test and a look at its contents. Names are compared in the form
 * ApplicationIdentity::canonicalDisplayName gives, so both sides of a lookup must go through it.
 * Folder reads go through list(), whose absent result means the folder could not be read. The
 * methods are const and pass their findings on as arguments and results, so a call leaves nothing
 * behind in the object.
 */
#include "Services/Leftovers/ApplicationColdStartService.h"

#include "Models/ApplicationIdentity.h"
#include "Platform/BoundedFileReader.h"
#include "Platform/PropertyListReader.h"
#include "Services/Leftovers/ApplicationDataClassifier.h"

#include <QRegularExpression>
#include <QVariantList>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Equals 16,777,216 bytes, the bound given to the reader for the install history and for each
// receipt.
constexpr qsizetype kMaximumPropertyListBytes = 16 * 1024 * 1024;

QString text(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Counts code points, not UTF-16 units: one character outside the basic plane has size() 2 but
// counts as 1 here. The minimum lengths below depend on this.
qsizetype characters(const QString &value)
{
    return value.toUcs4().size();
}

// Lowered so that "A.PLIST" and "a.plist" pass the same extension test.
QString lowerExtension(const FileURL &url)
{
    return text(url.pathExtension()).toLower();
}

// A file that cannot be read gives an absent value. The root may be of another type than the
// caller expects, so callers check its typeId() before using it.
std::optional<QVariant> readPropertyList(const FileURL &url)
{
    const std::optional<QByteArray> bytes = BoundedFileReader::readRegularFile(url.path(), kMaximumPropertyListBytes);
    return bytes ? PropertyListReader::parse(*bytes) : std::nullopt;
}

} // namespace

ApplicationColdStartService::ApplicationColdStartService(Options options)
    : m_homeDirectory(options.homeDirectory.standardized()),
      m_fileManager(options.fileManager ? options.fileManager : FileManager::defaultManager()),
      m_installHistoryURL(options.installHistoryURL ? *options.installHistoryURL
                                                    : FileURL::fromPath("/Library/Receipts/InstallHistory.plist")),
      m_receiptsRoot(options.receiptsRoot ? *options.receiptsRoot : FileURL::fromPath("/var/db/receipts"))
{
    // A supplied list replaces the default folders entirely, and an empty one counts as supplied:
    // executableExists() then finds nothing. The defaults are built from m_homeDirectory, which is
    // already standardized at this point.
    if (options.executableSearchRoots) {
        m_executableSearchRoots = *options.executableSearchRoots;
    } else {
        for (const char *relative : {"Library/pnpm", ".local/bin", ".cargo/bin"})
            m_executableSearchRoots.push_back(m_homeDirectory.appending(relative));
        for (const char *absolute : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"})
            m_executableSearchRoots.push_back(FileURL::fromPath(absolute));
    }
}

// Names too widely shared to point at one application. The lookup is exact, so an entry must be
// spelled as canonicalDisplayName returns it.
const std::set<QString> &ApplicationColdStartService::sharedRuntimeNames()
{
    static const std::set<QString> names{u"electron"_qs, u"chromium"_qs, u"google"_qs, u"mozilla"_qs, u"code"_qs,
                                         u"node"_qs,     u"python"_qs,   u"npm"_qs,    u"pnpm"_qs};
    return names;
}

// Matched exactly, case included, against the entries of a folder. The order here is also the
// order of the markers a candidate reports.
const QStringList &ApplicationColdStartService::profileEntryNames()
{
    static const QStringList names{u"Cache"_qs,          u"Code Cache"_qs,      u"GPUCache"_qs,          u"Cookies"_qs,
                                   u"Local Storage"_qs,  u"Session Storage"_qs, u"IndexedDB"_qs,         u"Preferences"_qs,
                                   u"Network Persistent State"_qs, u"QuotaManager"_qs, u"blob_storage"_qs, u"databases"_qs,
                                   u"shared_proto_db"_qs, u"Crashpad"_qs,       u"DawnGraphiteCache"_qs, u"DawnWebGPUCache"_qs,
                                   u"Shared Dictionary"_qs, u"SharedStorage"_qs, u"Trust Tokens"_qs,     u"DIPS"_qs};
    return names;
}

// An absent result means the folder could not be opened or read, while an empty vector means it
// had nothing to list. A child whose status could not be read is still returned, with valuesRead
// false and both type flags false, so a caller that relies on the flags must check valuesRead
// first.
std::optional<std::vector<ApplicationColdStartService::Child>> ApplicationColdStartService::list(const FileURL &folder,
                                                                                                 bool skipHidden) const
{
    int fd = -1;
    if (m_fileManager->openDirectory(AT_FDCWD, folder.path().c_str(), fd) != 0)
        return std::nullopt;
    DirectoryListing listing;
    const int error = m_fileManager->readDirectory(fd, listing);
    std::vector<Child> children;
    if (error == 0) {
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const std::string_view name = listing.nameView(i);
            if (skipHidden && name.starts_with('.'))
                continue;
            Child child;
            child.name = QString::fromUtf8(name.data(), qsizetype(name.size()));
            child.url = folder.appending(name);
            FileManager::ItemStatus status;
            if (m_fileManager->statAt(fd, listing.name(i), status) == 0) {
                child.valuesRead = true;
                child.isDirectory = status.stat.isDirectory();
                child.isSymbolicLink = status.stat.isSymbolicLink();
            }
            children.push_back(std::move(child));
        }
    }
    // The descriptor has to stay open through the loop, because statAt() resolves each name
    // against it. Closing before the error test releases it after a failed read too.
    m_fileManager->closeDirectory(fd);
    if (error != 0)
        return std::nullopt;
    return children;
}

// Filters run roughly from cheap to costly, and a folder's contents are read only once its name
// has passed and has evidence. Cancellation ends the loop but keeps what was found, so a caller
// that needs a complete result must check the token itself.
std::vector<ApplicationColdStartCandidate> ApplicationColdStartService::candidates(const ApplicationPresenceIndex &index,
                                                                                   const CancellationToken &cancellation,
                                                                                   const std::function<void()> &onScanStage) const
{
    std::vector<ApplicationColdStartCandidate> found;
    const FileURL support = m_homeDirectory.appending("Library/Application Support");
    FileManager::ItemStatus status;
    if (m_fileManager->statAt(AT_FDCWD, support.path().c_str(), status) != 0)
        return found;
    const std::set<QString> crashNames = crashReportNames();
    const std::set<QString> receiptNames = historicalNameEvidence();
    // Each candidate needs at least one of these two kinds of evidence, so with neither the index
    // and the log folders need not be consulted.
    if (crashNames.empty() && receiptNames.empty())
        return found;
    const std::set<QString> displayNames = index.protectedDisplayNames();
    const std::set<QString> components = index.protectedBundleIdentifiers();
    const std::set<QString> hosted = hostedLogDirectoryNames(displayNames, components);
    const std::optional<std::vector<Child>> children = list(support, false);
    if (!children)
        return found;
    for (const Child &child : *children) {
        if (cancellation.isCancelled())
            break;
        // Without a status the flags mean nothing, and a link would lead to data kept elsewhere.
        if (!child.valuesRead || child.isSymbolicLink || !child.isDirectory)
            continue;
        const QString &name = child.name;
        const QString lowered = name.toLower();
        // Names in bundle identifier form are left out here; only display-like names go on. The
        // Apple prefixes are tested on the lowered name, so "Com.Apple.Example" is skipped as
        // well.
        if (name.startsWith(u'.') || ApplicationIdentity::looksLikeBundleIdentifier(name) || lowered.startsWith(u"com.apple.")
            || lowered.startsWith(u"group.com.apple."))
            continue;
        const QString canonical = ApplicationIdentity::canonicalDisplayName(name);
        // The tests stop at the first that applies, so executableExists(), which asks the file
        // system, runs only for names the earlier ones let through. A canonical name of fewer than
        // two characters is too short to identify anything.
        if (characters(canonical) < 2 || hosted.count(canonical) || isProtectedName(canonical, displayNames, components)
            || executableExists(canonical) || sharedRuntimeNames().count(canonical))
            continue;
        QStringList evidence;
        if (crashNames.count(canonical))
            evidence.push_back(QStringLiteral("crash-report"));
        if (receiptNames.count(canonical))
            evidence.push_back(QStringLiteral("package-receipt"));
        if (evidence.isEmpty())
            continue;
        const QStringList markers = applicationProfileMarkers(child.url);
        if (markers.isEmpty())
            continue;
        if (onScanStage)
            onScanStage();
        // Keeps the folder's name as it is on disk; the canonical form serves only for comparison.
        found.push_back({child.url.standardized(), name, evidence, markers});
    }
    return found;
}

std::set<QString> ApplicationColdStartService::crashReportNames() const
{
    std::set<QString> names;
    const std::optional<std::vector<Child>> reports = list(m_homeDirectory.appending("Library/Application Support/CrashReporter"), true);
    if (!reports)
        return names;
    // Strips an underscore and exactly 36 hexadecimal digits or dashes at the end of the stem, 37
    // characters in all, so "Editor_" followed by a UUID becomes "Editor". A stem without such an
    // ending is used whole.
    static const QRegularExpression uuidSuffix(QStringLiteral("_[0-9A-Fa-f-]{36}$"));
    for (const Child &report : *reports) {
        if (lowerExtension(report.url) != u"plist")
            continue;
        QString stem = text(report.url.deletingPathExtension().lastPathComponent());
        const QRegularExpressionMatch match = uuidSuffix.match(stem);
        if (match.hasMatch())
            stem.remove(match.capturedStart(), match.capturedLength());
        const QString canonical = ApplicationIdentity::canonicalDisplayName(stem);
        if (!canonical.isEmpty())
            names.insert(canonical);
    }
    return names;
}

// Records a name both whole and by its last dotted piece, since identifiers often end in the
// product's name: "com.example.Notepad" adds the canonical forms of the full text and of
// "Notepad". If the whole is under three characters or begins with "com.apple.", nothing is added,
// not even the last piece. A value without dots produces the same name twice, which the set
// absorbs.
void ApplicationColdStartService::addHistoricalName(const QString &value, std::set<QString> &names)
{
    const QString canonical = ApplicationIdentity::canonicalDisplayName(value);
    if (characters(canonical) < 3 || canonical.startsWith(u"com.apple."))
        return;
    names.insert(canonical);
    // Splits the value as given, not its canonical form. A value made only of dots leaves no
    // pieces, and back() on an empty list would be undefined.
    const QStringList pieces = value.split(u'.', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return;
    const QString last = ApplicationIdentity::canonicalDisplayName(pieces.back());
    if (characters(last) >= 3 && !last.startsWith(u"com.apple."))
        names.insert(last);
}

std::set<QString> ApplicationColdStartService::historicalNameEvidence() const
{
    std::set<QString> names;
    if (const std::optional<QVariant> history = readPropertyList(m_installHistoryURL);
        history && history->typeId() == QMetaType::QVariantList) {
        const QVariantList records = history->toList();
        // One record that is not a dictionary discards the whole history, though the receipts
        // further down are still read.
        const bool allDictionaries = std::all_of(records.begin(), records.end(),
                                                 [](const QVariant &record) { return record.typeId() == QMetaType::QVariantMap; });
        for (const QVariant &record : allDictionaries ? records : QVariantList()) {
            const QVariantMap dictionary = record.toMap();
            const QVariant displayName = dictionary.value(QStringLiteral("displayName"));
            if (displayName.typeId() == QMetaType::QString)
                addHistoricalName(displayName.toString(), names);
            const QVariant identifiers = dictionary.value(QStringLiteral("packageIdentifiers"));
            if (identifiers.typeId() == QMetaType::QVariantList) {
                const QVariantList list = identifiers.toList();
                // The identifiers of a record are also taken all or none: a single item that is
                // not a string drops the list, but the display name added above stays.
                if (std::all_of(list.begin(), list.end(), [](const QVariant &item) { return item.typeId() == QMetaType::QString; })) {
                    for (const QVariant &identifier : list)
                        addHistoricalName(identifier.toString(), names);
                }
            }
        }
    }
    const std::optional<std::vector<Child>> receipts = list(m_receiptsRoot, true);
    if (!receipts)
        return names;
    for (const Child &receipt : *receipts) {
        if (lowerExtension(receipt.url) != u"plist")
            continue;
        // Receipts are judged one by one, so an unreadable or mistyped file costs only its own
        // names.
        const std::optional<QVariant> plist = readPropertyList(receipt.url);
        if (!plist || plist->typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap dictionary = plist->toMap();
        const QVariant identifier = dictionary.value(QStringLiteral("PackageIdentifier"));
        if (identifier.typeId() == QMetaType::QString)
            addHistoricalName(identifier.toString(), names);
        const QVariant fileName = dictionary.value(QStringLiteral("PackageFileName"));
        // The extension must go before the name is split: "Notepad.pkg" would otherwise have "pkg"
        // as its last piece, which at three characters is long enough to be recorded as a name.
        if (fileName.typeId() == QMetaType::QString)
            addHistoricalName(QString(fileName.toString()).remove(QStringLiteral(".pkg")), names);
    }
    return names;
}

// Collects the names of folders one level inside the log folder of a protected application. If
// "Host" is protected, "Library/Logs/Host/Plugin" contributes the canonical form of "Plugin", and
// candidates() then passes over a support folder of that name, since an application still present
// appears to write logs for it.
std::set<QString> ApplicationColdStartService::hostedLogDirectoryNames(const std::set<QString> &displayNames,
                                                                       const std::set<QString> &components) const
{
    std::set<QString> names;
    const std::optional<std::vector<Child>> logs = list(m_homeDirectory.appending("Library/Logs"), true);
    if (!logs)
        return names;
    for (const Child &log : *logs) {
        if (!log.valuesRead || log.isSymbolicLink || !log.isDirectory)
            continue;
        const QString canonical = ApplicationIdentity::canonicalDisplayName(log.name);
        if (canonical.isEmpty() || !isProtectedName(canonical, displayNames, components))
            continue;
        const std::optional<std::vector<Child>> hosted = list(log.url, true);
        if (!hosted)
            continue;
        for (const Child &child : *hosted) {
            if (!child.valuesRead || child.isSymbolicLink || !child.isDirectory)
                continue;
            const QString hostedName = ApplicationIdentity::canonicalDisplayName(child.name);
            if (!hostedName.isEmpty())
                names.insert(hostedName);
        }
    }
    return names;
}

bool ApplicationColdStartService::executableExists(const QString &name) const
{
    const QByteArray bytes = name.toUtf8();
    // A slash would make the path reach below or outside the search root, and an empty name would
    // test the root itself.
    if (bytes.isEmpty() || bytes.contains('/'))
        return false;
    for (const FileURL &root : m_executableSearchRoots) {
        const std::string path = root.appending(std::string_view(bytes.constData(), size_t(bytes.size()))).path();
        // access() follows links, so a link to an executable counts while a dangling one does not.
        if (::access(path.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Accepts a folder in one of two ways: at least three known profile entries, or an "identity"
// subfolder with an item the classifier calls configuration. "Cache", "Cookies" and "Preferences"
// suffice and are returned in list order. With only "Cache" and "Cookies" the second way decides,
// and those two are not reported even if it succeeds.
QStringList ApplicationColdStartService::applicationProfileMarkers(const FileURL &folder) const
{
    const std::optional<std::vector<Child>> children = list(folder, true);
    if (!children)
        return {};
    std::set<QString> present;
    for (const Child &child : *children) {
        if (child.valuesRead && !child.isSymbolicLink)
            present.insert(child.name);
    }
    QStringList markers;
    for (const QString &entry : profileEntryNames()) {
        if (present.count(entry))
            markers.push_back(entry);
    }
    if (markers.size() >= 3)
        return markers;
    const std::optional<std::vector<Child>> identity = list(folder.appending("identity"), false);
    if (!identity)
        return {};
    const ApplicationDataClassifier classifier{m_homeDirectory, m_fileManager};
    for (const Child &child : *identity) {
        // The first match settles it. The marker is a fixed label, not the name of the file found.
        if (classifier.disposition(child.url, folder) == ApplicationDataDisposition::configuration)
            return {QStringLiteral("identity/*.json")};
    }
    return {};
}

// Display names match anywhere inside the name, but pieces of identifiers only as whole words.
// With the component "com.foo.app", the name "foo-bar" is protected through its word "foo", while
// "foobar" is not. Texts under three characters count only when equal to the whole name, or short
// ones would protect nearly everything. Comparison is case-sensitive, so both sides must be in the
// same form.
bool ApplicationColdStartService::isProtectedName(const QString &name, const std::set<QString> &displayNames,
                                                  const std::set<QString> &components)
{
    for (const QString &displayName : displayNames) {
        if (name == displayName || (characters(displayName) >= 3 && name.contains(displayName)))
            return true;
    }
    std::set<QString> tokens;
    QString token;
    // Walks code points, because half of a surrogate pair is not a letter and would break a word
    // in two.
    for (const uint c : name.toUcs4()) {
        if (QChar::isLetterOrNumber(char32_t(c))) {
            token += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        } else if (!token.isEmpty()) {
            tokens.insert(token);
            token.clear();
        }
    }
    // A word that ends the name has no separator after it to trigger the insert above.
    if (!token.isEmpty())
        tokens.insert(token);
    for (const QString &component : components) {
        if (name == component)
            return true;
        for (const QString &piece : component.split(u'.', Qt::SkipEmptyParts)) {
            if (name == piece || (characters(piece) >= 3 && tokens.count(piece)))
                return true;
        }
    }
    return false;
}
