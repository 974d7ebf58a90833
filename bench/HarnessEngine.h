#pragma once

#include "Services/CleanerService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#include <cstdlib>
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

// The home folder as raw path bytes, absolute; absent when it is not a folder.
inline std::optional<std::string> harnessHomeFolder(const QString &argument, QString *error)
{
    const QFileInfo info(argument);
    if (!info.isDir()) {
        *error = QStringLiteral("--home %1 is not a folder").arg(argument);
        return std::nullopt;
    }
    return Paths::standardize(QFile::encodeName(info.absoluteFilePath()).toStdString());
}

// The engine as the application builds it, for the given home folder. A home folder other
// than the user's own gets its own Trash inside it.
inline std::unique_ptr<CleanerService> makeHarnessEngine(const std::string &home)
{
    CleanerService::Options options;
    options.homeDirectory = FileURL::fromPath(home);
    TrashEnvironment trash = TrashEnvironment::current(home);
    const char *userHome = std::getenv("HOME");
    if (!userHome || Paths::standardize(userHome) != home)
        trash.xdgDataHome.reset();
    options.trashService = std::make_shared<FreedesktopTrashService>(trash);
    return std::make_unique<CleanerService>(std::move(options));
}
