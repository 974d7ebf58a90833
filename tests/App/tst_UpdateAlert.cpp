/*
 * Checks how the result of an update check becomes a dialog. The data pass through two steps:
 * present turns the outcome, the running version, the processor and the locale into texts, button
 * titles and a link, and makeBox builds a message box from those; firstButtonChosen then reads the
 * answer from the box. Because the link is decided in the first step, the rules on what may be
 * opened are tested without opening anything. The last tests cover the status icons: the turning
 * angle and the drawings.
 */
#include "App/AboutBox.h"
#include "App/StatusIcons.h"
#include "App/UpdateAlert.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <memory>

using Outcome = UpdateCheckService::Outcome;
using Arch = UpdateCheckService::HostArchitecture;
using OptionalUrl = std::optional<QUrl>;
// QTest keeps table values in QVariant, so the types used in addColumn and QFETCH need to be known
// to Qt's meta-type system. The declarations stand at global scope, ahead of the class that uses
// them.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(OptionalUrl)

namespace {
const AppLocale english = AppLocale::fromIdentifier(u"en"_qs);
// Both addresses are https and so pass the scheme rule. Rows that test the rule bring their own
// addresses.
const QUrl page(u"https://updates.test/changelog/#release-v1.3"_qs);
const QUrl download(u"https://dl.test/purlex-arm64.tar.gz"_qs);
} // namespace

class TestUpdateAlert : public QObject
{
    Q_OBJECT

private slots:
    void present_data()
    {
        QTest::addColumn<Outcome>("outcome");
        // The processor is stored as an int and cast back to Arch in the test.
        QTest::addColumn<int>("architecture");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<OptionalUrl>("url");
        // With nothing to open, "Done" is the one button and the link is empty. The unavailable
        // row has the same shape and differs in its text.
        QTest::newRow("up to date") << Outcome::upToDate() << int(Arch::x86_64)
                                    << u"Purlex is up to date (version 1.2.9)."_qs << QStringList{u"Done"_qs}
                                    << OptionalUrl();
        QTest::newRow("unavailable") << Outcome::unavailable() << int(Arch::x86_64)
                                     << u"Couldn't check for updates. Please try again later."_qs
                                     << QStringList{u"Done"_qs} << OptionalUrl();
        // Both addresses are present and the download wins, so the button names the processor. The
        // new version stands between U+2068 and U+2069, which keep its text direction apart from
        // the sentence; the running version is not wrapped.
        QTest::newRow("available with a download")
            << Outcome::available({u"1.3"_qs, download, page, std::nullopt, std::nullopt}) << int(Arch::arm64)
            << u"Purlex \u20681.3\u2069 is available. You have version 1.2.9."_qs
            << QStringList{u"Download for ARM64"_qs, u"Later"_qs} << OptionalUrl(download);
        // Without a download the first button changes both its title and its target, and leads to
        // the release page.
        QTest::newRow("available, page only")
            << Outcome::available({u"1.3"_qs, std::nullopt, page, std::nullopt, std::nullopt}) << int(Arch::x86_64)
            << u"Purlex \u20681.3\u2069 is available. You have version 1.2.9."_qs
            << QStringList{u"View Release Notes"_qs, u"Later"_qs} << OptionalUrl(page);
        // An http download is treated as if there were none: title and link fall back to the page,
        // just as in the row above.
        QTest::newRow("a plain-http download is never opened")
            << Outcome::available({u"1.3"_qs, QUrl(u"http://dl.test/p"_qs), page, std::nullopt, std::nullopt})
            << int(Arch::x86_64) << u"Purlex \u20681.3\u2069 is available. You have version 1.2.9."_qs
            << QStringList{u"View Release Notes"_qs, u"Later"_qs} << OptionalUrl(page);
        // The button stays but its link is empty. Its title therefore does not promise a target,
        // and code that handles the click has to look at firstButtonURL.
        QTest::newRow("a non-https page is never opened")
            << Outcome::available({u"1.3"_qs, std::nullopt, QUrl(u"file:///etc/passwd"_qs), std::nullopt, std::nullopt})
            << int(Arch::x86_64) << u"Purlex \u20681.3\u2069 is available. You have version 1.2.9."_qs
            << QStringList{u"View Release Notes"_qs, u"Later"_qs} << OptionalUrl();
    }
    void present()
    {
        QFETCH(Outcome, outcome);
        QFETCH(int, architecture);
        QFETCH(QString, informative);
        QFETCH(QStringList, buttons);
        QFETCH(OptionalUrl, url);
        const auto p = UpdateAlert::present(outcome, u"1.2.9"_qs, Arch(architecture), english);
        QCOMPARE(p.messageText, u"Software Update"_qs);
        QCOMPARE(p.informativeText, informative);
        QCOMPARE(p.buttons, buttons);
        QCOMPARE(p.firstButtonURL, url);

        // The box must carry over the button count and make the first title the default button.
        // Nothing has been clicked yet, so firstButtonChosen must answer false for a box without
        // an answer.
        std::unique_ptr<QMessageBox> box(UpdateAlert::makeBox(p));
        QCOMPARE(box->buttons().size(), buttons.size());
        QCOMPARE(box->defaultButton()->text(), buttons.first());
        QVERIFY(!UpdateAlert::firstButtonChosen(*box));
    }

    // The processor as Linux users name it, in both languages.
    void processorNames_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("architecture");
        QTest::addColumn<QString>("button");
        // The shared download address is https, so the first button is the download one and its
        // title holds the processor name.
        QTest::newRow("English, ARM") << u"en"_qs << int(Arch::arm64) << u"Download for ARM64"_qs;
        QTest::newRow("English, x86") << u"en"_qs << int(Arch::x86_64) << u"Download for x86-64"_qs;
        QTest::newRow("Chinese, ARM") << u"zh-Hans"_qs << int(Arch::arm64) << u"下载 ARM64 架构版"_qs;
        QTest::newRow("Chinese, x86") << u"zh-Hans"_qs << int(Arch::x86_64) << u"下载 x86-64 架构版"_qs;
    }
    void processorNames()
    {
        QFETCH(QString, language);
        QFETCH(int, architecture);
        QFETCH(QString, button);
        const auto p = UpdateAlert::present(Outcome::available({u"1.3"_qs, download, page, std::nullopt, std::nullopt}),
                                            u"1.2.9"_qs, Arch(architecture), AppLocale::fromIdentifier(language));
        // value(0) gives an empty string when the list is empty, so a missing button shows up as a
        // failed comparison instead of an out-of-range access.
        QCOMPARE(p.buttons.value(0), button);
        QVERIFY(!p.buttons.value(0).contains(u"Apple"_qs) && !p.buttons.value(0).contains(u"Intel"_qs));
    }

    // The feed's version reaches the alert as its literal text: no markup, no link, no control
    // or direction character, set apart from the sentence; the box's labels draw plain text.
    void aFeedVersionIsShownAsText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        // Markup has the same text in both columns: it is not escaped or stripped, since a label
        // that draws plain text shows the tags as they are.
        QTest::newRow("a link") << u"<a href=\"https://evil.test/\">2.0</a>"_qs
                                << u"<a href=\"https://evil.test/\">2.0</a>"_qs;
        QTest::newRow("an image") << u"<img src=\"http://127.0.0.1:9/p.png\">2.0"_qs
                                  << u"<img src=\"http://127.0.0.1:9/p.png\">2.0"_qs;
        QTest::newRow("bold and an entity") << u"<b>2.0</b> &lt;"_qs << u"<b>2.0</b> &lt;"_qs;
        QTest::newRow("a right-to-left override") << u"2.0\u202e1.9"_qs << u"2.0\\u{202E}1.9"_qs;
        QTest::newRow("a line break") << u"2.0\nyou must update"_qs << u"2.0\\u{000A}you must update"_qs;
    }
    void aFeedVersionIsShownAsText()
    {
        QFETCH(QString, version);
        QFETCH(QString, shown);
        const auto p = UpdateAlert::present(Outcome::available({version, std::nullopt, page, std::nullopt, std::nullopt}),
                                            u"1.2.9"_qs, Arch::x86_64, english);
        const QString expected = u"Purlex \u2068"_qs + shown + u"\u2069 is available. You have version 1.2.9."_qs;
        QCOMPARE(p.informativeText, expected);
        std::unique_ptr<QMessageBox> box(UpdateAlert::makeBox(p));
        const QList<QLabel *> labels = box->findChildren<QLabel *>();
        int shownAsText = 0;
        // A message box also has labels of its own, such as the one for the icon, so the loop
        // picks out those that carry the two texts. Comparing with the full text also shows that
        // makeBox passes it on unchanged.
        for (const QLabel *label : labels) {
            if (label->text() != expected && label->text() != p.messageText)
                continue;
            // A QLabel left at its default format guesses from the content and would render
            // "<b>2.0</b>" as bold text.
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(!label->openExternalLinks());
            ++shownAsText;
        }
        // Guards against an empty pass: if a text were missing or altered, the loop would skip its
        // label and check nothing. One label for the title text and one for the sentence make two.
        QCOMPARE(shownAsText, 2);
    }

    void onlyTheFirstButtonCounts()
    {
        const auto p = UpdateAlert::present(Outcome::available({u"1.3"_qs, std::nullopt, page, {}, {}}), u"1.2"_qs,
                                            Arch::x86_64, english);
        for (int chosen = 0; chosen < 2; ++chosen) {
            // A new box for each round, because a box remembers which button was clicked.
            std::unique_ptr<QMessageBox> box(UpdateAlert::makeBox(p));
            // show() returns at once, whereas exec() would block before the click below could
            // happen.
            box->show();
            QAbstractButton *button = nullptr;
            // The button is found by its title, since the order of buttons() need not be the order
            // of the presented titles.
            for (QAbstractButton *b : box->buttons())
                if (b->text() == p.buttons[chosen])
                    button = b;
            QVERIFY(button);
            button->click();
            QCOMPARE(UpdateAlert::firstButtonChosen(*box), chosen == 0);
        }
    }

    // Where the desktop gives dialog buttons icons, the alert's Done has the About box's.
    void doneLooksAsInTheAboutBox_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("up to date") << Outcome::upToDate();
        QTest::newRow("unavailable") << Outcome::unavailable();
    }
    void doneLooksAsInTheAboutBox()
    {
        QFETCH(Outcome, outcome);
        // Forces the one style hint that gives dialog buttons icons and leaves the others to the
        // base style, so the test does not depend on the desktop it runs on.
        struct ButtonIcons : QProxyStyle
        {
            int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                          QStyleHintReturn *data) const override
            {
                return hint == SH_DialogButtonBox_ButtonsHaveIcons ? 1 : QProxyStyle::styleHint(hint, option, widget, data);
            }
        };
        // The name is kept, not the pointer, because setStyle deletes the style it replaces.
        const QString style = QApplication::style()->name();
        QApplication::setStyle(new ButtonIcons);
        // The guard also runs when a failed check returns early, so later tests get the old style
        // back. It is declared before the two boxes, so they are destroyed while the forced style
        // is still set.
        const auto restore = qScopeGuard([&] { QApplication::setStyle(style); });
        // Both boxes are made after the style was set, so their buttons are created with the icon
        // hint on.
        std::unique_ptr<QMessageBox> about(AboutBox::make(u"Purlex"_qs, u"1.2.9"_qs, english));
        std::unique_ptr<QMessageBox> alert(
            UpdateAlert::makeBox(UpdateAlert::present(outcome, u"1.2.9"_qs, Arch::x86_64, english)));
        QCOMPARE(alert->buttons().size(), 1);
        const QAbstractButton *done = alert->buttons().first();
        const QAbstractButton *aboutDone = about->buttons().first();
        QCOMPARE(done->text(), aboutDone->text());
        // Both icons must exist before they are compared: two missing icons would give equal empty
        // images and hide the fault.
        QVERIFY(!aboutDone->icon().isNull());
        QVERIFY(!done->icon().isNull());
        // QIcon has no equality operator, so the drawn pixels are compared at one size.
        QCOMPARE(done->icon().pixmap(16).toImage(), aboutDone->icon().pixmap(16).toImage());
        QCOMPARE(alert->defaultButton(), done);
    }

    void busyAngleRunsRoundWithoutReaching360()
    {
        int angle = 0;
        QList<int> seen;
        // The step is 12, so entry i holds 12 * (i + 1) until the wrap. Entry 28 is 348, entry 29
        // would be 360 and must be 0, and the 31st round shows that the turn starts again at 12.
        for (int i = 0; i < 31; ++i) {
            angle = StatusIcons::nextAngle(angle);
            seen << angle;
        }
        QCOMPARE(seen.first(), 12);
        QCOMPARE(seen[28], 348);
        QCOMPARE(seen[29], 0);
        QCOMPARE(seen[30], 12);
        QVERIFY(!seen.contains(360));
    }

    void iconsAreDrawnAtTraySizes()
    {
        // The drawings must leave pixels at every size, and the busy frames must differ as they turn.
        for (int size : {16, 22, 48}) {
            const QImage leaf = StatusIcons::leaf(size);
            QCOMPARE(leaf.size(), QSize(size, size));
            QVERIFY(leaf != QImage(size, size, leaf.format()));
            // The angle 48 is four steps of nextAngle from 0, so both frames belong to the normal
            // run. The sizes are checked one by one because a small drawing could lose the
            // difference.
            QVERIFY(StatusIcons::busyFrame(0, size) != StatusIcons::busyFrame(48, size));
        }
        QVERIFY(!StatusIcons::normalIcon().isNull());
    }
};

int main(int argc, char **argv)
{
    // Message boxes, styles and icons need a QApplication, so it is made before the tests and
    // outlives them.
    QApplication app(argc, argv);
    TestUpdateAlert test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_UpdateAlert.moc"
