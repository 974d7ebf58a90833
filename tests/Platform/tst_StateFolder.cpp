/*
 * Checks where the state folder is placed and how it is made on disk. The table test hands
 * StateFolder::location() its inputs directly, while the stores test sets HOME and XDG_STATE_HOME
 * for the process and lets the lookup read them. That test then saves through both stores and
 * inspects the files and folder modes that result. The last test calls StateFolder::create() on
 * paths with missing, existing, linked and blocked parents.
 */
#include "Platform/StateFolder.h"
#include "Services/Leftovers/ApplicationIdentityHistoryStore.h"
#include "Services/Shared/CleanupHistoryStore.h"
#include "support/FixtureDir.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. A path that cannot be read
// gives 0, which fails a comparison with 0700 and so also catches a folder that was not made.
unsigned modeOf(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// Sets an environment variable for one test and puts the old value back afterwards.
auto scopedEnvironment(const char *name, const QByteArray &value)
{
    // qgetenv returns an empty array for both an unset and an empty variable, so the difference
    // has to be kept separately to put the right state back.
    const bool had = qEnvironmentVariableIsSet(name);
    const QByteArray old = qgetenv(name);
    qputenv(name, value);
    // Captures by copy, because the locals are gone when the guard runs. The name is copied as a
    // pointer only, so it must outlive the guard, as a string literal does.
    return qScopeGuard([=] {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    });
}

} // namespace

class TestStateFolder : public QObject
{
    Q_OBJECT

private slots:
    void location_data()
    {
        QTest::addColumn<QString>("xdgStateHome"); // "<unset>" for none
        QTest::addColumn<bool>("usersOwnHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << u"<unset>"_s << true << u"/h/u/.local/state/Purlex"_s;
        QTest::newRow("empty") << u""_s << true << u"/h/u/.local/state/Purlex"_s;
        QTest::newRow("relative is ignored") << u"state"_s << true << u"/h/u/.local/state/Purlex"_s;
        QTest::newRow("absolute") << u"/srv/state"_s << true << u"/srv/state/Purlex"_s;
        // The doubled slash collapses, "." drops out, "x/.." cancels itself and the trailing slash
        // goes, which leaves /srv/state.
        QTest::newRow("absolute, not standard") << u"/srv//state/./x/../"_s << true << u"/srv/state/Purlex"_s;
        QTest::newRow("a fixture home keeps its own") << u"/srv/state"_s << false << u"/h/u/.local/state/Purlex"_s;
    }
    void location()
    {
        QFETCH(QString, xdgStateHome);
        QFETCH(bool, usersOwnHome);
        QFETCH(QString, expected);
        // An unset variable arrives as nullopt and an empty one as an empty string, so the two
        // rows exercise different inputs with the same expected folder.
        const std::optional<std::string> value =
            xdgStateHome == u"<unset>" ? std::nullopt : std::optional<std::string>(xdgStateHome.toStdString());
        QCOMPARE(QString::fromStdString(StateFolder::location("/h/u/", value, usersOwnHome)), expected);
    }

    // For the running user's home, reached directly or through a link, both stores keep their
    // files under $XDG_STATE_HOME; for any other home, inside that home.
    void storesFollowTheEnvironmentForTheUsersOwnHome()
    {
        FixtureDir fixture;
        const std::string home = fixture.makeDir("home");
        const std::string other = fixture.makeDir("other");
        fixture.makeSymlink("home-link", home);
        const std::string state = fixture / "xdg-state";
        // The guards put the variables back when the function ends, also when a failed QCOMPARE
        // returns early.
        const auto restoreHome = scopedEnvironment("HOME", QByteArray::fromStdString(home));
        const auto restoreState = scopedEnvironment("XDG_STATE_HOME", QByteArray::fromStdString(state));

        QCOMPARE(StateFolder::location(home), state + "/Purlex");
        QCOMPARE(StateFolder::location(fixture / "home-link"), state + "/Purlex");
        QCOMPARE(StateFolder::location(other), other + "/.local/state/Purlex");

        QCOMPARE(CleanupHistoryStore(home).historyURL().path(), state + "/Purlex/operations.json");
        const ApplicationIdentityHistoryStore identities{FileURL::fromPath(home)};
        QCOMPARE(identities.historyURL().path(), state + "/Purlex/application-identity-history.json");
        QCOMPARE(identities.lockURL().path(), state + "/Purlex/application-identity-history.lock");

        CleanupSummary summary;
        summary.finishedAt = 1;
        // The modes checked below belong to folders that saving has made on the way.
        QVERIFY(CleanupHistoryStore(home).save(summary, {}));
        ApplicationIdentityHistoryStore::History observations;
        ApplicationIdentityHistoryStore::record(u"bundle:com.a"_s, {u"com.a"_s}, {}, {}, observations, 1);
        identities.mergeObservations(observations);
        QCOMPARE(modeOf(state), 0700u);
        QCOMPARE(modeOf(state + "/Purlex"), 0700u);
        QVERIFY(QFileInfo(QString::fromStdString(state + "/Purlex/operations.json")).isFile());
        QVERIFY(QFileInfo(QString::fromStdString(state + "/Purlex/application-identity-history.json")).isFile());
        QVERIFY(!QFileInfo::exists(QString::fromStdString(home + "/.local")));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(home + "/Library")));
    }

    void create()
    {
        FixtureDir fixture;
        // Missing parents are made 0700 as well.
        QVERIFY(StateFolder::create(fixture / "a/b/Purlex"));
        for (const char *folder : {"a", "a/b", "a/b/Purlex"})
            QCOMPARE(modeOf(fixture / folder), 0700u);
        // A folder that is there keeps the mode its owner gave it.
        fixture.makeDir("shared");
        // The mode must differ from 0700, or the check below could not tell an untouched folder
        // from a changed one.
        QCOMPARE(::chmod((fixture / "shared").c_str(), 0755), 0);
        QVERIFY(StateFolder::create(fixture / "shared/Purlex"));
        QCOMPARE(modeOf(fixture / "shared"), 0755u);
        QCOMPARE(modeOf(fixture / "shared/Purlex"), 0700u);
        // A second call on a finished folder succeeds too, so callers need not look first.
        QVERIFY(StateFolder::create(fixture / "shared/Purlex"));
        // A link to a folder is a folder; a file in the way is not, and stays.
        fixture.makeSymlink("linked", fixture / "shared");
        // Through the link this is shared/Purlex, which is there already.
        QVERIFY(StateFolder::create(fixture / "linked/Purlex"));
        fixture.writeFile("file", "mine");
        QVERIFY(!StateFolder::create(fixture / "file/Purlex"));
        QVERIFY(QFileInfo(QString::fromStdString(fixture / "file")).isFile());
        // A relative path is refused, so the outcome cannot depend on the working folder.
        QVERIFY(!StateFolder::create("relative/Purlex"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc source has to be
// included after it.
QTEST_GUILESS_MAIN(TestStateFolder)
#include "tst_StateFolder.moc"
