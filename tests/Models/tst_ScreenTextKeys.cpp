#include "Models/L10nKey.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;

// The screens name their texts as strings, which the compiler cannot check: a renamed or
// misspelt key would show its raw dotted value to the user.
class TestScreenTextKeys : public QObject
{
    Q_OBJECT

private slots:
    void everyKeyAScreenNamesExists();
};

void TestScreenTextKeys::everyKeyAScreenNamesExists()
{
    // Any literal whose first segment is some key's group is taken as a key, wherever it
    // stands: keys are also passed through properties and conditionals.
    QSet<QString> known;
    QSet<QString> groups;
    for (L10nKey key : allL10nKeys) {
        const QString raw = rawValue(key);
        known.insert(raw);
        groups.insert(raw.section(u'.', 0, 0));
    }
    static const QRegularExpression literal(uR"re("([a-z][A-Za-z]*)\.([A-Za-z][A-Za-z0-9.]*)")re"_s);

    int screens = 0;
    int named = 0;
    QStringList unknown;
    const QString root = QStringLiteral(PURLEX_SOURCE_DIR) + u"/src"_s;
    QDirIterator files(root, {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        ++screens;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = literal.globalMatch(text); match.hasNext();) {
            const auto found = match.next();
            if (!groups.contains(found.captured(1)))
                continue;
            ++named;
            const QString key = found.captured(1) + u'.' + found.captured(2);
            if (!known.contains(key))
                unknown << QDir(root).relativeFilePath(file.fileName()) + u": "_s + key;
        }
    }
    QVERIFY2(screens > 0, "no QML files found under the source folder");
    QVERIFY(named > 0);
    QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestScreenTextKeys)
#include "tst_ScreenTextKeys.moc"
