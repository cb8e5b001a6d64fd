/*
 * Runs the real connection and inbound handlers inside a provider container whose outer edges
 * (socket, clock, account, chat list, timelines) are replaced by recording fakes. A frame pushed
 * into the scripted channel is handled when the fake scheduler is flushed, and its effects land in
 * the noted timelines and the chat list, where a test reads them. Acknowledgements travel the
 * other way and are read from the log of sent frames. Nothing moves by itself: a test has to flush
 * or advance the scheduler, which push() and acknowledgedThrough() do on their own.
 */
#pragma once

// The user's connection with the full inbound handlers, over a scripted socket on fake time: the
// test pushes frames numbered in "dseq" mode and reads back how far they were acknowledged.
#include "app/core/db/app_database.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/network/ws/chat_timeline_sink.h"
#include "app/features/chat/logic/pending_send_resumer.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/support/temp_roots.h"

#include <algorithm>
#include <map>

namespace ostrel::test {

/// Records the events of one chat's timeline.
class NotedTimeline final : public ChatTimelineSink {
public:
    // Keeps the envelope before noting the event, so received has one entry for each "receive" in
    // events, in the same order.
    QCoro::Task<void> onReceive(Envelope envelope) override {
        received.push_back(std::move(envelope));
        return note(QStringLiteral("receive"));
    }
    // Counts the batch, then leaves its handling to the base class, so a test can tell that frames
    // came as a batch whatever the base makes of them.
    QCoro::Task<void> onReceiveBatch(QList<Envelope> envelopes) override {
        ++receiveBatches;
        return ChatTimelineSink::onReceiveBatch(std::move(envelopes));
    }
    QCoro::Task<void> onAck(Envelope) override { return note(QStringLiteral("ack")); }
    QCoro::Task<void> onDelivered(Envelope) override { return note(QStringLiteral("delivered")); }
    QCoro::Task<void> onMessageError(Envelope) override { return note(QStringLiteral("error")); }
    QCoro::Task<void> onReaction(Envelope) override { return note(QStringLiteral("reaction")); }
    QCoro::Task<void> onStreamStart(Envelope) override { return note(QStringLiteral("streamStart")); }
    QCoro::Task<void> onStreamDelta(Envelope) override { return note(QStringLiteral("streamDelta")); }
    QCoro::Task<void> onStreamDone(Envelope) override { return note(QStringLiteral("streamDone")); }
    QCoro::Task<void> onStreamFailed(Envelope) override { return note(QStringLiteral("streamFailed")); }
    QCoro::Task<void> onReply(Envelope) override { return note(QStringLiteral("reply")); }
    std::optional<QString> pendingClientIdForTrace(const QString&) const override { return std::nullopt; }
    std::optional<Message> sealedMessageById(const QString&) const override { return std::nullopt; }
    // Reads no database; it just leaves the mark by which a test sees that a reload was asked for,
    // and how often.
    QCoro::Task<void> refreshFromDb() override { return note(QStringLiteral("refresh")); }

    // Event names in the order of the calls, across all kinds, so one comparison with a list
    // checks both what happened and in which order.
    QStringList events;
    /// The frames "receive" noted, as the timeline got them.
    QList<Envelope> received;
    int receiveBatches = 0;

private:
    // A QCoro task runs at once until it first suspends, and this one has nothing to wait for, so
    // the name is in the list before the caller gets the task back. The name is taken by value
    // because a coroutine must not rely on a caller's temporary.
    QCoro::Task<void> note(QString name) {
        events.push_back(std::move(name));
        co_return;
    }
};

/// The deleted set of the chat list, and nothing else.
class DeletedChats final : public ChatListInboundSink {
public:
    QCoro::Task<void> load() override { co_return; }
    QCoro::Task<void> resyncReadsOnReconnect() override { co_return; }
    void onReplayDone() override {}
    // Answers from the set that markChatDeleted and restoreDeletedChat change, so a deletion or
    // restoration handled by one frame is seen by the next.
    bool isChatDeleted(const QString& chatId) const override { return deleted.contains(chatId); }
    bool isChatMuted(const QString&) const override { return false; }
    std::optional<Chat> chatRow(const QString&) const override { return std::nullopt; }
    QCoro::Task<void> markChatDeleted(QString chatId) override {
        deleted.insert(chatId);
        co_return;
    }
    QCoro::Task<void> restoreDeletedChat(QString chatId) override {
        deleted.remove(chatId);
        co_return;
    }
    QCoro::Task<void> markChatRead(QString) override { co_return; }
    QCoro::Task<void> applyRemoteRead(QString, qint64) override { co_return; }
    QCoro::Task<void> refreshChatMetadata(QString) override { co_return; }
    QCoro::Task<void> reconcileGroupMembership(QString) override { co_return; }
    QCoro::Task<void> recomputeAfterRecall(QString) override { co_return; }
    QCoro::Task<void> onIncomingMessage(QString, qint64, QString preview, QString, QList<MentionFragment>,
                                        std::optional<QString>, bool) override {
        // The counter and the preview list grow together; the other arguments are dropped.
        ++incoming;
        previews.push_back(preview);
        co_return;
    }
    // Counts the batch and hands it to the base class, in the same way as
    // NotedTimeline::onReceiveBatch.
    QCoro::Task<void> onIncomingMessages(QList<IncomingChatMessage> messages) override {
        ++incomingBatches;
        return ChatListInboundSink::onIncomingMessages(std::move(messages));
    }
    QSet<QString> deleted;
    /// The preview line of each message told, in order.
    QStringList previews;
    int incoming = 0;
    int incomingBatches = 0;
};

// Owns everything a routing test needs. The declaration order matters: members are destroyed in
// reverse, so the container, whose overrides point into channels and timelines, goes before them.
// The rig must stay where it was built, because the timeline resolver keeps its address.
struct RoutingRig {
    static inline const QString me = QStringLiteral("u-me");

    /// `database`: the user's database; none by default, so nothing can be stored. `hello`: the
    /// acknowledgement mode the service answers with.
    explicit RoutingRig(std::shared_ptr<FakeScheduler> fake = std::make_shared<FakeScheduler>(),
                        std::vector<Override> extra = {}, DatabaseHandle database = {},
                        ChannelBank::Hello hello = {})
        : scheduler(std::move(fake)) {
        // Set before the connection is first read below, since the channel opened then answers
        // with this hello.
        channels.autoHello = std::move(hello);
        preferences = std::make_shared<Preferences>(roots.path() + QStringLiteral("/preferences.json"), *scheduler);
        auto prefs = preferences;
        // The caller's overrides come first in the list and the rig's own are appended behind
        // them.
        std::vector<Override> overrides = std::move(extra);
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(wsChannelFactoryProvider.overrideWithValue(channels.factory()));
        overrides.push_back(wsAccountHooksProvider.overrideWithValue(account));
        // A fixed jitter of zero keeps delays that depend on it the same on each run, so tests can
        // advance the clock by exact amounts.
        overrides.push_back(wsJitterSourceProvider.overrideWithValue([] { return 0.0; }));
        overrides.push_back(v1AckHighWaterStoreProvider.overrideWithValue(
            std::make_shared<V1AckHighWaterStore>([prefs] { return prefs; })));
        overrides.push_back(appDatabaseProvider.overrideWithValue(std::move(database)));
        overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
            [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
        overrides.push_back(pendingSendResumptionOverride());
        overrides.push_back(chatListInboundSinkProvider.overrideWithValue(chatList));
        // Creates a timeline at the first request for a chat and returns the same one afterwards,
        // so events of one chat gather in one place. The map keeps ownership; the connection gets
        // a plain pointer.
        overrides.push_back(chatMessageSinkResolverProvider.overrideWithValue([this](const QString& chatId) -> ChatTimelineSink* {
            auto& slot = timelines[chatId];
            if (!slot) slot = std::make_shared<NotedTimeline>();
            return slot.get();
        }));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // The user is set before the connection is first read, so that the connection starts out
        // with an account. Reading the provider is what creates it, and the flush then lets the
        // opening exchange with the channel finish.
        setCurrentUserId(*container, me);
        (void)ws();
        scheduler->flush();
    }

    WsNotifier& ws() { return container->read(wsProvider); }

    /// Delivers the next frame of the connection (numbered in order) and lets it be handled.
    void push(const QString& event, Json payload, Json extra = Json::object()) {
        // The payload and the extra fields are moved on, and the flush runs the handlers before
        // push() returns, so a test can check effects on the next line.
        pushUnhandled(event, std::move(payload), std::move(extra));
        scheduler->flush();
    }
    /// Delivers the next frame without letting the event loop run: frames pushed this way arrive
    /// in one turn, as a burst read from the socket does.
    void pushUnhandled(const QString& event, Json payload, Json extra = Json::object()) {
        // Counts up before use, so the first frame carries 1 and 0 can stand for "nothing
        // acknowledged". A dseq the caller put into extra is overwritten, which keeps the
        // numbering without gaps.
        extra["dseq"] = ++lastDseq;
        channels.last().push(frame(event, std::move(payload), std::move(extra)));
    }
    /// A frame from one of the user's own other devices.
    void pushOwn(const QString& event, Json payload) {
        // The sender id equals the signed-in user while the device id is a different one: together
        // they mark the frame as the user's own but sent from elsewhere.
        push(event, std::move(payload), {{"sender", {{"id", me}}}, {"origin_device_id", "dev-other"}});
    }

    /// The highest frame the connection acknowledged, after the acknowledgement had time to go out.
    qint64 acknowledgedThrough() {
        // Acknowledgements may be held back for a moment, so the clock moves on a second before
        // the log is read. This also fires other timers due within that second.
        scheduler->advance(std::chrono::seconds(1));
        qint64 high = 0;
        // Takes the maximum over the logged acknowledgements instead of the last one. With none
        // sent, or with none carrying a number, the result is 0.
        for (const Envelope& ack : channels.lastLog().sent(QStringLiteral("message.sync_ack")))
            high = std::max(high, jsonIntOr(*ack.payload, "dseq", 0));
        return high;
    }

    // Looks up without creating, unlike the resolver in the constructor: nullptr means that the
    // connection did not ask for this chat, which tests use to prove that nothing was routed
    // there.
    NotedTimeline* timeline(const QString& chatId) const {
        const auto it = timelines.find(chatId);
        return it == timelines.end() ? nullptr : it->second.get();
    }

    // Declared first and so destroyed last: the preferences file lies below this directory.
    TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler;
    ChannelBank channels;
    std::shared_ptr<FakeAccountHooks> account = std::make_shared<FakeAccountHooks>();
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<DeletedChats> chatList = std::make_shared<DeletedChats>();
    std::map<QString, std::shared_ptr<NotedTimeline>> timelines;
    std::unique_ptr<ProviderContainer> container;
    qint64 lastDseq = 0;
};

}  // namespace ostrel::test
