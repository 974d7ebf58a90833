/*
 * Checks how the language choice is read from settings, turned into a locale and written back.
 * Every test gets fresh settings in a fixture directory and a replaceable list of preferred
 * languages, which the system choice consults instead of the machine's real one. The first tests
 * use the language value alone, and the later ones put a store on top of the same settings and
 * count its change signals. The language source and the text bundle are process-wide, so they are
 * put back after each test.
 */
#include "Models/AppLanguage.h"
#include "Models/L10n.h"
#include "Models/LocalizationStore.h"
#include "support/FixtureDir.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

// The language choice, the system rule, and the store that persists the choice. Settings live
// in a fixture file, never in the user's own.
class TestAppLanguage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each data row too, so no row sees settings left by the
    // one before.
    void init();
    void cleanup();
    void rawValuesRoundTrip();
    void loadsOnlyExactRawValues_data();
    void loadsOnlyExactRawValues();
    void systemRule_data();
    void systemRule();
    void systemChoiceFollowsThePreferredLanguageAtEachRead();
    void displayTitlesAreWrittenInTheirOwnLanguage();
    void storeReadsWithoutWritingBack();
    void everyAssignmentIsWritten();
    void systemLocaleChangeRerendersOnlyWhenFollowingTheSystem_data();
    void systemLocaleChangeRerendersOnlyWhenFollowingTheSystem();

private:
    // Declared before the settings so that it is destroyed after them: QSettings may still write
    // its file while it is being destroyed.
    std::unique_ptr<FixtureDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    // What the installed language source returns. A test changes the system's preference by
    // assigning here.
    QStringList m_preferred;
};

void TestAppLanguage::init()
{
    m_dir = std::make_unique<FixtureDir>();
    m_settings = std::make_unique<QSettings>(QString::fromStdString(*m_dir / "settings.ini"), QSettings::IniFormat);
    // French is neither of the offered languages, so a test that leaves this alone gets the
    // fallback, zh-Hans, for the system choice.
    m_preferred = {u"fr-FR"_s};
    // The lambda captures this and reads the member at call time, so later assignments to
    // m_preferred take effect without installing it again.
    AppLanguage::setPreferredLanguagesSource([this] { return m_preferred; });
}

void TestAppLanguage::cleanup()
{
    // The source holds a pointer to this test object and must not stay installed once the object
    // is gone.
    AppLanguage::setPreferredLanguagesSource({});
    L10n::setBundleRoot(QString());
    // The settings go first, because their destructor may flush pending changes into the directory
    // removed next.
    m_settings.reset();
    m_dir.reset();
}

void TestAppLanguage::rawValuesRoundTrip()
{
    QStringList raws;
    for (AppLanguage language : allAppLanguages) {
        raws << language.rawValue();
        QCOMPARE(AppLanguage::fromRawValue(language.rawValue()), std::optional<AppLanguage>(language));
    }
    // Pins the stored spellings and also the order of allAppLanguages. Changing a spelling would
    // make choices already saved load as system.
    QCOMPARE(raws, (QStringList{u"system"_s, u"simplifiedChinese"_s, u"english"_s}));
}

void TestAppLanguage::loadsOnlyExactRawValues_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<int>("expected");

    QTest::newRow("english") << QVariant(u"english"_s) << int(AppLanguage::english);
    QTest::newRow("simplifiedChinese") << QVariant(u"simplifiedChinese"_s) << int(AppLanguage::simplifiedChinese);
    QTest::newRow("system") << QVariant(u"system"_s) << int(AppLanguage::system);
    QTest::newRow("other case") << QVariant(u"English"_s) << int(AppLanguage::system);
    QTest::newRow("padded") << QVariant(u" english"_s) << int(AppLanguage::system);
    QTest::newRow("empty") << QVariant(QString()) << int(AppLanguage::system);
    // A stored 2 is not taken as an index into the languages. It falls back to system like any
    // other unknown text.
    QTest::newRow("number") << QVariant(2) << int(AppLanguage::system);
    QTest::newRow("absent") << QVariant() << int(AppLanguage::system);
}

void TestAppLanguage::loadsOnlyExactRawValues()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    // The absent row carries an invalid QVariant and must leave the key unset, which is a
    // different case from storing an empty string.
    if (stored.isValid())
        m_settings->setValue(AppLanguage::settingsKey(), stored);
    QCOMPARE(int(AppLanguage::load(*m_settings).value()), expected);
    // The same after the settings went through their file.
    m_settings->sync();
    QSettings reread(m_settings->fileName(), QSettings::IniFormat);
    QCOMPARE(int(AppLanguage::load(reread).value()), expected);
}

void TestAppLanguage::systemRule_data()
{
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("identifier");

    QTest::newRow("British English") << u"en-GB"_s << u"en"_s;
    QTest::newRow("upper-case English") << u"EN_us"_s << u"en"_s;
    QTest::newRow("Simplified Chinese") << u"zh-Hans-CN"_s << u"zh-Hans"_s;
    // There is no Traditional Chinese result: whatever is not English ends at zh-Hans, as the
    // French and C rows show too.
    QTest::newRow("Traditional Chinese") << u"zh-Hant-TW"_s << u"zh-Hans"_s;
    QTest::newRow("French") << u"fr-FR"_s << u"zh-Hans"_s;
    QTest::newRow("C locale") << u"C"_s << u"zh-Hans"_s;
    QTest::newRow("none") << QString() << u"zh-Hans"_s;
}

void TestAppLanguage::systemRule()
{
    QFETCH(QString, preferred);
    QFETCH(QString, identifier);
    QCOMPARE(AppLanguage::localeFor(preferred).identifier, identifier);
    // English stands second on purpose. With fr-FR first the answer is still zh-Hans, so the rule
    // looks at the first preference and does not search the list for a supported one. The empty
    // row gives an empty list instead.
    m_preferred = preferred.isEmpty() ? QStringList{} : QStringList{preferred, u"en"_s};
    QCOMPARE(AppLanguage(AppLanguage::system).locale().identifier, identifier);
}

void TestAppLanguage::systemChoiceFollowsThePreferredLanguageAtEachRead()
{
    // The same constant object answers differently below, so the system choice keeps no locale of
    // its own.
    const AppLanguage system = AppLanguage::system;
    m_preferred = {u"en-US"_s};
    QCOMPARE(system.locale().identifier, u"en"_s);
    m_preferred = {u"de-DE"_s, u"en-US"_s};
    QCOMPARE(system.locale().identifier, u"zh-Hans"_s);
    QCOMPARE(AppLanguage(AppLanguage::english).locale(), AppLocale::fromIdentifier(u"en"_s));
    QCOMPARE(AppLanguage(AppLanguage::simplifiedChinese).locale().languageCode, u"zh"_s);
}

void TestAppLanguage::displayTitlesAreWrittenInTheirOwnLanguage()
{
    // The two tables hold different texts for the same keys, so a title shows which language's
    // table it was taken from.
    m_dir->writeFile("bundle/en.lproj/Localizable.strings",
                     "\"menu.language.systemName\" = \"EN system\";\n\"menu.language.simplifiedChineseName\" = \"EN chinese\";\n"
                     "\"menu.language.englishName\" = \"EN english\";\n");
    m_dir->writeFile("bundle/zh-Hans.lproj/Localizable.strings",
                     "\"menu.language.systemName\" = \"ZH system\";\n\"menu.language.simplifiedChineseName\" = \"ZH chinese\";\n"
                     "\"menu.language.englishName\" = \"ZH english\";\n");
    L10n::setBundleRoot(QString::fromStdString(*m_dir / "bundle"));
    const AppLocale en = AppLocale::fromIdentifier(u"en"_s);
    const AppLocale zh = AppLocale::fromIdentifier(u"zh-Hans"_s);
    QCOMPARE(AppLanguage(AppLanguage::system).displayTitle(en), u"EN system"_s);
    QCOMPARE(AppLanguage(AppLanguage::system).displayTitle(zh), u"ZH system"_s);
    // A named language ignores the locale passed in, so a user can find their own language in a
    // menu they cannot read. Only the system entry follows the locale.
    QCOMPARE(AppLanguage(AppLanguage::english).displayTitle(zh), u"EN english"_s);
    QCOMPARE(AppLanguage(AppLanguage::simplifiedChinese).displayTitle(en), u"ZH chinese"_s);
}

void TestAppLanguage::storeReadsWithoutWritingBack()
{
    // An unknown value is read as system but stays in the settings. Creating a store must not
    // replace what it failed to understand.
    m_settings->setValue(AppLanguage::settingsKey(), u"Klingon"_s);
    LocalizationStore store(*m_settings);
    QCOMPARE(store.selectedLanguage(), AppLanguage(AppLanguage::system));
    QCOMPARE(m_settings->value(AppLanguage::settingsKey()).toString(), u"Klingon"_s);
}

void TestAppLanguage::everyAssignmentIsWritten()
{
    m_settings->setValue(AppLanguage::settingsKey(), u"english"_s);
    LocalizationStore store(*m_settings);
    QSignalSpy changed(&store, &LocalizationStore::changed);
    QCOMPARE(store.locale().identifier, u"en"_s);

    store.setSelectedLanguage(AppLanguage::simplifiedChinese);
    QCOMPARE(m_settings->value(AppLanguage::settingsKey()).toString(), u"simplifiedChinese"_s);
    QCOMPARE(store.locale().identifier, u"zh-Hans"_s);

    // Assigning the value already held still writes it.
    m_settings->remove(AppLanguage::settingsKey());
    // The key was removed first, so finding it again proves a write. A setter that returned early
    // on an equal value would leave it missing.
    store.setSelectedLanguage(AppLanguage::simplifiedChinese);
    QCOMPARE(m_settings->value(AppLanguage::settingsKey()).toString(), u"simplifiedChinese"_s);
    // One signal for each of the two assignments, the repeated one included.
    QCOMPARE(changed.count(), 2);

    store.setSelectedLanguageRawValue(u"nonsense"_s);
    // An unknown raw value is dropped and the current choice stays. This differs from loading,
    // where unknown text becomes system.
    QCOMPARE(store.selectedLanguage(), AppLanguage(AppLanguage::simplifiedChinese));
    store.setSelectedLanguageRawValue(u"system"_s);
    m_settings->sync();
    QSettings reread(m_settings->fileName(), QSettings::IniFormat);
    QCOMPARE(reread.value(AppLanguage::settingsKey()).toString(), u"system"_s);
    QCOMPARE(store.locale().identifier, u"zh-Hans"_s); // preferred fr-FR
}

void TestAppLanguage::systemLocaleChangeRerendersOnlyWhenFollowingTheSystem_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("expectedSignals");
    // Under the system choice a locale change can alter the texts, so one signal is due. A fixed
    // language is not affected by it.
    QTest::newRow("system") << int(AppLanguage::system) << 1;
    QTest::newRow("english") << int(AppLanguage::english) << 0;
    QTest::newRow("simplifiedChinese") << int(AppLanguage::simplifiedChinese) << 0;
}

void TestAppLanguage::systemLocaleChangeRerendersOnlyWhenFollowingTheSystem()
{
    QFETCH(int, choice);
    QFETCH(int, expectedSignals);
    m_settings->setValue(AppLanguage::settingsKey(), AppLanguage(AppLanguage::Value(choice)).rawValue());
    LocalizationStore store(*m_settings);
    QSignalSpy changed(&store, &LocalizationStore::changed);
    QEvent localeChange(QEvent::LocaleChange);
    // The event goes to the application object, not to the store, and sendEvent delivers it before
    // returning, so the count can be read without running an event loop.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &localeChange);
    QCOMPARE(changed.count(), expectedSignals);
}

// The guiless main creates the QCoreApplication that the locale change test sends its event to.
QTEST_GUILESS_MAIN(TestAppLanguage)
#include "tst_AppLanguage.moc"
