/*
 * Checks where a tray panel or a framed window lands on a screen and how tall it may be, with
 * plain rectangles in place of real displays. Each test reads rows filled by the function of the
 * same name ending in _data, and the expected figures are mostly written out as sums of icon,
 * panel, usable area and an 8-pixel gap. Sizing is tested twice: one step at a time, then as a
 * loop in which a step's new cap changes the layout that the next step measures. An empty optional
 * stands for something absent: a screen, a review list or an earlier window position.
 */
#include "App/PanelGeometry.h"

#include <QTest>

using namespace Qt::StringLiterals;

using namespace PanelGeometry;
using OptionalReal = std::optional<qreal>;
using OptionalPoint = std::optional<QPointF>;
// QTest can carry a type in a data column only if the meta-type system knows it, so both optionals
// are declared before the first addColumn that uses them.
Q_DECLARE_METATYPE(OptionalReal)
Q_DECLARE_METATYPE(OptionalPoint)

namespace {

// A 1920×1080 screen with a 28-pixel bar at the top, or at the bottom.
const ScreenArea topBarScreen{QRectF(0, 0, 1920, 1080), QRectF(0, 28, 1920, 1052)};
// The first rectangle is the whole screen, the second what the bars leave free. Here the free area
// ends at 1040, so the bar holds the last 40 pixels.
const ScreenArea bottomBarScreen{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1040)};
// The free area starts at x = 48, so a panel beside this bar starts at 48 + 8 = 56.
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
    // The rows don't carry a screen: the test picks it from the start of the row's name, so a
    // renamed or new row must keep a beginning that the test knows, or it runs with no screen.
    void placement_data()
    {
        QTest::addColumn<QRectF>("icon");
        QTest::addColumn<QSizeF>("panel");
        QTest::addColumn<QPointF>("expected");
        const QSizeF panel(360, 500);
        QTest::newRow("top bar, centred under the icon")
            << QRectF(1000, 2, 24, 24) << panel << QPointF(1012 - 180, 26 + 8);
        // Centring would give 1902 - 180 = 1722, and the panel would end at 2082, past the screen.
        // The right margin pulls it back to 1552.
        QTest::newRow("top bar, near the right edge: 8 inside")
            << QRectF(1890, 2, 24, 24) << panel << QPointF(1920 - 360 - 8, 34);
        QTest::newRow("top bar, near the left edge: 8 inside")
            << QRectF(4, 2, 24, 24) << panel << QPointF(8, 34);
        // The height is counted from the icon's top, not from the end of the free area: 1050 - 8 -
        // 500 = 542. The panel then ends at 1042, two pixels beyond the area's end at 1040, and
        // that is the expected result.
        QTest::newRow("bottom bar: opens above the icon")
            << QRectF(1800, 1050, 24, 24) << panel << QPointF(1920 - 360 - 8, 1050 - 8 - 500);
        // Beside a side bar the panel's top lines up with the icon's top, 400, as long as it fits:
        // 400 + 500 = 900 is well above the bottom margin.
        QTest::newRow("left bar: opens to the right, inside the area")
            << QRectF(12, 400, 24, 24) << panel << QPointF(48 + 8, 400);
        // Lined up with the icon the panel would end at 1400, so it is lifted until its bottom is
        // 8 above 1080, which puts its top at 572.
        QTest::newRow("right bar, low icon: left of the bar, 8 above the bottom")
            << QRectF(1884, 900, 24, 24) << panel << QPointF(1872 - 8 - 360, 1080 - 500 - 8);
        QTest::newRow("second screen, top bar")
            << QRectF(3000, 0, 24, 24) << panel << QPointF(3200 - 360 - 8, 32);
        // Below the icon the top would be 24 + 8 = 32, but 32 + 570 leaves no gap at the bottom.
        // The bottom margin moves it to 22, even though that is above the free area's top at 24.
        QTest::newRow("short screen, tall panel: bottom margin wins")
            << QRectF(600, 0, 24, 24) << QSizeF(360, 570) << QPointF(612 - 180, 600 - 570 - 8);
        // The panel is 360 wide on a screen of 300, so both margins can't hold. Keeping the right
        // one gives x = -68, where keeping the left one would give 8.
        QTest::newRow("screen narrower than the panel: right margin wins")
            << QRectF(100, 0, 24, 24) << QSizeF(360, 100) << QPointF(300 - 360 - 8, 32);
        // With no screen the same margins apply to an area of no size at 0,0: 0 - 360 - 8 and 0 -
        // 100 - 8.
        QTest::newRow("no screen: empty area at the origin")
            << QRectF(100, 0, 24, 24) << QSizeF(360, 100) << QPointF(-368, -108);
    }
    void placement()
    {
        QFETCH(QRectF, icon);
        QFETCH(QSizeF, panel);
        QFETCH(QPointF, expected);
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        // Stays empty for the "no screen" row, which matches none of the beginnings below. The
        // second-screen row goes through screenFor, so it also fails if the wrong screen is
        // picked.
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

    // Every row uses the same 1280×800 screen. The rows show the order of the decision: a reserved
    // strip names the edge, and only without one does the icon's distance to the sides count.
    void edgeFor_data()
    {
        QTest::addColumn<QRectF>("icon");
        QTest::addColumn<QRectF>("available");
        QTest::addColumn<int>("edge");
        const QRectF whole(0, 0, 1280, 800);
        // The icon ends at 1279, so it is 1 from the right side and also 1 from the top. The tie
        // goes to the top.
        QTest::newRow("no bar reserved, top-right corner: top")
            << QRectF(1257, 1, 22, 26) << whole << int(Edge::top);
        // Another tie, 2 from the left and 2 from the bottom (776 + 22 = 798), and it goes to the
        // bottom rather than the side.
        QTest::newRow("no bar reserved, bottom-left corner: bottom")
            << QRectF(2, 776, 22, 22) << whole << int(Edge::bottom);
        QTest::newRow("no bar reserved, middle of the right side: right")
            << QRectF(1256, 400, 22, 22) << whole << int(Edge::right);
        // The icon is 2 from the top and 6 from the right, so distance alone would say top. The
        // strip from 1240 to 1280 is what makes it the right edge.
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
        // The screen column is an index into the test's array of screens, and -1 stands for no
        // screen. The order of that array and these numbers must change together.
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
        // Screen 4 has a free area only 20 high. Below the icon there would be 20 - 24 - 16 = -20,
        // and a negative height must come out as 0, not as an empty optional, which is kept for a
        // missing screen.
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
        // The icon spans 1910 to 1934 across the border at 1920. Its centre, 1922, is on the
        // second screen although its left edge is on the first.
        QTest::newRow("straddling: the one holding the centre") << QRectF(1910, 0, 24, 24) << secondScreen.geometry;
        // The centre, 3312,1112, is 112 past the second screen's right side and 88 below its
        // bottom, far closer than it is to the first.
        QTest::newRow("off every screen: the nearest") << QRectF(3300, 1100, 24, 24) << secondScreen.geometry;
    }
    void screenFor()
    {
        QFETCH(QRectF, icon);
        QFETCH(QRectF, expectedGeometry);
        const auto screen = PanelGeometry::screenFor(icon, {topBarScreen, secondScreen});
        // Must come before the comparison, which reads through the optional. An icon off every
        // screen still gets one; only an empty list of screens gives none.
        QVERIFY(screen);
        QCOMPARE(screen->geometry, expectedGeometry);
        QVERIFY(!PanelGeometry::screenFor(icon, {}));
    }

    // The expected cap is the space less everything beside the list, available - (content -
    // share), kept between 0 and the normal 640. If the cap in force differs from it by more than
    // the tolerance, the step sets the cap; otherwise it resizes the panel to the content, at most
    // the space.
    void fitStep_data()
    {
        QTest::addColumn<qreal>("content");
        QTest::addColumn<OptionalReal>("share");
        QTest::addColumn<OptionalReal>("available");
        QTest::addColumn<qreal>("limit");
        QTest::addColumn<int>("action");
        QTest::addColumn<qreal>("value");
        const int none = int(SizingStep::Action::none);
        const int set = int(SizingStep::Action::setReviewLimit);
        const int resize = int(SizingStep::Action::resize);
        // The rest takes 500 - 200 = 300, so the list has room for 800 - 300 = 500. The cap is
        // already there, and the panel gets its content's height.
        QTest::newRow("fits, cap at the room") << qreal(500) << OptionalReal(200) << OptionalReal(800) << qreal(500) << resize
                                               << qreal(500);
        QTest::newRow("fits, cap above the room: lowered to it")
            << qreal(500) << OptionalReal(200) << OptionalReal(800) << qreal(640) << set << qreal(500);
        // The room is 800 - 300.5 = 499.5, half a point from the cap. Setting the cap for so
        // little would cost another pass, so the step resizes and cuts 800.5 to 800.
        QTest::newRow("within the tolerance") << qreal(800.5) << OptionalReal(500) << OptionalReal(800) << qreal(500) << resize
                                              << qreal(800);
        QTest::newRow("too tall: the room beside the rest") << qreal(900) << OptionalReal(600) << OptionalReal(700) << qreal(640)
                                                            << set << qreal(400);
        // The list is shorter than its cap: the overflow comes off the list, not off the cap.
        QTest::newRow("too tall, list under its cap") << qreal(900) << OptionalReal(400) << OptionalReal(700) << qreal(640)
                                                      << set << qreal(200);
        // The rest takes 400, which leaves 400 for the list. A cap lowered earlier must rise
        // again, or the list would stay cut after the space came back.
        QTest::newRow("room again: the cap grows back") << qreal(500) << OptionalReal(100) << OptionalReal(800) << qreal(100)
                                                        << set << qreal(400);
        // The room is 1400 - 300 = 1100, but the cap stops at 640, so a tall screen doesn't
        // stretch the list without end.
        QTest::newRow("room for more than the normal height") << qreal(700) << OptionalReal(400) << OptionalReal(1400)
                                                              << qreal(200) << set << qreal(640);
        // A short screen: the list goes to nothing rather than push the actions off the screen.
        QTest::newRow("the rest taller than the space") << qreal(1200) << OptionalReal(300) << OptionalReal(500) << qreal(640)
                                                        << set << qreal(0);
        // The rest alone, 700, exceeds the space of 500, and the cap can't go below 0. No new cap
        // would help, so the panel is cut to the space and the steps end.
        QTest::newRow("list at nothing: cut to the space") << qreal(700) << OptionalReal(0) << OptionalReal(500) << qreal(0)
                                                           << resize << qreal(500);
        // A compact head gives the card more than the cap: its share is less than its height.
        QTest::newRow("compact head, share below nothing") << qreal(400) << OptionalReal(-40) << OptionalReal(500)
                                                           << qreal(60) << resize << qreal(400);
        QTest::newRow("no review: the normal cap") << qreal(300) << OptionalReal() << OptionalReal(500) << qreal(120) << set
                                                   << qreal(640);
        QTest::newRow("no review, normal cap") << qreal(300) << OptionalReal() << OptionalReal(500) << qreal(640) << resize
                                               << qreal(300);
        // Without a known space nothing can be cut, so the content's full height is used.
        QTest::newRow("no screen: full content height") << qreal(900) << OptionalReal(600) << OptionalReal() << qreal(640)
                                                        << resize << qreal(900);
        QTest::newRow("nothing measured") << qreal(0) << OptionalReal() << OptionalReal(500) << qreal(640) << none << qreal(0);
    }
    void fitStep()
    {
        QFETCH(qreal, content);
        QFETCH(OptionalReal, share);
        QFETCH(OptionalReal, available);
        QFETCH(qreal, limit);
        QFETCH(int, action);
        QFETCH(qreal, value);
        const SizingStep step = PanelGeometry::fitStep({content, share}, available, limit);
        // The value column holds the new cap or the new height, depending on the action. The
        // action is compared first, so that the value is read from the matching field.
        QCOMPARE(int(step.action), action);
        if (step.action == SizingStep::Action::setReviewLimit)
            QCOMPARE(step.reviewLimit, value);
        if (step.action == SizingStep::Action::resize)
            QCOMPARE(step.height, value);
    }

    // The panel through a sequence of changes, each followed by the sizing passes the shell
    // runs: the screens laid out by a small model of the review (a full head with 330 beside
    // the card, a compact head that gives it 140 more when the cap leaves the full head less
    // than 150 for the card while rows are cut; a card of 41 + 31 a row + 200 an opened row).
    void sizingFollowsEveryChange_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QList<qreal>>("heights");
        // 1280×800 and 1280×1024 under a 28-pixel tray: 756 and 980 of room; 1280×480: 436.
        QTest::newRow("13 rows at 800: open, close, reopen")
            << QStringList{"screen 800", "rows 13", "open", "close", "reopen", "open", "reopen"}
            << QList<qreal>{0, 756, 756, 756, 756, 756, 756};
        // With 980 of room the cap stays at 640. Sixteen rows make a card of 41 + 496 = 537 and a
        // panel of 867; one opened row makes 737, which the cap cuts to 640, hence 970. A second
        // opened row changes nothing.
        QTest::newRow("16 rows at 1024: open, close, reopen")
            << QStringList{"screen 1024", "rows 16", "open", "close", "reopen", "open", "open", "close", "close"}
            << QList<qreal>{0, 867, 970, 867, 867, 970, 970, 970, 867};
        QTest::newRow("8 rows at 800: grow, shrink, grow again")
            << QStringList{"screen 800", "rows 8", "open", "close", "open", "close"}
            << QList<qreal>{0, 619, 756, 619, 756, 619};
        // The cap stays at 426 from the 13 rows, but 3 rows need only 41 + 93 = 134, so the panel
        // shrinks to 330 + 134 = 464.
        QTest::newRow("rows gone after a clean") << QStringList{"screen 800", "rows 13", "rows 3", "rows 1"}
                                                 << QList<qreal>{0, 756, 464, 402};
        QTest::newRow("screen changes") << QStringList{"screen 800", "rows 13", "screen 480", "screen 1024", "screen 800"}
                                        << QList<qreal>{0, 756, 436, 774, 756};
        // A short screen: the compact head only while the full head would cut the list below
        // three rows; with it every row shows when they fit.
        QTest::newRow("short screen") << QStringList{"screen 480", "rows 13", "rows 3", "rows 2", "open", "close"}
                                      << QList<qreal>{0, 436, 324, 433, 436, 433};
        // With no screen only the normal cap applies: 330 + 444 = 774, and an opened row gives 330
        // + 640 = 970.
        QTest::newRow("no screen") << QStringList{"rows 13", "open", "close"} << QList<qreal>{774, 970, 774};
    }
    void sizingFollowsEveryChange()
    {
        QFETCH(QStringList, events);
        QFETCH(QList<qreal>, heights);
        QCOMPARE(heights.size(), events.size());
        constexpr qreal besideFull = 330, compactGain = 140, comfortable = 150;
        OptionalReal available;
        int rows = 0;
        int opened = 0;
        // Carried from one event to the next, as the cap would be in a running panel, so each
        // event starts from what the last one left. Only "reopen" puts it back to normal.
        qreal limit = normalReviewHeight;
        qreal panel = 0;

        // The measure is all that fitStep sees. The other fields are for the checks after each
        // event.
        struct Laid { ContentMeasure measure; bool compact; qreal card; qreal natural; };
        // The gain leaves the content's height and the card's share alike, so content less share
        // is 330 with either head. The room worked out from it is therefore the same in both, and
        // the head can't make the cap swing back and forth. Example: cap 106 with 13 rows is
        // compact, the card is 246, the content 436 and the share 106.
        const auto layOut = [&](qreal cap) {
            const qreal natural = 41 + 31 * rows + 200 * opened;
            if (rows == 0)
                return Laid{{besideFull - 41, std::nullopt}, false, 0, 0};
            const bool compact = cap < comfortable && natural > cap + 1;
            const qreal gain = compact ? compactGain : 0;
            const qreal card = std::min(cap + gain, natural);
            return Laid{{besideFull - gain + card, card - gain}, compact, card, natural};
        };
        // The passes the shell runs after a change, from a given cap: the panel's height.
        const auto settle = [&](qreal &cap, int &passes) {
            // The cap is changed in place and the layout measured again until a step no longer
            // asks for a cap. If four passes don't get there, -1 comes back, which matches no
            // expected height.
            for (passes = 1; passes <= 4; ++passes) {
                const SizingStep step = PanelGeometry::fitStep(layOut(cap).measure, available, cap);
                if (step.action != SizingStep::Action::setReviewLimit)
                    return step.height;
                cap = step.reviewLimit;
            }
            return qreal(-1);
        };

        for (qsizetype i = 0; i < events.size(); ++i) {
            const QStringList event = events[i].split(u' ');
            if (event[0] == u"screen")
                available = event[1].toDouble() - 28 - 2 * gap;
            else if (event[0] == u"rows")
                rows = event[1].toInt(), opened = 0;
            else if (event[0] == u"open")
                ++opened;
            else if (event[0] == u"close")
                --opened;
            else if (event[0] == u"reopen")
                limit = normalReviewHeight;
            // Until there are rows nothing is settled or compared, so the first height in a list
            // that opens with a screen is not checked.
            if (rows == 0)
                continue;
            int passes = 0;
            panel = settle(limit, passes);
            const QString at = events.mid(0, i + 1).join(u", ");
            // One pass may set the cap and the next must resize. A third would mean that the new
            // cap changed the room it was worked out from.
            QVERIFY2(passes <= 2, qPrintable(at + u": %1 passes"_s.arg(passes)));
            QVERIFY2(qAbs(panel - heights[i]) <= tolerance, qPrintable(at + u": height %1, not %2"_s.arg(panel).arg(heights[i])));

            // The panel is its content up to the space, whatever came before: as from a fresh
            // start, and from a cap at nothing.
            const Laid laid = layOut(limit);
            if (available) {
                QVERIFY2(panel <= *available + tolerance, qPrintable(at));
                // Rows are cut only for want of space, or at the list's normal height.
                if (panel < *available - tolerance && limit < normalReviewHeight)
                    QVERIFY2(laid.card >= laid.natural - tolerance, qPrintable(at + u": rows cut below empty room"_s));
            }
            // A result that depends on the cap it started from would leave the panel at different
            // heights for the same content. From 0 with no screen, for instance, the cap must
            // first return to 640, or 13 rows would give 330 instead of 774.
            for (const qreal start : {qreal(normalReviewHeight), qreal(0)}) {
                qreal fresh = start;
                int freshPasses = 0;
                QCOMPARE(settle(fresh, freshPasses), panel);
            }
            // The compact head is right only when the full one leaves less than 150 for the card:
            // 436 - 330 = 106 at 480 high, but 756 - 330 = 426 at 800.
            if (laid.compact)
                QVERIFY2(available && *available - besideFull < comfortable, qPrintable(at + u": compact head with room"_s));
        }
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
        // The frame takes 35 and the gaps 16 out of 40, which would be -11, so the height stops at
        // 0.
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
        // A null rectangle in the row means no screen. The geometry otherwise runs from 0,0 to the
        // area's far corner, so only bars at the left or top can be described here.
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
        // The window is 758 + 26 = 784 high, and from 60 it would end at 844. Only the height
        // changes, to 8; the x the user chose is kept.
        QTest::newRow("running past the bottom: lifted")
            << QSizeF(360, 758) << OptionalPoint(QPointF(459, 60)) << plain << QPointF(459, 800 - 784 - 8);
        QTest::newRow("past the right edge") << QSizeF(360, 400) << OptionalPoint(QPointF(1100, 8)) << plain
                                             << QPointF(1280 - 362 - 8, 8);
        QTest::newRow("under a bar on the left and one at the top")
            << QSizeF(360, 400) << OptionalPoint(QPointF(0, 0)) << QRectF(48, 28, 1232, 772) << QPointF(56, 36);
        // The window, 362 by 626, fits neither way in 300 by 400. Here the left and top margins
        // win, the opposite of the tray panel, so the title bar stays within reach.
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
        // Positions are those of the frame's outer corner, not of the content inside it, both
        // going in and coming out.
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
        // Moves the top edge to 0 and leaves the other three, so a bar at the top counts as part
        // of the screen. The second screen keeps its x of 1920.
        const ScreenArea screen{available.adjusted(0, -available.top(), 0, 0), available};
        const auto height = PanelGeometry::windowAvailableHeight(frame, screen);
        QVERIFY(height);
        // Uses the whole height allowed, so there is no slack: 758 + 26 = 784 is exactly 800 - 16.
        // An error of one pixel in the height or the position pushes the window over a margin.
        const QSizeF content(panelWidth, *height);
        const QRectF inside = available.adjusted(gap, gap, -gap, -gap);
        // No earlier position, both far corners of the area, and a point well outside it, so that
        // each side has to pull the window back.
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
        // A change of one point is taken as rounding and must not count as a new display.
        QTest::newRow("one point") << OptionalReal(500) << OptionalReal(501) << false;
        QTest::newRow("another display") << OptionalReal(500) << OptionalReal(900) << true;
        // Losing the screen, like the first pass, leaves only one height to go by, and that is not
        // reported as a change.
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

// The calculations need no window or display, so a core application is enough and the test runs
// without a graphical session.
QTEST_GUILESS_MAIN(TestPanelGeometry)
#include "tst_PanelGeometry.moc"
