/*
 * Compares finished texts with literal strings in English and Simplified Chinese, so a changed
 * table entry shows up as a failed comparison. The table-driven tests pair a _data function, which
 * declares columns and rows, with a test that fetches one row by the same column names. The system
 * error tests build a small catalogue in memory, write it into a fixture folder and point
 * SystemErrorText at that folder before they resolve a message. The catalogue root is static state
 * shared by the tests, and cleanup() resets it between them.
 */
#include "Models/L10n.h"
#include "Models/LocalizedMessage.h"
#include "Models/SystemErrorText.h"
#include "Services/Engine/CleanupErrorMessage.h"
#include "Platform/TrashService.h"
#include "support/FixtureDir.h"

#include <QtTest>

#include <cerrno>

using namespace Qt::StringLiterals;

// Texts as a user reads them from the shipped tables: counts of one, the failure prefix, the
// relative dates, and system errors in the user's language.
class TestUserFacingTexts : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void counts_data();
    void counts();
    void failurePrefixIsNeverDoubled_data();
    void failurePrefixIsNeverDoubled();
    void chineseDownloadActionHasNoStraySpace();
    void relativeTime_data();
    void relativeTime();
    void trashFailuresComeFromTheTables();
    void systemErrorsInTheUsersLanguage();
    void systemErrorKeepsItsCodeInStoredForm();
    void aDamagedCatalogueLeavesTheEnglishText();
};

namespace {

const AppLocale en = AppLocale::fromIdentifier(u"en"_s);
const AppLocale zh = AppLocale::fromIdentifier(u"zh-Hans"_s);

// A GNU message catalogue holding the given translations (little-endian).
QByteArray catalogue(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QByteArray data;
    const auto word = [&](quint32 value) { data.append(reinterpret_cast<const char *>(&value), 4); };
    const quint32 n = quint32(entries.size());
    // The header is seven words of four bytes, so the table of originals starts at 28. Each table
    // takes eight bytes per entry, a length and an offset, and the strings follow both. With two
    // entries the translations' table starts at 28 + 16 = 44 and the strings at 60.
    const quint32 originals = 28;
    const quint32 translations = originals + 8 * n;
    quint32 strings = translations + 8 * n;
    // The header holds the format's magic number, revision 0, the number of entries, the offsets
    // of both tables and an empty hash table.
    word(0x950412de);
    word(0);
    word(n);
    word(originals);
    word(translations);
    word(0);
    word(0);
    // The strings are gathered apart from data because the tables that point to them come first in
    // the file. Offsets count from the start of the file.
    QByteArray pool;
    QList<std::pair<quint32, quint32>> originalSlots;
    QList<std::pair<quint32, quint32>> translatedSlots;
    for (const auto &[original, translated] : entries) {
        // The stored length leaves out the closing NUL, while the pool holds it. A first original
        // of 21 bytes at offset 60 therefore puts the second one at 82.
        originalSlots.append({quint32(original.size()), strings + quint32(pool.size())});
        pool += original + '\0';
    }
    for (const auto &[original, translated] : entries) {
        translatedSlots.append({quint32(translated.size()), strings + quint32(pool.size())});
        pool += translated + '\0';
    }
    for (const auto &[length, offset] : originalSlots) {
        word(length);
        word(offset);
    }
    for (const auto &[length, offset] : translatedSlots) {
        word(length);
        word(offset);
    }
    return data + pool;
}

} // namespace

// Qt Test calls this slot after every test function and every data row, also after a failed one,
// so a catalogue root set by one test doesn't reach the next.
void TestUserFacingTexts::cleanup()
{
    SystemErrorText::setCatalogRoot(QString());
}

void TestUserFacingTexts::counts_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("scanned");
    QTest::newRow("none") << u"en"_s << qint64(0) << u"0 items"_s << u"0 items scanned"_s;
    QTest::newRow("one") << u"en"_s << qint64(1) << u"1 item"_s << u"1 item scanned"_s;
    QTest::newRow("two") << u"en"_s << qint64(2) << u"2 items"_s << u"2 items scanned"_s;
    QTest::newRow("thousands") << u"en"_s << qint64(18342) << u"18,342 items"_s << u"18,342 items scanned"_s;
    QTest::newRow("Chinese one") << u"zh-Hans"_s << qint64(1) << u"1 项"_s << u"已扫描 1 项"_s;
    QTest::newRow("Chinese many") << u"zh-Hans"_s << qint64(7) << u"7 项"_s << u"已扫描 7 项"_s;
}

void TestUserFacingTexts::counts()
{
    QFETCH(QString, locale);
    QFETCH(qint64, count);
    QFETCH(QString, items);
    QFETCH(QString, scanned);
    const AppLocale l = AppLocale::fromIdentifier(locale);
    QCOMPARE(L10n::itemCount(count, l), items);
    QCOMPARE(L10n::scannedItems(count, l), scanned);
}

void TestUserFacingTexts::failurePrefixIsNeverDoubled_data()
{
    QTest::addColumn<LocalizedMessage>("message");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("a plain reason gets the prefix")
        << LocalizedMessage::failure(LocalizedMessage::key(L10nKey::cleanupCandidateMissing)) << u"Failed: No longer exists"_s
        << u"失败：已不存在"_s;
    QTest::newRow("a safety check already says it stayed")
        << LocalizedMessage::failure(LocalizedMessage::invalidPath(u"/home/u/x"_s))
        << u"Left in place: this item failed a safety check."_s << u"未通过安全检查，已保留。"_s;
    QTest::newRow("the safety key itself")
        << LocalizedMessage::failure(LocalizedMessage::key(L10nKey::errorSafetyCheck))
        << u"Left in place: this item failed a safety check."_s << u"未通过安全检查，已保留。"_s;
    QTest::newRow("a failure of a failure")
        << LocalizedMessage::failure(LocalizedMessage::failure(LocalizedMessage::key(L10nKey::cleanupUnknownError)))
        << u"Failed: An unknown error occurred"_s << u"失败：发生未知错误"_s;
    // The raw text starts with the English prefix, so English adds nothing. The Chinese prefix is
    // a different string that isn't found there, so it goes in front of the unchanged English
    // text.
    QTest::newRow("a text that already carries the prefix")
        << LocalizedMessage::failure(LocalizedMessage::raw(u"Failed: disk gone"_s)) << u"Failed: disk gone"_s
        << u"失败：Failed: disk gone"_s;
}

void TestUserFacingTexts::failurePrefixIsNeverDoubled()
{
    QFETCH(LocalizedMessage, message);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QCOMPARE(message.resolve(en), english);
    QCOMPARE(message.resolve(zh), chinese);
}

// The architecture's text is resolved first, in the same locale, and then filled into the action's
// text. The spacing where they meet depends on two table entries together, and changing either one
// can break it.
void TestUserFacingTexts::chineseDownloadActionHasNoStraySpace()
{
    QCOMPARE(L10n::format(L10nKey::updateDownloadAction, zh, {L10n::resolve(L10nKey::updateArchX86_64, zh)}), u"下载 x86-64 架构版"_s);
    QCOMPARE(L10n::format(L10nKey::updateDownloadAction, en, {L10n::resolve(L10nKey::updateArchX86_64, en)}), u"Download for x86-64"_s);
}

void TestUserFacingTexts::relativeTime_data()
{
    QTest::addColumn<double>("secondsAgo");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::newRow("in the future") << -500.0 << u"now"_s << u"刚刚"_s;
    QTest::newRow("seconds") << 59.0 << u"now"_s << u"刚刚"_s;
    // The remainders from here on are small: 125 s is 2 min 5 s, 15 days are two weeks and a day,
    // 800 days are two years and 70 days. Cutting off and rounding to the nearest give the same
    // number, so these rows don't settle which one is used.
    QTest::newRow("minutes") << 125.0 << u"2 min. ago"_s << u"2 分钟前"_s;
    QTest::newRow("hours") << 3 * 3600.0 << u"3 hr. ago"_s << u"3 小时前"_s;
    QTest::newRow("one day") << 86400.0 << u"1 day ago"_s << u"1 天前"_s;
    QTest::newRow("days") << 3 * 86400.0 + 5 << u"3 days ago"_s << u"3 天前"_s;
    QTest::newRow("weeks") << 15 * 86400.0 << u"2 wk. ago"_s << u"2 周前"_s;
    QTest::newRow("months") << 64 * 86400.0 << u"2 mo. ago"_s << u"2 个月前"_s;
    QTest::newRow("years") << 800 * 86400.0 << u"2 yr. ago"_s << u"2 年前"_s;
}

void TestUserFacingTexts::relativeTime()
{
    QFETCH(double, secondsAgo);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    const double now = 800'000'000.0;
    QCOMPARE(L10n::relativeTime(now - secondsAgo, now, en), english);
    QCOMPARE(L10n::relativeTime(now - secondsAgo, now, zh), chinese);
}

void TestUserFacingTexts::trashFailuresComeFromTheTables()
{
    // The Trash layer's own failure: a table text in both languages, never its English sentence.
    const TrashResult noTrash = TrashResult::failed(TrashFailure::noUsableTrash, EXDEV, u"no usable Trash folder"_s);
    // The kind of failure decides here: although an EXDEV is passed along, the result is a table
    // key and not a system error.
    const LocalizedMessage message = CleanupErrorMessage::message(CleanupSystemError::fromTrashResult(noTrash));
    QCOMPARE(message, LocalizedMessage::key(L10nKey::cleanupNoTrashPermission));
    QCOMPARE(LocalizedMessage::failure(message).resolve(zh), u"失败：无法移到回收站"_s);

    // A plain system error keeps the system's own text, identified by its errno.
    const TrashResult readOnly = TrashResult::failed(TrashFailure::system, EROFS);
    const LocalizedMessage system = CleanupErrorMessage::message(CleanupSystemError::fromTrashResult(readOnly));
    QCOMPARE(system.kind(), LocalizedMessage::Kind::systemError);
    QCOMPARE(system.systemErrorCode(), EROFS);
    QCOMPARE(system.resolve(en), u"Read-only file system"_s);
    QCOMPARE(CleanupSystemError::posix(ENOSPC).localizedDescription, u"No space left on device"_s);
}

void TestUserFacingTexts::systemErrorsInTheUsersLanguage()
{
    FixtureDir root;
    root.writeFile("zh_CN/LC_MESSAGES/libc.mo",
                   catalogue({{"Read-only file system", "只读文件系统"}, {"No space left on device", "设备上没有空间"}}).toStdString());
    SystemErrorText::setCatalogRoot(QString::fromStdString(root.path()));
    // A catalogue is keyed by the original sentence, not by the errno, so the text given here must
    // match an original in it exactly.
    const LocalizedMessage message = LocalizedMessage::systemError(EROFS, u"Read-only file system"_s);
    QCOMPARE(message.resolve(zh), u"只读文件系统"_s);
    QCOMPARE(message.resolve(en), u"Read-only file system"_s);
    QCOMPARE(LocalizedMessage::failure(message).resolve(zh), u"失败：只读文件系统"_s);
    // No translation of that text, or no catalogue for the language: the system's English.
    QCOMPARE(LocalizedMessage::systemError(EIO, u"Input/output error"_s).resolve(zh), u"Input/output error"_s);
    QCOMPARE(message.resolve(AppLocale::fromIdentifier(u"fr"_s)), u"Read-only file system"_s);
}

void TestUserFacingTexts::systemErrorKeepsItsCodeInStoredForm()
{
    const LocalizedMessage message = LocalizedMessage::failure(LocalizedMessage::systemError(EROFS, u"Read-only file system"_s));
    const QJsonObject json = message.toJson();
    const auto decoded = LocalizedMessage::fromJson(json);
    QVERIFY(decoded);
    QCOMPARE(*decoded, message);
    QCOMPARE(decoded->nested()->systemErrorCode(), EROFS);
    // The text is the same and only the code differs, so equality has to take the errno into
    // account.
    QVERIFY(message != LocalizedMessage::failure(LocalizedMessage::systemError(EIO, u"Read-only file system"_s)));
    LocalizedMessage::DecodingError error;
    // A code stored as the string "13" is refused rather than converted, and the error names the
    // key at fault.
    QVERIFY(!LocalizedMessage::fromJson(QJsonObject{{u"systemError"_s, u"x"_s}, {u"code"_s, u"13"_s}}, &error));
    QCOMPARE(error.codingPath, u"code"_s);
}

void TestUserFacingTexts::aDamagedCatalogueLeavesTheEnglishText()
{
    FixtureDir root;
    QByteArray damaged = catalogue({{"Read-only file system", "只读文件系统"}});
    // With one entry the strings start at 44 and the translation at 66. It has 18 bytes and a NUL,
    // which makes 85 in all. After the cut 73 are left, 7 of them the translation's, while its
    // table entry still claims 18.
    damaged.truncate(damaged.size() - 12); // the translation's bytes run past the end
    root.writeFile("zh_CN/LC_MESSAGES/libc.mo", damaged.toStdString());
    // This second bad file makes sure that a lookup going on from zh_CN to zh finds no translation
    // there either.
    root.writeFile("zh/LC_MESSAGES/libc.mo", "not a catalogue at all");
    SystemErrorText::setCatalogRoot(QString::fromStdString(root.path()));
    QCOMPARE(LocalizedMessage::systemError(EROFS, u"Read-only file system"_s).resolve(zh), u"Read-only file system"_s);
}

QTEST_GUILESS_MAIN(TestUserFacingTexts)
#include "tst_UserFacingTexts.moc"
