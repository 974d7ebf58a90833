/*
 * Tracks two desktop preferences, dark colours and reduced motion, and emits one signal when
 * either effective value moves. The constructor takes the palette as a fallback, subscribes to the
 * portal's change signal, then asks for the current values without blocking. Replies to those
 * reads are stored at once, while change signals are queued in m_pending and applied in batches by
 * a timer. Both routes end in store(), and the callers compare isDark() and reduceMotion() before
 * and after it to decide whether to notify.
 */
#include "Extensions/DesktopSettings.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterfaceNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString colorSchemeKey = QStringLiteral("color-scheme");
const QString reducedMotionKey = QStringLiteral("reduced-motion");
const QString enableAnimationsKey = QStringLiteral("enable-animations");

// The portal's Read answers a variant inside a variant; a change signal carries one layer.
QVariant unwrapped(QVariant value)
{
    // The depth limit ends the loop on a deeply nested value; one still wrapped after four layers
    // matches no type that store() accepts and so counts as no answer.
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Accepts any listed integer type, since senders may differ in width or sign, but only within 32
// unsigned bits: 1 as a signed int gives 1, while -1, a string or a bool gives nothing.
std::optional<uint> unsignedValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        if (ok && number >= 0 && number <= 0xffffffffLL)
            return uint(number);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Filtering by this before queueing bounds m_pending to three entries, however many other settings
// the portal announces.
bool isFollowed(const QString &nameSpace, const QString &key)
{
    if (nameSpace == appearanceNamespace)
        return key == colorSchemeKey || key == reducedMotionKey;
    return nameSpace == gnomeInterfaceNamespace && key == enableAnimationsKey;
}

// A guarded pointer: it turns null when the shared object is destroyed, so shared() and create()
// never return a dangling one.
QPointer<DesktopSettings> sharedSettings;

} // namespace

DesktopSettings::DesktopSettings(QObject *parent)
    : DesktopSettings(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.portal.Desktop"), parent)
{
}

DesktopSettings::DesktopSettings(const QDBusConnection &connection, const QString &service, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_service(service)
{
    m_applyTimer.setSingleShot(true);
    connect(&m_applyTimer, &QTimer::timeout, this, &DesktopSettings::applyPending);
    // Palette changes arrive as events on the application object, so they are watched there;
    // without an application there is nothing to watch.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
    // The palette comes first so that isDark() already has a usable fallback while the portal's
    // answers are on their way.
    refreshPalette();
    attach();
}

void DesktopSettings::setShared(DesktopSettings *settings)
{
    sharedSettings = settings;
}

DesktopSettings *DesktopSettings::shared()
{
    return sharedSettings;
}

DesktopSettings *DesktopSettings::create(QQmlEngine *, QJSEngine *)
{
    if (DesktopSettings *settings = sharedSettings) {
        // The application owns it; the engine must never delete it.
        QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
        return settings;
    }
    // With no shared object each call makes a separate one without a parent, left to the engine
    // that asked for it.
    return new DesktopSettings(nullptr);
}

QString DesktopSettings::portalPath()
{
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

QString DesktopSettings::portalInterface()
{
    return QStringLiteral("org.freedesktop.portal.Settings");
}

bool DesktopSettings::isDark() const
{
    // The portal's explicit answer wins in both directions: a stored false keeps the panel light
    // even over a dark palette.
    return m_portalDark.value_or(m_paletteDark);
}

bool DesktopSettings::reduceMotion() const
{
    // Either source is enough to reduce motion, and an absent answer never does: reduced-motion 0
    // with enable-animations false still gives true.
    return m_reducedMotion.value_or(false) || !m_animationsEnabled.value_or(true);
}

void DesktopSettings::attach()
{
    if (!m_connection.isConnected())
        return;
    // The slot's variant type must be known before the connection looks the slot up: the
    // process's first subscription heard nothing otherwise (Qt 6.4), and a single settings
    // object stayed deaf to every change.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing before reading leaves no gap in which a change could go unnoticed between the
    // answer and the subscription.
    m_connection.connect(m_service, portalPath(), portalInterface(), QStringLiteral("SettingChanged"), this,
                         SLOT(settingChanged(QString, QString, QDBusVariant)));
    // Asked without waiting: the panel draws at once and follows the answers when they come.
    read(appearanceNamespace, colorSchemeKey);
    read(appearanceNamespace, reducedMotionKey);
    read(gnomeInterfaceNamespace, enableAnimationsKey);
}

void DesktopSettings::read(const QString &nameSpace, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, portalPath(), portalInterface(), QStringLiteral("Read"));
    call << nameSpace << key;
    // The call gives up after 2000 ms and then finishes as an error. The watcher is a child of
    // this object, so destroying the settings drops the outstanding calls with it.
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, nameSpace, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // No portal, an old one, or a key it does not have: the fallback stays, quietly.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        apply(nameSpace, key, reply.arguments().constFirst());
    });
}

void DesktopSettings::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (!isFollowed(nameSpace, key))
        return;
    // A key already waiting has its value replaced in place, so a burst of changes to it costs one
    // entry and the last value wins.
    const auto same = std::find_if(m_pending.begin(), m_pending.end(), [&](const auto &entry) {
        return entry.first == nameSpace + u' ' + key;
    });
    if (same != m_pending.end())
        same->second = value.variant();
    else
        m_pending.append({nameSpace + u' ' + key, value.variant()});
    if (m_applyTimer.isActive())
        return;
    // The first change after a quiet spell is applied on the next turn; later ones wait for
    // the interval, however many come meanwhile.
    const qint64 since = m_sinceApplied.isValid() ? m_sinceApplied.elapsed() : qint64(applyIntervalMilliseconds);
    // With 250 ms between applications, a change 100 ms after the last one waits 150 ms, and one
    // after 400 ms waits 0. When nothing has been applied yet, the elapsed time is taken as the
    // full interval, which also gives 0.
    m_applyTimer.start(int(std::max<qint64>(0, applyIntervalMilliseconds - since)));
}

void DesktopSettings::applyPending()
{
    m_sinceApplied.start();
    const bool wasDark = isDark();
    const bool wasReduced = reduceMotion();
    // The queue is emptied before the values are stored, so a change arriving from here on starts
    // a new batch.
    const auto pending = std::exchange(m_pending, {});
    for (const auto &[name, value] : pending) {
        // The first space splits the joined name again; this works because none of the followed
        // namespaces contains a space.
        const qsizetype space = name.indexOf(u' ');
        store(name.left(space), name.mid(space + 1), value);
    }
    // One signal covers the whole batch, and none is sent when the values cancel out, such as dark
    // to light and back within one interval.
    if (wasDark != isDark() || wasReduced != reduceMotion())
        emit changed();
}

// The route for replies to read(): applied immediately, without passing through the queue or
// restarting its interval.
void DesktopSettings::apply(const QString &nameSpace, const QString &key, const QVariant &raw)
{
    const bool wasDark = isDark();
    const bool wasReduced = reduceMotion();
    if (store(nameSpace, key, raw) && (wasDark != isDark() || wasReduced != reduceMotion()))
        emit changed();
}

bool DesktopSettings::store(const QString &nameSpace, const QString &key, const QVariant &raw)
{
    const QVariant value = unwrapped(raw);
    if (nameSpace == appearanceNamespace && key == colorSchemeKey) {
        // 1 prefers dark, 2 prefers light, 0 (no preference) leaves it to the palette.
        const auto scheme = unsignedValue(value);
        // Any other number, or a value that is not a number, clears an earlier answer and hands
        // the choice back to the palette.
        m_portalDark = scheme == 1u ? std::optional(true) : scheme == 2u ? std::optional(false) : std::nullopt;
    } else if (nameSpace == appearanceNamespace && key == reducedMotionKey) {
        const auto preference = unsignedValue(value);
        // Only 1 asks for less motion; other numbers are stored as false, and a value that is not
        // a number as absent.
        m_reducedMotion = preference ? std::optional(*preference == 1u) : std::nullopt;
    } else if (nameSpace == gnomeInterfaceNamespace && key == enableAnimationsKey) {
        // Only a real boolean counts; an integer 0 is taken as no answer and leaves animations on.
        m_animationsEnabled = value.typeId() == QMetaType::Bool ? std::optional(value.toBool()) : std::nullopt;
    } else {
        return false;
    }
    return true;
}

bool DesktopSettings::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of every object in its thread, hence the
    // check on the receiver.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        refreshPalette();
    return QObject::eventFilter(watched, event);
}

void DesktopSettings::refreshPalette()
{
    const bool wasDark = isDark();
    // A window background in the darker half of the lightness range counts as dark: #202020 has
    // about 0.125.
    m_paletteDark = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    // Once the portal has given a preference, a palette change is remembered but changes nothing
    // visible, so no signal is sent.
    if (wasDark != isDark())
        emit changed();
}
