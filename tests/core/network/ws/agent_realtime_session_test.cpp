// The agent account's realtime session against scripted sockets on fake time.
#include "app/core/network/ws/agent_device_id.h"
#include "app/core/network/ws/agent_realtime_session.h"
#include "app/core/network/ws/handshake.h"
#include "app/framework/async/fire_and_forget.h"
#include "tests/core/network/ws/ws_test_fakes.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// A JWT-shaped token whose claims are (iat, exp); the signature part is never checked here.
QString tokenWithExpiry(qint64 iat, qint64 exp) {
    // The claims are encoded as base64url without padding, the form a JWT segment has, so the code
    // that reads the expiry can decode them like a real token's.
    const QByteArray claims = QStringLiteral("{\"iat\":%1,\"exp\":%2}").arg(iat).arg(exp).toUtf8();
    return QStringLiteral("h.") + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding |
                                                                       QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
}

// Builds a session over scripted sockets and keeps what its callbacks see: the token, the number
// of renewals and the handled frames. A test changes the public fields before connect() to script
// refusals or an expired token.
struct SessionRig {
    explicit SessionRig(QString ackMode = QStringLiteral("v1")) {
        // The epoch is filled in only outside v1 mode, as dseq acknowledgements name the epoch
        // they belong to.
        channels.autoHello = ChannelBank::Hello{ackMode, ackMode == QLatin1String("v1") ? QString() : QStringLiteral("e1")};
        const qint64 now = scheduler.nowMs() / 1000;
        // Issued a minute ago and valid for another hour, so by default no renewal is due and a
        // test that expects none can count zero.
        token = tokenWithExpiry(now - 60, now + 3600);
        AgentRealtimeSession::Options options;
        options.channelFactory = channels.factory();
        // The token is read at each call and not copied once, so a reconnect after a renewal
        // presents the new one.
        options.currentToken = [this] { return token; };
        options.renewToken = [this]() -> QCoro::Task<bool> {
            // Counted before the outcome is known, so a failed renewal shows up as well. Success
            // depends solely on whether the test supplied a renewed token.
            ++renewals;
            if (renewedToken) token = *renewedToken;
            co_return renewedToken.has_value();
        };
        options.deviceId = QStringLiteral("agent-device");
        options.onEnvelope = [this](const Envelope& envelope) {
            // What had gone out when the frame was handled: its acknowledgement must come after.
            handled.push_back({envelope.event, channels.lastLog().sentText.size()});
        };
        // A constant in place of chance makes whatever the session draws the same in every run.
        options.random = [] { return 0.0; };
        session = std::make_unique<AgentRealtimeSession>(std::move(options), scheduler);
    }

    void connect() {
        // The connect task is started without waiting for it, and the flush then runs what it
        // queued on the fake scheduler.
        fireAndForget(session->connect(), QStringLiteral("test.connect"));
        scheduler.flush();
    }
    void push(const Envelope& envelope) {
        channels.last().push(envelope);
        scheduler.flush();
    }
    /// Index in the sent frames of the first frame of `event`, -1 when none.
    qsizetype sentIndexOf(const QString& event) const {
        // Looks at the newest socket only, so after a reconnect the frames of the earlier one do
        // not count.
        const QList<Envelope> sent = channels.logs.back()->sent();
        for (qsizetype i = 0; i < sent.size(); ++i)
            if (sent[i].event == event) return i;
        return -1;
    }

    FakeScheduler scheduler;
    ChannelBank channels;
    QString token;
    std::optional<QString> renewedToken;
    int renewals = 0;
    struct Handled {
        QString event;
        qsizetype sentBefore;
    };
    QList<Handled> handled;
    // Declared last and so destroyed first: its callbacks use the rig's other members, and it runs
    // on the rig's scheduler.
    std::unique_ptr<AgentRealtimeSession> session;
};

Envelope chatFrame(qint64 seq, const QString& messageId) {
    return frame(QStringLiteral("message.send"), {{"message_id", messageId}}, {{"seq", seq}, {"chat_id", "c1"}});
}

TEST(AgentRealtimeSession, announces_the_agent_capabilities_without_encryption) {
    SessionRig rig;
    rig.connect();
    ASSERT_EQ(rig.session->status(), WsConnStatus::connected);
    const QList<Envelope> connects = rig.channels.lastLog().sent(QStringLiteral("connect"));
    ASSERT_EQ(connects.size(), 1);
    const Json& payload = connects[0].payload.get();
    // The payload must match the agent's own capability builder, and the next check makes sure
    // that this builder does not offer encryption.
    EXPECT_EQ(payload["capabilities"], Json(buildAgentHandshakeCapabilities()));
    EXPECT_FALSE(payload["capabilities"].contains("e2ee"));
    EXPECT_EQ(payload["token"].get<QString>(), rig.token);
    EXPECT_EQ(rig.renewals, 0);
}

TEST(AgentRealtimeSession, offline_batch_items_are_handled_in_order_then_acknowledged) {
    SessionRig rig;
    rig.connect();
    Json items = Json::array({chatFrame(5, QStringLiteral("m5")).toJson(), chatFrame(6, QStringLiteral("m6")).toJson()});
    rig.push(frame(QStringLiteral("offline.batch"), {{"batch_id", 1}, {"items", items}, {"remaining", 0}}));

    ASSERT_EQ(rig.handled.size(), 2);
    const QList<Envelope> acks = rig.channels.lastLog().sent(QStringLiteral("offline.ack"));
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks[0].payload.get()["batch_id"], 1);
    // Each item is acknowledged once handled, and the batch once all of its items were.
    const qsizetype cursorAt = rig.sentIndexOf(QStringLiteral("message.cursor_ack"));
    ASSERT_GE(cursorAt, 0);
    // sentBefore is the number of frames already out when the item was handled, which is also the
    // lowest index a later frame can get. If one frame was out, sentBefore is 1, and an
    // acknowledgement at index 1 or above came afterwards. One sent too early would have index 0
    // and fail.
    EXPECT_GE(cursorAt, rig.handled[0].sentBefore);
    EXPECT_GE(rig.sentIndexOf(QStringLiteral("offline.ack")), rig.handled[1].sentBefore);
    // The last cursor acknowledgement carries 6, the higher item, so the batch moved the cursor
    // through both of its items.
    EXPECT_EQ(rig.channels.lastLog().sent(QStringLiteral("message.cursor_ack")).last().payload.get()["seq"], 6);

    // A live frame after the batch continues the same cursor, from 6 to 7.
    rig.push(chatFrame(7, QStringLiteral("m7")));
    const QList<Envelope> cursors = rig.channels.lastLog().sent(QStringLiteral("message.cursor_ack"));
    ASSERT_FALSE(cursors.isEmpty());
    EXPECT_EQ(cursors.last().payload.get()["seq"], 7);
}

TEST(AgentRealtimeSession, dseq_frames_are_acknowledged_per_connection_epoch) {
    SessionRig rig(QStringLiteral("dseq"));
    rig.connect();
    // This frame carries dseq instead of seq, and the acknowledgement must return that number
    // together with the epoch from the hello.
    rig.push(frame(QStringLiteral("message.send"), {{"message_id", "m1"}}, {{"dseq", 1}, {"chat_id", "c1"}}));
    const QList<Envelope> acks = rig.channels.lastLog().sent(QStringLiteral("message.sync_ack"));
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks[0].payload.get()["dseq"], 1);
    EXPECT_EQ(acks[0].payload.get()["epoch"].get<QString>(), QStringLiteral("e1"));
}

TEST(AgentRealtimeSession, a_refused_token_is_renewed_once_at_once_and_the_session_reconnects) {
    struct Case {
        const char* name;
        QStringList failures;
        bool renews;
        int renewals;
        int sockets;
        WsConnStatus status;
    };
    const QString refused = QStringLiteral("authentication failed");
    // Each entry in the failures list refuses one hello. With one refusal the renewed token opens
    // a second socket and connects. With two, the second refusal ends in authFailed without
    // another renewal, so there is no endless loop of renewing. If the renewal itself fails, no
    // second socket is opened.
    const QList<Case> cases = {
        {"renewed", {refused}, true, 1, 2, WsConnStatus::connected},
        {"refused again", {refused, refused}, true, 1, 2, WsConnStatus::authFailed},
        {"renewal fails", {refused}, false, 1, 1, WsConnStatus::authFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig rig;
        rig.channels.helloFailures = c.failures;
        const qint64 now = rig.scheduler.nowMs() / 1000;
        // Leaving the renewed token empty is what makes the renewal fail.
        if (c.renews) rig.renewedToken = tokenWithExpiry(now, now + 3600);
        rig.connect();
        EXPECT_EQ(rig.renewals, c.renewals);
        EXPECT_EQ(rig.channels.count(), c.sockets);
        EXPECT_EQ(rig.session->status(), c.status);
        if (c.sockets > 1) {
            // The second socket must present the new token; repeating the refused one would gain
            // nothing.
            EXPECT_EQ(rig.channels.lastLog().sent(QStringLiteral("connect"))[0].payload.get()["token"].get<QString>(),
                      *rig.renewedToken);
        }
    }
}

TEST(AgentRealtimeSession, a_due_token_is_renewed_before_the_connect_frame) {
    SessionRig rig;
    const qint64 now = rig.scheduler.nowMs() / 1000;
    // Expired ten seconds ago, so the session has to renew before it sends anything that carries
    // the token.
    rig.token = tokenWithExpiry(now - 3600, now - 10);
    rig.renewedToken = tokenWithExpiry(now, now + 3600);
    rig.connect();
    EXPECT_EQ(rig.renewals, 1);
    EXPECT_EQ(rig.channels.lastLog().sent(QStringLiteral("connect"))[0].payload.get()["token"].get<QString>(),
              *rig.renewedToken);
}

TEST(AgentDeviceId, is_stable_per_computer_account_and_role) {
    const QString owner = QStringLiteral("owner-1");
    const QString agent = QStringLiteral("agent-1");
    const QString base = deriveWsDeviceId(agent, owner, {}, QStringLiteral("box"));
    EXPECT_TRUE(base.startsWith(QStringLiteral("ostrel-desktop-local-agents-")));
    // The suffix is 24 hexadecimal digits, which is the first 12 bytes of the digest.
    EXPECT_EQ(base.size(), QStringLiteral("ostrel-desktop-local-agents-").size() + 24);
    EXPECT_EQ(base, deriveWsDeviceId(agent, owner, {}, QStringLiteral("box")));

    struct Case {
        const char* name;
        QString agent, owner, role, host;
    };
    // Each row changes one input against the base id. The last swaps the two account ids, which
    // proves that their order enters the digest and not just the set of values.
    const QList<Case> differing = {
        {"another computer", agent, owner, {}, QStringLiteral("other-box")},
        {"a role", agent, owner, QStringLiteral("pipe"), QStringLiteral("box")},
        {"another owner", agent, QStringLiteral("owner-2"), {}, QStringLiteral("box")},
        {"ids swapped", owner, agent, {}, QStringLiteral("box")},
    };
    for (const Case& c : differing) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(deriveWsDeviceId(c.agent, c.owner, c.role, c.host), base);
    }
    // The digest of the documented input: a NUL between the parts, "unknown-host" as the name.
    const QByteArray input = QByteArray("ostrel-desktop-local-agents") + '\0' + "owner-1" + '\0' + "agent-1" + '\0' +
                             "unknown-host";
    // The owner precedes the agent in the hashed text, although the function takes the agent
    // first. An empty role adds neither a part nor a separator. The separators are appended as
    // single characters, because a string literal holding only a NUL would append nothing.
    const QString expected = QStringLiteral("ostrel-desktop-local-agents-") +
                             QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().left(24));
    EXPECT_EQ(deriveWsDeviceId(agent, owner, {}, QStringLiteral("unknown-host")), expected);
}

}  // namespace
}  // namespace ostrel::test
