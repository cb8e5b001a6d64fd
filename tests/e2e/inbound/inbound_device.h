/*
 * Builds a signed-in test device whose incoming frames run through the real inbound handlers into
 * a real database, while recording objects take the place of the interface parts. The base
 * installation opens the database and assembles the provider overrides; a concrete device adds its
 * choice of timelines, creates the container, sets the user and then builds the connection. Frames
 * go from the connection through the handlers to the database and the recorders, which tests read
 * directly. The database and the recorders belong to the device and outlive its container, so a
 * derived class must drop the container before the base destructor closes the database.
 */
#pragma once

// One signed-in installation with the full inbound handlers, its own per-user database, and
// stand-ins for the timeline, the chat list and the ask inbox that record what reached them.
#include "app/core/db/app_database.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/network/ws/live_chat_sink_registry.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/history_sync/history_sync_roles.h"
#include "app/core/network/ws/agent_ask_inbox_sink.h"
#include "app/core/network/ws/chat_timeline_sink.h"
#include "app/features/chat/logic/pending_send_resumer.h"
#include "app/framework/state/provider_container.h"
#include "tests/core/db/db_test_support.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <QHash>
#include <QSet>

namespace ostrel::test {

/// A timeline that records the events it is given and registers a dropper like the real one.
class RecordingTimeline final : public ChatTimelineSink {
public:
    // Registers itself under the chat id with a callback that holds a plain pointer, so the object
    // must stay at its address while the registry can call it. The member is named through this->
    // because the parameter of the same name has already been moved from.
    RecordingTimeline(QString chatId, LiveChatSinkRegistry& registry) : chatId(std::move(chatId)) {
        registry.registerSink(this->chatId, this, [this](const QSet<QString>& ids) {
            // The hook runs before the ids are added, so a test can look at the state at the
            // moment of the drop, and whoever waits on `dropped` knows the hook has finished.
            if (onDrop) onDrop(ids);
            dropped += ids;
        });
    }
    // The handlers from here to onReply do the same thing under different names: they pass the
    // envelope to note, and the test reads the order from `events`.
    QCoro::Task<void> onReceive(Envelope e) override { return note(QStringLiteral("receive"), std::move(e)); }
    QCoro::Task<void> onAck(Envelope e) override { return note(QStringLiteral("ack"), std::move(e)); }
    QCoro::Task<void> onDelivered(Envelope e) override { return note(QStringLiteral("delivered"), std::move(e)); }
    QCoro::Task<void> onMessageError(Envelope e) override { return note(QStringLiteral("error"), std::move(e)); }
    QCoro::Task<void> onReaction(Envelope e) override { return note(QStringLiteral("reaction"), std::move(e)); }
    QCoro::Task<void> onStreamStart(Envelope e) override { return note(QStringLiteral("streamStart"), std::move(e)); }
    QCoro::Task<void> onStreamDelta(Envelope e) override { return note(QStringLiteral("streamDelta"), std::move(e)); }
    QCoro::Task<void> onStreamDone(Envelope e) override { return note(QStringLiteral("streamDone"), std::move(e)); }
    QCoro::Task<void> onStreamFailed(Envelope e) override { return note(QStringLiteral("streamFailed"), std::move(e)); }
    QCoro::Task<void> onReply(Envelope e) override { return note(QStringLiteral("reply"), std::move(e)); }
    // This timeline never claims a pending send or a sealed message, so callers that ask take the
    // path for an unknown one.
    std::optional<QString> pendingClientIdForTrace(const QString&) const override { return std::nullopt; }
    std::optional<Message> sealedMessageById(const QString&) const override { return std::nullopt; }
    // Leaves no trace in `events`; a test can tell that a chat was reached by whether its timeline
    // exists.
    QCoro::Task<void> refreshFromDb() override { co_return; }

    const QString chatId;
    // Filled in step with `envelopes`: the entry at an index names the call that brought the
    // envelope at the same index.
    QStringList events;
    QList<Envelope> envelopes;
    QSet<QString> dropped;
    std::function<void(const QSet<QString>&)> onDrop;

private:
    // Parameters are taken by value because they live in the coroutine's frame. A QCoro task
    // starts at once and nothing is awaited here, so the event is recorded by the time the
    // handler's call returns.
    QCoro::Task<void> note(QString name, Envelope envelope) {
        events.push_back(name);
        envelopes.push_back(std::move(envelope));
        co_return;
    }
};

// Keeps enough state to answer the handlers' questions about deleted and muted chats and known
// rows, and logs the calls the tests check. The remaining calls are accepted and do nothing.
class RecordingChatList final : public ChatListInboundSink {
public:
    QCoro::Task<void> load() override { co_return; }
    QCoro::Task<void> resyncReadsOnReconnect() override { co_return; }
    void onReplayDone() override {}
    bool isChatDeleted(const QString& chatId) const override { return deleted.contains(chatId); }
    bool isChatMuted(const QString& chatId) const override { return muted.contains(chatId); }
    // A chat that no test put into `rows` is reported as unknown, not as an empty row.
    std::optional<Chat> chatRow(const QString& chatId) const override {
        const auto it = rows.constFind(chatId);
        return it == rows.cend() ? std::nullopt : std::optional<Chat>(*it);
    }
    QCoro::Task<void> markChatDeleted(QString chatId) override {
        deleted.insert(chatId);
        co_return;
    }
    // Logs the call even if the chat was not marked deleted, so an unneeded restore is visible
    // too.
    QCoro::Task<void> restoreDeletedChat(QString chatId) override {
        deleted.remove(chatId);
        restored.push_back(chatId);
        co_return;
    }
    QCoro::Task<void> markChatRead(QString) override { co_return; }
    QCoro::Task<void> applyRemoteRead(QString, qint64) override { co_return; }
    QCoro::Task<void> refreshChatMetadata(QString) override { co_return; }
    QCoro::Task<void> reconcileGroupMembership(QString) override { co_return; }
    QCoro::Task<void> recomputeAfterRecall(QString chatId) override {
        recomputed.push_back(chatId);
        co_return;
    }
    // Keeps the chat id and the preview as one string, such as "<chat>: hello"; the other
    // arguments are dropped.
    QCoro::Task<void> onIncomingMessage(QString chatId, qint64, QString preview, QString, QList<MentionFragment>,
                                        std::optional<QString>, bool) override {
        incoming.push_back(chatId + QStringLiteral(": ") + preview);
        co_return;
    }

    QSet<QString> deleted;
    QSet<QString> muted;
    /// The rows the list shows, by chat id.
    QHash<QString, Chat> rows;
    // These logs are lists and not sets, so a call made twice shows as two entries and breaks a
    // comparison with a single one.
    QStringList restored;
    QStringList recomputed;
    QStringList incoming;
};

class RecordingAskInbox final : public AgentAskInboxSink {
public:
    void noteAsk(const QString& askId, const QString& chatId, qint64) override {
        // An ask without an id or a chat is ignored, and so is one that is already open. Resolved
        // ids are not remembered, so a later ask with the same id would open again.
        if (askId.isEmpty() || chatId.isEmpty() || open.contains(askId)) return;
        open.insert(askId);
    }
    // Resolving an id that is not open changes nothing.
    void resolveAsk(const QString& askId) override { open.remove(askId); }
    bool isPending(const QString& askId) const override { return open.contains(askId); }
    QSet<QString> open;
};

// Counts cancels and ignores requests, so a test can see whether a cancel got past the sender
// checks without any push taking place.
class RecordingPusher final : public HistorySyncPusherRole {
public:
    QCoro::Task<void> onRequest(const HistorySyncRequest&, std::optional<QString>) override { co_return; }
    void cancel() override { ++cancels; }
    int cancels = 0;
};

// Answers with the id the test chose, so the app's identity matches the device id used with the
// service.
class FixedDeviceId final : public DeviceIdProvider {
public:
    explicit FixedDeviceId(QString id) : m_id(std::move(id)) {}
    QCoro::Task<QString> getDeviceId() override { co_return QString(m_id); }

private:
    QString m_id;
};


/// What an installation with the full inbound handlers holds beyond the signed-in device: its
/// per-user database and user cache in its own folder, the recording chat list and ask inbox. The
/// devices below differ in what opens each chat's timeline.
class InboundInstallation : public SignedInDevice {
public:
    // The database is opened here and not at start, so tests can seed or damage it before the
    // device connects and still query it after a stop.
    InboundInstallation(ServiceFixture& fixture, QString userId, QString deviceId)
        : SignedInDevice(fixture, std::move(userId), std::move(deviceId)) {
        openPreferences(false);
        db = databaseIn(m_dir.path());
        // Created with null for its first two arguments; tests that need a profile put it in by
        // hand.
        users = UserCache::create(nullptr, nullptr, std::make_shared<SystemClock>());
    }

    DatabaseHandle db;
    std::shared_ptr<UserCache> users;
    std::shared_ptr<RecordingChatList> chatList = std::make_shared<RecordingChatList>();
    std::shared_ptr<RecordingAskInbox> asks = std::make_shared<RecordingAskInbox>();

protected:
    /// Closes the database; the device has stopped its container before.
    ~InboundInstallation() { closeNow(*db); }

    /// The connection, the database, the real inbound handlers and the recording stand-ins;
    /// `timelines` resolves each chat's timeline.
    std::vector<Override> inboundOverrides(Override timelines) {
        // Makes a fresh list for each container. It refers to members of this device, so the
        // container must not outlive it.
        std::vector<Override> overrides = serviceConnection();
        overrides.push_back(appDatabaseProvider.overrideWithValue(db));
        overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
            [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
        overrides.push_back(pendingSendResumptionOverride());
        overrides.push_back(chatListInboundSinkProvider.overrideWithValue(chatList));
        overrides.push_back(deviceIdentityProvider.overrideWithValue(std::make_shared<FixedDeviceId>(deviceId)));
        overrides.push_back(userCacheProvider.overrideWithValue(users));
        // The provider holds a function that gives a plain pointer; the inbox stays owned by this
        // device.
        overrides.push_back(agentAskSinkProvider.overrideWithValue([this] { return asks.get(); }));
        overrides.push_back(std::move(timelines));
        return overrides;
    }
};

class InboundDevice final : public InboundInstallation {
public:
    using InboundInstallation::InboundInstallation;
    // Stops here because the base destructor, which runs next, closes the database.
    ~InboundDevice() { stop(); }

    void start() {
        // Makes start usable as a restart: the container and timelines are new, while the
        // database, chat list, asks and user cache carry over.
        stop();
        container = std::make_unique<ProviderContainer>(
            inboundOverrides(chatMessageSinkResolverProvider.overrideWith([this](Ref& ref) {
                return ChatMessageSinkResolver([this, ref](const QString& chatId) -> ChatTimelineSink* {
                    // Creates the chat's timeline on first use and returns the same one
                    // afterwards, so a test finds the events of one chat in one place.
                    auto& slot = timelines[chatId];
                    if (!slot) slot = std::make_shared<RecordingTimeline>(chatId, **ref.read(liveChatSinkRegistryProvider));
                    return slot.get();
                });
            })));
        // Comes before the connection is built below, so that it is opened for this user.
        setCurrentUserId(*container, userId);
        (void)ws();
    }
    void stop() {
        // The container goes first because its handlers and registry hold plain pointers to the
        // timelines cleared on the next line.
        container.reset();
        timelines.clear();
    }

    // Looks up without creating: null means that no handler has asked for this chat since the last
    // start. The pointer is valid until stop.
    RecordingTimeline* timeline(const QString& chatId) const {
        const auto it = timelines.find(chatId);
        return it == timelines.end() ? nullptr : it->second.get();
    }
    /// Runs a query on the device's database and gives the first column of each row.
    QStringList column(const QString& sql, const QVariantList& params = {}) {
        return runTask(db->run([sql, params](Conn& conn) {
            return conn.select(sql, params, [](const SqlRow& row) { return row.value(0).toString(); });
        }));
    }

    // Owns the timelines; the resolver hands out plain pointers to them.
    std::map<QString, std::shared_ptr<RecordingTimeline>> timelines;
};

/// A chat message uplink with one text fragment.
inline Envelope textUplink(const QString& chatId, const QString& trace, const QString& messageId, const QString& text,
                           Json extraPayload = Json::object()) {
    Json payload{{"message_id", messageId},
                 {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}};
    // Extra fields are added on top, and one with an existing name replaces the default, so a test
    // can also alter the message id or body.
    for (auto it = extraPayload.begin(); it != extraPayload.end(); ++it) payload[it.key()] = it.value();
    return frame(QStringLiteral("message.send"), payload,
                 {{"trace_id", trace}, {"chat_id", chatId}, {"chat_type", "direct"}, {"to", {{"id", chatId}, {"type", "direct"}}}});
}

}  // namespace ostrel::test
