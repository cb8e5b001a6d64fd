// Read marks: the local watermark, the badge, and the "message.read" frames that tell the user's
// other devices. Frames go out on the leading edge, then at most once more per window and chat.
#include "app/core/db/read_cursor_repository.h"
#include "app/core/providers/chat_list_log.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/framework/json/json.h"

namespace ostrel {

using chat_list_detail::logFailure;

// Works out how far the chat has been read, stores that as the cursor, clears the row's badge,
// then hands the time to noteRead for the other devices. The id is taken by value because the
// coroutine still needs it after being suspended. An empty id, an empty user id or a missing
// cursor store ends it at once.
QCoro::Task<void> ChatListNotifier::markChatRead(QString chatId) {
    const std::shared_ptr<ChatCursorRepository> cursors = m_deps.cursors;
    if (chatId.isEmpty() || !cursors || m_deps.userId.isEmpty()) co_return;
    const AliveToken alive = aliveToken();
    std::optional<qint64> latest;
    try {
        auto reading = cursors->latestEmittedAt(chatId);
        latest = co_await std::move(reading);
    } catch (...) {
        logFailure(QStringLiteral("[chats] markChatRead latestEmittedAt failed: "), std::current_exception());
    }
    // The notifier may be gone after a wait, so state and members are touched only once the token
    // has been tested again.
    if (!alive) co_return;
    std::optional<Chat> row = state().row(chatId);
    // An open chat the list has no row for yet (a group just made, whose first message is on its
    // way into the list) is read all the same: the row then comes in with what the cursor says.
    const qint64 readAt = latest.value_or(row ? row->lastMessageEmittedAt : 0);
    // The newest stored message gives the time; without one, or if that lookup failed, the row's
    // last message time serves. With no row either the time is 0, and there is nothing to mark.
    if (readAt <= 0) co_return;
    try {
        auto marking = cursors->markRead(chatId, readAt);
        co_await std::move(marking);
    } catch (...) {
        logFailure(QStringLiteral("[chats] markChatRead markRead failed: "), std::current_exception());
        // Without a stored cursor the badge stays and no frame goes out, so neither reports a read
        // that was not recorded here.
        co_return;
    }
    if (!alive) co_return;
    // Looked up again, because the row may have changed during the waits and the older copy would
    // overwrite that change.
    row = state().row(chatId);
    if (row) {
        replaceRow(row->copyWith({.mentionedMe = false, .unreadCount = 0}));
        noteLiveChange(chatId);
        cacheMarkRead(chatId, QStringLiteral("[chats] cache applyMarkRead failed: "));
    }
    noteRead(chatId, readAt);
}

// Applies a read time that came from outside. The cursor moves first and the unread count is then
// taken from the database, since messages newer than readAtMs may still be unread. It does not
// call noteRead, so the read is not echoed back.
QCoro::Task<void> ChatListNotifier::applyRemoteRead(QString chatId, qint64 readAtMs) {
    const std::shared_ptr<ChatCursorRepository> cursors = m_deps.cursors;
    const QString me = m_deps.userId;
    if (readAtMs <= 0 || !cursors || me.isEmpty()) co_return;
    const AliveToken alive = aliveToken();
    try {
        auto marking = cursors->markRead(chatId, readAtMs);
        co_await std::move(marking);
    } catch (...) {
        logFailure(QStringLiteral("[chats] applyRemoteRead markRead failed: "), std::current_exception());
        co_return;
    }
    if (!alive) co_return;
    qint64 unread = 0;
    try {
        auto counting = cursors->unreadCountFor(chatId, me);
        unread = co_await std::move(counting);
    } catch (...) {
        logFailure(QStringLiteral("[chats] applyRemoteRead unread recompute failed: "), std::current_exception());
    }
    if (!alive) co_return;
    const std::optional<Chat> row = state().row(chatId);
    if (!row) co_return;
    // A recount of 2 shows 2 and leaves the mention mark as it was; a recount of 0 clears both.
    replaceRow(row->copyWith({.mentionedMe = unread == 0 ? false : row->mentionedMe, .unreadCount = unread}));
    noteLiveChange(chatId);
}

QCoro::Task<void> ChatListNotifier::resyncReadsOnReconnect() {
    // sendRead refuses a time that is not newer than the last one sent, so those times are
    // forgotten first; a pending time equal to one already sent can then go out again.
    m_lastSentReadAt.clear();
    // The loop walks a copy because sent entries are removed from the member on the way. An entry
    // that cannot go out stays pending.
    const QHash<QString, qint64> pending = m_pendingReadAt;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (sendRead(it.key(), it.value())) m_pendingReadAt.remove(it.key());
    }
    co_return;
}

// Moves the cursors of the unread chats one after another, then clears the rows in a single edit.
// A failed lookup or store for one chat is logged and does not stop the others.
QCoro::Task<void> ChatListNotifier::markAllRead() {
    const std::shared_ptr<ChatCursorRepository> cursors = m_deps.cursors;
    if (!cursors || m_deps.userId.isEmpty()) co_return;
    // Ids are collected up front because the list may change during the waits; each row is then
    // looked up by id, and a chat that has left the list is skipped.
    QStringList ids;
    for (const Chat& chat : state().items) {
        if (chat.unreadCount > 0) ids.push_back(chat.id);
    }
    if (ids.isEmpty()) co_return;
    const AliveToken alive = aliveToken();
    for (const QString& id : ids) {
        if (!alive) co_return;
        std::optional<Chat> row = state().row(id);
        if (!row) continue;
        std::optional<qint64> latest;
        try {
            auto reading = cursors->latestEmittedAt(id);
            latest = co_await std::move(reading);
        } catch (...) {
            logFailure(QStringLiteral("[chats] markAllRead latestEmittedAt failed (") + id + QStringLiteral("): "),
                       std::current_exception());
        }
        if (!alive) co_return;
        row = state().row(id);
        if (!row) continue;
        const qint64 readAt = latest.value_or(row->lastMessageEmittedAt);
        if (readAt <= 0) continue;
        try {
            auto marking = cursors->markRead(id, readAt);
            co_await std::move(marking);
        } catch (...) {
            logFailure(QStringLiteral("[chats] markAllRead markRead failed (") + id + QStringLiteral("): "),
                       std::current_exception());
        }
        if (!alive) co_return;
        noteRead(id, readAt);
    }
    // The rows are scanned afresh, as positions may have shifted. Nothing waits between this scan
    // and the edit, so the indices still fit.
    QList<qsizetype> clearedAt;
    QStringList cleared;
    for (qsizetype i = 0; i < state().items.size(); ++i) {
        if (state().items[i].unreadCount <= 0) continue;
        clearedAt.push_back(i);
        cleared.push_back(state().items[i].id);
    }
    if (cleared.isEmpty()) co_return;
    editItems([&clearedAt](ChatRows& rows) {
        for (const qsizetype i : clearedAt) rows.replace(i, rows[i].copyWith({.mentionedMe = false, .unreadCount = 0}));
    });
    for (const QString& id : cleared) {
        noteLiveChange(id);
        cacheMarkRead(id, QStringLiteral("[chats] cache applyMarkRead failed (") + id + QStringLiteral("): "));
    }
}

// ---- the read uplink -------------------------------------------------------------------------

void ChatListNotifier::noteRead(const QString& chatId, qint64 readAtMs) {
    // Limits the frames for each chat. Say 100 goes out at once and starts the window; 300 and
    // then 200 arrive while it runs, so 300 is kept as pending and 200 is ignored. The window's
    // end then sends 300. The timer starts only after a frame has gone out.
    if (readAtMs <= 0) return;
    const auto timer = m_readTimers.constFind(chatId);
    if (timer != m_readTimers.cend() && timer->isActive()) {
        if (readAtMs > m_pendingReadAt.value(chatId, 0)) m_pendingReadAt.insert(chatId, readAtMs);
        return;
    }
    if (!sendRead(chatId, readAtMs)) return;
    m_readTimers.insert(chatId, m_deps.scheduler->singleShot(readWindow, this, [this, chatId] { onReadWindowEnd(chatId); }));
}

void ChatListNotifier::onReadWindowEnd(const QString& chatId) {
    m_readTimers.remove(chatId);
    const auto pending = m_pendingReadAt.constFind(chatId);
    if (pending == m_pendingReadAt.cend()) return;
    const qint64 readAt = *pending;
    // A resync can send the pending time while the window still runs. If 300 went out that way and
    // 300 is noted again, it is dropped here.
    if (readAt <= m_lastSentReadAt.value(chatId, 0)) {
        m_pendingReadAt.remove(chatId);
        return;
    }
    // A time that could not go out stays pending for the resync after a reconnect.
    if (sendRead(chatId, readAt)) m_pendingReadAt.remove(chatId);
}

bool ChatListNotifier::sendRead(const QString& chatId, qint64 readAtMs) {
    // Times per chat must rise: after 300, both 300 and 200 are refused.
    if (readAtMs <= m_lastSentReadAt.value(chatId, 0)) return false;
    const std::shared_ptr<ChatListUplink> uplink = m_deps.uplink;
    if (!uplink || !uplink->isConnected()) return false;
    try {
        Envelope envelope;
        envelope.version = QStringLiteral("2");
        envelope.event = QStringLiteral("message.read");
        // The envelope carries the sending time; the read position itself travels in the payload.
        envelope.emittedAt = m_deps.scheduler->nowMs();
        envelope.chatId = chatId;
        envelope.payload = JsonValue(Json{{"last_read_emitted_at", readAtMs}});
        if (uplink->send(envelope) != UplinkOutcome::sent) return false;
        // Recorded only after the uplink reports the frame as sent, so a failed attempt does not
        // block a later one with the same time.
        m_lastSentReadAt.insert(chatId, readAtMs);
        return true;
    } catch (...) {
        logFailure(QStringLiteral("[chats] emit message.read failed (") + chatId + QStringLiteral("): "),
                   std::current_exception());
        return false;
    }
}

}  // namespace ostrel
