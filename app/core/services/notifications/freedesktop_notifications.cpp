/*
 * Shows incoming messages as desktop notifications over D-Bus, keeping one notification id per
 * chat so that a newer message replaces the older one. The first showing runs init, which asks the
 * server what it can do and subscribes to its signals. Two maps, chat to id and id to chat, link
 * the parts: showing fills them, a tap looks the chat up by id, and closing or withdrawing removes
 * entries. They have to change together, or a late signal would act on the wrong chat.
 */
#include "app/core/services/notifications/freedesktop_notifications.h"

#include "app/framework/prefs/preferences.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <stdexcept>

namespace ostrel {

namespace {

const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationsCall(const QString& method) {
    return QDBusMessage::createMethodCall(notificationsService, notificationsPath, notificationsInterface, method);
}

/// The reply's message once it arrived; throws the bus error.
QCoro::Task<QDBusMessage> awaitNotificationsReply(QDBusPendingCall call) {
    QDBusPendingCallWatcher watcher(call);
    // The watcher lives in the coroutine's frame, so it lasts through the wait. A call that has
    // already finished skips the wait.
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    if (watcher.isError()) throw std::runtime_error(watcher.error().message().toStdString());
    co_return watcher.reply();
}

// Works in one pass over the original text, so the ampersand of an inserted entity is not escaped
// again: "1 < 2" becomes "1 &lt; 2".
QString escapeNotificationMarkup(const QString& body) {
    QString escaped;
    escaped.reserve(body.size());
    for (const QChar c : body) {
        if (c == QLatin1Char('&')) escaped += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<')) escaped += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>')) escaped += QStringLiteral("&gt;");
        else escaped += c;
    }
    return escaped;
}

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, std::shared_ptr<Preferences> preferences,
                                                   std::function<bool()> inFront)
    : m_bus(std::move(bus)), m_preferences(std::move(preferences)), m_inFront(std::move(inFront)) {}

QCoro::Task<void> FreedesktopNotifications::init() {
    // The flag is set only at the very end, so an attempt that threw is made again by the next
    // showing.
    if (m_initialised) co_return;
    QPointer<FreedesktopNotifications> self(this);
    const QDBusPendingCall call = m_bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")));
    const QDBusMessage reply = co_await awaitNotificationsReply(call);
    // The object may be destroyed during the wait; from here on members are reached only through
    // the guarded pointer.
    if (!self) co_return;
    const QStringList capabilities = reply.arguments().value(0).toStringList();
    self->m_bodyMarkup = capabilities.contains(QStringLiteral("body-markup"));
    // Two showings can both be inside init before either finishes. The second finds this flag set
    // after its wait and does not connect the slots twice.
    if (!self->m_subscribed) {
        const bool actions = self->m_bus.connect(notificationsService, notificationsPath, notificationsInterface,
                                                 QStringLiteral("ActionInvoked"), self.data(),
                                                 SLOT(onActionInvoked(uint, QString)));
        const bool closed = self->m_bus.connect(notificationsService, notificationsPath, notificationsInterface,
                                                QStringLiteral("NotificationClosed"), self.data(),
                                                SLOT(onNotificationClosed(uint, uint)));
        if (!actions || !closed) throw std::runtime_error("cannot subscribe to the notification server's signals");
        self->m_subscribed = true;
    }
    self->m_initialised = true;
}

QCoro::Task<void> FreedesktopNotifications::showIncoming(const QString& previewText, const QString& chatId,
                                                         const QString& title) {
    try {
        // The strings are passed on by value, so the copies exist before the first suspension and
        // the caller's originals need not outlive it.
        co_await showIncomingOrThrow(previewText, chatId, title);
    } catch (...) {
        // A missing or failing notification server must not disturb the message's delivery.
    }
}

QCoro::Task<void> FreedesktopNotifications::showIncomingOrThrow(QString body, QString chatId, QString title) {
    // Without an inFront function the application counts as not in front, and without preferences
    // notifications count as enabled.
    if (m_inFront && m_inFront()) co_return;
    if (m_preferences && m_preferences->getBool(QStringLiteral("notif_desktop_enabled")) == false) co_return;
    QPointer<FreedesktopNotifications> self(this);
    co_await init();
    if (!self) co_return;
    const QString summary = title.isEmpty() ? QStringLiteral("Ostrel") : title;
    QDBusMessage notify = notificationsCall(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("ostrel")},
                            {QStringLiteral("category"), QStringLiteral("im.received")}};
    // The server reads these by position and D-Bus type, hence 0u and qint32. The id is the
    // notification to replace, 0 asking for a new one; -1 leaves the expiry to the server. The
    // action list holds key and label pairs, and "default" is the key onActionInvoked waits for.
    notify << QStringLiteral("Ostrel") << self->m_idByChat.value(chatId, 0u) << QString() << summary
           << (self->m_bodyMarkup ? escapeNotificationMarkup(body) : body)
           << QStringList{QStringLiteral("default"), summary} << hints << qint32(-1);
    const QDBusPendingCall call = self->m_bus.asyncCall(notify);
    const QDBusMessage reply = co_await awaitNotificationsReply(call);
    if (!self) co_return;
    const uint id = reply.arguments().value(0).toUInt();
    // Read again after the wait, since the maps may have changed meanwhile. If the chat had 7 and
    // the server answers 9, the entry for 7 goes, so a late close signal for 7 finds nothing and
    // leaves the link to 9 alone.
    const uint previous = self->m_idByChat.value(chatId, 0u);
    if (previous != 0 && previous != id) self->m_chatById.remove(previous);
    self->m_idByChat.insert(chatId, id);
    self->m_chatById.insert(id, chatId);
}

QCoro::Task<void> FreedesktopNotifications::cancelFor(QString chatId) {
    const auto it = m_idByChat.constFind(chatId);
    if (it == m_idByChat.cend()) co_return;
    // Copied because forget erases the entry the iterator points to. Forgetting comes before
    // closing, so the close signal that follows finds nothing left to do.
    const uint id = *it;
    forget(id);
    closeNotification(id);
}

void FreedesktopNotifications::withdrawAll() {
    // The ids are taken out first because both maps are emptied before the close calls are sent.
    const QList<uint> ids = m_chatById.keys();
    m_chatById.clear();
    m_idByChat.clear();
    for (const uint id : ids) closeNotification(id);
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != QLatin1String("default")) return;
    const auto it = m_chatById.constFind(id);
    // Ids that this object did not record are ignored. A tap leaves the entry in place; it goes
    // when the notification is closed or withdrawn.
    if (it == m_chatById.cend() || it->isEmpty()) return;
    Q_EMIT tapped(*it);
}

// The reason is ignored: expired, dismissed or closed, the id is spent, and the chat's next
// message asks for a new notification with 0.
void FreedesktopNotifications::onNotificationClosed(uint id, uint) { forget(id); }

void FreedesktopNotifications::forget(uint id) {
    const auto it = m_chatById.constFind(id);
    if (it == m_chatById.cend()) return;
    // The chat name is read through the iterator, so this removal has to come before the erase. An
    // unknown id has already returned above, which makes a repeated call harmless.
    m_idByChat.remove(*it);
    m_chatById.erase(it);
}

void FreedesktopNotifications::closeNotification(uint id) {
    QDBusMessage close = notificationsCall(QStringLiteral("CloseNotification"));
    close << id;
    // Nothing waits for the answer: a notification the user already dismissed is not an error
    // worth reporting.
    m_bus.asyncCall(close);
}

}  // namespace ostrel
