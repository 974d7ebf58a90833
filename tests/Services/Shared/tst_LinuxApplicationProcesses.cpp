/*
 * Checks which browser owners are reported for a table of running processes. A fake process table
 * stands in for the system, so each case sets the executable path, kernel name, arguments and user
 * of a process directly. The data rows cover one process at a time beside an unrelated shell, and
 * the last test covers a process of another user.
 */
#include "Services/Shared/LinuxApplicationProcesses.h"
#include "support/FakeProcessTable.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestLinuxApplicationProcesses : public QObject
{
    Q_OBJECT

private slots:
    // The owner is told by what the kernel says runs, never by the command line.
    void ownersByExecutable_data()
    {
        QTest::addColumn<QString>("path");     // empty: unreadable
        QTest::addColumn<QString>("command");  // empty: unreadable
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("owner");    // empty: none
        const QString firefox = u"org.mozilla.firefox"_s;
        const QString chrome = u"com.google.chrome"_s;
        QTest::newRow("Debian's Firefox ESR") << u"/usr/lib/firefox-esr/firefox-esr"_s << u"firefox-esr"_s << u"firefox-esr"_s << firefox;
        QTest::newRow("Mozilla's tarball") << u"/opt/firefox/firefox-bin"_s << u"firefox-bin"_s << u"/opt/firefox/firefox"_s << firefox;
        // The kernel name says nothing of Firefox here, so the owner has to come from the
        // executable's path.
        QTest::newRow("a content process by its file") << u"/usr/lib/firefox/firefox"_s << u"Isolated Web Co"_s << u"x"_s << firefox;
        QTest::newRow("file unreadable, kernel name") << QString() << u"firefox"_s << QString() << firefox;
        QTest::newRow("Chrome's binary") << u"/opt/google/chrome/chrome"_s << u"chrome"_s << QString() << chrome;
        // Linux keeps at most 15 bytes of a process name, so "google-chrome-stable" shows up as
        // "google-chrome-s" and must still match.
        QTest::newRow("kernel name cut at 15 bytes") << QString() << u"google-chrome-s"_s << QString() << chrome;
        QTest::newRow("Chromium") << u"/usr/lib/chromium/chromium"_s << u"chromium"_s << QString() << chrome;
        QTest::newRow("a command line claiming Firefox") << u"/usr/bin/python3.11"_s << u"python3"_s << u"firefox"_s << QString();
        // Only the last part of the path counts: "updater" is no browser, whatever folder holds
        // it.
        QTest::newRow("a folder named firefox") << u"/opt/firefox/updater"_s << u"updater"_s << QString() << QString();
        QTest::newRow("a longer name") << u"/usr/bin/firefoxpwa"_s << u"firefoxpwa"_s << QString() << QString();
        QTest::newRow("nothing readable") << QString() << QString() << u"firefox"_s << QString();
    }
    void ownersByExecutable()
    {
        QFETCH(QString, path);
        QFETCH(QString, command);
        QFETCH(QString, arguments);
        QFETCH(QString, owner);
        FakeProcessTable table;
        FakeProcessTable::Process &process = table.add(40, {arguments.toStdString()});
        if (!path.isEmpty())
            process.executablePath = path.toStdString();
        if (!command.isEmpty())
            process.commandName = command.toStdString();
        // A bystander in every row: it must add no owner and must not hide the one found for
        // process 40.
        table.add(41, {"/bin/bash"}).executablePath = "/usr/bin/bash";
        // Whole sets are compared, so a surplus owner fails the row just as a missing one does.
        const std::set<QString> expected = owner.isEmpty() ? std::set<QString>{} : std::set<QString>{owner};
        QCOMPARE(LinuxApplicationProcesses::runningOwners(table), expected);
    }

    // Only the user's own processes count: another user's browser has a cache of its own.
    void anotherUsersProgramDoesNotCount()
    {
        FakeProcessTable table;
        FakeProcessTable::Process &process = table.add(40, {"firefox"});
        process.executablePath = "/usr/lib/firefox-esr/firefox-esr";
        // The path is the one that yields Firefox in the table above, so this flag is what must
        // keep the result empty.
        process.isUsersOwn = false;
        QVERIFY(LinuxApplicationProcesses::runningOwners(table).empty());
    }
};

QTEST_GUILESS_MAIN(TestLinuxApplicationProcesses)
#include "tst_LinuxApplicationProcesses.moc"
