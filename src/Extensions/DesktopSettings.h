#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QJSEngine;
class QQmlEngine;

// What the desktop asks of the panel's look: dark colours, and less motion. Both come from the
// freedesktop settings portal where there is one (org.freedesktop.appearance color-scheme,
// reduced-motion; GNOME's enable-animations) and follow its change signal. Without a portal,
// or for a key it does not know, the colour scheme comes from the application palette (Qt 6.4
// has no colour-scheme interface) and motion stays on.
//
// One object serves the whole program: the application sets it as the shared one, and the
// screens' singleton is that object, so that the menu and the panel follow the same change.
// Changes are applied at most a few times a second, and `changed` only when a value really
// changed: a portal that floods the bus must not flood the screens.
class DesktopSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)

public:
    // The session bus's portal. No default argument: the screens' engine would construct one of
    // its own rather than call create() (Qt 6.4 prefers a default constructor).
    explicit DesktopSettings(QObject *parent);
    // A portal on a given connection under a given service name (tests run their own).
    DesktopSettings(const QDBusConnection &connection, const QString &service, QObject *parent = nullptr);

    bool isDark() const;
    bool reduceMotion() const;
    // The portal's own answer alone: absent when it has none (or there is no portal).
    std::optional<bool> portalDark() const { return m_portalDark; }

    static QString portalPath();
    static QString portalInterface();

    // The object the screens' singleton is, once the application has set one; screens loaded
    // without it (tests, the preview tool) get one of their own from the session bus.
    static void setShared(DesktopSettings *settings);
    static DesktopSettings *shared();
    static DesktopSettings *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The least time between two applications of the portal's changes.
    static constexpr int applyIntervalMilliseconds = 250;

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void attach();
    void read(const QString &nameSpace, const QString &key);
    void apply(const QString &nameSpace, const QString &key, const QVariant &value);
    // Takes one value into the state; false for a key the panel does not follow.
    bool store(const QString &nameSpace, const QString &key, const QVariant &value);
    void applyPending();
    void refreshPalette();

    QDBusConnection m_connection;
    QString m_service;
    bool m_paletteDark = false;
    // Absent: the portal has not said (or there is none).
    std::optional<bool> m_portalDark;
    std::optional<bool> m_animationsEnabled;
    std::optional<bool> m_reducedMotion;
    // The latest value of each followed key changed since the last application, in the order
    // the keys first changed.
    QList<std::pair<QString, QVariant>> m_pending;
    QTimer m_applyTimer;
    QElapsedTimer m_sinceApplied;
};
