// Recalling one of the user's own messages: one "message.recall" frame per message at a time, the
// first of acknowledgement, trace confirmation, refusal and watchdog decides, and a success leaves
// a local notice row in the message's place.
#include "app/core/db/recall_notice_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/network/ws/recall_trace_registry.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/services/recall/local_recall_purger.h"
#include "app/framework/logging/logger.h"
#include "app/core/utils/ulid.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/recall_actions.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/framework/json/json.h"
#include "app/framework/state/provider_container.h"

#include <QDebug>

namespace ostrel {

namespace {

// Takes back one message and leaves a local notice in its place. sendRecall takes a snapshot,
// sends the frame under a fresh trace id and suspends on a waiter that completeRecall settles,
// whether the trace registry or the watchdog calls it. After a confirmation the notice is stored
// and shown first, then the purge runs. After another answer the stored tombstones are asked,
// since the message may already be recalled. The in-flight set and the attempt map are notifier
// members, so code that resumes after a wait tests the alive token before it touches them.
const Logger& recallLog() {
    static const Logger logger(QStringLiteral("chat"));
    return logger;
}

}  // namespace

QCoro::Task<RecallOutcome> MessageNotifier::sendRecall(QString messageId) {
    if (messageId.isEmpty()) co_return RecallOutcome::notAllowed;
    if (m_disposed || !mounted()) co_return RecallOutcome::noAnswer;
    const AliveToken alive = aliveToken();
    const QString chatId = m_chatId;
    // There is no suspension between this test and the insert below, so two quick taps cannot both
    // pass; the second one gets alreadyInFlight.
    if (m_recallsInFlight.contains(messageId)) {
        qDebug().noquote() << QStringLiteral("recall already in flight chat=%1 msg=%2").arg(chatId, messageId);
        co_return RecallOutcome::alreadyInFlight;
    }
    m_recallsInFlight.insert(messageId);
    const RecalledSnapshot snapshot = snapshotForRecall(messageId);

    const std::shared_ptr<TimelineUplink> ws = uplink();
    if (!ws || !ws->isConnected()) {
        // No attempt exists under a trace yet, so the id is released by hand. If it stayed in the
        // set, later tries for this message would be turned away as already in flight.
        m_recallsInFlight.remove(messageId);
        recallLog().w(QStringLiteral("recall while offline chat=%1 msg=%2").arg(chatId, messageId));
        co_return RecallOutcome::offline;
    }

    const QString trace = newUuidV4();
    auto attempt = std::make_shared<RecallAttempt>();
    attempt->messageId = messageId;
    // Entered before the trace is registered and the frame is sent, so an answer that comes in
    // while send is still running finds its attempt.
    m_recallAttempts.insert(trace, attempt);
    if (!m_recallTraces) m_recallTraces = *ref().read(recallTraceRegistryProvider);
    if (m_recallTraces) {
        // The registry may hold this callback longer than the notifier lives, hence the token test
        // before `this` is used.
        m_recallTraces->registerTrace(trace, chatId, [this, alive, trace] {
            if (alive) completeRecall(trace, RecallOutcome::ok);
        });
    }

    Envelope frame;
    frame.version = QStringLiteral("2");
    frame.event = QStringLiteral("message.recall");
    frame.traceId = trace;
    frame.emittedAt = scheduler().nowMs();
    frame.chatId = chatId;
    frame.payload = JsonValue(Json{{"target_message_id", messageId}});
    try {
        // Stricter than sendToUplink, which accepts every outcome but failed: here anything other
        // than sent ends the attempt as offline.
        if (ws->send(frame) != UplinkOutcome::sent) {
            recallLog().w(QStringLiteral("recall not handed to the connection chat=%1 msg=%2").arg(chatId, messageId));
            disarmRecall(trace);
            co_return RecallOutcome::offline;
        }
    } catch (...) {
        recallLog().e(QStringLiteral("recall uplink threw chat=%1 msg=%2").arg(chatId, messageId), std::current_exception());
        disarmRecall(trace);
        co_return RecallOutcome::offline;
    }

    // An answer may already have settled the attempt; a watchdog then has nothing to guard.
    if (m_recallAttempts.value(trace) == attempt) {
        // Armed after the frame is handed over, so the 6 seconds measure the wait for the answer
        // alone.
        attempt->watchdog = scheduler().singleShot(recallAnswerTimeout, this, [this, chatId, messageId, trace] {
            recallLog().w(QStringLiteral("recall watchdog fired chat=%1 msg=%2 trace=%3 after %4s")
                              .arg(chatId, messageId, trace)
                              .arg(recallAnswerTimeout.count()));
            completeRecall(trace, RecallOutcome::noAnswer);
        });
    }

    auto waiting = attempt->waiter.wait();
    const RecallOutcome outcome = co_await waiting;
    // The token comes first because m_disposed is itself a member and must not be read once the
    // notifier is gone. The caller still learns the outcome, but notice and purge are skipped.
    if (!alive || m_disposed) co_return outcome;

    if (outcome == RecallOutcome::ok) {
        // Read now: the purge must run even if the timeline closes while the notice is stored.
        const std::shared_ptr<RecallPurger> purger = *ref().read(recallPurgerProvider);
        // From this wait on only locals are used, so the purge does not need the notifier to be
        // alive.
        auto notice = recordRecallNotice(snapshot);
        co_await std::move(notice);
        if (purger) {
            try {
                auto purge = purger->applyRecall(std::nullopt, chatId, messageId);
                co_await std::move(purge);
            } catch (...) {
                recallLog().e(
                    QStringLiteral("recall purge failed after server confirmation chat=%1 msg=%2").arg(chatId, messageId),
                    std::current_exception());
            }
        }
        // The service has confirmed the recall, so a failed local purge is logged and does not
        // change the result.
        co_return RecallOutcome::ok;
    }

    // A refusal or a missing answer can follow a recall that has already gone through. A tombstone
    // for the message turns the result into ok, without another notice or purge.
    auto probe = hasRecallTombstone(messageId);
    const bool tombstoned = co_await std::move(probe);
    if (tombstoned) {
        qDebug().noquote()
            << QStringLiteral("recall rejected but tombstone exists — treating as done chat=%1 msg=%2").arg(chatId, messageId);
        co_return RecallOutcome::ok;
    }
    co_return outcome;
}

MessageNotifier::RecalledSnapshot MessageNotifier::snapshotForRecall(const QString& messageId) const {
    RecalledSnapshot snapshot;
    snapshot.messageId = messageId;
    if (const Message* item = state().itemById(messageId)) {
        snapshot.emittedAt = item->emittedAt;
        snapshot.text = reeditableTextOf(*item);
    } else {
        // A message outside the loaded window has no known time, so the present moment stands in
        // and the text stays absent.
        snapshot.emittedAt = scheduler().nowMs();
    }
    return snapshot;
}

QCoro::Task<void> MessageNotifier::recordRecallNotice(RecalledSnapshot snapshot) {
    const AliveToken alive = aliveToken();
    if (!mounted()) co_return;
    const QString chatId = m_chatId;
    const qint64 recalledAt = scheduler().nowMs();
    if (const std::shared_ptr<RecallNoticeRepository> notices = *ref().read(recallNoticeRepositoryProvider)) {
        try {
            auto record = notices->record(snapshot.messageId, chatId, snapshot.emittedAt, recalledAt, snapshot.text);
            co_await std::move(record);
        } catch (...) {
            // The row below still shows for the timeline's life.
            recallLog().w(QStringLiteral("recall notice not stored chat=%1 msg=%2").arg(chatId, snapshot.messageId),
                          std::current_exception());
        }
    }
    if (!alive || m_disposed) co_return;
    const Message row =
        buildRecallNoticeRow(chatId, snapshot.emittedAt, snapshot.messageId, recalledAt, myUserId(), snapshot.text);
    // Kept outside the published state as well, so the notice can be laid over the timeline again.
    // The append below is skipped when a row with this id is already shown, which prevents a
    // double notice.
    m_recallNoticeRows.push_back(row);
    if (!state().itemById(row.id)) publish({.appended = QList<Message>{row}});
}

QCoro::Task<bool> MessageNotifier::hasRecallTombstone(QString messageId) {
    const AliveToken alive = aliveToken();
    if (!mounted()) co_return false;
    try {
        ProviderContainer& container = ref().container();
        // The repository is read only after the database has finished opening; the awaited value
        // itself is not needed.
        auto waiting = container.future(appDatabaseProvider);
        (void)co_await std::move(waiting);
        if (!alive || m_disposed) co_return false;
        const std::shared_ptr<RecallTombstoneRepository> tombstones = *ref().read(recallTombstoneRepositoryProvider);
        if (!tombstones) co_return false;
        auto lookup = tombstones->contains(messageId);
        const bool found = co_await std::move(lookup);
        co_return found;
    } catch (...) {
        qDebug().noquote() << QStringLiteral("tombstone probe failed msg=%1 err=%2")
                                  .arg(messageId, describeException(std::current_exception()));
        // A failed lookup counts as no tombstone, so sendRecall reports the outcome it already
        // had.
        co_return false;
    }
}

}  // namespace ostrel
