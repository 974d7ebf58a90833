#pragma once

#include "Services/Engine/CleanerService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cstdlib>
#include <stdlib.h>
#include <map>
#include <memory>
#include <optional>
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

// The engine as the application builds it, for the given home folder. A home folder other
// than the user's own gets its own Trash inside it.
inline std::unique_ptr<CleanerService> makeHarnessEngine(const std::string &home)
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
    return std::make_unique<CleanerService>(std::move(options));
}
