// The realtime client against scripted sockets on fake time.
#include "app/core/crypto/decrypt_pipeline.h"
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/pass_budget.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/support/message_capture.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Stands in for the encryption policy with three states. While `enabled` is empty it acts like a
// cache that was never prewarmed: `isEnabledSync` throws and `isEnabled` answers false. Set to
// true or false, both give that value.
class SwitchablePolicy final : public E2EEPolicy {
public:
    QCoro::Task<void> reconcileFromServer() override { co_return; }
    QCoro::Task<void> prewarm() override { co_return; }
    QCoro::Task<bool> isEnabled() override { co_return enabled.value_or(false); }
    bool isEnabledSync() const override {
        if (!enabled) throw E2EEPolicyCacheEmpty(QStringLiteral("not prewarmed"));
        return *enabled;
    }
    // Empty by default, so a rig that leaves it alone runs with the throwing state, not with
    // encryption switched off.
    std::optional<bool> enabled;
};

// Holds one client together with its fake clock, its sockets and records of what it emitted. The
// option lambdas capture `this`, so a rig must stay where it was built. `client` is declared after
// `scheduler` and `channels`, so it is destroyed while both still exist.
struct ClientRig {
    // `jitter` is the constant the client gets for every random draw, which makes waits exact. A
    // null pipeline falls back to the identity one; tests that pass their own keep a shared
    // pointer to it so they can steer it later.
    explicit ClientRig(double jitter = 0.0, std::shared_ptr<DecryptPipeline> pipeline = nullptr) {
        policy = std::make_shared<SwitchablePolicy>();
        WsV2Client::Options options;
        options.channelFactory = channels.factory();
        // Reads the member at call time, so a test can change `token` after building the rig and
        // before connecting.
        options.tokenProvider = [this] { return ready(token); };
        options.deviceIdProvider = [] { return ready(QStringLiteral("device-1")); };
        options.policy = policy;
        options.decryptPipeline = pipeline ? pipeline : std::make_shared<IdentityDecryptPipeline>();
        options.random = [jitter] { return jitter; };
        // Records only the event name. Full envelopes come through the `envelopeReceived` signal
        // into `received`, so a test can compare the two routes with each other.
        options.inbound = [this](Envelope&& e) { handedOn.push_back(e.event); };
        // Asked live by the client. Flipping `handlersFull` does not notify it; a test has to call
        // `resumeInbound` or push another frame.
        options.inboundFull = [this] { return handlersFull; };
        client = std::make_unique<WsV2Client>(std::move(options), scheduler);
        QObject::connect(client.get(), &WsV2Client::statusChanged, [this](WsConnStatus s) { statuses.push_back(s); });
        QObject::connect(client.get(), &WsV2Client::envelopeReceived,
                         [this](const Envelope& e) { received.push_back(e); });
    }

    void connect() {
        // The coroutine is started without being awaited, because it has to make progress on the
        // fake scheduler. The flush after it brings the client as far as it can get without a
        // frame from the service.
        fireAndForget(client->connect(), QStringLiteral("test.connect"));
        scheduler.flush();
    }
    // This and `log` follow the newest channel. After a reconnect they no longer mean the dropped
    // one, so a test that wants the old log must take its reference beforehand.
    FakeChannel& channel() { return channels.last(); }
    ChannelLog& log() { return channels.lastLog(); }
    void push(const Envelope& envelope) {
        channel().push(envelope);
        scheduler.flush();
    }
    /// Challenge, then hello-ok.
    void handshake(const QString& mode = QStringLiteral("dseq"), const QString& epoch = QStringLiteral("e1")) {
        // Each push flushes, so the client has answered the challenge before hello-ok arrives. A
        // channel must already exist, which is why `connect` comes first.
        push(frame(QStringLiteral("connect.challenge"), {{"nonce", "n-42"}}));
        push(frame(QStringLiteral("hello-ok"), {{"ack_mode", mode}, {"ack_epoch", epoch}}));
    }
    QStringList receivedEvents() const {
        QStringList events;
        for (const Envelope& e : received) events.push_back(e.event);
        return events;
    }

    FakeScheduler scheduler;
    ChannelBank channels;
    std::optional<QString> token = QStringLiteral("secret-token");
    std::shared_ptr<SwitchablePolicy> policy;
    std::unique_ptr<WsV2Client> client;
    QList<WsConnStatus> statuses;
    QList<Envelope> received;
    /// The events Options::inbound took, and what Options::inboundFull answers.
    QStringList handedOn;
    bool handlersFull = false;
};

TEST(WsV2Client, handshake_sends_the_connect_frame_and_reaches_connected) {
    ClientRig rig;
    rig.connect();
    EXPECT_EQ(rig.client->status(), WsConnStatus::handshaking);
    rig.handshake(QStringLiteral("dseq"), QStringLiteral("epoch-9"));

    const QList<Envelope> connects = rig.log().sent(QStringLiteral("connect"));
    ASSERT_EQ(connects.size(), 1);
    const Envelope& connect = connects.front();
    EXPECT_EQ(connect.traceId, "client-handshake");
    // Collected in iteration order and compared as a list, so the test fixes the order of the
    // payload keys as well as their names.
    QStringList keys;
    for (const auto& [key, value] : connect.payload->items()) keys.push_back(QString::fromStdString(key));
    EXPECT_EQ(keys, QStringList({"token", "nonce", "device_id", "client_version", "protocol_version", "capabilities"}));
    EXPECT_EQ(jsonString(*connect.payload, "token"), "secret-token");
    EXPECT_EQ(jsonString(*connect.payload, "nonce"), "n-42");
    EXPECT_EQ(jsonString(*connect.payload, "device_id"), "device-1");
    EXPECT_EQ((*connect.payload)["protocol_version"], 2);

    EXPECT_EQ(rig.client->status(), WsConnStatus::connected);
    EXPECT_EQ(rig.client->ackMode(), "dseq");
    EXPECT_EQ(rig.client->ackEpoch(), "epoch-9");
    // The comparison covers the whole history, so a status that is skipped, repeated or out of
    // order fails even when the final one is right.
    EXPECT_EQ(rig.statuses, QList<WsConnStatus>({WsConnStatus::connecting, WsConnStatus::handshaking,
                                                 WsConnStatus::connected}));
    // The heartbeat starts with the connection.
    EXPECT_EQ(rig.log().sent(QStringLiteral("ping")).size(), 1);
}

TEST(WsV2Client, capabilities_announce_e2ee_only_while_the_policy_is_on) {
    struct Case {
        std::optional<bool> enabled;
        bool expectKey;
    };
    // The empty case is the one with the throwing policy. The connect frame must still go out
    // then, just without the e2ee key, or `front()` below would have nothing to read.
    for (const Case c : {Case{true, true}, Case{false, false}, Case{std::nullopt, false}}) {
        ClientRig rig;
        rig.policy->enabled = c.enabled;
        rig.connect();
        rig.push(frame(QStringLiteral("connect.challenge"), {{"nonce", "n"}}));
        const Json caps = (*rig.log().sent(QStringLiteral("connect")).front().payload)["capabilities"];
        EXPECT_EQ(caps.contains("e2ee"), c.expectKey);
        // Nine capabilities are announced regardless of the policy and e2ee is the tenth. A new
        // capability changes both numbers.
        EXPECT_EQ(caps.size(), c.expectKey ? 10u : 9u);
        EXPECT_EQ(caps["reliable_delivery_v2"], true);
    }
}

TEST(WsV2Client, hello_fail_outcomes) {
    struct Case {
        Json payload;
        WsConnStatus status;
        bool reconnects;
    };
    const Case cases[] = {
        {{{"reason", "authentication failed"}}, WsConnStatus::authFailed, false},
        {{{"reason", "nonce mismatch"}}, WsConnStatus::reconnecting, true},
        {Json::object(), WsConnStatus::reconnecting, true},
    };
    // Of these cases only the authentication failure is final. Another reason, or a payload with
    // no reason at all, closes the channel too but leaves a retry pending.
    for (const Case& c : cases) {
        ClientRig rig;
        rig.connect();
        rig.push(frame(QStringLiteral("connect.challenge"), {{"nonce", "n"}}));
        rig.push(frame(QStringLiteral("hello-fail"), c.payload));
        EXPECT_EQ(rig.client->status(), c.status);
        EXPECT_TRUE(rig.log().closed);
        // Far longer than the first retry wait, which is 1 s with zero jitter. A second channel
        // therefore appears if a retry was planned, and a count of one proves that none was.
        rig.scheduler.advance(10min);
        EXPECT_EQ(rig.channels.count() > 1, c.reconnects) << c.payload.dump();
    }
}

TEST(WsV2Client, handshake_times_out_and_discards_unexpected_frames) {
    ClientRig rig;
    rig.connect();
    MessageCapture capture;
    rig.push(frame(QStringLiteral("message.send"), {{"message_id", "m1"}}));
    EXPECT_TRUE(capture.text().contains("unexpected handshake event=message.send"));
    EXPECT_TRUE(rig.received.isEmpty());

    // Stopping 1 ms short and then taking the last millisecond pins the deadline to exactly 10 s,
    // so a timer that fires early fails as well as one that fires late.
    rig.scheduler.advance(9999ms);
    EXPECT_EQ(rig.client->status(), WsConnStatus::handshaking);
    rig.scheduler.advance(1ms);
    EXPECT_TRUE(capture.text().contains("handshake timed out after 10s"));
    EXPECT_EQ(rig.client->status(), WsConnStatus::reconnecting);
}

TEST(WsV2Client, missing_token_ends_disconnected_without_retry) {
    ClientRig rig;
    // The optional still holds a value here, a null string. The client has to treat that as having
    // no token and not open a socket with it.
    rig.token = QString();
    rig.connect();
    EXPECT_EQ(rig.client->status(), WsConnStatus::disconnected);
    EXPECT_EQ(rig.channels.count(), 0);
    rig.scheduler.advance(10min);
    EXPECT_EQ(rig.channels.count(), 0);
}

TEST(WsV2Client, heartbeat_pings_every_25s_and_a_missing_pong_reconnects) {
    ClientRig rig;
    rig.connect();
    rig.handshake();
    // Taken now because `log()` would move on to the next channel after the reconnect, while the
    // checks below are about this one.
    ChannelLog& first = rig.log();
    // Pong the first ping, then stay silent.
    rig.push(frame(QStringLiteral("pong")));
    // The first ping went out at 0 s and was answered at once. This step brings the second ping at
    // 25 s, which gets no answer.
    rig.scheduler.advance(25s);
    EXPECT_EQ(first.sent(QStringLiteral("ping")).size(), 2);
    // The second ping has 10 s to be answered, so the connection lives until 25 + 10 = 35 s. This
    // stops at 34.999 s, where it must still be up. The log then shows 35 s twice because the only
    // pong came at the moment of connecting.
    rig.scheduler.advance(9999ms);
    EXPECT_EQ(rig.client->status(), WsConnStatus::connected);
    MessageCapture capture;
    rig.scheduler.advance(1ms);
    EXPECT_TRUE(capture.text().contains("heartbeat dead — no pong within timeout lived=35s sinceLastPong=35s"))
        << capture.text().toStdString();
    EXPECT_EQ(rig.client->status(), WsConnStatus::reconnecting);
    EXPECT_TRUE(first.closed);
}

TEST(WsV2Client, service_ping_is_answered_with_an_echoing_pong) {
    ClientRig rig;
    rig.connect();
    rig.handshake();
    // The trace id and the emit time must come back unchanged, so 777 in the pong shows that the
    // client copied the value and did not stamp its own clock.
    rig.push(frame(QStringLiteral("ping"), Json::object(), {{"trace_id", "t1"}, {"emitted_at", 777}}));
    const QList<Envelope> pongs = rig.log().sent(QStringLiteral("pong"));
    ASSERT_EQ(pongs.size(), 1);
    EXPECT_EQ(pongs.front().traceId, "t1");
    EXPECT_EQ(pongs.front().emittedAt, 777);
    EXPECT_TRUE(pongs.front().payload->empty());
    // A service ping is used up by the client itself and is not published to listeners.
    EXPECT_TRUE(rig.received.isEmpty());
}

/// Drops the connection attempt in progress and returns the wait until the next attempt.
qint64 dropAndMeasure(ClientRig& rig, std::optional<int> code = std::nullopt,
                      std::optional<QString> reason = std::nullopt) {
    // A new attempt is recognised by the channel count going up. On return the new channel is the
    // current one, so calls can be chained to measure successive waits.
    const int before = rig.channels.count();
    rig.channel().end(code, reason);
    rig.scheduler.flush();
    // Read after the flush, when the client has seen the close and set its retry timer. That makes
    // the difference below the wait itself.
    const qint64 droppedAt = rig.scheduler.nowMs();
    while (rig.channels.count() == before) {
        // Steps from timer to timer, so the clock stops exactly when the next channel opens. If no
        // timer is left, no retry is coming and the result is -1.
        if (!rig.scheduler.advanceToNext()) return -1;
    }
    return rig.scheduler.nowMs() - droppedAt;
}

TEST(WsV2Client, backoff_doubles_to_30s_with_up_to_half_jitter) {
    struct Case {
        double jitter;
        QList<qint64> waits;
    };
    // The jitter adds up to half of the base wait: 1000 × (1 + 0.999 / 2) = 1499.5, rounded to
    // 1500. It is added after the 30 s cap, so the last waits are 30000 × 1.4995 = 44985 and go
    // beyond 30 s.
    const Case cases[] = {
        {0.0, {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
        {0.999, {1500, 2999, 5998, 11996, 23992, 44985, 44985}},
    };
    for (const Case& c : cases) {
        ClientRig rig(c.jitter);
        rig.connect();
        QList<qint64> waits;
        // No attempt gets through the handshake here, so nothing resets the backoff between the
        // drops.
        for (int i = 0; i < c.waits.size(); ++i) waits.push_back(dropAndMeasure(rig));
        EXPECT_EQ(waits, c.waits) << c.jitter;
    }
}

TEST(WsV2Client, backoff_returns_to_1s_after_30s_of_stable_connection) {
    ClientRig rig;
    // Lets every new channel complete its handshake without the test pushing frames, so each drop
    // below hits a connection that has just been made or has lived for a chosen time.
    rig.channels.autoHello = ChannelBank::Hello{};
    rig.connect();
    EXPECT_EQ(dropAndMeasure(rig), 1000);
    // Doubled although the client connected in between: reaching connected is not enough to reset
    // the backoff.
    EXPECT_EQ(dropAndMeasure(rig), 2000);
    rig.scheduler.flush();
    ASSERT_EQ(rig.client->status(), WsConnStatus::connected);
    // One second short of the stable period, so the next wait goes on from 2000 to 4000. After the
    // full 30 s further down it falls back to 1000.
    rig.scheduler.advance(29s);
    EXPECT_EQ(dropAndMeasure(rig), 4000);
    rig.scheduler.advance(30s);
    EXPECT_EQ(dropAndMeasure(rig), 1000);
}

TEST(WsV2Client, close_codes_4001_and_4002_floor_the_next_wait) {
    struct Case {
        int code;
        std::optional<QString> reason;
        qint64 wait;
    };
    // 4001 has a fixed floor of 5 s. For 4002 the reason may carry `retry_after_ms`, which is
    // capped at 300000 and rounded to whole milliseconds, so 1234.6 gives 1235. Text that is not
    // JSON, a zero, a JSON array or no reason at all falls back to 60000.
    const Case cases[] = {
        {4001, std::nullopt, 5000},
        {4002, QStringLiteral(R"({"retry_after_ms": 900000})"), 300000},
        {4002, QStringLiteral(R"({"retry_after_ms": 1234.6})"), 1235},
        {4002, QStringLiteral("busy"), 60000},
        {4002, QStringLiteral(R"({"retry_after_ms": 0})"), 60000},
        {4002, QStringLiteral(R"([1])"), 60000},
        {4002, std::nullopt, 60000},
    };
    for (const Case& c : cases) {
        ClientRig rig;
        rig.connect();
        // With zero jitter the plain first wait would be 1000, below every expected value, so each
        // result comes from the close code.
        EXPECT_EQ(dropAndMeasure(rig, c.code, c.reason), c.wait) << c.code << " " << c.reason.value_or("-").toStdString();
    }
    // Two 4001 closes in a row: each wait is floored, the second doubles from the floor.
    ClientRig rig;
    rig.connect();
    EXPECT_EQ(dropAndMeasure(rig, 4001), 5000);
    // The floor also raises the stored backoff. If it only limited the single wait, the second one
    // would be max(2000, 5000) = 5000 and not 10000.
    EXPECT_EQ(dropAndMeasure(rig, 4001), 10000);
}

TEST(WsV2Client, dseq_gap_forces_a_reconnect_and_the_frame_is_not_delivered) {
    ClientRig rig;
    rig.connect();
    rig.handshake(QStringLiteral("dseq"), QStringLiteral("e1"));
    rig.push(frame(QStringLiteral("message.send"), {{"message_id", "m1"}}, {{"dseq", 1}}));
    // Carries no dseq, so it is delivered without moving the counter; the next numbered frame is
    // still expected to be 2.
    rig.push(frame(QStringLiteral("typing.update"), Json::object()));
    MessageCapture capture;
    rig.push(frame(QStringLiteral("message.send"), {{"message_id", "m3"}}, {{"dseq", 3}, {"trace_id", "t3"}}));
    EXPECT_TRUE(capture.text().contains("dseq density violation: got 3 after 1 (event=message.send trace=t3)"));
    EXPECT_EQ(rig.client->densityViolations(), 1);
    EXPECT_EQ(rig.client->status(), WsConnStatus::reconnecting);
    // Only m1 and the typing update arrived. The frame numbered 3 is withheld, since handing it on
    // would hide that 2 is missing.
    ASSERT_EQ(rig.received.size(), 2);
    EXPECT_EQ(jsonString(*rig.received[0].payload, "message_id"), "m1");
    // Every frame of a dseq connection carries the epoch, numbered or not.
    EXPECT_EQ(rig.received[0].connectionEpoch, "e1");
    EXPECT_EQ(rig.received[1].connectionEpoch, "e1");

    // The next connection counts from 1 again.
    rig.scheduler.advanceToNext();
    rig.handshake(QStringLiteral("dseq"), QStringLiteral("e2"));
    rig.push(frame(QStringLiteral("message.send"), {{"message_id", "m1"}}, {{"dseq", 1}}));
    EXPECT_EQ(rig.client->status(), WsConnStatus::connected);
    EXPECT_EQ(rig.received.back().connectionEpoch, "e2");
}

TEST(WsV2Client, v1_connection_neither_checks_dseq_nor_stamps_an_epoch) {
    ClientRig rig;
    rig.connect();
    rig.handshake(QStringLiteral("v1"), QString());
    // A first frame numbered 5 would break the count on a dseq connection. In v1 mode the field is
    // ignored and the frame is delivered without an epoch.
    rig.push(frame(QStringLiteral("message.send"), {{"message_id", "m1"}}, {{"seq", 7}, {"dseq", 5}}));
    ASSERT_EQ(rig.received.size(), 1);
    EXPECT_FALSE(rig.received[0].connectionEpoch);
    EXPECT_EQ(rig.client->status(), WsConnStatus::connected);
}

TEST(WsV2Client, send_reports_every_frame_that_did_not_leave) {
    ClientRig rig;
    const Envelope typing = frame(QStringLiteral("typing.update"), {{"is_typing", true}});
    EXPECT_FALSE(rig.client->send(typing));  // no channel
    rig.connect();
    rig.push(frame(QStringLiteral("connect.challenge"), {{"nonce", "n"}}));
    EXPECT_FALSE(rig.client->send(typing));  // not past the handshake
    rig.push(frame(QStringLiteral("hello-ok"), {{"ack_mode", "dseq"}, {"ack_epoch", "e"}}));
    EXPECT_TRUE(rig.client->send(typing));
    rig.channel().refuseSends = true;
    EXPECT_FALSE(rig.client->send(typing));
    // Only the accepted send is in the log; the two early ones and the refused one left no trace.
    EXPECT_EQ(rig.log().sent(QStringLiteral("typing.update")).size(), 1);
}

TEST(WsV2Client, frames_sent_together_leave_in_order_with_one_flush) {
    ClientRig rig;
    const QList<QByteArray> receipts{frame(QStringLiteral("message.delivered"), {{"message_id", "m1"}}).encode(),
                                     frame(QStringLiteral("message.delivered"), {{"message_id", "m2"}}).encode(),
                                     frame(QStringLiteral("message.delivered"), {{"message_id", "m3"}}).encode()};
    EXPECT_EQ(rig.client->sendAll(receipts), 0);  // no channel
    rig.connect();
    rig.push(frame(QStringLiteral("connect.challenge"), {{"nonce", "n"}}));
    EXPECT_EQ(rig.client->sendAll(receipts), 0);  // not past the handshake
    rig.push(frame(QStringLiteral("hello-ok"), {{"ack_mode", "dseq"}, {"ack_epoch", "e"}}));
    const qsizetype before = rig.log().sentText.size();
    // A copy, not a reference, because the log grows during the calls below.
    const QList<qsizetype> flushesBefore = rig.log().flushedAfter;
    EXPECT_EQ(rig.client->sendAll(receipts), 3);
    QStringList ids;
    for (const Envelope& sent : rig.log().sent(QStringLiteral("message.delivered")))
        ids.push_back(jsonString(sent.payload.get(), "message_id"));
    EXPECT_EQ(ids, QStringList({"m1", "m2", "m3"}));
    // `flushedAfter` holds the number of frames sent at the time of each flush. Exactly one new
    // entry, equal to `before + 3`, means a single flush that came after all three frames.
    EXPECT_EQ(rig.log().flushedAfter, flushesBefore + QList<qsizetype>{before + 3});
    rig.channel().refuseSends = true;
    EXPECT_EQ(rig.client->sendAll(receipts), 0);
    EXPECT_EQ(rig.log().flushedAfter.size(), flushesBefore.size() + 1) << "nothing left, nothing flushed";
}

TEST(WsV2Client, close_is_final_until_the_next_connect) {
    ClientRig rig;
    rig.connect();
    rig.handshake();
    rig.client->close();
    EXPECT_EQ(rig.client->status(), WsConnStatus::disconnected);
    EXPECT_TRUE(rig.log().closed);
    // Long enough for any retry or heartbeat timer that survived the close to open another
    // channel.
    rig.scheduler.advance(10min);
    EXPECT_EQ(rig.channels.count(), 1);
    rig.connect();
    EXPECT_EQ(rig.channels.count(), 2);
}

TEST(WsV2Client, undecodable_frames_are_dropped_and_the_connection_stays) {
    ClientRig rig;
    rig.connect();
    rig.handshake();
    MessageCapture capture;
    // One sample for each way to fail: not JSON, JSON but not an object, an object lacking
    // required fields, and a payload that is not an object. They go in as raw text because `push`
    // takes a well-formed envelope.
    for (const char* text : {"not json", "[1]", R"({"event":"x"})", R"({"event":"x","emitted_at":1,"payload":3})"})
        rig.channel().pushText(QString::fromUtf8(text));
    rig.scheduler.flush();
    EXPECT_EQ(capture.lines().filter("decode error").size(), 4);
    EXPECT_TRUE(rig.received.isEmpty());
    EXPECT_EQ(rig.client->status(), WsConnStatus::connected);
}

TEST(WsV2Client, a_socket_turn_of_frames_is_decoded_and_handed_on_over_several_passes_in_order) {
    ClientRig rig;
    rig.connect();
    rig.handshake(QStringLiteral("v1"), QString());
    // No time to spare: each pass lets one piece of the decoding and of the chain through.
    const PassBudget::ScopedSlices onePiece(0);
    // Pushed on the channel directly, since `rig.push` would flush after each frame and the frames
    // would no longer arrive in one socket turn.
    for (int i = 1; i <= 6; ++i) rig.channel().push(frame(QStringLiteral("message.send"), {{"text", QString::number(i)}}));
    rig.channel().push(frame(QStringLiteral("ping"), Json::object(), {{"trace_id", "p"}}));
    // Posted after the socket's turn, yet run ahead of its decoding: the decoding goes last in a
    // pass, behind the work that takes in what it decoded.
    qsizetype handedOnAtMarker = -1;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { handedOnAtMarker = rig.handedOn.size(); }, Qt::QueuedConnection);
    // Calls the event dispatcher itself to run a single pass, where a flush would drain everything
    // and hide how the work is spread.
    const auto onePass = [] { QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents); };
    onePass();
    EXPECT_EQ(handedOnAtMarker, 0);
    EXPECT_EQ(rig.handedOn.size(), 1);
    onePass();
    // Two passes hold at most two frames of decoding: the rest waits for later passes.
    EXPECT_LE(rig.handedOn.size(), 2);
    // The ping was pushed last, behind six messages, so after two passes it cannot have been
    // decoded yet.
    EXPECT_TRUE(rig.log().sent(QStringLiteral("pong")).isEmpty());
    // The budget of zero still applies here. Each pass must therefore make some progress, or this
    // would not get through the remaining frames.
    rig.scheduler.flush();
    ASSERT_EQ(rig.received.size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(jsonString(*rig.received[i].payload, "text"), QString::number(i + 1));
    EXPECT_EQ(rig.handedOn.size(), 6);
    EXPECT_EQ(rig.log().sent(QStringLiteral("pong")).size(), 1);
}

/// A pipeline that holds each "message.send" until the test releases it, upper-cases the payload
/// "text" of what it lets through, and fails frames whose text is "poison".
class GatedPipeline final : public DecryptPipeline {
public:
    QCoro::Task<Envelope> transform(Envelope envelope, SessionManager*) override {
        if (gated) {
            // The awaiter is a local of the coroutine, so it lives in the coroutine frame for as
            // long as the frame is held.
            Gate gate{this};
            co_await gate;
        }
        const QString text = jsonString(*envelope.payload, "text");
        // Thrown inside the task, so it reaches the client when it awaits the result.
        if (text == QLatin1String("poison")) throw AppException(QStringLiteral("cannot decrypt"));
        Json payload = *envelope.payload;
        payload["text"] = text.toUpper();
        co_return envelope.copyWith(payload);
    }
    void releaseOne() {
        if (waiters.isEmpty()) return;
        // Removed from the list before resuming, because the coroutine runs on inside this call
        // and may lead to another `transform` that appends to the same list. Releases go oldest
        // first.
        waiters.takeFirst().resume();
    }

    // Checked when `transform` starts. Clearing it later does not free frames that already wait;
    // those need `releaseOne`.
    bool gated = false;
    QList<std::coroutine_handle<>> waiters;

private:
    struct Gate {
        GatedPipeline* owner;
        // Always suspends, so a gated frame waits even if the test is going to release it straight
        // away.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { owner->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
};

TEST(WsV2Client, frames_are_published_in_arrival_order_behind_a_slow_decrypt) {
    auto pipeline = std::make_shared<GatedPipeline>();
    ClientRig rig(0.0, pipeline);
    rig.connect();
    rig.handshake(QStringLiteral("v1"), QString());
    pipeline->gated = true;
    rig.push(frame(QStringLiteral("message.send"), {{"text", "a"}}));
    rig.push(frame(QStringLiteral("typing.update")));
    rig.push(frame(QStringLiteral("ping"), Json::object(), {{"trace_id", "p"}}));
    EXPECT_TRUE(rig.received.isEmpty());
    // Keep-alive does not wait behind decryption.
    EXPECT_EQ(rig.log().sent(QStringLiteral("pong")).size(), 1);
    // One release is enough for both frames although the gate is still on. The typing update does
    // not enter the pipeline; it was only waiting its turn behind the message.
    pipeline->releaseOne();
    rig.scheduler.flush();
    EXPECT_EQ(rig.receivedEvents(), QStringList({"message.send", "typing.update"}));
    EXPECT_EQ(jsonString(*rig.received[0].payload, "text"), "A");
}

TEST(WsV2Client, frames_wait_in_order_while_the_handlers_are_full_and_keep_alive_goes_on) {
    ClientRig rig;
    rig.connect();
    rig.handshake(QStringLiteral("v1"), QString());
    rig.push(frame(QStringLiteral("message.send"), {{"text", "a"}}));
    rig.handlersFull = true;
    rig.push(frame(QStringLiteral("message.send"), {{"text", "b"}}));
    rig.push(frame(QStringLiteral("typing.update")));
    rig.push(frame(QStringLiteral("ping"), Json::object(), {{"trace_id", "p"}}));
    // Only the frame from before the handlers filled up was handed on. The ping still got its
    // pong, so keep-alive does not depend on room in the handlers.
    EXPECT_EQ(rig.handedOn, QStringList{"message.send"});
    EXPECT_EQ(rig.log().sent(QStringLiteral("pong")).size(), 1);

    // Told to go on while still full, it stops again at once.
    rig.client->resumeInbound();
    rig.scheduler.flush();
    EXPECT_EQ(rig.handedOn.size(), 1);

    rig.handlersFull = false;
    rig.client->resumeInbound();
    rig.scheduler.flush();
    EXPECT_EQ(rig.handedOn, QStringList({"message.send", "message.send", "typing.update"}));
    // Listeners of the signal see the same events in the same order as the inbound handler, so
    // held frames are held for both.
    ASSERT_EQ(rig.receivedEvents(), rig.handedOn);
    EXPECT_EQ(jsonString(*rig.received[1].payload, "text"), "b");

    // Held again; handlers that make room without saying so are found out by the next frame.
    rig.handlersFull = true;
    rig.push(frame(QStringLiteral("message.send"), {{"text", "c"}}));
    rig.handlersFull = false;
    // Nobody calls `resumeInbound` this time. The arrival of this frame makes the client ask again
    // whether there is room, and the waiting "c" has to go out before "d".
    rig.push(frame(QStringLiteral("message.send"), {{"text", "d"}}));
    ASSERT_EQ(rig.handedOn.size(), 5);
    EXPECT_EQ(jsonString(*rig.received[3].payload, "text"), "c");
    EXPECT_EQ(jsonString(*rig.received[4].payload, "text"), "d");
}

TEST(WsV2Client, a_failing_decrypt_skips_that_frame_only) {
    auto pipeline = std::make_shared<GatedPipeline>();
    ClientRig rig(0.0, pipeline);
    rig.connect();
    rig.handshake(QStringLiteral("v1"), QString());
    MessageCapture capture;
    rig.push(frame(QStringLiteral("message.send"), {{"text", "poison"}}));
    rig.push(frame(QStringLiteral("message.reply"), {{"text", "b"}}));
    EXPECT_TRUE(capture.text().contains("decrypt/enqueue error (frame skipped, chain continues)"));
    ASSERT_EQ(rig.receivedEvents(), QStringList({"message.reply"}));
    // The upper case shows that `message.reply` went through the pipeline too, after the failure
    // of the frame before it.
    EXPECT_EQ(jsonString(*rig.received[0].payload, "text"), "B");
}

TEST(WsV2Client, offline_batch_items_pass_the_decrypt_pipeline) {
    auto pipeline = std::make_shared<GatedPipeline>();
    ClientRig rig(0.0, pipeline);
    rig.connect();
    rig.handshake(QStringLiteral("v1"), QString());
    // One item of each kind: a message that decrypts, one that fails, an event that needs no
    // decryption, and a value that is no envelope at all.
    const Json items = Json::array({
        frame(QStringLiteral("message.send"), {{"text", "hi"}, {"message_id", "m1"}}, {{"seq", 1}}).toJson(),
        frame(QStringLiteral("message.send"), {{"text", "poison"}, {"message_id", "m2"}}, {{"seq", 2}}).toJson(),
        frame(QStringLiteral("notify.signal"), {{"type", "friend.added"}}, {{"seq", 3}}).toJson(),
        Json("not an envelope"),
    });
    rig.push(frame(QStringLiteral("offline.batch"), {{"batch_id", 1}, {"items", items}, {"remaining", 0}}));
    ASSERT_EQ(rig.received.size(), 1);
    const Json& out = (*rig.received[0].payload)["items"];
    ASSERT_EQ(out.size(), 3u);  // the undecryptable item is left for the service to send again
    // The batch stays one envelope with its items changed in place. Dropping the failed second
    // item moves the later ones up, so the signal is now at index 1 and the plain string, passed
    // through untouched, at index 2.
    EXPECT_EQ(out[0]["payload"]["text"], "HI");
    EXPECT_EQ(out[1]["event"], "notify.signal");
    EXPECT_EQ(out[2], "not an envelope");

    // A batch whose items were all read straight from its text: the same, item by item.
    rig.push(frame(QStringLiteral("offline.batch"),
                   {{"batch_id", 2}, {"items", Json(items.begin(), items.end() - 1)}, {"remaining", 0}}));
    ASSERT_EQ(rig.received.size(), 2);
    // The second batch leaves out the trailing string, so every item can be decoded as an envelope
    // and the batch carries them ready-made in `offlineItems`.
    ASSERT_TRUE(rig.received[1].offlineItems);
    const QList<Envelope>& read = *rig.received[1].offlineItems;
    // Three items went in and the one that cannot be decrypted is missing here as well, so both
    // forms of a batch follow the same rule.
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(jsonString(*read[0].payload, "text"), "HI");
    EXPECT_EQ(read[1].event, "notify.signal");
}

}  // namespace
}  // namespace ostrel::test
