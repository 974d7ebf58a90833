// The panel's background building: every object asked for in the background is built without a
// window or frames to drive it, in slices the event loop gets between, and the building stops
// once nothing is left to build.
#include "App/IncubationSlices.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubator>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// Counts its turns, so that a test sees whether it still runs when nothing is left to build.
class CountingSlices : public IncubationSlices
{
public:
    int turns = 0;

protected:
    void timerEvent(QTimerEvent *event) override
    {
        ++turns;
        IncubationSlices::timerEvent(event);
    }
};

// A component of many small objects, so that building a few dozen takes many slices.
QByteArray manyObjects(int count)
{
    QByteArray text = "import QtQml\nQtObject {\n    property list<QtObject> parts: [\n";
    for (int i = 0; i < count; ++i)
        text += "        QtObject { property int n: " + QByteArray::number(i) + "; property string s: \"part \" + n }"
            + (i + 1 < count ? ",\n" : "\n");
    text += "    ]\n}\n";
    return text;
}

// An engine that builds in the background through counted slices, and a component to build.
struct Builder
{
    explicit Builder(int parts)
        : component(&engine)
    {
        engine.setIncubationController(&slices);
        component.setData(manyObjects(parts), QUrl::fromLocalFile(QStringLiteral("/Many.qml")));
    }
    QQmlEngine engine;
    CountingSlices slices;
    QQmlComponent component;
};

} // namespace

class tst_IncubationSlices : public QObject
{
    Q_OBJECT

private slots:
    void buildsEverythingBetweenEvents()
    {
        Builder builder(200);
        QQmlComponent &component = builder.component;
        CountingSlices &slices = builder.slices;
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));

        constexpr int objects = 60;
        std::vector<std::unique_ptr<QQmlIncubator>> incubators;
        for (int i = 0; i < objects; ++i) {
            incubators.push_back(std::make_unique<QQmlIncubator>(QQmlIncubator::Asynchronous));
            component.create(*incubators.back());
        }
        const auto built = [&] {
            int count = 0;
            for (const auto &incubator : incubators)
                count += incubator->isReady() ? 1 : 0;
            return count;
        };
        QCOMPARE(built(), 0);

        // An event posted now is served while most of the building is still to come.
        int builtWhenServed = -1;
        QTimer::singleShot(0, this, [&] { builtWhenServed = built(); });
        QTRY_COMPARE_WITH_TIMEOUT(built(), objects, 20000);
        QVERIFY(builtWhenServed >= 0);
        QVERIFY2(builtWhenServed < objects / 2, qPrintable(QString::number(builtWhenServed)));
        for (const auto &incubator : incubators)
            QVERIFY(incubator->object());
        QVERIFY2(slices.turns > 1, qPrintable(QString::number(slices.turns)));

        // Nothing left: no more turns, so an idle program stays idle.
        const int turns = slices.turns;
        QTest::qWait(100);
        QCOMPARE(slices.turns, turns);
        for (auto &incubator : incubators)
            delete incubator->object();
    }

    // Building asked for again after a pause starts the slices again.
    void startsAgainAfterAPause()
    {
        Builder builder(20);
        QQmlComponent &component = builder.component;
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        for (int round = 0; round < 2; ++round) {
            QQmlIncubator incubator(QQmlIncubator::Asynchronous);
            component.create(incubator);
            QTRY_VERIFY_WITH_TIMEOUT(incubator.isReady(), 5000);
            delete incubator.object();
            QTest::qWait(20);
        }
    }
};

QTEST_GUILESS_MAIN(tst_IncubationSlices)
#include "tst_IncubationSlices.moc"
