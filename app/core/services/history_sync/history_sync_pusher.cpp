/*
 * Streams the stored messages to one device as separate records, oldest first within a chat, and
 * closes with a done record. A push passes through three steps: pushHistory() registers a Run and
 * marks the previous one stopped, runPush() waits for its turn, and pushChats() reads, sends and
 * records a cursor per chat. The Run's two flags are polled between awaits: cancelled still leads
 * to a done record, stopped ends silently. The coroutines hold Core by shared pointer, so a push
 * in flight stays valid after the pusher is destroyed.
 */
#include "app/core/services/history_sync/history_sync_pusher.h"

#include "app/core/db/app_database.h"
#include "app/core/db/history_sync_dao.h"
#include "app/core/db/message_row.h"
#include "app/core/db/reaction_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/models/format_exception.h"
#include "app/framework/logging/logger.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

#include <QHash>
#include <QObject>
#include <algorithm>

namespace ostrel {

namespace {

const Logger historyPushLog(QStringLiteral("history_sync.push"));

const QString kHistoryCursorPushing = QStringLiteral("pushing");
const QString kHistoryCursorDone = QStringLiteral("done");

/// The sends and reads of a push failed; the push ends with an error done record.
class HistoryPushFailed final : public AppException {
public:
    using AppException::AppException;
};

/// The chat's reactions by the message they are on, each message's in a fixed order.
QHash<QString, QList<MessageReaction>> reactionsByMessage(QList<MessageReaction> reactions) {
    // Sorting once before the split is enough: appending in this order leaves each message's list
    // sorted by time, then by reactor.
    std::sort(reactions.begin(), reactions.end(), [](const MessageReaction& a, const MessageReaction& b) {
        return std::pair(a.emittedAt, a.reactorUserId) < std::pair(b.emittedAt, b.reactorUserId);
    });
    QHash<QString, QList<MessageReaction>> byMessage;
    for (MessageReaction& reaction : reactions) byMessage[reaction.targetMessageId].push_back(std::move(reaction));
    return byMessage;
}

}  // namespace

struct HistorySyncPusher::Run {
    bool cancelled = false;
    /// Replaced by a newer push or its pusher is gone: ends without a done record.
    bool stopped = false;
};

struct HistorySyncPusher::Core {
    DatabaseHandle db;
    std::shared_ptr<HistorySyncDao> cursors;
    std::shared_ptr<RecallTombstoneRepository> tombstones;
    HistoryTransitSend send;
    // Must stay declared above turns, which is constructed with its address and destroyed before
    // it.
    QObject context;
    TurnQueue turns{&context};
    std::shared_ptr<Run> current;

    std::shared_ptr<Run> begin() {
        // Only the newest run can still be unstopped, so stopping current alone is enough here and
        // in the destructor.
        if (current) current->stopped = true;
        current = std::make_shared<Run>();
        return current;
    }
};

HistorySyncPusher::HistorySyncPusher(DatabaseHandle db, std::shared_ptr<HistorySyncDao> cursors,
                                     std::shared_ptr<RecallTombstoneRepository> tombstones, HistoryTransitSend send)
    : m_core(std::make_shared<Core>()) {
    m_core->db = std::move(db);
    m_core->cursors = std::move(cursors);
    m_core->tombstones = std::move(tombstones);
    m_core->send = std::move(send);
}

HistorySyncPusher::~HistorySyncPusher() {
    if (m_core->current) m_core->current->stopped = true;
}

QCoro::Task<void> HistorySyncPusher::onRequest(const HistorySyncRequest& request, std::optional<QString> originDeviceId) {
    if (originDeviceId != request.requesterDeviceId) {
        historyPushLog.w(QStringLiteral("history sync request for device ") + request.requesterDeviceId +
                         QStringLiteral(" sent by device ") + originDeviceId.value_or(QStringLiteral("(none)")) +
                         QStringLiteral(" — ignoring"));
        co_return;
    }
    // Not awaited, so handling the request does not last as long as the push. The push copies the
    // device id and does not depend on the request reference.
    fireAndForget(pushHistory(request.requesterDeviceId), QStringLiteral("history_sync.push"));
}

void HistorySyncPusher::cancel() {
    if (m_core->current) m_core->current->cancelled = true;
}

QCoro::Task<void> HistorySyncPusher::pushHistory(QString targetDeviceId) {
    std::shared_ptr<Core> core = m_core;
    // The older run is stopped before this one queues for a turn. Done after the wait, the new
    // push would sit through the whole old one.
    std::shared_ptr<Run> run = core->begin();
    auto pushing = runPush(std::move(core), std::move(run), std::move(targetDeviceId));
    co_await std::move(pushing);
}

QCoro::Task<void> HistorySyncPusher::runPush(std::shared_ptr<Core> core, std::shared_ptr<Run> run, QString target) {
    // One push at a time: records of two pushes must never interleave.
    auto waiting = core->turns.wait();
    co_await waiting;
    // Holds the turn until the coroutine ends, whether by return or by exception, so the next push
    // can then start.
    const TurnQueue::Turn turn(core->turns);
    // A run can be replaced while it waits: with A running and B queued, a request C stops B,
    // which then leaves here without sending anything.
    if (run->stopped) co_return;
    auto pushing = pushChats(core, run, target);
    co_await std::move(pushing);
}

QCoro::Task<void> HistorySyncPusher::pushChats(std::shared_ptr<Core> core, std::shared_ptr<Run> run, QString target) {
    qint64 pushed = 0;
    std::optional<QString> failure;
    try {
        auto readingChats = core->db->run([](Conn& c) {
            return c.select(QStringLiteral("SELECT chat_id FROM chats"), {}, [](const SqlRow& row) { return row.text(0); });
        });
        const QStringList chatIds = co_await std::move(readingChats);
        auto counting = core->db->run([](Conn& c) {
            // Recalled and unreadable messages are counted here but skipped below, so pushed can
            // end lower than total.
            return c.selectOne(QStringLiteral("SELECT COUNT(*) AS n FROM messages WHERE chat_id IN (SELECT chat_id FROM chats)"),
                               {}, [](const SqlRow& row) { return row.integer(0); });
        });
        const qint64 total = (co_await std::move(counting)).value_or(0);

        for (const QString& chatId : chatIds) {
            if (run->stopped) co_return;
            // Leaves the loop instead of returning, because a cancelled push still owes the target
            // its done record.
            if (run->cancelled) break;
            auto markPushing = core->cursors->upsertCursor({.targetDeviceId = target, .chatId = chatId, .state = kHistoryCursorPushing});
            co_await std::move(markPushing);
            auto countingChat = core->db->run([chatId](Conn& c) {
                return c.selectOne(QStringLiteral("SELECT COUNT(*) FROM messages WHERE chat_id = ?"), {chatId},
                                   [](const SqlRow& row) { return row.integer(0); });
            });
            const qint64 chatRows = (co_await std::move(countingChat)).value_or(0);
            auto readingReactions = ReactionRepository(core->db).forChat(chatId);
            const QHash<QString, QList<MessageReaction>> reactions = reactionsByMessage(co_await std::move(readingReactions));
            qint64 chatCount = 0;
            std::optional<MessageRow> lastPushed;
            // Sort key of the last row read; empty before the first page.
            std::optional<std::pair<qint64, QString>> after;
            bool chatEnded = false;
            while (!chatEnded) {
                auto readingPage = core->db->run([chatId, after](Conn& c) {
                    const QString select = QStringLiteral("SELECT ") + messageRowColumns() + QStringLiteral(" FROM messages WHERE chat_id = ?");
                    const QString order = QStringLiteral(" ORDER BY emitted_at ASC, id ASC LIMIT ?");
                    if (!after)
                        return c.select(select + order, {chatId, pageSize}, MessageRow::read);
                    // Continues after a key instead of an offset, so rows added or removed
                    // meanwhile do not shift the pages. The id breaks ties: if a page ends at
                    // (500, b), the next one starts with (500, c), neither repeating b nor losing
                    // c.
                    return c.select(select + QStringLiteral(" AND (emitted_at, id) > (?, ?)") + order,
                                    {chatId, after->first, after->second, pageSize}, MessageRow::read);
                });
                const QList<MessageRow> page = co_await std::move(readingPage);
                // A short page is the last: 450 rows come as 200, 200 and 50. With exactly 400, a
                // third, empty page ends the loop.
                if (page.size() < pageSize) chatEnded = true;
                // Follows the rows read, not those sent, so a page made up entirely of skipped
                // messages still moves forward.
                if (!page.isEmpty()) after.emplace(page.back().emittedAt, page.back().id);
                for (const MessageRow& row : page) {
                    if (run->stopped) co_return;
                    if (run->cancelled) {
                        chatEnded = true;
                        break;
                    }
                    // Looked up per message right before sending, so a recall stored during the
                    // push is still respected.
                    auto checking = core->tombstones->contains(row.id);
                    if (co_await std::move(checking)) continue;
                    std::optional<Json> record;
                    // Only a FormatException is confined to its message; any other exception ends
                    // the whole push as an error.
                    try {
                        HistorySyncMessage message = historySyncMessageFromRow(row);
                        message.reactions = reactions.value(row.id);
                        record = message.toJson();
                    } catch (const FormatException&) {
                        historyPushLog.w(QStringLiteral("history sync: skipping unreadable message ") + row.id +
                                             QStringLiteral(" chat=") + chatId,
                                         std::current_exception());
                    }
                    if (!record) continue;
                    auto sending = core->send(std::move(*record), target);
                    if (!co_await std::move(sending))
                        throw HistoryPushFailed(QStringLiteral("a history record could not be sent"));
                    ++chatCount;
                    ++pushed;
                    lastPushed = row;
                    // Counts across chats: after 12 messages in one chat, the 8th of the next
                    // triggers the first report, which names that second chat.
                    if (pushed % progressInterval == 0) {
                        auto reporting = core->send(HistorySyncProgress{pushed, total, chatId}.toJson(), target);
                        if (!co_await std::move(reporting))
                            throw HistoryPushFailed(QStringLiteral("a history progress record could not be sent"));
                    }
                    // Written after the send succeeded, so the cursor does not name a message that
                    // never went out.
                    auto advancing = core->cursors->upsertCursor({.targetDeviceId = target,
                                                                  .chatId = chatId,
                                                                  .state = kHistoryCursorPushing,
                                                                  .lastPushedMessageId = row.id,
                                                                  .lastPushedEmittedAt = row.emittedAt,
                                                                  .totalCount = chatRows,
                                                                  .pushedCount = chatCount});
                    co_await std::move(advancing);
                }
            }
            if (run->stopped) co_return;
            // Without this check a chat cut short by a cancel would be marked done; its cursor
            // stays at "pushing" instead.
            if (run->cancelled) break;
            // The finished row keeps where the chat ended, so it reads like the last "pushing" one.
            auto markDone = core->cursors->upsertCursor(
                {.targetDeviceId = target,
                 .chatId = chatId,
                 .state = kHistoryCursorDone,
                 .lastPushedMessageId = lastPushed ? std::optional<QString>(lastPushed->id) : std::nullopt,
                 .lastPushedEmittedAt = lastPushed ? std::optional<qint64>(lastPushed->emittedAt) : std::nullopt,
                 .totalCount = chatRows,
                 .pushedCount = chatCount});
            co_await std::move(markDone);
        }
    } catch (...) {
        // Only noted here, since co_await is not allowed inside a catch handler; the done record
        // is sent further down.
        failure = describeException(std::current_exception());
        historyPushLog.w(QStringLiteral("history sync push to ") + target + QStringLiteral(" failed"), std::current_exception());
    }
    if (run->stopped) co_return;
    HistorySyncDone done{pushed, HistorySyncEndReason::complete, std::nullopt};
    // A failure outranks a cancel. A cancel that arrives after the last chat was finished is still
    // reported as cancelled.
    if (failure) {
        done.endReason = HistorySyncEndReason::error;
        done.errorMessage = failure;
    } else if (run->cancelled) {
        done.endReason = HistorySyncEndReason::cancelled;
    }
    // The push is over by now, so a failure to deliver the done record is logged and goes no
    // further.
    try {
        auto closing = core->send(done.toJson(), target);
        if (!co_await std::move(closing)) historyPushLog.w(QStringLiteral("history sync done record to ") + target + QStringLiteral(" not sent"));
    } catch (...) {
        historyPushLog.w(QStringLiteral("history sync done record to ") + target + QStringLiteral(" failed"), std::current_exception());
    }
}

}  // namespace ostrel
