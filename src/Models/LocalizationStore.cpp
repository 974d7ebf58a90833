/*
 * Keeps the interface language in memory and in the settings, and emits changed() when texts may
 * need rendering again. Both setters end in the same assignment. A LocaleChange event on the
 * application object passes through the event filter to systemLocaleDidChange(), which emits only
 * while the choice is the system language.
 */
#include "Models/LocalizationStore.h"

#include <QCoreApplication>
#include <QEvent>

LocalizationStore::LocalizationStore(QSettings &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_selectedLanguage(AppLanguage::load(defaults))
{
    // The initial value is read, not written back. The application object receives the
    // system's locale-change event; without one there is nothing to observe.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        m_observingSystemLocale = true;
    }
}

LocalizationStore::~LocalizationStore()
{
    if (m_observingSystemLocale) {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(this);
    }
}

void LocalizationStore::setSelectedLanguage(AppLanguage language)
{
    // Stored before the signal, so a slot that calls locale() already gets the new language.
    m_selectedLanguage = language;
    m_defaults.setValue(AppLanguage::settingsKey(), language.rawValue());
    emit changed();
}

void LocalizationStore::setSelectedLanguageRawValue(const QString &raw)
{
    if (const auto language = AppLanguage::fromRawValue(raw))
        setSelectedLanguage(*language);
}

void LocalizationStore::systemLocaleDidChange()
{
    if (m_selectedLanguage == AppLanguage::system)
        emit changed();
}

bool LocalizationStore::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance())
        systemLocaleDidChange();
    // The base filter returns false, so the event still reaches the application object.
    return QObject::eventFilter(watched, event);
}
