/*
 * Erases a recalled message from the database first and from memory second, then acknowledges the
 * frame that announced it. applyRecall hands over to a static coroutine that owns its arguments
 * and a strong reference to the purger. The order carries the guarantee: an acknowledgement means
 * that the tombstone and the deletes are committed. Steps after the database writes are mostly
 * best effort, logging their failures so that one broken part of the interface does not hold back
 * the acknowledgement. The small rule functions here depend only on their arguments.
 */
#include "app/core/services/recall/local_recall_purger.h"

#include "app/core/db/app_database.h"
#include "app/core/db/message_repository.h"
#include "app/core/db/quarantined_frame_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/db/sql_conn.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/live_chat_sink_registry.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/services/notifications/notification_services.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

const Logger localRecallPurgerLog(QStringLiteral("recall.purge"));

QString errorText(std::exception_ptr error) { return describeException(error); }

}  // namespace

void ViewerRecallBus::messageRemoved(const QString& messageId) {
    if (!messageId.isEmpty()) Q_EMIT onMessageRemoved(messageId);
}

// Created on the first call and kept until the process exits, so connections to it do not depend
// on any purger's lifetime.
ViewerRecallBus& viewerRecallBus() {
    static ViewerRecallBus bus;
    return bus;
}

// For a message emitted at 1,000,000 ms, a recall at 1,110,000 is allowed and one at 1,110,001 is
// not. An emission time of zero or less is refused, and so is one later than now, which gives a
// negative age.
bool canRecallMessage(qint64 emittedAtMs, bool isSent, bool isMine, qint64 nowMs) {
    if (!isMine || !isSent || emittedAtMs <= 0) return false;
    const qint64 age = nowMs - emittedAtMs;
    return age >= 0 && age <= 110'000;
}

// A missing or empty id never blocks, even if the set happens to contain an empty string.
bool isRecallOutboxBlocked(const std::optional<QString>& id, const QSet<QString>& ids) {
    return id && !id->isEmpty() && ids.contains(*id);
}

// The weak self-reference can be set only once the shared pointer exists, so purgers must be
// created here: one built directly has an empty m_self, and its applyRecall does nothing. A strong
// reference would keep the purger alive forever.
std::shared_ptr<LocalRecallPurger> makeRecallPurger(Ref ref) {
    auto purger = std::make_shared<LocalRecallPurger>(std::move(ref));
    purger->m_self = purger;
    return purger;
}

QCoro::Task<void> LocalRecallPurger::applyRecall(std::optional<Envelope> frame, const QString& chatId,
                                                 const QString& messageId) {
    // The purge outlives the caller's frame of mind: keep the purger alive until it is done.
    std::shared_ptr<LocalRecallPurger> self = m_self.lock();
    // The ids are copied into the parameters of run, so its later suspensions do not depend on the
    // references passed in here.
    auto task = run(std::move(self), std::move(frame), chatId, messageId);
    co_await std::move(task);
}

QCoro::Task<void> LocalRecallPurger::run(std::shared_ptr<LocalRecallPurger> self, std::optional<Envelope> frame,
                                         QString chatId, QString messageId) {
    if (!self) co_return;
    if (chatId.isEmpty() || messageId.isEmpty()) {
        localRecallPurgerLog.w(QStringLiteral("recall: ignoring empty chatId/messageId"));
        co_return;
    }
    DatabaseHandle db;
    std::shared_ptr<RecallTombstoneRepository> tombstones;
    std::shared_ptr<ChatMessageRepository> messages;
    try {
        // Waits for the database provider to settle, so a recall arriving during startup is not
        // treated as having no database. An exception here or in the repository reads leads to the
        // memory-only path below.
        auto wait = detail::awaitSettled(&self->m_ref.container(), &appDatabaseProvider);
        db = co_await std::move(wait);
        if (db) {
            tombstones = *self->m_ref.read(recallTombstoneRepositoryProvider);
            messages = *self->m_ref.read(chatMessageRepositoryProvider);
        }
    } catch (...) {
        db = nullptr;
    }
    if (!db || !tombstones) {
        localRecallPurgerLog.w(QStringLiteral("recall: DB unavailable — memory-only purge chat=") + chatId + QStringLiteral(" id=") +
                 messageId + QStringLiteral(" (no tombstone; nothing durable to ack)"));
        auto memory = self->purgeMemory(chatId, messageId);
        co_await std::move(memory);
        // Returns before the acknowledgement, since nothing was stored that would survive a
        // restart.
        co_return;
    }

    // Tombstone first and in the same transaction as the deletes: a crash between them must never
    // leave a deleted row that replay could bring back, nor a frame acknowledged without both.
    const qint64 now = (*self->m_ref.read(clockProvider))->nowMs();
    // Without a message repository the row delete is skipped, but the tombstone, the reactions and
    // the quarantined frames are still handled.
    const bool deleteRow = messages != nullptr;
    // The lambda captures by value and so does not depend on this coroutine's locals when it runs.
    auto tx = db->transaction([chatId, messageId, now, deleteRow](Tx& t) {
        // REPLACE lets a repeated recall of the same message overwrite its tombstone instead of
        // failing on a key conflict.
        t.exec(QStringLiteral("INSERT OR REPLACE INTO recall_tombstones (message_id, chat_id, created_at) VALUES (?, ?, ?)"),
               {messageId, chatId, now});
        if (deleteRow) ChatMessageRepository::deleteByIds(t, chatId, QSet<QString>{messageId});
        t.exec(QStringLiteral("DELETE FROM message_reactions WHERE target_msg_id = ?"), {messageId});
        QuarantinedFrameRepository::deleteByMessageId(t, messageId);
    });
    co_await std::move(tx);  // a failure ends the purge here: nothing below runs, nothing is acknowledged
    {
        // The committed row is written again through the store so its in-memory set learns the id.
        auto remember = tombstones->insert(messageId, chatId);
        // An exception here also leaves the coroutine, so the acknowledgement waits for both
        // writes.
        co_await std::move(remember);
    }

    // Runs after the commit, so the recompute works from a database that already reflects the
    // recall. A failure costs only the preview and must not stop the steps below.
    try {
        const auto chatList = *self->m_ref.read(chatListInboundSinkProvider);
        if (chatList) {
            auto recompute = chatList->recomputeAfterRecall(chatId);
            co_await std::move(recompute);
        }
    } catch (...) {
        localRecallPurgerLog.w(QStringLiteral("recall: chat-list recompute failed chat=") + chatId + QStringLiteral(": ") +
                 errorText(std::current_exception()));
    }

    auto memory = self->purgeMemory(chatId, messageId);
    co_await std::move(memory);

    // A recall applied without a frame has nothing to acknowledge. With a frame but no callback,
    // the purge stands and only the warning is left.
    if (frame) {
        if (self->m_ack)
            self->m_ack(*frame);
        else
            localRecallPurgerLog.w(QStringLiteral("recall: no ack sink wired — frame trace=") + frame->traceId.value_or(QString()) +
                     QStringLiteral(" was purged but not acked"));
    }
}

// The timeline, reply draft and notification steps each have their own try, so a failure in one
// still lets the next run. The ids are taken by value because the last step suspends.
QCoro::Task<void> LocalRecallPurger::purgeMemory(QString chatId, QString messageId) {
    try {
        const auto registry = *m_ref.read(liveChatSinkRegistryProvider);
        if (registry) {
            // A chat with no registered dropper is skipped.
            if (const auto dropper = registry->dropperFor(chatId)) (*dropper)(QSet<QString>{messageId});
        }
    } catch (...) {
        localRecallPurgerLog.w(QStringLiteral("recall: memory drop failed chat=") + chatId + QStringLiteral(": ") +
                 errorText(std::current_exception()));
    }
    viewerRecallBus().messageRemoved(messageId);
    try {
        const auto draft = m_ref.read(chatReplyDraftProvider(chatId));
        // Only a draft quoting this very message is cleared; a reply to another message in the
        // same chat is kept.
        if (*draft && (*draft)->id == messageId) m_ref.container().set(chatReplyDraftProvider(chatId), std::optional<Message>());
    } catch (...) {
        localRecallPurgerLog.w(QStringLiteral("recall: reply-draft clear failed chat=") + chatId + QStringLiteral(": ") +
                 errorText(std::current_exception()));
    }
    try {
        // One notification per chat: cancelling by chat removes whichever message it shows.
        if (const auto notifications = *m_ref.read(desktopMessageNotificationServiceProvider)) {
            auto cancel = notifications->cancelFor(chatId);
            co_await std::move(cancel);
        }
    } catch (...) {
        localRecallPurgerLog.w(QStringLiteral("recall: desktop toast cancel failed: ") + errorText(std::current_exception()));
    }
}

// The purger keeps its own copy of the Ref and looks up its other services at the time of each
// purge, not when it is created.
const Provider<std::shared_ptr<RecallPurger>> recallPurgerProvider{
    QStringLiteral("recallPurgerProvider"), [](Ref& ref) -> std::shared_ptr<RecallPurger> { return makeRecallPurger(ref); }};

}  // namespace ostrel
