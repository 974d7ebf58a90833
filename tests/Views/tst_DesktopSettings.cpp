// The desktop's wishes as the panel reads them: through a settings portal of our own on a
// private message bus, standing in for the desktop's.
#include "Extensions/DesktopSettings.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <memory>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

// The settings portal: answers Read for the values it holds (a variant in a variant, as the
// portal does), an error for any other, and announces changes.
class FakePortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortal(QDBusConnection connection)
        : m_connection(connection)
    {
    }
    QHash<QString, QVariant> values; // "namespace key" -> value
    int reads = 0;

    void change(const QString &nameSpace, const QString &key, const QVariant &value)
    {
        values.insert(nameSpace + u' ' + key, value);
        QDBusMessage signal = QDBusMessage::createSignal(DesktopSettings::portalPath(), DesktopSettings::portalInterface(),
                                                         QStringLiteral("SettingChanged"));
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        m_connection.send(signal);
    }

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

} // namespace

class TestDesktopSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("no dbus-daemon on this machine");
        m_bus = std::make_unique<QProcess>();
        m_bus->start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(m_bus->waitForStarted());
        QTRY_VERIFY(m_bus->canReadLine());
        m_address = QString::fromUtf8(m_bus->readLine()).trimmed();
        QVERIFY(!m_address.isEmpty());
    }
    void cleanupTestCase()
    {
        if (m_bus) {
            m_bus->kill();
            m_bus->waitForFinished();
        }
    }

    void readsTheDesktopsWishes_data()
    {
        QTest::addColumn<QVariantMap>("portal"); // "namespace key" -> value; empty map: no portal at all
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("reduceMotion");
        const QString animations = QStringLiteral("org.gnome.desktop.interface enable-animations");
        const QString scheme = QStringLiteral("org.freedesktop.appearance color-scheme");
        const QString reduced = QStringLiteral("org.freedesktop.appearance reduced-motion");
        QTest::newRow("no portal: palette, motion on") << QVariantMap() << false << false;
        QTest::newRow("animations off") << QVariantMap{{animations, false}} << false << true;
        QTest::newRow("animations on") << QVariantMap{{animations, true}} << false << false;
        QTest::newRow("reduced motion asked") << QVariantMap{{reduced, 1u}} << false << true;
        QTest::newRow("no motion preference") << QVariantMap{{reduced, 0u}, {animations, true}} << false << false;
        QTest::newRow("prefers dark") << QVariantMap{{scheme, 1u}} << true << false;
        QTest::newRow("prefers light") << QVariantMap{{scheme, 2u}} << false << false;
        QTest::newRow("no colour preference: palette") << QVariantMap{{scheme, 0u}} << false << false;
        QTest::newRow("a value of the wrong type is ignored") << QVariantMap{{animations, u"no"_qs}, {scheme, true}}
                                                              << false << false;
    }
    void readsTheDesktopsWishes()
    {
        QFETCH(QVariantMap, portal);
        QFETCH(bool, dark);
        QFETCH(bool, reduceMotion);
        const QString tag = QString::fromUtf8(QTest::currentDataTag());
        QDBusConnection server = QDBusConnection::connectToBus(m_address, u"portal "_qs + tag);
        FakePortal fake(server);
        if (!portal.isEmpty()) {
            for (auto it = portal.begin(); it != portal.end(); ++it)
                fake.values.insert(it.key(), it.value());
            QVERIFY(server.registerObject(DesktopSettings::portalPath(), &fake, QDBusConnection::ExportAllSlots));
            QVERIFY(server.registerService(portalService));
        }
        QDBusConnection client = QDBusConnection::connectToBus(m_address, u"client "_qs + tag);
        QVERIFY(client.isConnected());
        DesktopSettings settings(client, portalService);
        if (!portal.isEmpty())
            QTRY_COMPARE(fake.reads, 3);
        // Every answer (or error) has come back once a round trip after them has.
        QVERIFY(client.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_qs, u"/org/freedesktop/DBus"_qs,
                                                           u"org.freedesktop.DBus"_qs, u"GetId"_qs))
                    .type() == QDBusMessage::ReplyMessage);
        QTest::qWait(50);
        QCOMPARE(settings.isDark(), dark);
        QCOMPARE(settings.reduceMotion(), reduceMotion);

        server.unregisterService(portalService);
        server.unregisterObject(DesktopSettings::portalPath());
        QDBusConnection::disconnectFromBus(u"portal "_qs + tag);
        QDBusConnection::disconnectFromBus(u"client "_qs + tag);
    }

    void followsTheChangeSignal()
    {
        QDBusConnection server = QDBusConnection::connectToBus(m_address, u"portal change"_qs);
        FakePortal fake(server);
        fake.values.insert(u"org.gnome.desktop.interface enable-animations"_qs, true);
        QVERIFY(server.registerObject(DesktopSettings::portalPath(), &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(server.registerService(portalService));
        QDBusConnection client = QDBusConnection::connectToBus(m_address, u"client change"_qs);
        DesktopSettings settings(client, portalService);
        QSignalSpy changed(&settings, &DesktopSettings::changed);
        QTRY_COMPARE(fake.reads, 3);
        QTest::qWait(50);
        QVERIFY(!settings.reduceMotion());

        fake.change(u"org.gnome.desktop.interface"_qs, u"enable-animations"_qs, false);
        QTRY_VERIFY(settings.reduceMotion());
        fake.change(u"org.freedesktop.appearance"_qs, u"color-scheme"_qs, 1u);
        QTRY_VERIFY(settings.isDark());
        QCOMPARE(changed.size(), 2);
        fake.change(u"org.gnome.desktop.interface"_qs, u"enable-animations"_qs, true);
        QTRY_VERIFY(!settings.reduceMotion());
        // A key the panel does not use changes nothing.
        fake.change(u"org.gnome.desktop.interface"_qs, u"font-name"_qs, u"Sans 11"_qs);
        QTest::qWait(50);
        QCOMPARE(changed.size(), 3);

        server.unregisterService(portalService);
        QDBusConnection::disconnectFromBus(u"portal change"_qs);
        QDBusConnection::disconnectFromBus(u"client change"_qs);
    }

private:
    std::unique_ptr<QProcess> m_bus;
    QString m_address;
};

int main(int argc, char **argv)
{
    // A light palette, whatever the machine's style: the fallback must read "light" here.
    QGuiApplication app(argc, argv);
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    QGuiApplication::setPalette(light);
    TestDesktopSettings test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_DesktopSettings.moc"
