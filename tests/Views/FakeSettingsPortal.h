#pragma once

// The desktop's settings portal, played by one of our own on a private message bus.
#include "Extensions/DesktopSettings.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

// A message bus of the test's own; `address` is empty when the machine has no dbus-daemon.
struct PrivateBus
{
    std::unique_ptr<QProcess> daemon;
    QString address;

    PrivateBus()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return;
        daemon = std::make_unique<QProcess>();
        daemon->start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon->waitForStarted())
            return;
        for (QDeadlineTimer deadline(10000); !daemon->canReadLine() && !deadline.hasExpired();)
            daemon->waitForReadyRead(100);
        address = QString::fromUtf8(daemon->readLine()).trimmed();
    }
    ~PrivateBus()
    {
        if (daemon) {
            daemon->kill();
            daemon->waitForFinished();
        }
    }
};

// Answers Read for the values it holds (a variant in a variant, as the portal does), an error
// for any other, and announces changes.
class FakeSettingsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    static QString service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }

    explicit FakeSettingsPortal(QDBusConnection connection)
        : m_connection(connection)
    {
    }
    QHash<QString, QVariant> values; // "namespace key" -> value
    int reads = 0;

    // Puts the portal on the bus under its service name.
    bool publish()
    {
        return m_connection.registerObject(DesktopSettings::portalPath(), this, QDBusConnection::ExportAllSlots)
               && m_connection.registerService(service());
    }
    void withdraw()
    {
        m_connection.unregisterService(service());
        m_connection.unregisterObject(DesktopSettings::portalPath());
    }

    void change(const QString &nameSpace, const QString &key, const QVariant &value)
    {
        values.insert(nameSpace + u' ' + key, value);
        QDBusMessage signal = QDBusMessage::createSignal(DesktopSettings::portalPath(), DesktopSettings::portalInterface(),
                                                         QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        m_connection.send(signal);
    }
    void changeColorScheme(uint scheme) { change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), scheme); }

public slots:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        ++reads;
        const auto found = values.constFind(nameSpace + u' ' + key);
        if (found == values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
    }

private:
    QDBusConnection m_connection;
};
