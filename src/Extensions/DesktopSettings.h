#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// What the desktop asks of the panel's look: dark colours, and less motion. Both come from the
// freedesktop settings portal where there is one (org.freedesktop.appearance color-scheme,
// reduced-motion; GNOME's enable-animations) and follow its change signal. Without a portal,
// or for a key it does not know, the colour scheme comes from the application palette (Qt 6.4
// has no colour-scheme interface) and motion stays on.
class DesktopSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY changed)

public:
    // The session bus's portal.
    explicit DesktopSettings(QObject *parent = nullptr);
    // A portal on a given connection under a given service name (tests run their own).
    DesktopSettings(const QDBusConnection &connection, const QString &service, QObject *parent = nullptr);

    bool isDark() const;
    bool reduceMotion() const;
    // The portal's own answer alone: absent when it has none (or there is no portal).
    std::optional<bool> portalDark() const { return m_portalDark; }

    static QString portalPath();
    static QString portalInterface();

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
    void refreshPalette();

    QDBusConnection m_connection;
    QString m_service;
    bool m_paletteDark = false;
    // Absent: the portal has not said (or there is none).
    std::optional<bool> m_portalDark;
    std::optional<bool> m_animationsEnabled;
    std::optional<bool> m_reducedMotion;
};
