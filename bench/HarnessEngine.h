#pragma once

#include "Models/ApplicationPresence.h"
#include "Platform/ApplicationSystemFolders.h"
#include "Platform/MountPoints.h"
#include "Platform/MountedVolumes.h"
#include "Platform/RunningApplications.h"
#include "Services/Engine/CleanerService.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

// Reads "--name value" pairs; absent when an option is unknown, repeated or lacks its value.
inline std::optional<std::map<QString, QString>> parseHarnessOptions(const QStringList &args, const QStringList &known,
                                                                     QString *error)
{
    std::map<QString, QString> values;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        const QString &name = args[i];
        if (!known.contains(name)) {
            *error = QStringLiteral("unknown option %1").arg(name);
            return std::nullopt;
        }
        if (i + 1 >= args.size() || args[i + 1].startsWith(u"--")) {
            *error = QStringLiteral("option %1 needs a value").arg(name);
            return std::nullopt;
        }
        if (values.contains(name)) {
            *error = QStringLiteral("option %1 given twice").arg(name);
            return std::nullopt;
        }
        values[name] = args[i + 1];
    }
    for (const QString &name : known) {
        if (!values.contains(name)) {
            *error = QStringLiteral("missing option %1").arg(name);
            return std::nullopt;
        }
    }
    return values;
}

// Reads "--name value" pairs where `required` options must appear once, `single` ones at most
// once and `repeatable` ones any number of times; absent with a clear error otherwise.
inline std::optional<std::map<QString, QStringList>> parseHarnessOptionSet(const QStringList &args, const QStringList &required,
                                                                           const QStringList &single, const QStringList &repeatable,
                                                                           QString *error)
{
    std::map<QString, QStringList> values;
    for (qsizetype i = 0; i < args.size(); i += 2) {
        const QString &name = args[i];
        if (!required.contains(name) && !single.contains(name) && !repeatable.contains(name)) {
            *error = QStringLiteral("unknown option %1").arg(name);
            return std::nullopt;
        }
        if (i + 1 >= args.size() || args[i + 1].startsWith(u"--")) {
            *error = QStringLiteral("option %1 needs a value").arg(name);
            return std::nullopt;
        }
        if (values.contains(name) && !repeatable.contains(name)) {
            *error = QStringLiteral("option %1 given twice").arg(name);
            return std::nullopt;
        }
        values[name].append(args[i + 1]);
    }
    for (const QString &name : required) {
        if (!values.contains(name)) {
            *error = QStringLiteral("missing option %1").arg(name);
            return std::nullopt;
        }
    }
    return values;
}

// The real path of a folder (links resolved), as raw bytes; absent when there is none.
inline std::optional<std::string> realFolderPath(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string real(resolved);
    std::free(resolved);
    return real;
}

// `argument` as an absolute path of raw bytes, nothing folded: what the kernel would follow.
inline std::string harnessAbsolutePath(const QString &argument)
{
    std::string path = QFile::encodeName(argument).toStdString();
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

// Why `path` is not used when it is, or lies on, a mount whose file system may not answer (a
// network share, a FUSE server): decided by the mount table before any call on it, since
// such a call can wait for ever. A mount holding `trusted` (a real path) counts as answering.
inline std::optional<QString> harnessUnansweringMount(const std::string &path, const std::string &trusted)
{
    const std::optional<std::string> point = MountPoints::current()->unansweringMountOf(path, trusted);
    if (!point)
        return std::nullopt;
    return QStringLiteral("lies on %1, a network share that may not answer").arg(QString::fromStdString(*point));
}

// The home folder as raw path bytes, with its links resolved once here: the engine never
// moves anything through a symbolic link, so a home reached through one ("/home" linking to
// "/var/home") would otherwise make every move fail. Absent when it is not a folder.
inline std::optional<std::string> harnessHomeFolder(const QString &argument, QString *error)
{
    const QFileInfo info(argument);
    const std::optional<std::string> real = info.isDir() ? realFolderPath(QFile::encodeName(info.absoluteFilePath())) : std::nullopt;
    if (!real) {
        *error = QStringLiteral("--home %1 is not a folder").arg(argument);
        return std::nullopt;
    }
    return real;
}

// The system sources a fixture home replaces, for `scan` and `clean` alike.
inline const QStringList &harnessInventoryOptionNames()
{
    static const QStringList names{QStringLiteral("--applications-root"), QStringLiteral("--volume"), QStringLiteral("--running-app"),
                                   QStringLiteral("--temporary-root"), QStringLiteral("--boot-time"), QStringLiteral("--npx-running")};
    return names;
}

inline const QStringList &harnessRepeatableInventoryOptions()
{
    static const QStringList names{QStringLiteral("--applications-root"), QStringLiteral("--volume"), QStringLiteral("--running-app"),
                                   QStringLiteral("--temporary-root")};
    return names;
}

inline const QStringList &harnessSingleInventoryOptions()
{
    static const QStringList names{QStringLiteral("--boot-time"), QStringLiteral("--npx-running")};
    return names;
}

inline const char *harnessInventoryUsage()
{
    return " [--applications-root DIR]... [--volume DIR]... [--running-app PATH]... [--temporary-root DIR]..."
           " [--boot-time UNIX_SECONDS] [--npx-running yes|no]";
}

// Mounted volumes given on the command line; their identifiers are still the machine's. They
// change which folders count as volumes, never what may not answer: that is the machine's
// table's to say, so a share anywhere is asked only through the helper, with its deadlines.
class HarnessVolumes final : public MountedVolumes
{
public:
    explicit HarnessVolumes(std::vector<std::string> roots) : m_roots(std::move(roots)) {}
    std::optional<std::vector<MountedVolume>> mountedVolumes() const override
    {
        std::vector<MountedVolume> volumes;
        for (const std::string &root : m_roots)
            volumes.push_back({root, root, "harness", 0, 0});
        return volumes;
    }
    std::optional<QString> volumeUUID(const std::string &path) const override
    {
        return m_listed ? m_listed->volumeUUID(path) : MountedVolumes::volumeUUID(path);
    }
    std::optional<std::set<QString>> mountedIdentities() const override
    {
        return m_listed ? m_listed->mountedIdentities() : MountedVolumes::mountedIdentities();
    }
    std::optional<std::string> unansweringMountPointOf(const std::string &path) const override
    {
        return (m_machine ? m_machine : MountedVolumes::system())->unansweringMountPointOf(path);
    }
    std::shared_ptr<MountedVolumes> snapshot() const override
    {
        auto frozen = std::make_shared<HarnessVolumes>(m_roots);
        frozen->m_listed = MountedVolumes::snapshot();
        frozen->m_machine = MountedVolumes::system()->snapshot();
        return frozen;
    }

private:
    std::vector<std::string> m_roots;
    std::shared_ptr<MountedVolumes> m_listed;  // a snapshot's: the given volumes, frozen
    std::shared_ptr<MountedVolumes> m_machine; // a snapshot's: the machine's table, frozen
};

// Applies the inventory options to the engine's options; false with a clear error when a
// value is malformed.
inline bool applyHarnessInventoryOptions(const std::map<QString, QStringList> &values, const std::string &home, bool homeIsUsers,
                                         CleanerService::Options &options, QString *error)
{
    const auto folders = [&](const QString &name, std::vector<std::string> &out) {
        const auto found = values.find(name);
        if (found == values.end())
            return true;
        for (const QString &value : found->second) {
            const std::string path = harnessAbsolutePath(value);
            if (const std::optional<QString> why = harnessUnansweringMount(path, home)) {
                *error = QStringLiteral("%1 %2 %3").arg(name, value, *why);
                return false;
            }
            // The very path the table was asked about, links followed as the kernel follows them.
            std::optional<std::string> real = realFolderPath(QByteArray::fromStdString(path));
            struct stat status;
            if (real && (::stat(real->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)))
                real.reset();
            if (!real) {
                *error = QStringLiteral("%1 %2 is not a folder").arg(name, value);
                return false;
            }
            out.push_back(*real);
        }
        return true;
    };
    std::vector<std::string> applicationRoots;
    std::vector<std::string> volumes;
    std::vector<std::string> runningApps;
    std::vector<std::string> temporaryRoots;
    if (!folders(QStringLiteral("--applications-root"), applicationRoots) || !folders(QStringLiteral("--volume"), volumes)
        || !folders(QStringLiteral("--running-app"), runningApps) || !folders(QStringLiteral("--temporary-root"), temporaryRoots))
        return false;

    if (values.contains(QStringLiteral("--applications-root"))) {
        std::vector<FileURL> roots;
        for (const std::string &root : applicationRoots)
            roots.push_back(FileURL::fromPath(root));
        options.installedApplicationRoots = roots;
    }
    if (values.contains(QStringLiteral("--temporary-root"))) {
        std::vector<FileURL> roots;
        for (const std::string &root : temporaryRoots)
            roots.push_back(FileURL::fromPath(root));
        options.temporaryDirectoryURLs = roots;
    }
    if (values.contains(QStringLiteral("--running-app"))) {
        std::vector<RunningApplicationDescriptor> descriptors;
        for (const std::string &path : runningApps)
            descriptors.push_back(RunningApplications::descriptorForBundle(path));
        options.presenceRunningApplicationsProvider = [descriptors] { return descriptors; };
        options.runningApplicationsProvider = [descriptors] {
            std::vector<RunningApplicationLocation> locations;
            for (const RunningApplicationDescriptor &descriptor : descriptors)
                locations.push_back({descriptor.bundleURL, descriptor.bundleIdentifier});
            return locations;
        };
        options.runningBundleIdentifiersProvider = [descriptors] {
            std::set<QString> identifiers;
            for (const RunningApplicationDescriptor &descriptor : descriptors) {
                if (descriptor.bundleIdentifier)
                    identifiers.insert(descriptor.bundleIdentifier->toLower());
            }
            return identifiers;
        };
    }
    if (const auto found = values.find(QStringLiteral("--boot-time")); found != values.end()) {
        bool ok = false;
        const double seconds = found->second.front().toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0) {
            *error = QStringLiteral("--boot-time %1 is not a number of seconds since 1970").arg(found->second.front());
            return false;
        }
        // A boot still to come would make every temporary file look older than it.
        if (seconds > double(QDateTime::currentSecsSinceEpoch())) {
            *error = QStringLiteral("--boot-time %1 lies in the future").arg(found->second.front());
            return false;
        }
        options.bootDateProvider = [seconds] { return seconds - kReferenceDateOffset; };
    }
    if (const auto found = values.find(QStringLiteral("--npx-running")); found != values.end()) {
        const QString &value = found->second.front();
        if (value != u"yes" && value != u"no") {
            *error = QStringLiteral("--npx-running %1 is neither yes nor no").arg(value);
            return false;
        }
        const bool running = value == u"yes";
        options.npxRunningProvider = [running] { return running; };
    }

    // Mounted volumes and Trash folders: the given volumes, else the machine's. A fixture
    // home's Trash is its own, never the user's $XDG_DATA_HOME.
    std::shared_ptr<MountedVolumes> mounted = MountedVolumes::system();
    if (values.contains(QStringLiteral("--volume")))
        mounted = std::make_shared<HarnessVolumes>(volumes);
    const char *xdg = homeIsUsers ? std::getenv("XDG_DATA_HOME") : nullptr;
    const std::optional<std::string> dataHome = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    const FileURL homeURL = FileURL::fromPath(home);
    options.mountedVolumes = mounted;
    options.mountedVolumeRootsProvider = [mounted] { return ApplicationSystemFolders::mountedVolumeApplicationRoots(*mounted); };
    options.trashRootsProvider = [mounted, homeURL, dataHome] {
        return ApplicationSystemFolders::trashFileRoots(homeURL, dataHome, uint32_t(::getuid()), *mounted);
    };
    return true;
}

// The engine as the application builds it, for the given home folder. A home folder other
// than the user's own gets its own Trash inside it.
inline std::unique_ptr<CleanerService> makeHarnessEngine(const std::string &home, const std::map<QString, QStringList> &inventory = {},
                                                         QString *error = nullptr)
{
    CleanerService::Options options;
    options.homeDirectory = FileURL::fromPath(home);
    // Free space is that of the file system holding the home folder, often its own partition.
    options.startupVolumeURL = FileURL::fromPath(home);
    TrashEnvironment trash = TrashEnvironment::current(home);
    const char *userHome = std::getenv("HOME");
    if (!userHome || realFolderPath(userHome) != home)
        trash.xdgDataHome.reset();
    options.trashService = std::make_shared<FreedesktopTrashService>(trash);
    QString ignored;
    if (!applyHarnessInventoryOptions(inventory, home, trash.xdgDataHome.has_value(), options, error ? error : &ignored))
        return nullptr;
    return std::make_unique<CleanerService>(std::move(options));
}
