// The user's connection owner inside a provider container, over scripted sockets on fake time.
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/platform/platform_services.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_roots.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// One provider container with the connection's collaborators replaced by fakes that belong to the
// rig, not to the container. The fakes therefore keep their records when a test throws the
// container away and builds another. Time moves only when a test advances the scheduler.
struct NotifierRig {
    explicit NotifierRig(ChannelBank::Hello hello = {}) {
        // Set before start(), because a channel reads its scripted answers when it is made, and
        // start() already makes the first one.
        channels.autoHello = hello;
        preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
        start();
    }

    // Kept apart from the constructor so that a test can run it again for a restart: the container
    // is new, while the sockets' logs, the account and the directory carry on.
    void start() {
        // The high-water store below captures this copy, not the member, so it keeps the instance
        // it was started with even if `preferences` is replaced later.
        auto prefs = preferences;
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(scheduler));
        overrides.push_back(wsChannelFactoryProvider.overrideWithValue(channels.factory()));
        overrides.push_back(wsAccountHooksProvider.overrideWithValue(account));
        // Zero jitter makes the reconnect delays the same on each run.
        overrides.push_back(wsJitterSourceProvider.overrideWithValue([] { return 0.0; }));
        overrides.push_back(inboundFrameStoreProvider.overrideWithValue(store));
        overrides.push_back(chatListRealtimeSinkProvider.overrideWithValue(chatList));
        overrides.push_back(windowServiceProvider.overrideWithValue(window));
        // Captures the rig itself, so the rig must stay where it was built for as long as the
        // container lives.
        overrides.push_back(friendRequestsReloaderProvider.overrideWithValue([this] { ++friendRequestReloads; }));
        overrides.push_back(v1AckHighWaterStoreProvider.overrideWithValue(
            std::make_shared<V1AckHighWaterStore>([prefs] { return prefs; })));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // The user is set before the connection is first read, so the notifier is built for "u1"
        // straight away; the flush below then runs the scripted handshake to its end.
        setCurrentUserId(*container, QStringLiteral("u1"));
        (void)ws();
        scheduler->flush();
    }

    // Asked of the container on each call, since a change of user or policy can put another
    // notifier in its place. A reference kept across such a change may no longer be the current
    // one.
    WsNotifier& ws() { return container->read(wsProvider); }
    FakeChannel& channel() { return channels.last(); }
    ChannelLog& log() { return channels.lastLog(); }
    void push(const Envelope& envelope) {
        channel().push(envelope);
        scheduler->flush();
    }
    /// The service drops the socket; the client reconnects on its back-off.
    void dropAndReconnect() {
        // A new channel is the sign of a new attempt. The loop steps from timer to timer until one
        // appears, and the assertion ends it if no timer is left, instead of looping forever. The
        // last flush completes the new handshake.
        const int before = channels.count();
        channel().end();
        scheduler->flush();
        while (channels.count() == before) ASSERT_TRUE(scheduler->advanceToNext());
        scheduler->flush();
    }
    // An empty trace leaves the key out of the envelope altogether, and an empty message id falls
    // back to the trace, so send("t1") carries "t1" as both.
    Envelope send(const QString& trace, const QString& messageId = QString()) {
        Json extra = {{"chat_id", "c1"}};
        if (!trace.isEmpty()) extra["trace_id"] = trace;
        return frame(QStringLiteral("message.send"), {{"message_id", messageId.isEmpty() ? trace : messageId}}, extra);
    }

    // Declared first, so the directory is removed only after the preferences that use a file in it
    // are gone.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ChannelBank channels;
    std::shared_ptr<FakeAccountHooks> account = std::make_shared<FakeAccountHooks>();
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    std::shared_ptr<CountingChatList> chatList = std::make_shared<CountingChatList>();
    std::shared_ptr<fakes::FakeWindowService> window = std::make_shared<fakes::FakeWindowService>();
    std::shared_ptr<Preferences> preferences;
    int friendRequestReloads = 0;
    // Declared last, so it is destroyed first, while the fakes and the counter its overrides refer
    // to still exist.
    std::unique_ptr<ProviderContainer> container;
};

TEST(WsNotifier, connects_for_the_signed_in_user_and_mirrors_the_status) {
    NotifierRig rig;
    EXPECT_EQ(rig.ws().state().status, WsConnStatus::connected);
    EXPECT_TRUE(rig.ws().isConnected());
    // The token comes from the account hooks, which shows that the handshake asked them for it.
    EXPECT_EQ(jsonString(*rig.log().sent(QStringLiteral("connect")).front().payload, "token"), "token-of-user");
    // The first connection is no reconnect: nothing is reloaded.
    EXPECT_EQ(rig.chatList->loads, 0);
    EXPECT_EQ(rig.friendRequestReloads, 0);
}

// Only the scheduler is replaced here, so the other providers are the application's own, and they
// must build without a user.
TEST(WsNotifier, the_application_wiring_builds_an_idle_connection_while_nobody_is_signed_in) {
    TempRoots roots;
    auto scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler))});
    WsNotifier& ws = container.read(wsProvider);
    // A minute is given for a connection attempt to show itself; the status has to stay as it was.
    scheduler->advance(1min);
    EXPECT_EQ(ws.state().status, WsConnStatus::disconnected);
    EXPECT_EQ(ws.sendUplink(frame(QStringLiteral("typing.update"))), UplinkOutcome::failed);
}

TEST(WsNotifier, uplink_outcomes_and_the_bounded_inflight_map) {
    NotifierRig rig;
    WsNotifier& ws = rig.ws();
    // The bound is inclusive, so this makes one send more than fits: t0 to t256 are 257 sends for
    // 256 places, and t0, the oldest, is dropped.
    for (int i = 0; i <= WsNotifier::inflightCapacity; ++i)
        EXPECT_EQ(ws.sendUplink(rig.send(QStringLiteral("t%1").arg(i))), UplinkOutcome::sent);
    QList<QString> traces = ws.inflightTraces();
    EXPECT_EQ(traces.size(), 256);
    EXPECT_EQ(traces.front(), "t1");
    // Sending a trace that is already tracked moves it to the newest place instead of adding a
    // second entry, which leaves t2 as the oldest.
    ws.sendUplink(rig.send(QStringLiteral("t1")));
    EXPECT_EQ(ws.inflightTraces().back(), "t1");
    EXPECT_EQ(ws.inflightTraces().front(), "t2");

    const Envelope typing = frame(QStringLiteral("typing.update"), {{"is_typing", true}}, {{"chat_id", "c1"}});
    // From here on there is no connection, so the outcome depends on the frame alone.
    ws.client().close();
    struct Case {
        Envelope envelope;
        UplinkOutcome outcome;
    };
    // A message with a trace can be tracked and sent later, so it is queued. Without a trace it
    // cannot, and a typing update is not kept for later either, so both report failure.
    for (const Case& c : {Case{rig.send(QStringLiteral("tx")), UplinkOutcome::queued},
                          Case{rig.send(QString(), QStringLiteral("m-no-trace")), UplinkOutcome::failed},
                          Case{typing, UplinkOutcome::failed}})
        EXPECT_EQ(ws.sendUplink(c.envelope), c.outcome) << c.envelope.event.toStdString();
    // "tx" went into a full map, so an older entry had to make room for it; the two failed frames
    // left nothing behind.
    EXPECT_EQ(ws.inflightTraces().size(), 256);
    EXPECT_EQ(ws.inflightTraces().back(), "tx");
}

TEST(WsNotifier, unanswered_sends_are_replayed_three_times_then_given_up) {
    NotifierRig rig;
    rig.ws().sendUplink(rig.send(QStringLiteral("t-lost")));
    rig.ws().sendUplink(rig.send(QStringLiteral("t-acked")));
    // The acknowledgement names the trace, which ends the tracking of that send; only t-lost is
    // left to replay.
    rig.push(frame(QStringLiteral("message.ack"), {{"message_id", "m"}}, {{"trace_id", "t-acked"}}));

    for (int replay = 1; replay <= 3; ++replay) {
        rig.dropAndReconnect();
        // Each connection has a log of its own, so this counts the replays on the newest socket
        // only, not the first send or earlier replays.
        const QList<Envelope> sends = rig.log().sent(QStringLiteral("message.send"));
        ASSERT_EQ(sends.size(), 1) << replay;
        EXPECT_EQ(sends.front().traceId, "t-lost");
        // The three counters equal the number of reconnects so far: each reconnect reloads the
        // chat list, resyncs the reads and reloads the friend requests exactly once.
        EXPECT_EQ(rig.chatList->loads, replay);
        EXPECT_EQ(rig.chatList->resyncs, replay);
        EXPECT_EQ(rig.friendRequestReloads, replay);
    }
    // The fourth reconnect is where the limit shows: after the first send and three replays the
    // message is not sent again, a warning is logged and its entry is removed.
    MessageCapture capture;
    rig.dropAndReconnect();
    EXPECT_TRUE(rig.log().sent(QStringLiteral("message.send")).isEmpty());
    EXPECT_TRUE(capture.text().contains(
        "giving up on message.send trace=t-lost chat=c1 after 3 replays with no ack or error"));
    EXPECT_TRUE(rig.ws().inflightTraces().isEmpty());
}

TEST(WsNotifier, an_error_without_trace_untracks_by_chat_and_message_id) {
    NotifierRig rig;
    rig.ws().sendUplink(rig.send(QStringLiteral("t1"), QStringLiteral("m1")));
    rig.ws().sendUplink(rig.send(QStringLiteral("t2"), QStringLiteral("m2")));
    MessageCapture capture;
    // With no trace to go by, the pair (c1, m2) finds the send t2. The next error carries the same
    // chat but an unknown message id, so it must leave t1 alone: the chat by itself is no match.
    rig.push(frame(QStringLiteral("message.error"), {{"code", "x"}, {"message_id", "m2"}}, {{"chat_id", "c1"}}));
    rig.push(frame(QStringLiteral("message.error"), {{"code", "x"}, {"message_id", "m9"}}, {{"chat_id", "c1"}}));
    EXPECT_EQ(rig.ws().inflightTraces(), QList<QString>({"t1"}));
    EXPECT_TRUE(capture.text().contains("untracked inflight send by (chat_id, message_id) trace=t2 chat=c1 message_id=m2"));
    EXPECT_TRUE(capture.text().contains("no (chat_id, message_id) match"));
}

TEST(WsNotifier, a_refused_token_is_refreshed_once_per_connection_then_the_user_is_signed_out) {
    // `failures` is used up one per channel, and `refreshGives` is the token a forced refresh
    // yields, with none for a refresh that fails. In "refused twice" the first refusal spends the
    // one refresh, so the second refusal leads to the logout.
    struct Case {
        const char* name;
        QStringList failures;
        std::optional<QString> refreshGives;
        WsConnStatus status;
        int refreshes;
        int logouts;
    };
    const QString refused = QStringLiteral("authentication failed");
    const Case cases[] = {
        {"refresh then success", {refused}, QStringLiteral("fresh"), WsConnStatus::connected, 1, 0},
        {"refused twice", {refused, refused}, QStringLiteral("fresh"), WsConnStatus::authFailed, 1, 1},
        {"refresh fails", {refused}, std::nullopt, WsConnStatus::authFailed, 1, 1},
    };
    for (const Case& c : cases) {
        NotifierRig rig;
        // The rig has already connected by now. It is disconnected first because the failures are
        // taken when a channel is made, so they apply to the next attempt and not to the open
        // socket.
        rig.ws().disconnect();
        rig.channels.helloFailures = c.failures;
        rig.account->refreshGives = c.refreshGives;
        fireAndForget(rig.ws().connect(), QStringLiteral("t"));
        rig.scheduler->flush();
        EXPECT_EQ(rig.ws().state().status, c.status) << c.name;
        EXPECT_EQ(rig.account->forceRefreshCalls, c.refreshes) << c.name;
        EXPECT_EQ(rig.account->logoutCalls, c.logouts) << c.name;
    }

    // A connection that succeeded earns one more forced refresh.
    NotifierRig rig;
    rig.account->refreshGives = QStringLiteral("fresh");
    rig.ws().disconnect();
    rig.channels.helloFailures = {refused};
    fireAndForget(rig.ws().connect(), QStringLiteral("t"));
    rig.scheduler->flush();
    ASSERT_EQ(rig.ws().state().status, WsConnStatus::connected);
    // The retry has to carry the token the refresh stored, not the one that was refused.
    EXPECT_EQ(jsonString(*rig.log().sent(QStringLiteral("connect")).front().payload, "token"), "fresh");
    rig.ws().disconnect();
    rig.channels.helloFailures = {refused};
    fireAndForget(rig.ws().connect(), QStringLiteral("t"));
    rig.scheduler->flush();
    EXPECT_EQ(rig.ws().state().status, WsConnStatus::connected);
    // Two refusals, each with a successful connection before it, give one refresh each and no
    // logout.
    EXPECT_EQ(rig.account->forceRefreshCalls, 2);
    EXPECT_EQ(rig.account->logoutCalls, 0);
}

TEST(WsNotifier, a_failed_proactive_refresh_still_connects_with_the_stored_token) {
    NotifierRig rig;
    // Makes the token check before the connect throw; the stored token itself is still there and
    // is accepted by the service.
    rig.account->ensureFails = true;
    rig.ws().disconnect();
    MessageCapture capture;
    fireAndForget(rig.ws().connect(), QStringLiteral("t"));
    rig.scheduler->flush();
    EXPECT_EQ(rig.ws().state().status, WsConnStatus::connected);
    EXPECT_TRUE(capture.text().contains("proactive token refresh failed (using stored token): refresh endpoint down"));
}

TEST(WsNotifier, replay_window_closes_5s_after_the_last_frame_or_at_replay_done) {
    NotifierRig rig;
    EXPECT_TRUE(rig.ws().isReplayWindowOpen());
    // The frame at 4 s starts the five seconds afresh: at 8 s the window is still open, and at 9
    // s, exactly 5 s after that frame, it is closed.
    rig.scheduler->advance(4s);
    rig.push(frame(QStringLiteral("typing.update")));
    rig.scheduler->advance(4s);
    EXPECT_TRUE(rig.ws().isReplayWindowOpen());
    rig.scheduler->advance(1s);
    EXPECT_FALSE(rig.ws().isReplayWindowOpen());

    // A reconnect opens the window again, and this time the service's own "replay.done" closes it
    // with no time passing.
    rig.dropAndReconnect();
    EXPECT_TRUE(rig.ws().isReplayWindowOpen());
    rig.push(frame(QStringLiteral("replay.done")));
    EXPECT_FALSE(rig.ws().isReplayWindowOpen());
    EXPECT_GE(rig.chatList->replayDones, 1);
}

// The number sits on the envelope beside the chat id, not in the payload, under "seq" or "dseq"
// depending on the mode under test.
Envelope numbered(const QString& messageId, const char* key, qint64 number) {
    return frame(QStringLiteral("message.send"), {{"message_id", messageId}}, {{"chat_id", "c1"}, {key, number}});
}

// An acknowledgement without the expected key shows up as -1, so a wrongly built one fails a
// comparison instead of going unseen.
QList<qint64> acked(const ChannelLog& log, const char* event, const char* key) {
    QList<qint64> values;
    for (const Envelope& e : log.sent(QString::fromLatin1(event))) values.push_back(jsonIntOr(*e.payload, key, -1));
    return values;
}

// Acknowledging a number covers the ones below it too, so the mark may only rise as far as the
// stored frames reach without a gap. The rule is checked for both acknowledgement modes.
TEST(WsNotifier, a_frame_that_could_not_be_stored_is_never_acknowledged) {
    struct Mode {
        ChannelBank::Hello hello;
        const char* key;
        const char* ackEvent;
        const char* ackKey;
    };
    // Each mode pairs the handshake answer that selects it with the number key on inbound frames
    // and the event and key of its acknowledgement.
    const Mode modes[] = {
        {{QStringLiteral("dseq"), QStringLiteral("e1")}, "dseq", "message.sync_ack", "dseq"},
        {{QStringLiteral("v1"), QString()}, "seq", "message.cursor_ack", "seq"},
    };
    for (const Mode& mode : modes) {
        NotifierRig rig(mode.hello);
        // Frame 1 is held back and frame 3 is refused, while 2 and 4 are stored at once, so there
        // is a gap that closes and one that does not.
        rig.store->held = {QStringLiteral("m1")};
        rig.store->failing = {QStringLiteral("m3")};
        for (int n = 1; n <= 4; ++n) rig.push(numbered(QStringLiteral("m%1").arg(n), mode.key, n));
        // m1 is still being stored and m2 finished: nothing may be acknowledged yet.
        EXPECT_TRUE(acked(rig.log(), mode.ackEvent, mode.ackKey).isEmpty()) << mode.key;
        rig.store->release(QStringLiteral("m1"));
        rig.scheduler->flush();
        // Long enough for delayed acknowledgements to go out, so a wrong one would be seen as
        // well.
        rig.scheduler->advance(60s);
        const QList<qint64> values = acked(rig.log(), mode.ackEvent, mode.ackKey);
        ASSERT_FALSE(values.isEmpty()) << mode.key;
        // After m1 is released, 1 and 2 are stored without a gap. Frame 4 is stored too but lies
        // behind the refused 3, so the highest acknowledged number stays 2.
        EXPECT_EQ(*std::max_element(values.begin(), values.end()), 2) << mode.key;
    }
}

TEST(WsNotifier, an_offline_batch_is_acknowledged_and_flushed_before_its_cursor_acknowledgement) {
    NotifierRig rig(ChannelBank::Hello{QStringLiteral("v1"), QString()});
    // Builds a batch whose items are whole frames of their own. With `malformedLast` an item
    // follows whose event is a number, which makes the batch fail after the good items were
    // handled.
    const auto batch = [](qint64 id, QList<qint64> seqs, bool malformedLast) {
        Json items = Json::array();
        for (const qint64 seq : seqs) items.push_back(numbered(QStringLiteral("m%1").arg(seq), "seq", seq).toJson());
        if (malformedLast) items.push_back(Json{{"event", 5}});
        return frame(QStringLiteral("offline.batch"), {{"batch_id", id}, {"items", items}, {"remaining", 0}});
    };
    const auto events = [&] {
        QStringList names;
        for (const Envelope& e : rig.log().sent()) names.push_back(e.event);
        return names;
    };
    // The handshake's own frames are counted first, so that the checks below can look at only what
    // the batch caused.
    const qsizetype handshakeFrames = events().size();
    rig.store->held = {QStringLiteral("m2")};
    rig.push(batch(1, {1, 2, 3}, false));
    EXPECT_TRUE(acked(rig.log(), "message.cursor_ack", "seq").isEmpty()) << "m2 is still being stored";
    rig.store->release(QStringLiteral("m2"));
    rig.scheduler->flush();
    EXPECT_EQ(events().mid(handshakeFrames), QStringList({"offline.ack", "message.cursor_ack"}));
    // The log notes how many frames had been sent at a flush. One more than the handshake means
    // the flush came after "offline.ack" and before the cursor acknowledgement.
    EXPECT_EQ(rig.log().flushedAfter, QList<qsizetype>({handshakeFrames + 1}))
        << "the offline.ack leaves before the acknowledgement";
    // One acknowledgement with the highest number stands for all three frames.
    EXPECT_EQ(acked(rig.log(), "message.cursor_ack", "seq"), QList<qint64>({3}));

    // A batch that fails half-way is not acknowledged, but what it stored still is.
    rig.push(batch(2, {4, 5}, true));
    // Still the one from the first batch; the cursor nevertheless moves on to 5, because items 4
    // and 5 were stored before the bad one.
    EXPECT_EQ(rig.log().sent(QStringLiteral("offline.ack")).size(), 1);
    EXPECT_EQ(acked(rig.log(), "message.cursor_ack", "seq"), QList<qint64>({3, 5}));
    // The mark is also kept in the preferences, under a key made from the user and the device.
    EXPECT_EQ(rig.preferences->getInt(V1AckHighWaterStore::key(QStringLiteral("u1"), QStringLiteral("device-1"))), 5);

    // With two batches out, the first is acknowledged and its frames covered as soon as it is
    // stored, while the second is still being stored.
    rig.store->held = {QStringLiteral("m7")};
    rig.push(batch(3, {6}, false));
    rig.push(batch(4, {7}, false));
    // These are the acknowledgements of batches 1 and 3: batch 2 failed, and batch 4 is still
    // waiting for m7.
    EXPECT_EQ(rig.log().sent(QStringLiteral("offline.ack")).size(), 2);
    EXPECT_EQ(acked(rig.log(), "message.cursor_ack", "seq"), QList<qint64>({3, 5, 6}));
    rig.store->release(QStringLiteral("m7"));
    rig.scheduler->flush();
    EXPECT_EQ(rig.log().sent(QStringLiteral("offline.ack")).size(), 3);
    EXPECT_EQ(acked(rig.log(), "message.cursor_ack", "seq"), QList<qint64>({3, 5, 6, 7}));
}

TEST(WsNotifier, the_v1_high_water_mark_survives_a_restart_and_is_resent_only_when_a_frame_it_covers_comes_again) {
    NotifierRig rig(ChannelBank::Hello{QStringLiteral("v1"), QString()});
    rig.push(numbered(QStringLiteral("m1"), "seq", 120));
    EXPECT_EQ(rig.preferences->getInt(V1AckHighWaterStore::key(QStringLiteral("u1"), QStringLiteral("device-1"))), 120);

    // A new process: the container, the connection and the preferences store are all new.
    rig.container.reset();
    // The container's high-water store holds a reference of its own to the preferences, so the
    // container has to go first for this reset to let the old instance go before the file is
    // opened again.
    rig.preferences.reset();
    // Same file, new object: the mark can only come back by having been written to disk.
    rig.preferences =
        std::make_shared<Preferences>(rig.dir.filePath(QStringLiteral("preferences.json")), *rig.scheduler);
    rig.start();
    EXPECT_TRUE(acked(rig.log(), "message.cursor_ack", "seq").isEmpty()) << "the start does not resend the mark";
    // 120 sent again: the service never took its acknowledgement (the process that sent it was
    // killed), so the mark goes again at once; 121 is acknowledged at once.
    rig.push(numbered(QStringLiteral("m1"), "seq", 120));
    // The log belongs to the socket opened after the restart, so the 120 seen here was sent by the
    // new connection.
    EXPECT_EQ(acked(rig.log(), "message.cursor_ack", "seq"), QList<qint64>({120}));
    rig.push(numbered(QStringLiteral("m2"), "seq", 121));
    EXPECT_EQ(acked(rig.log(), "message.cursor_ack", "seq"), QList<qint64>({120, 121}));
    rig.scheduler->advance(30s);
    // The second 121 came with no new frame: within the 30 s the latest mark is sent once more,
    // and only once.
    EXPECT_EQ(acked(rig.log(), "message.cursor_ack", "seq"), QList<qint64>({120, 121, 121}));
}

/// Counts the reconciles a connection asks of it, which is where a connect publishes this
/// device's keys.
class CountingPolicy final : public E2EEPolicy {
public:
    QCoro::Task<void> reconcileFromServer() override {
        ++reconciles;
        co_return;
    }
    QCoro::Task<void> prewarm() override { co_return; }
    QCoro::Task<bool> isEnabled() override { co_return false; }
    // The policy reports encryption as off, so the count of reconciles is all this fake
    // contributes.
    bool isEnabledSync() const override { return false; }
    int reconciles = 0;
};

// The value itself means nothing. The policy override watches it, so setting it makes the
// container build the policy anew.
const StateProvider<int> policyGeneration{QStringLiteral("policyGeneration"), [](Ref&) { return 0; }};

TEST(WsNotifier, a_rebuilt_encryption_policy_is_the_one_the_next_connect_reconciles) {
    // Signing in rebuilds the policy (its key publication belongs to the user), and the connection
    // may be rebuilt for the new user before the policy is: it must not go on with the old one.
    std::vector<std::shared_ptr<CountingPolicy>> policies;
    NotifierRig rig;
    // The rig's container was built without a policy override, so it is dropped and a second one
    // is put together on the same fakes.
    rig.container = nullptr;
    auto prefs = rig.preferences;
    std::vector<Override> overrides;
    overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(rig.scheduler)));
    overrides.push_back(wsChannelFactoryProvider.overrideWithValue(rig.channels.factory()));
    overrides.push_back(wsAccountHooksProvider.overrideWithValue(rig.account));
    overrides.push_back(wsJitterSourceProvider.overrideWithValue([] { return 0.0; }));
    overrides.push_back(inboundFrameStoreProvider.overrideWithValue(rig.store));
    overrides.push_back(windowServiceProvider.overrideWithValue(rig.window));
    overrides.push_back(v1AckHighWaterStoreProvider.overrideWithValue(
        std::make_shared<V1AckHighWaterStore>([prefs] { return prefs; })));
    // Built by a function instead of given as a value, so that each rebuild makes a fresh policy.
    // `policies` keeps them all in order, and it is declared before the rig, so it outlives the
    // container that refers to it.
    overrides.push_back(e2eePolicyProvider.overrideWith([&policies](Ref& ref) -> std::shared_ptr<E2EEPolicy> {
        (void)ref.watch(policyGeneration);
        policies.push_back(std::make_shared<CountingPolicy>());
        return policies.back();
    }));
    rig.container = std::make_unique<ProviderContainer>(std::move(overrides));
    setCurrentUserId(*rig.container, QStringLiteral("u1"));
    (void)rig.ws();
    rig.scheduler->flush();
    ASSERT_EQ(rig.ws().state().status, WsConnStatus::connected);
    ASSERT_EQ(policies.size(), 1u);
    // The baseline: the first connect reconciled the first policy once.
    EXPECT_EQ(policies.front()->reconciles, 1);

    // The changed generation makes the policy out of date; reading the connection again then has
    // to bring up both a new policy and a new connect.
    rig.container->set(policyGeneration, 1);
    (void)rig.ws();
    rig.scheduler->flush();
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(rig.ws().state().status, WsConnStatus::connected);
    EXPECT_EQ(policies.back()->reconciles, 1) << "the connection runs on the policy the container holds now";
    // Still 1, so the second connect did not go to the old policy, neither instead of the new one
    // nor in addition to it.
    EXPECT_EQ(policies.front()->reconciles, 1);
}

TEST(WsNotifier, another_user_gets_a_new_connection_without_the_first_users_sends) {
    NotifierRig rig;
    // This send gets no answer, so it is still tracked when the socket ends, and the first user's
    // client would replay it on a reconnect.
    rig.ws().sendUplink(rig.send(QStringLiteral("t-u1")));
    rig.channel().end();
    rig.scheduler->flush();

    setCurrentUserId(*rig.container, QStringLiteral("u2"));
    // Read only after the user has changed, so the reference is to the second user's notifier.
    WsNotifier& second = rig.ws();
    rig.scheduler->flush();
    EXPECT_EQ(second.userId(), "u2");
    EXPECT_TRUE(second.inflightTraces().isEmpty());
    EXPECT_EQ(second.state().status, WsConnStatus::connected);
    // Time for a reconnect timer left over from the first user to fire, if one had survived the
    // change.
    rig.scheduler->advance(10min);
    // Only the first user's own connection ever carried that send.
    int sends = 0;
    // The logs of all the sockets are added up, so a replay on any connection, whichever user it
    // belonged to, would raise the sum above 1.
    for (const auto& log : rig.channels.logs) sends += int(log->sent(QStringLiteral("message.send")).size());
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(rig.channels.logs.front()->sent(QStringLiteral("message.send")).size(), 1);

    // Signing out disconnects, ends the network-activity hint, and nothing reconnects.
    const int before = rig.channels.count();
    // An empty id stands for nobody signed in.
    setCurrentUserId(*rig.container, QString());
    rig.scheduler->advance(10min);
    EXPECT_EQ(rig.ws().state().status, WsConnStatus::disconnected);
    // An unchanged count means that no attempt was even begun in the ten minutes.
    EXPECT_EQ(rig.channels.count(), before);
    EXPECT_TRUE(rig.channels.logs.back()->closed);
    // The window service records each hint it is given: the first must be on, from connecting, and
    // the last off, from signing out. Front and back may only be read once the list is known not
    // to be empty.
    ASSERT_FALSE(rig.window->activity.isEmpty());
    EXPECT_EQ(rig.window->activity.front(), true);
    EXPECT_EQ(rig.window->activity.back(), false);
}

}  // namespace
}  // namespace ostrel::test
