// The desktop's wishes as the panel reads them: through a settings portal of our own on a
// private message bus, standing in for the desktop's.
#include "Extensions/DesktopSettings.h"
#include "FakeSettingsPortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using FakePortal = FakeSettingsPortal;

namespace {

const QString portalService = FakeSettingsPortal::service();

// Every message sent before it has been handled once a round trip after them has.
bool roundTrip(QDBusConnection &connection)
{
    return connection.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_qs, u"/org/freedesktop/DBus"_qs,
                                                          u"org.freedesktop.DBus"_qs, u"GetId"_qs))
               .type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestDesktopSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->daemon)
            QSKIP("no dbus-daemon on this machine");
        m_address = m_bus->address;
        QVERIFY(!m_address.isEmpty());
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
            QVERIFY(fake.publish());
        }
        QDBusConnection client = QDBusConnection::connectToBus(m_address, u"client "_qs + tag);
        QVERIFY(client.isConnected());
        DesktopSettings settings(client, portalService);
        if (!portal.isEmpty())
            QTRY_COMPARE(fake.reads, 3);
        // Every answer (or error) has come back once a round trip after them has.
        QVERIFY(roundTrip(client));
        QTest::qWait(50);
        QCOMPARE(settings.isDark(), dark);
        QCOMPARE(settings.reduceMotion(), reduceMotion);

        fake.withdraw();
        QDBusConnection::disconnectFromBus(u"portal "_qs + tag);
        QDBusConnection::disconnectFromBus(u"client "_qs + tag);
    }

    void followsTheChangeSignal()
    {
        QDBusConnection server = QDBusConnection::connectToBus(m_address, u"portal change"_qs);
        FakePortal fake(server);
        fake.values.insert(u"org.gnome.desktop.interface enable-animations"_qs, true);
        QVERIFY(fake.publish());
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

        fake.withdraw();
        QDBusConnection::disconnectFromBus(u"portal change"_qs);
        QDBusConnection::disconnectFromBus(u"client change"_qs);
    }

    // A portal that floods the bus with changes: the state follows the last value, and the
    // screens hear of it a few times a second at most, and only of a real change.
    void coalescesAFloodOfChanges()
    {
        QDBusConnection server = QDBusConnection::connectToBus(m_address, u"portal flood"_qs);
        FakePortal fake(server);
        fake.values.insert(u"org.freedesktop.appearance color-scheme"_qs, 2u);
        QVERIFY(fake.publish());
        QDBusConnection client = QDBusConnection::connectToBus(m_address, u"client flood"_qs);
        DesktopSettings settings(client, portalService);
        QTRY_COMPARE(fake.reads, 3);
        QVERIFY(roundTrip(client));
        QTRY_VERIFY(!settings.isDark());
        QSignalSpy changed(&settings, &DesktopSettings::changed);

        // Light again and again, as it already is: nothing to tell.
        for (int i = 0; i < 2000; ++i)
            fake.changeColorScheme(2u);
        QVERIFY(roundTrip(server));
        QVERIFY(roundTrip(client));
        QTest::qWait(2 * DesktopSettings::applyIntervalMilliseconds);
        QCOMPARE(changed.size(), 0);

        // Dark and light by turns, handled while they come in, ending on dark.
        QElapsedTimer flood;
        flood.start();
        for (int i = 0; i < 20000; ++i) {
            fake.changeColorScheme(i % 2 ? 1u : 2u);
            if (i % 100 == 0)
                QCoreApplication::processEvents();
        }
        QVERIFY(roundTrip(server));
        QVERIFY(roundTrip(client));
        QTRY_VERIFY(settings.isDark());
        QTest::qWait(2 * DesktopSettings::applyIntervalMilliseconds);
        QVERIFY(settings.isDark());
        const qint64 allowed = flood.elapsed() / DesktopSettings::applyIntervalMilliseconds + 2;
        QVERIFY2(changed.size() >= 1 && changed.size() <= allowed,
                 qPrintable(u"%1 changes told in %2 ms"_qs.arg(changed.size()).arg(flood.elapsed())));

        // A single change after a quiet spell comes through at once.
        changed.clear();
        fake.changeColorScheme(2u);
        QTRY_COMPARE(changed.size(), 1);
        QVERIFY(!settings.isDark());

        fake.withdraw();
        QDBusConnection::disconnectFromBus(u"portal flood"_qs);
        QDBusConnection::disconnectFromBus(u"client flood"_qs);
    }

private:
    std::unique_ptr<PrivateBus> m_bus;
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
