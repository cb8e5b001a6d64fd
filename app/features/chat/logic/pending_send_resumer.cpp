/*
 * Replays stored sends once the connection is up. The connection listener starts a single pass,
 * which waits for the database, loads the pending rows and handles them one by one. For each row
 * it rebuilds the plain envelope, lets the orchestrator encrypt it when it has no media, stores
 * changed metadata, then tracks and sends the message. A row that cannot go out is marked failed
 * instead. The ref is checked again after the awaits, because the session may end during them.
 */
#include "app/features/chat/logic/pending_send_resumer.h"

#include "app/core/db/pending_send_store.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/outbound_orchestrator.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

const Logger& resumeLog() {
    static const Logger logger(QStringLiteral("chat.send"));
    return logger;
}

// Tells media messages apart because their frames go out plain; only messages without media are
// passed to encryptIfRequired().
bool resumeHasMedia(const Message& message) {
    for (const Fragment& f : message.fragments) {
        if (f.is<MediaFragment>()) return true;
    }
    return false;
}

// An empty url means that the upload gave no address to send. One such fragment fails the whole
// message, while a message without media counts as finished.
bool resumeUploadFinished(const Message& message) {
    for (const Fragment& f : message.fragments) {
        if (const MediaFragment* media = f.as<MediaFragment>(); media && media->url.isEmpty()) return false;
    }
    return true;
}

}  // namespace

void PendingSendResumer::attach(Ref ref, WsNotifier& ws) {
    // Shared by the copies of the lambda, so later reconnects do not start a second pass. It is
    // set before resume() starts, not when it ends.
    auto done = std::make_shared<bool>(false);
    // With `ws` as the context object the connection ends with the notifier, which keeps the raw
    // pointer in the lambda valid.
    QObject::connect(&ws, &NotifierBase::changed, &ws, [ref, done, notifier = &ws] {
        if (*done || notifier->state().status != WsConnStatus::connected) return;
        *done = true;
        fireAndForget(resume(ref), QStringLiteral("pending_send_resume"));
    });
}

Override pendingSendResumptionOverride() {
    return pendingSendResumptionProvider.overrideWithValue(PendingSendResumption(&PendingSendResumer::attach));
}

QCoro::Task<int> PendingSendResumer::resume(Ref ref) {
    if (!ref.mounted()) co_return 0;
    {
        auto waiting = ref.container().future(appDatabaseProvider);
        (void)co_await std::move(waiting);
    }
    if (!ref.mounted()) co_return 0;
    // Read only after the database future has completed. Without a store there is nothing to
    // resume.
    const std::shared_ptr<PendingSendStore> store = *ref.read(pendingSendStoreProvider);
    if (!store) co_return 0;
    QList<PendingSend> sends;
    {
        auto loading = store->pending();
        sends = co_await std::move(loading);
    }
    if (!ref.mounted()) co_return 0;
    const qint64 now = (*ref.read(clockProvider))->nowMs();
    const qint64 timeoutMs = std::chrono::milliseconds(MessageNotifier::ackTimeout).count();
    const OutboundOrchestrator orchestrator = outboundOrchestratorFor(ref);
    int resent = 0;
    for (const PendingSend& send : sends) {
        // A row of ids only has nothing to send; its chat's next timeline forgets it once the
        // message is stored.
        if (!send.message) continue;
        const Message& message = *send.message;
        // An age equal to the timeout already counts as run out: with a timeout of 30000 ms, a row
        // created 30000 ms ago fails and one of 29999 ms may still go out. A row without a
        // recipient fails too.
        bool fail = now - send.createdAt >= timeoutMs || !resumeUploadFinished(message) || send.toId.isEmpty();
        // Reuses the stored trace id and emission time rather than making new ones, so the frame
        // stands for the same message. Media messages go out with this envelope as it is.
        OutboundFinal final{OutboundOrchestrator::plainEnvelope(send.traceId, message.emittedAt, send.chatId, send.toId,
                                                                send.toType, message.toUplinkPayload(message.mode)),
                            message};
        if (!fail && !resumeHasMedia(message)) {
            try {
                auto encrypting = orchestrator.encryptIfRequired(final.envelope, message, send.toId, send.toType);
                final = co_await std::move(encrypting);
            } catch (...) {
                resumeLog().w(QStringLiteral("stored send not encrypted trace=") + send.traceId, std::current_exception());
                // Covers refused device keys as well as other errors: the row is failed rather
                // than sent with the plain envelope built above.
                fail = true;
            }
            if (!ref.mounted()) co_return resent;
        }
        if (!fail && final.message.metadata != message.metadata) {
            // How the message goes out this time (encrypted, or plain where encryption was asked
            // for) is what its acknowledgement stores and its bubble shows: the row learns it first.
            try {
                auto saving = store->save(send.traceId, final.message, send.toId, send.toType);
                co_await std::move(saving);
            } catch (...) {
                // A failed save does not stop the send; only the stored mark stays behind.
                resumeLog().w(QStringLiteral("stored send keeps its old mark trace=") + send.traceId, std::current_exception());
            }
            if (!ref.mounted()) co_return resent;
        }
        const std::shared_ptr<TimelineUplink> uplink = *ref.read(timelineUplinkProvider);
        if (!fail && uplink) {
            // Tracked before the frame leaves, so that an acknowledgement cannot arrive for a
            // message not yet tracked.
            uplink->trackOutbound(final.message);
            fail = uplink->send(final.envelope) == UplinkOutcome::failed;
        }
        if (fail) {
            auto marking = store->markFailed(send.traceId);
            (void)co_await std::move(marking);
            // Leaving here or at the earlier checks keeps the rows not yet reached pending in the
            // store.
            if (!ref.mounted()) co_return resent;
            continue;
        }
        ++resent;
        qDebug().noquote() << QStringLiteral("resent stored send chat=%1 trace=%2").arg(send.chatId, send.traceId);
    }
    co_return resent;
}

}  // namespace ostrel
