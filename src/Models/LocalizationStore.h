#pragma once

#include "Models/AppLanguage.h"
#include "Models/AppLocale.h"

#include <QObject>
#include <QSettings>

// Holds the user's interface-language choice and persists every assignment. One per process,
// on the main thread; the settings object is the caller's (tests pass their own file).
class LocalizationStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedLanguage READ selectedLanguageRawValue WRITE setSelectedLanguageRawValue NOTIFY changed)
    Q_PROPERTY(QString localeIdentifier READ localeIdentifier NOTIFY changed)

public:
    explicit LocalizationStore(QSettings &defaults, QObject *parent = nullptr);
    ~LocalizationStore() override;

    AppLanguage selectedLanguage() const { return m_selectedLanguage; }
    // Writes the choice to the settings at once, even when it is the one already held.
    void setSelectedLanguage(AppLanguage language);

    // The locale the screens look their texts up in; `system` is re-read on every call.
    AppLocale locale() const { return m_selectedLanguage.locale(); }

    QString selectedLanguageRawValue() const { return m_selectedLanguage.rawValue(); }
    // Unknown texts are ignored.
    void setSelectedLanguageRawValue(const QString &raw);
    QString localeIdentifier() const { return locale().identifier; }

public slots:
    // The system's language changed: only a store that follows the system re-renders.
    void systemLocaleDidChange();

signals:
    // After every assignment, and after a system language change while following the system.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSettings &m_defaults;
    AppLanguage m_selectedLanguage;
    bool m_observingSystemLocale = false;
};
