/*
 * Checks a message value that is kept without a language and turned into text only when resolve()
 * is given a locale. Each test runs against two small string tables written to a fixture folder,
 * which init() installs as the L10n root and cleanup() takes away again. The data rows build
 * messages with the factory functions, and the slots then check four things: the resolved text,
 * equality together with hashing, the JSON form, and decoding with its errors. Decoding also
 * accepts forms that encoding doesn't produce, so it has rows of its own beyond the round trip.
 */
#include "Models/L10n.h"
#include "Models/LocalizedMessage.h"
#include "support/FixtureDir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

// Registers the type with Qt's meta-type system, through which addColumn and QFETCH carry it.
Q_DECLARE_METATYPE(LocalizedMessage)

namespace {

// QJsonDocument accepts only an array or an object at the top level, so the value is wrapped and
// taken out again: 5 is parsed as [5], and element 0 is the number.
QJsonValue parseValue(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(("[" + json + "]").toUtf8(), &error);
    return document.array().at(0);
}

// QJsonObject keeps its members sorted by name, so the expected strings list them alphabetically,
// "enName" before "zhName", whatever order the encoder inserts them in.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

using M = LocalizedMessage;

} // namespace

class TestLocalizedMessage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every data row, not just around every slot, so no
    // row sees tables left by another.
    void init();
    void cleanup();
    void resolve_data();
    void resolve();
    void pathsTakePartInEqualityButNotInText();
    void boundarySpace_data();
    void boundarySpace();
    void equalityAndHashing_data();
    void equalityAndHashing();
    void encodesItsKeyedForm_data();
    void encodesItsKeyedForm();
    void decodes_data();
    void decodes();

private:
    // Owns the fixture folder from init() to cleanup(). L10n is given only its path, so the object
    // has to outlive every resolve() in the test.
    std::unique_ptr<FixtureDir> m_bundle;
};

void TestLocalizedMessage::init()
{
    // Templates that show where each argument landed; "ja" has no folder at all.
    m_bundle = std::make_unique<FixtureDir>();
    // The angle brackets make the edges of an argument visible, so a space added to a name shows
    // up inside them.
    m_bundle->writeFile("en.lproj/Localizable.strings", R"TABLE(
"view.done" = "Done";
"diagnostic.unreadable" = "Unreadable:";
"view.failureMessage" = "Failed (%@)";
"error.safetyCheck" = "Unsafe";
"cleanup.candidateChanged" = "Changed";
"cleanup.candidateMissing" = "Missing";
"error.taskFailed" = "Task failed";
"error.featureUnavailable" = "Unavailable";
"source.updaterCacheNamed" = "<%@> updater";
"source.bazelCacheNamed" = "<%@> bazel";
"source.deviceSupportNamed" = "<%@> support";
"source.platformDeviceSupportNamed" = "<%1$@|%2$@> support";
"source.coreSimulatorNamed" = "<%@> simulator";
"source.appCacheNamed" = "<%@> cache";
"source.iosBackupNamed" = "<%@> backup";
"diagnostic.unansweringShare" = "<%@> share";
)TABLE");
    // The platform template takes its two arguments in the opposite order to the English one,
    // which only numbered placeholders can express.
    m_bundle->writeFile("zh-Hans.lproj/Localizable.strings", R"TABLE(
"view.done" = "完成";
"view.failureMessage" = "失败(%@)";
"source.updaterCacheNamed" = "<%@>更新";
"source.bazelCacheNamed" = "<%@>构建";
"source.platformDeviceSupportNamed" = "<%2$@|%1$@>设备";
"source.coreSimulatorNamed" = "<%@>模拟器";
"source.appCacheNamed" = "<%@>缓存";
"diagnostic.unansweringShare" = "<%@>共享";
)TABLE");
    L10n::setBundleRoot(QString::fromStdString(m_bundle->path()));
}

// The root is changed before the fixture is destroyed, so L10n isn't left pointing at a folder
// whose owner is gone.
void TestLocalizedMessage::cleanup()
{
    L10n::setBundleRoot(QString());
    m_bundle.reset();
}

void TestLocalizedMessage::resolve_data()
{
    QTest::addColumn<LocalizedMessage>("message");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");

    QTest::newRow("key") << M::key(L10nKey::viewDone) << u"en"_s << u"Done"_s;
    // With no table for the locale, the key's raw dotted value stands in for the text.
    QTest::newRow("key without a table") << M::key(L10nKey::viewDone) << u"ja"_s << u"view.done"_s;
    // The path isn't a placeholder here: the table holds only "Unreadable:", and the path is
    // appended after one space. The row below shows the same join with the raw key as its label.
    QTest::newRow("unreadable folder") << M::unreadableDirectory(u"/a b"_s) << u"en"_s << u"Unreadable: /a b"_s;
    QTest::newRow("unreadable folder, no table") << M::unreadableDirectory(u"/p"_s) << u"ja"_s << u"diagnostic.unreadable /p"_s;
    // The inner message is resolved in the same locale as the outer one: "完成" is looked up first,
    // then put into "失败(%@)".
    QTest::newRow("failure") << M::failure(M::key(L10nKey::viewDone)) << u"zh-Hans"_s << u"失败(完成)"_s;
    // The prefix is said once, however deep the failure.
    QTest::newRow("failure nested twice") << M::failure(M::failure(M::taskFailed(u"EIO"_s))) << u"en"_s
                                          << u"Failed (Task failed: EIO)"_s;
    // A nested text is an argument, never a template.
    QTest::newRow("failure of a text with percents") << M::failure(M::raw(u"50% %@ %lld"_s)) << u"en"_s
                                                     << u"Failed (50% %@ %lld)"_s;
    // These three carry a path that their text leaves out. It still counts in equality and is
    // written to JSON.
    QTest::newRow("invalid path") << M::invalidPath(u"/x"_s) << u"en"_s << u"Unsafe"_s;
    QTest::newRow("changed") << M::candidateChanged(u"/x"_s) << u"en"_s << u"Changed"_s;
    QTest::newRow("missing") << M::candidateMissing(u"/x"_s) << u"en"_s << u"Missing"_s;
    // The detail follows the label after a colon and a space, and it is shown as given, since it
    // has no translation.
    QTest::newRow("task failed, no table") << M::taskFailed(u"Permission denied"_s) << u"ja"_s
                                           << u"error.taskFailed: Permission denied"_s;
    QTest::newRow("unavailable") << M::unavailable(u"no tray"_s) << u"en"_s << u"Unavailable: no tray"_s;
    // In Chinese, a name that ends in a Latin letter is set off from the Chinese word after it.
    // "Cursor" becomes "Cursor " before it is put into "<%@>更新", which gives "<Cursor >更新".
    QTest::newRow("updater cache, zh, Latin end") << M::updaterCacheNamed(u"Cursor"_s) << u"zh-Hans"_s << u"<Cursor >更新"_s;
    QTest::newRow("updater cache, en") << M::updaterCacheNamed(u"Cursor"_s) << u"en"_s << u"<Cursor> updater"_s;
    // The two-name factories take the Chinese name first and the English one second, and the
    // locale picks which is shown. The boundary rule then applies to the picked name: "飞书" gets no
    // space.
    QTest::newRow("updater cache app, zh") << M::updaterCacheNamedApp(u"飞书"_s, u"Lark"_s) << u"zh-Hans"_s << u"<飞书>更新"_s;
    QTest::newRow("updater cache app, en") << M::updaterCacheNamedApp(u"飞书"_s, u"Lark"_s) << u"en"_s << u"<Lark> updater"_s;
    QTest::newRow("app cache, zh, digit end") << M::appCacheNamed(u"Xcode16"_s, u"Xcode 16"_s) << u"zh-Hans"_s << u"<Xcode16 >缓存"_s;
    QTest::newRow("app cache, zh, Chinese end") << M::appCacheNamed(u"微信"_s, u"WeChat"_s) << u"zh-Hans"_s << u"<微信>缓存"_s;
    QTest::newRow("app cache, en") << M::appCacheNamed(u"微信"_s, u"WeChat"_s) << u"en"_s << u"<WeChat> cache"_s;
    // A regional English locale uses both the English name and the "en" table, although the
    // fixture has no folder for en-GB.
    QTest::newRow("app cache, en-GB picks English") << M::appCacheNamed(u"微信"_s, u"WeChat"_s) << u"en-GB"_s << u"<WeChat> cache"_s;
    // The boundary space belongs to the app and updater names only. Bazel and simulator names go
    // in unchanged, even when they end in a digit.
    QTest::newRow("bazel, zh, no space") << M::bazelCacheNamed(u"abc123"_s) << u"zh-Hans"_s << u"<abc123>构建"_s;
    QTest::newRow("simulator, zh, no space") << M::simulatorDeviceNamed(u"iPhone 15"_s) << u"zh-Hans"_s << u"<iPhone 15>模拟器"_s;
    QTest::newRow("device support") << M::deviceSupportNamed(u"17.2"_s) << u"en"_s << u"<17.2> support"_s;
    QTest::newRow("platform support, en") << M::platformDeviceSupportNamed(u"iOS"_s, u"17.2"_s) << u"en"_s << u"<iOS|17.2> support"_s;
    // Arguments are passed as platform, then version. The Chinese template asks for number 2
    // first, so "iOS" and "17.2" come out as "<17.2|iOS>".
    QTest::newRow("platform support, zh reorders") << M::platformDeviceSupportNamed(u"iOS"_s, u"17.2"_s) << u"zh-Hans"_s
                                                   << u"<17.2|iOS>设备"_s;
    QTest::newRow("device backup") << M::iosBackupNamed(u"Anna's iPhone"_s) << u"en"_s << u"<Anna's iPhone> backup"_s;
    // Raw text bypasses the formatter, so its percent signs need no doubling.
    QTest::newRow("raw shown unchanged") << M::raw(u"%@ 100%"_s) << u"en"_s << u"%@ 100%"_s;
    // A path is an argument, never a template.
    QTest::newRow("share, en") << M::unansweringShare(u"/h/%@ 100%"_s) << u"en"_s << u"</h/%@ 100%> share"_s;
    QTest::newRow("share, zh") << M::unansweringShare(u"/h/Documents"_s) << u"zh-Hans"_s << u"</h/Documents>共享"_s;
}

void TestLocalizedMessage::resolve()
{
    QFETCH(LocalizedMessage, message);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QCOMPARE(message.resolve(AppLocale::fromIdentifier(locale)), expected);
}

// Two messages can read the same and still be different values, so code that removes duplicates by
// equality keeps one entry per path.
void TestLocalizedMessage::pathsTakePartInEqualityButNotInText()
{
    const AppLocale en = AppLocale::fromIdentifier(u"en"_s);
    // The list holds pointers to static factories with the same signature, so one loop body covers
    // all three cases.
    for (auto make : {&M::invalidPath, &M::candidateChanged, &M::candidateMissing}) {
        const M a = make(u"/one"_s);
        const M b = make(u"/two"_s);
        QCOMPARE(a.resolve(en), b.resolve(en));
        QVERIFY(a != b);
    }
}

void TestLocalizedMessage::boundarySpace_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("expected");

    QTest::newRow("Latin end") << u"Chrome"_s << u"zh-Hans"_s << u"Chrome "_s;
    QTest::newRow("digit end") << u"v2"_s << u"zh-Hans"_s << u"v2 "_s;
    // The language is recognised from the start of the identifier without regard to case, and
    // script and region make no difference.
    QTest::newRow("any Chinese locale") << u"Zoom"_s << u"ZH-hant-TW"_s << u"Zoom "_s;
    QTest::newRow("Chinese end") << u"微信"_s << u"zh-Hans"_s << u"微信"_s;
    QTest::newRow("space end") << u"Foo "_s << u"zh-Hans"_s << u"Foo "_s;
    // Only unaccented Latin letters and digits call for the space. "é" is a letter too, but it
    // leaves the name as it is, and so does the emoji below.
    QTest::newRow("accented end") << u"Café"_s << u"zh-Hans"_s << u"Café"_s;
    QTest::newRow("emoji end") << u"Fun😀"_s << u"zh-Hans"_s << u"Fun😀"_s;
    // An empty name has no last character to look at and must come back empty, not as a single
    // space.
    QTest::newRow("empty") << QString() << u"zh-Hans"_s << QString();
    QTest::newRow("English locale") << u"Chrome"_s << u"en"_s << u"Chrome"_s;
}

void TestLocalizedMessage::boundarySpace()
{
    QFETCH(QString, name);
    QFETCH(QString, locale);
    QFETCH(QString, expected);
    QCOMPARE(M::nameWithChineseBoundarySpace(name, AppLocale::fromIdentifier(locale)), expected);
}

void TestLocalizedMessage::equalityAndHashing_data()
{
    QTest::addColumn<LocalizedMessage>("a");
    QTest::addColumn<LocalizedMessage>("b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same key") << M::key(L10nKey::viewDone) << M::key(L10nKey::viewDone) << true;
    QTest::newRow("other key") << M::key(L10nKey::viewDone) << M::key(L10nKey::viewCancel) << false;
    // Equality compares what a message is, not what it shows: a key without a table would resolve
    // to this same raw text.
    QTest::newRow("key against its raw text") << M::key(L10nKey::viewDone) << M::raw(u"view.done"_s) << false;
    QTest::newRow("same path, other case") << M::invalidPath(u"/a"_s) << M::candidateChanged(u"/a"_s) << false;
    // Texts are compared by Unicode canonical equivalence. "é" as the single character U+00E9
    // equals "e" followed by the combining U+0301, although the two strings differ in length.
    QTest::newRow("composed and decomposed accents") << M::raw(u"Caf\u00e9"_s) << M::raw(u"Cafe\u0301"_s) << true;
    QTest::newRow("pair, composed and decomposed") << M::appCacheNamed(u"x"_s, u"Caf\u00e9"_s)
                                                   << M::appCacheNamed(u"x"_s, u"Cafe\u0301"_s) << true;
    // Both hold the same pair of names, so only the kind tells them apart.
    QTest::newRow("app cache against updater app") << M::appCacheNamed(u"a"_s, u"b"_s) << M::updaterCacheNamedApp(u"a"_s, u"b"_s)
                                                   << false;
    QTest::newRow("pair swapped") << M::appCacheNamed(u"a"_s, u"b"_s) << M::appCacheNamed(u"b"_s, u"a"_s) << false;
    QTest::newRow("second of a pair differs") << M::platformDeviceSupportNamed(u"iOS"_s, u"1"_s)
                                              << M::platformDeviceSupportNamed(u"iOS"_s, u"2"_s) << false;
    QTest::newRow("nested equal") << M::failure(M::failure(M::key(L10nKey::viewDone)))
                                  << M::failure(M::failure(M::key(L10nKey::viewDone))) << true;
    QTest::newRow("nested differs") << M::failure(M::key(L10nKey::viewDone)) << M::failure(M::key(L10nKey::viewCancel)) << false;
    // Wrapping counts even though both sides hold "x". A failure nested in a failure shows its
    // prefix once, but equality still sees each level.
    QTest::newRow("failure against its content") << M::failure(M::raw(u"x"_s)) << M::raw(u"x"_s) << false;
    QTest::newRow("default is an empty raw text") << M() << M::raw(QString()) << true;
}

void TestLocalizedMessage::equalityAndHashing()
{
    QFETCH(LocalizedMessage, a);
    QFETCH(LocalizedMessage, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    // Equal values must hash alike under the same seed, or a QSet would keep both. This matters
    // for the accent rows, where hashing the stored characters directly would give different
    // results. Unequal values may collide, so their hashes aren't compared.
    if (equal)
        QCOMPARE(qHash(a, 7), qHash(b, 7));
    QSet<LocalizedMessage> set{a, b};
    // The set puts both operators to use together: equal messages merge into one entry, others
    // stay as two.
    QCOMPARE(set.size(), equal ? 1 : 2);
}

void TestLocalizedMessage::encodesItsKeyedForm_data()
{
    QTest::addColumn<LocalizedMessage>("message");
    QTest::addColumn<QString>("json");

    QTest::newRow("key") << M::key(L10nKey::cleanupCandidateChanged) << uR"({"key":"cleanup.candidateChanged"})"_s;
    QTest::newRow("unreadable") << M::unreadableDirectory(u"/a"_s) << uR"({"unreadableDirectory":"/a"})"_s;
    // Each level of failure becomes an object of its own, so the nesting survives even where the
    // text would hide it.
    QTest::newRow("failure of failure of key") << M::failure(M::failure(M::key(L10nKey::viewDone)))
                                               << uR"({"failure":{"failure":{"key":"view.done"}}})"_s;
    QTest::newRow("invalid path") << M::invalidPath(u"/p"_s) << uR"({"invalidPath":"/p"})"_s;
    QTest::newRow("changed") << M::candidateChanged(u"/p"_s) << uR"({"candidateChanged":"/p"})"_s;
    QTest::newRow("missing") << M::candidateMissing(u"/p"_s) << uR"({"candidateMissing":"/p"})"_s;
    QTest::newRow("task failed") << M::taskFailed(u"d"_s) << uR"({"taskFailed":"d"})"_s;
    QTest::newRow("unavailable") << M::unavailable(u"d"_s) << uR"({"unavailable":"d"})"_s;
    QTest::newRow("updater cache") << M::updaterCacheNamed(u"n"_s) << uR"({"updaterCacheNamed":"n"})"_s;
    // An app cache is written as the same two names, so the extra marker is what lets the decoder
    // tell the two kinds apart.
    QTest::newRow("updater cache app") << M::updaterCacheNamedApp(u"中"_s, u"E"_s)
                                       << uR"({"enName":"E","updaterCacheNamedApp":true,"zhName":"中"})"_s;
    QTest::newRow("bazel") << M::bazelCacheNamed(u"n"_s) << uR"({"bazelCacheNamed":"n"})"_s;
    QTest::newRow("device support") << M::deviceSupportNamed(u"n"_s) << uR"({"deviceSupportNamed":"n"})"_s;
    // This case is recognised by its pair of members alone, without a member that names the case.
    QTest::newRow("platform support") << M::platformDeviceSupportNamed(u"iOS"_s, u"17"_s) << uR"({"name":"17","platform":"iOS"})"_s;
    QTest::newRow("simulator") << M::simulatorDeviceNamed(u"n"_s) << uR"({"simulatorDeviceNamed":"n"})"_s;
    QTest::newRow("app cache") << M::appCacheNamed(u"中"_s, u"E"_s) << uR"({"enName":"E","zhName":"中"})"_s;
    QTest::newRow("backup") << M::iosBackupNamed(u"n"_s) << uR"({"iosBackupNamed":"n"})"_s;
    QTest::newRow("raw") << M::raw(u"t"_s) << uR"({"raw":"t"})"_s;
    QTest::newRow("share") << M::unansweringShare(u"/p"_s) << uR"({"unansweringShare":"/p"})"_s;
}

void TestLocalizedMessage::encodesItsKeyedForm()
{
    QFETCH(LocalizedMessage, message);
    QFETCH(QString, json);
    QCOMPARE(compact(message.toJson()), json);
    // Encoding is only half of the contract: the object just written must also decode to an equal
    // message of the same kind.
    M::DecodingError error;
    const auto decoded = M::fromJson(message.toJson(), &error);
    QVERIFY2(decoded.has_value(), qPrintable(error.description));
    QCOMPARE(*decoded, message);
    QCOMPARE(decoded->kind(), message.kind());
}

void TestLocalizedMessage::decodes_data()
{
    using K = M::DecodingError::Kind;
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<LocalizedMessage>("expected");
    QTest::addColumn<int>("errorKind");
    QTest::addColumn<QString>("errorPath");

    // Fills the error column of rows that succeed. The value is never compared, since decodes()
    // returns before it looks at the error.
    const int none = -1;
    // Plain strings and "skippedInUse" are accepted on input but come back as raw text, so
    // encoding them again gives the "raw" form.
    QTest::newRow("bare string") << uR"("hello")"_s << true << M::raw(u"hello"_s) << none << QString();
    QTest::newRow("skippedInUse") << uR"({"skippedInUse":"busy"})"_s << true << M::raw(u"busy"_s) << none << QString();
    QTest::newRow("key before raw") << uR"({"raw":"r","key":"view.done"})"_s << true << M::key(L10nKey::viewDone) << none
                                    << QString();
    // Candidates are tried in a fixed order, not in the order of the JSON text, which QJsonObject
    // doesn't keep. With two usable members present, "unreadableDirectory" wins although it is
    // written last.
    QTest::newRow("member order decides") << uR"({"taskFailed":"t","unreadableDirectory":"/u"})"_s << true
                                          << M::unreadableDirectory(u"/u"_s) << none << QString();
    // A null member counts as absent, so the search goes on to "raw".
    QTest::newRow("null member skipped") << uR"({"taskFailed":null,"raw":"r"})"_s << true << M::raw(u"r"_s) << none << QString();
    // Half of a pair isn't an error while another member can still supply the message. With
    // nothing else to try, the same half fails, as in "platform alone" below.
    QTest::newRow("platform without name passed over") << uR"({"platform":"iOS","raw":"r"})"_s << true << M::raw(u"r"_s) << none
                                                       << QString();
    QTest::newRow("zhName without enName passed over") << uR"({"zhName":"a","iosBackupNamed":"b"})"_s << true
                                                       << M::iosBackupNamed(u"b"_s) << none << QString();
    // A false marker means the same as no marker, so the two names make an app cache.
    QTest::newRow("marker false") << uR"({"zhName":"a","enName":"b","updaterCacheNamedApp":false})"_s << true
                                  << M::appCacheNamed(u"a"_s, u"b"_s) << none << QString();
    QTest::newRow("unwritten name beside platform") << uR"({"platformDeviceSupportNamed":"x","platform":"p","name":"n"})"_s
                                                    << true << M::platformDeviceSupportNamed(u"p"_s, u"n"_s) << none << QString();

    // An unknown key ends decoding at once. Falling back to "raw" would hide that the key isn't
    // known.
    QTest::newRow("unknown key") << uR"({"key":"view.nope","raw":"r"})"_s << false << M() << int(K::dataCorrupted) << u"key"_s;
    QTest::newRow("platform alone") << uR"({"platform":"iOS"})"_s << false << M() << int(K::dataCorrupted) << QString();
    QTest::newRow("empty object") << u"{}"_s << false << M() << int(K::dataCorrupted) << QString();
    // "appCacheNamed" isn't a member the decoder looks for, because that case is stored as its two
    // names. The object therefore counts as holding nothing known.
    QTest::newRow("only unknown members") << uR"({"appCacheNamed":"x"})"_s << false << M() << int(K::dataCorrupted) << QString();
    // A member that is present with the wrong type stops the search, unlike an absent or null one,
    // and the path says which member it was.
    QTest::newRow("number under taskFailed, even with raw") << uR"({"taskFailed":5,"raw":"r"})"_s << false << M()
                                                            << int(K::typeMismatch) << u"taskFailed"_s;
    QTest::newRow("marker of wrong type") << uR"({"zhName":"a","enName":"b","updaterCacheNamedApp":"yes"})"_s << false << M()
                                          << int(K::typeMismatch) << u"updaterCacheNamedApp"_s;
    QTest::newRow("name of wrong type") << uR"({"platform":"iOS","name":7})"_s << false << M() << int(K::typeMismatch) << u"name"_s;
    // A value that is neither a string nor an object fails as a whole, so there is no member to
    // name and the path stays empty.
    QTest::newRow("number") << u"5"_s << false << M() << int(K::typeMismatch) << QString();
    QTest::newRow("array") << u"[]"_s << false << M() << int(K::typeMismatch) << QString();
    // Paths grow with each level and are joined by dots: the bad "key" inside "failure" is
    // reported as "failure.key".
    QTest::newRow("nested unknown key") << uR"({"failure":{"key":"bad"}})"_s << false << M() << int(K::dataCorrupted)
                                        << u"failure.key"_s;
    // Here the nested value itself has the wrong type, so the path ends at "failure".
    QTest::newRow("nested number") << uR"({"failure":5})"_s << false << M() << int(K::typeMismatch) << u"failure"_s;
}

void TestLocalizedMessage::decodes()
{
    QFETCH(QString, json);
    QFETCH(bool, ok);
    QFETCH(LocalizedMessage, expected);
    QFETCH(int, errorKind);
    QFETCH(QString, errorPath);

    M::DecodingError error;
    const auto decoded = M::fromJson(parseValue(json), &error);
    QCOMPARE(decoded.has_value(), ok);
    if (ok) {
        QCOMPARE(*decoded, expected);
        return;
    }
    QCOMPARE(int(error.kind), errorKind);
    QCOMPARE(error.codingPath, errorPath);
    // Picks out the rows where no member gave a message, the empty object and the lone platform.
    // Only their wording is fixed here; other errors are checked by kind and path.
    if (json == u"{}"_s || json.contains(u"platform\":\"iOS\"}"_s))
        QCOMPARE(error.description, u"Unsupported localized message"_s);
}

QTEST_GUILESS_MAIN(TestLocalizedMessage)
#include "tst_LocalizedMessage.moc"
