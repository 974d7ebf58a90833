#include "App/PanelGeometry.h"

#include <QTest>

using namespace PanelGeometry;
using OptionalReal = std::optional<qreal>;
using OptionalPoint = std::optional<QPointF>;
Q_DECLARE_METATYPE(OptionalReal)
Q_DECLARE_METATYPE(OptionalPoint)

namespace {

// A 1920×1080 screen with a 28-pixel bar at the top, or at the bottom.
const ScreenArea topBarScreen{QRectF(0, 0, 1920, 1080), QRectF(0, 28, 1920, 1052)};
const ScreenArea bottomBarScreen{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)};
const ScreenArea leftBarScreen{QRectF(0, 0, 1920, 1080), QRectF(48, 0, 1872, 1080)};
const ScreenArea rightBarScreen{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1872, 1080)};
// A second screen to the right of the first.
const ScreenArea secondScreen{QRectF(1920, 0, 1280, 1024), QRectF(1920, 24, 1280, 1000)};
// A short screen, as on a small laptop panel.
const ScreenArea shortScreen{QRectF(0, 0, 1366, 600), QRectF(0, 24, 1366, 576)};

} // namespace

class TestPanelGeometry : public QObject
{
    Q_OBJECT

private slots:
    void placement_data()
    {
        QTest::addColumn<QRectF>("icon");
        QTest::addColumn<QSizeF>("panel");
        QTest::addColumn<QPointF>("expected");
        const QSizeF panel(360, 500);
        QTest::newRow("top bar, centred under the icon")
            << QRectF(1000, 2, 24, 24) << panel << QPointF(1012 - 180, 26 + 8);
        QTest::newRow("top bar, near the right edge: 8 inside")
            << QRectF(1890, 2, 24, 24) << panel << QPointF(1920 - 360 - 8, 34);
        QTest::newRow("top bar, near the left edge: 8 inside")
            << QRectF(4, 2, 24, 24) << panel << QPointF(8, 34);
        QTest::newRow("bottom bar: opens above the icon")
            << QRectF(1800, 1050, 24, 24) << panel << QPointF(1920 - 360 - 8, 1050 - 8 - 500);
        QTest::newRow("left bar: opens to the right, inside the area")
            << QRectF(12, 400, 24, 24) << panel << QPointF(48 + 8, 400);
        QTest::newRow("right bar, low icon: left of the bar, 8 above the bottom")
            << QRectF(1884, 900, 24, 24) << panel << QPointF(1872 - 8 - 360, 1080 - 500 - 8);
        QTest::newRow("second screen, top bar")
            << QRectF(3000, 0, 24, 24) << panel << QPointF(3200 - 360 - 8, 32);
        QTest::newRow("short screen, tall panel: bottom margin wins")
            << QRectF(600, 0, 24, 24) << QSizeF(360, 570) << QPointF(612 - 180, 600 - 570 - 8);
        QTest::newRow("screen narrower than the panel: right margin wins")
            << QRectF(100, 0, 24, 24) << QSizeF(360, 100) << QPointF(300 - 360 - 8, 32);
        QTest::newRow("no screen: empty area at the origin")
            << QRectF(100, 0, 24, 24) << QSizeF(360, 100) << QPointF(-368, -108);
    }
    void placement()
    {
        QFETCH(QRectF, icon);
        QFETCH(QSizeF, panel);
        QFETCH(QPointF, expected);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        std::optional<ScreenArea> screen;
        if (row.startsWith(u"top bar"))
            screen = topBarScreen;
        else if (row.startsWith(u"bottom bar"))
            screen = bottomBarScreen;
        else if (row.startsWith(u"left bar"))
            screen = leftBarScreen;
        else if (row.startsWith(u"right bar"))
            screen = rightBarScreen;
        else if (row.startsWith(u"second screen"))
            screen = PanelGeometry::screenFor(icon, {topBarScreen, secondScreen});
        else if (row.startsWith(u"short screen"))
            screen = shortScreen;
        else if (row.startsWith(u"screen narrower"))
            screen = ScreenArea{QRectF(0, 0, 300, 400), QRectF(0, 24, 300, 376)};
        QCOMPARE(PanelGeometry::placement(icon, panel, screen), expected);
    }

    void edgeFor_data()
    {
        QTest::addColumn<QRectF>("icon");
        QTest::addColumn<QRectF>("available");
        QTest::addColumn<int>("edge");
        const QRectF whole(0, 0, 1280, 800);
        QTest::newRow("no bar reserved, top-right corner: top")
            << QRectF(1257, 1, 22, 26) << whole << int(Edge::top);
        QTest::newRow("no bar reserved, bottom-left corner: bottom")
            << QRectF(2, 776, 22, 22) << whole << int(Edge::bottom);
        QTest::newRow("no bar reserved, middle of the right side: right")
            << QRectF(1256, 400, 22, 22) << whole << int(Edge::right);
        QTest::newRow("bar reserved on the right, icon at its top: right")
            << QRectF(1250, 2, 24, 24) << QRectF(0, 0, 1240, 800) << int(Edge::right);
        QTest::newRow("bar reserved at the top, icon at the left end: top")
            << QRectF(2, 2, 24, 24) << QRectF(0, 28, 1280, 772) << int(Edge::top);
        QTest::newRow("bar reserved on the left, low icon: left")
            << QRectF(10, 760, 24, 24) << QRectF(48, 0, 1232, 800) << int(Edge::left);
    }
    void edgeFor()
    {
        QFETCH(QRectF, icon);
        QFETCH(QRectF, available);
        QFETCH(int, edge);
        QCOMPARE(int(PanelGeometry::edgeFor(icon, ScreenArea{QRectF(0, 0, 1280, 800), available})), edge);
    }

    void availableHeight_data()
    {
        QTest::addColumn<QRectF>("icon");
        QTest::addColumn<int>("screen");
        QTest::addColumn<OptionalReal>("expected");
        QTest::newRow("top bar: icon bottom to area bottom, less both gaps")
            << QRectF(1000, 2, 24, 24) << 0 << OptionalReal(1080 - 26 - 16);
        QTest::newRow("bottom bar: area top to icon top, less both gaps")
            << QRectF(1000, 1050, 24, 24) << 1 << OptionalReal(1050 - 0 - 16);
        QTest::newRow("side bar: the area's height less both gaps")
            << QRectF(12, 400, 24, 24) << 2 << OptionalReal(1080 - 16);
        QTest::newRow("short screen") << QRectF(600, 0, 24, 24) << 3 << OptionalReal(600 - 24 - 16);
        QTest::newRow("no screen") << QRectF(600, 0, 24, 24) << -1 << OptionalReal();
        QTest::newRow("area ends above the icon: never negative")
            << QRectF(600, 0, 24, 24) << 4 << OptionalReal(0);
    }
    void availableHeight()
    {
        QFETCH(QRectF, icon);
        QFETCH(int, screen);
        QFETCH(OptionalReal, expected);
        const ScreenArea screens[] = {topBarScreen, bottomBarScreen, leftBarScreen, shortScreen,
                                      ScreenArea{QRectF(0, 0, 1366, 1200), QRectF(0, 0, 1366, 20)}};
        std::optional<ScreenArea> chosen;
        if (screen >= 0)
            chosen = screens[screen];
        QCOMPARE(PanelGeometry::availableHeight(icon, chosen), expected);
    }

    void screenFor_data()
    {
        QTest::addColumn<QRectF>("icon");
        QTest::addColumn<QRectF>("expectedGeometry");
        QTest::newRow("on the first") << QRectF(100, 0, 24, 24) << topBarScreen.geometry;
        QTest::newRow("on the second") << QRectF(3000, 0, 24, 24) << secondScreen.geometry;
        QTest::newRow("straddling: the one holding the centre") << QRectF(1910, 0, 24, 24) << secondScreen.geometry;
        QTest::newRow("off every screen: the nearest") << QRectF(3300, 1100, 24, 24) << secondScreen.geometry;
    }
    void screenFor()
    {
        QFETCH(QRectF, icon);
        QFETCH(QRectF, expectedGeometry);
        const auto screen = PanelGeometry::screenFor(icon, {topBarScreen, secondScreen});
        QVERIFY(screen);
        QCOMPARE(screen->geometry, expectedGeometry);
        QVERIFY(!PanelGeometry::screenFor(icon, {}));
    }

    void fitStep_data()
    {
        QTest::addColumn<qreal>("content");
        QTest::addColumn<OptionalReal>("available");
        QTest::addColumn<qreal>("limit");
        QTest::addColumn<int>("action");
        QTest::addColumn<qreal>("value");
        const int none = int(SizingStep::Action::none);
        const int shrink = int(SizingStep::Action::shrinkReview);
        const int resize = int(SizingStep::Action::resize);
        QTest::newRow("fits") << qreal(500) << OptionalReal(800) << qreal(640) << resize << qreal(500);
        QTest::newRow("within the tolerance") << qreal(800.5) << OptionalReal(800) << qreal(640) << resize << qreal(800);
        QTest::newRow("too tall: shrink by the whole overflow")
            << qreal(900) << OptionalReal(700) << qreal(640) << shrink << qreal(440);
        // A short screen: the list goes below 160 rather than push the actions off the screen.
        QTest::newRow("below 160 when needed") << qreal(1000) << OptionalReal(500) << qreal(640) << shrink << qreal(140);
        QTest::newRow("at 160 already: further") << qreal(700) << OptionalReal(600) << qreal(160) << shrink << qreal(60);
        QTest::newRow("never below nothing") << qreal(1200) << OptionalReal(500) << qreal(640) << shrink << qreal(0);
        QTest::newRow("list at nothing: cut to the space") << qreal(700) << OptionalReal(500) << qreal(0) << resize
                                                           << qreal(500);
        QTest::newRow("gain of one point or less: cut") << qreal(502) << OptionalReal(500) << qreal(1) << resize
                                                        << qreal(500);
        QTest::newRow("no screen: full content height") << qreal(900) << OptionalReal() << qreal(640) << resize
                                                        << qreal(900);
        QTest::newRow("nothing measured") << qreal(0) << OptionalReal(500) << qreal(640) << none << qreal(0);
    }
    void fitStep()
    {
        QFETCH(qreal, content);
        QFETCH(OptionalReal, available);
        QFETCH(qreal, limit);
        QFETCH(int, action);
        QFETCH(qreal, value);
        const SizingStep step = PanelGeometry::fitStep(content, available, limit);
        QCOMPARE(int(step.action), action);
        if (step.action == SizingStep::Action::shrinkReview)
            QCOMPARE(step.reviewLimit, value);
        if (step.action == SizingStep::Action::resize)
            QCOMPARE(step.height, value);
    }

    void shrinkingConvergesOnAShortScreen_data()
    {
        QTest::addColumn<qreal>("available");
        QTest::addColumn<qreal>("expectedLimit");
        QTest::newRow("room for 240") << qreal(540) << qreal(240);
        // 520 px of screen less the window's frame: the list gets what remains, and the panel
        // (with its actions) fits whole.
        QTest::newRow("short screen") << qreal(424) << qreal(124);
        QTest::newRow("very short screen") << qreal(330) << qreal(30);
    }
    void shrinkingConvergesOnAShortScreen()
    {
        // A review list whose panel is 300 + the list's cap tall: passes repeat until the
        // panel fits whole, and are few.
        QFETCH(qreal, available);
        QFETCH(qreal, expectedLimit);
        qreal limit = normalReviewHeight;
        int passes = 0;
        for (;; ++passes) {
            QVERIFY(passes < 5);
            const SizingStep step = PanelGeometry::fitStep(300 + limit, available, limit);
            if (step.action == SizingStep::Action::resize) {
                QCOMPARE(step.height, 300 + limit);
                break;
            }
            limit = step.reviewLimit;
        }
        QCOMPARE(limit, expectedLimit);
        QCOMPARE(passes, 1);
    }

    // Without a tray: a window with the desktop's frame around it.
    void windowAvailableHeight_data()
    {
        QTest::addColumn<QRectF>("available");
        QTest::addColumn<QMarginsF>("frame");
        QTest::addColumn<OptionalReal>("expected");
        QTest::newRow("1280x800, no bar, a thin frame")
            << QRectF(0, 0, 1280, 800) << QMarginsF(1, 21, 1, 5) << OptionalReal(800 - 26 - 16);
        QTest::newRow("1280x520 with a top bar, the assumed frame")
            << QRectF(0, 28, 1280, 492) << assumedWindowFrame << OptionalReal(492 - 36 - 16);
        QTest::newRow("frame taller than the area: never negative")
            << QRectF(0, 0, 1280, 40) << QMarginsF(1, 30, 1, 5) << OptionalReal(0);
        QTest::newRow("no screen") << QRectF() << QMarginsF() << OptionalReal();
    }
    void windowAvailableHeight()
    {
        QFETCH(QRectF, available);
        QFETCH(QMarginsF, frame);
        QFETCH(OptionalReal, expected);
        std::optional<ScreenArea> screen;
        if (!available.isNull())
            screen = ScreenArea{QRectF(0, 0, available.right(), available.bottom()), available};
        QCOMPARE(PanelGeometry::windowAvailableHeight(frame, screen), expected);
    }

    void windowFramePosition_data()
    {
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<OptionalPoint>("current");
        QTest::addColumn<QRectF>("available");
        QTest::addColumn<QPointF>("expected");
        const QRectF plain(0, 0, 1280, 800);
        // The frame is (1, 21, 1, 5): the whole window is 362 wide and 26 taller than its content.
        QTest::newRow("first showing: centred, 8 below the top")
            << QSizeF(360, 758) << OptionalPoint() << plain << QPointF(640 - 181, 8);
        QTest::newRow("where the user left it, inside")
            << QSizeF(360, 400) << OptionalPoint(QPointF(100, 50)) << plain << QPointF(100, 50);
        QTest::newRow("running past the bottom: lifted")
            << QSizeF(360, 758) << OptionalPoint(QPointF(459, 60)) << plain << QPointF(459, 800 - 784 - 8);
        QTest::newRow("past the right edge") << QSizeF(360, 400) << OptionalPoint(QPointF(1100, 8)) << plain
                                             << QPointF(1280 - 362 - 8, 8);
        QTest::newRow("under a bar on the left and one at the top")
            << QSizeF(360, 400) << OptionalPoint(QPointF(0, 0)) << QRectF(48, 28, 1232, 772) << QPointF(56, 36);
        QTest::newRow("area smaller than the window: its top-left inside")
            << QSizeF(360, 600) << OptionalPoint(QPointF(200, 300)) << QRectF(0, 24, 300, 400) << QPointF(8, 32);
    }
    void windowFramePosition()
    {
        QFETCH(QSizeF, content);
        QFETCH(OptionalPoint, current);
        QFETCH(QRectF, available);
        QFETCH(QPointF, expected);
        const ScreenArea screen{QRectF(0, 0, available.right(), available.bottom()), available};
        QCOMPARE(PanelGeometry::windowFramePosition(content, QMarginsF(1, 21, 1, 5), current, screen), expected);
    }

    // Sized to the height it may take and placed, the whole window keeps the gap inside the
    // usable area, on short and tall screens, wherever it was.
    void windowFitsTheUsableArea_data()
    {
        QTest::addColumn<QRectF>("available");
        QTest::addColumn<QMarginsF>("frame");
        QTest::newRow("1280x800") << QRectF(0, 0, 1280, 800) << QMarginsF(1, 21, 1, 5);
        QTest::newRow("1280x520, top bar") << QRectF(0, 28, 1280, 492) << QMarginsF(1, 21, 1, 5);
        QTest::newRow("1280x480, bottom bar") << QRectF(0, 0, 1280, 452) << assumedWindowFrame;
        QTest::newRow("1024x600") << QRectF(0, 0, 1024, 600) << QMarginsF(4, 28, 4, 4);
        QTest::newRow("second screen, 2560x1440") << QRectF(1920, 24, 2560, 1416) << QMarginsF(2, 40, 2, 2);
    }
    void windowFitsTheUsableArea()
    {
        QFETCH(QRectF, available);
        QFETCH(QMarginsF, frame);
        const ScreenArea screen{available.adjusted(0, -available.top(), 0, 0), available};
        const auto height = PanelGeometry::windowAvailableHeight(frame, screen);
        QVERIFY(height);
        const QSizeF content(panelWidth, *height);
        const QRectF inside = available.adjusted(gap, gap, -gap, -gap);
        for (const OptionalPoint &current : {OptionalPoint(), OptionalPoint(available.topLeft()),
                                             OptionalPoint(available.bottomRight()), OptionalPoint(QPointF(-500, 3000))}) {
            const QPointF at = PanelGeometry::windowFramePosition(content, frame, current, screen);
            const QRectF window(at, content.grownBy(frame));
            QVERIFY2(inside.contains(window), qPrintable(u"%1,%2 %3x%4"_qs.arg(window.x()).arg(window.y())
                                                             .arg(window.width()).arg(window.height())));
        }
    }

    void availableHeightChanged_data()
    {
        QTest::addColumn<OptionalReal>("last");
        QTest::addColumn<OptionalReal>("now");
        QTest::addColumn<bool>("changed");
        QTest::newRow("first pass") << OptionalReal() << OptionalReal(500) << false;
        QTest::newRow("same") << OptionalReal(500) << OptionalReal(500) << false;
        QTest::newRow("one point") << OptionalReal(500) << OptionalReal(501) << false;
        QTest::newRow("another display") << OptionalReal(500) << OptionalReal(900) << true;
        QTest::newRow("screen gone") << OptionalReal(500) << OptionalReal() << false;
    }
    void availableHeightChanged()
    {
        QFETCH(OptionalReal, last);
        QFETCH(OptionalReal, now);
        QFETCH(bool, changed);
        QCOMPARE(PanelGeometry::availableHeightChanged(last, now), changed);
    }
};

QTEST_GUILESS_MAIN(TestPanelGeometry)
#include "tst_PanelGeometry.moc"
