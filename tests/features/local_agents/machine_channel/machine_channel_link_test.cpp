/*
 * Runs a MachineChannelLink against fake sockets, a fake clock and an in-memory token vault, so
 * connecting, routing, sending and token renewal can be watched step by step. LinkRig owns these
 * pieces: the link gets its sockets from the channel bank and its tokens from a refresher with a
 * scripted request, and it reports changed credentials and owner texts through two callbacks that
 * append to lists. The rig's helpers flush the shared scheduler after each action, so a test acts
 * and then reads the lists, the sent frames or the vault without waiting in real time.
 */
#include "app/core/network/ws/agent_device_id.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_link.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "tests/features/local_agents/connection/connection_rig.h"
#include "tests/support/agent_fakes/memory_token_vault.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::ChannelBank;
using test::chatMessage;
using test::memoryTokenVault;
using test::frame;
using test::kOwner;
using test::kOwnerChat;
using test::testToken;

/// A token that is due for renewal from the fake clock's start: it expired a minute before.
QString expiredToken(const QString& name) {
    // A throwaway scheduler supplies the start time, so this can run before a rig exists; it
    // relies on each new FakeScheduler starting at the same instant.
    const qint64 start = FakeScheduler().nowMs() / 1000;
    // With a start of 10000 s the claims would read iat 2800 and exp 9940. The name goes into the
    // JSON unescaped, so it must hold no quote or backslash. Of the three dot-separated parts only
    // the middle one carries data.
    const QByteArray claims =
        QStringLiteral("{\"iat\":%1,\"exp\":%2,\"jti\":\"%3\"}").arg(start - 7200).arg(start - 60).arg(name).toUtf8();
    return QStringLiteral("h.") +
           QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
}

// Edits a copy of the payload and wraps it again, so the message the caller built is left as it
// was.
Envelope withReplyTo(Envelope envelope, const QString& replyTo) {
    Json payload = envelope.payload.get();
    payload["message"]["context"]["reply"] = Json{{"reply_to_msg_id", replyTo}};
    envelope.payload = JsonValue(std::move(payload));
    return envelope;
}

// Several lambdas capture this, so a rig has to stay where it was built and must not be copied or
// moved.
struct LinkRig {
    // The default token is not yet due, so connect() goes straight out with it; a test that wants
    // a renewal first passes expiredToken(). The automatic hello lets a connect complete without
    // the test pushing an answer.
    explicit LinkRig(QString access = testToken("access-0")) {
        channels.autoHello = ChannelBank::Hello{QStringLiteral("v1"), QString()};
        creds.agentId = "agent-1";
        creds.userId = "agent-user";
        creds.ownerId = kOwner;
        creds.conversationId = kOwnerChat;
        creds.nickname = "Mac";
        creds.accessToken = access;
        creds.refreshToken = testToken("refresh-0");
        // The vault starts with the same pair as the credentials, so a later difference between
        // the two means somebody has renewed.
        vault.insert(creds.agentId, AgentTokens{creds.accessToken, creds.refreshToken});

        AgentTokenRefresher::TokenVault tokenVault = memoryTokenVault(vault);
        refresher = std::make_shared<AgentTokenRefresher>(
            [this](QString refreshToken) -> QCoro::Task<AgentTokens> {
                // Recorded before the failure check, so failed calls count too. The tokens are
                // numbered by this count: after two failures the third call returns access-3 and
                // refresh-3.
                refreshCalls.push_back(refreshToken);
                if (refreshFailures > 0) {
                    --refreshFailures;
                    throw AgentConnectException(QStringLiteral("service unavailable"), 500);
                }
                co_return AgentTokens{testToken(QStringLiteral("access-%1").arg(refreshCalls.size())),
                                      testToken(QStringLiteral("refresh-%1").arg(refreshCalls.size()))};
            },
            tokenVault);
        // Built last, because makeLink hands over the refresher that was created just above.
        link = makeLink(creds);
    }

    // Also used by tests that need a link with other credentials; such a link shares the rig's
    // scheduler, channels, refresher and lists.
    std::unique_ptr<MachineChannelLink> makeLink(const MachineChannelCreds& of) {
        MachineChannelLink::Deps deps;
        deps.scheduler = scheduler;
        deps.channelFactory = channels.factory();
        deps.refresher = refresher;
        deps.hostName = "test-box";
        return std::make_unique<MachineChannelLink>(
            of, deps,
            [this](MachineChannelCreds changed) -> QCoro::Task<void> {
                saved.push_back(changed);
                co_return;
            },
            [this](MachineOwnerText text) { ownerTexts.push_back(text); });
    }

    // Work run by one flush can queue more, so a single flush may stop halfway through a chain of
    // coroutines. Ten rounds is a fixed limit, not a check that the queue is empty.
    void settle() {
        for (int i = 0; i < 10; ++i) scheduler->flush();
    }
    void connect() {
        fireAndForget(link->connect(), QStringLiteral("test.link.connect"));
        settle();
    }
    void advance(std::chrono::milliseconds by) {
        scheduler->advance(by);
        settle();
    }
    void push(const Envelope& envelope) {
        channels.last().push(envelope);
        settle();
    }
    /// Runs a send to its end; the error's text when it failed.
    struct SendResult {
        bool done = false;
        QString messageId;
        QString error;
    };
    // Returns while the send may still be waiting for its answer. The coroutine shares ownership
    // of the result and goes on filling it in, so a test can look at it again after pushing an
    // acknowledgement or moving the clock.
    std::shared_ptr<SendResult> startSend(const QString& chatId, const QString& text) {
        auto result = std::make_shared<SendResult>();
        Json fragments = Json::array({Json{{"kind", "text"}, {"text", text}}});
        // The lambda captures nothing and takes all it needs as parameters. The lambda object dies
        // at the end of this statement while the coroutine may still be suspended; parameters live
        // in the coroutine frame, captures would not.
        fireAndForget(
            [](MachineChannelLink* link, QString chat, JsonValue body, std::shared_ptr<SendResult> out) -> QCoro::Task<void> {
                try {
                    auto sending = link->sendTo(chat, body);
                    out->messageId = co_await std::move(sending);
                } catch (const AppException& error) {
                    out->error = error.message();
                }
                // Reached after success and after an AppException alike, so done alone does not
                // mean the message was accepted; the error has to be empty as well.
                out->done = true;
            }(link.get(), chatId, JsonValue(std::move(fragments)), result),
            QStringLiteral("test.link.send"));
        settle();
        return result;
    }

    // Members are destroyed in reverse order, so the link goes first, while the lists, refresher,
    // vault and channels used by its callbacks still exist. Keep the link declared last.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ChannelBank channels;
    MachineChannelCreds creds;
    QHash<QString, AgentTokens> vault;
    QStringList refreshCalls;
    int refreshFailures = 0;
    std::shared_ptr<AgentTokenRefresher> refresher;
    QList<MachineChannelCreds> saved;
    QList<MachineOwnerText> ownerTexts;
    std::unique_ptr<MachineChannelLink> link;
};

TEST(MachineChannelLink, connects_as_the_machine_channel_device_of_the_account) {
    LinkRig rig;
    rig.connect();
    ASSERT_TRUE(rig.link->isConnected());
    EXPECT_EQ(rig.link->deviceId(), deriveWsDeviceId("agent-user", kOwner, "machine-channel", "test-box"));
    EXPECT_NE(rig.link->deviceId(), deriveWsDeviceId("agent-user", kOwner, QString(), "test-box"))
        << "the label's link and a local agent on the same account are two devices";
    const QList<Envelope> hello = rig.channels.lastLog().sent("connect");
    ASSERT_EQ(hello.size(), 1);
    // Searches the whole serialized frame, so the test does not depend on which field carries the
    // device id.
    EXPECT_NE(dumpJsonString(hello.first().toJson()).indexOf(rig.link->deviceId()), -1);
    EXPECT_EQ(hello.first().payload.get()["token"].get<QString>(), testToken("access-0"));
}

// Message m1 arrives three times: live, repeated live and inside an offline batch. Only m1 and m2
// may reach the callback, while g1 and s1 are retained without being routed.
TEST(MachineChannelLink, owner_texts_reach_the_callback_once_and_everything_readable_is_retained) {
    LinkRig rig;
    rig.connect();
    rig.push(withReplyTo(chatMessage("m1", kOwnerChat, kOwner, "first\nsecond"), "sent-7"));
    rig.push(chatMessage("g1", "group-1", kOwner, "in the group", true));
    rig.push(chatMessage("s1", "dm-stranger", "stranger", "hi there"));
    rig.push(chatMessage("m1", kOwnerChat, kOwner, "first\nsecond"));
    const Json batch = Json::array({chatMessage("m1", kOwnerChat, kOwner, "first\nsecond", false, {}, 1).toJson(),
                                    chatMessage("m2", kOwnerChat, kOwner, "later", false, {}, 2).toJson()});
    // The batch mixes a known message with a new one. It still has to be acknowledged once, under
    // its own batch id, and m2 must get through behind the duplicate.
    rig.push(frame("offline.batch", {{"batch_id", 4}, {"items", batch}}));

    ASSERT_EQ(rig.ownerTexts.size(), 2) << "a message id seen before is not routed again";
    EXPECT_EQ(rig.ownerTexts[0], (MachineOwnerText{"first\nsecond", "m1", QString("sent-7"), kOwner + "-name"}));
    EXPECT_EQ(rig.ownerTexts[1].messageId, "m2");
    EXPECT_EQ(rig.ownerTexts[1].replyToId, std::nullopt);
    const QList<Envelope> acks = rig.channels.lastLog().sent("offline.ack");
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks.first().payload.get()["batch_id"], 4);

    EXPECT_EQ(rig.link->retention().recent("group-1", 5).size(), 1) << "group messages are kept for the fetch verb";
    EXPECT_EQ(rig.link->retention().recent("dm-stranger", 5).size(), 1);
    EXPECT_EQ(rig.link->retention().recent(kOwnerChat, 5).size(), 2);
}

TEST(MachineChannelLink, without_an_owner_id_no_message_counts_as_the_owners) {
    LinkRig rig;
    rig.creds.ownerId.clear();
    // The link made by the constructor was given an owner id, so a new one is built from the
    // changed credentials.
    rig.link = rig.makeLink(rig.creds);
    rig.connect();
    // This sender is empty too. A plain comparison of sender and owner would find the two equal
    // and wrongly treat the message as the owner's.
    rig.push(chatMessage("m1", kOwnerChat, QString(), "who am I"));
    rig.push(chatMessage("m2", kOwnerChat, kOwner, "hello"));
    EXPECT_TRUE(rig.ownerTexts.isEmpty());
}

TEST(MachineChannelLink, a_send_completes_with_the_services_answer) {
    LinkRig rig;
    {
        auto offline = rig.startSend(kOwnerChat, "early");
        EXPECT_TRUE(offline->done);
        EXPECT_EQ(offline->error, "machine channel is not connected");
    }
    rig.connect();

    // All three sends are pending together and are answered out of order, which shows that an
    // answer finds its send by trace id and not by position.
    auto accepted = rig.startSend(kOwnerChat, "hello");
    auto refused = rig.startSend("chat-elsewhere", "psst");
    auto unanswered = rig.startSend(kOwnerChat, "anyone?");
    const QList<Envelope> sent = rig.channels.lastLog().sent("message.send");
    ASSERT_EQ(sent.size(), 3);
    const Json& payload = sent[0].payload.get();
    EXPECT_EQ(sent[0].version, "2");
    EXPECT_EQ(sent[0].chatId, kOwnerChat);
    EXPECT_TRUE(payload["message_id"].get<QString>().startsWith("msg-"));
    EXPECT_EQ(payload["message_mode"], "normal");
    EXPECT_EQ(payload["message"]["body"]["fragments"][0]["text"], "hello");
    EXPECT_TRUE(payload["message"]["context"]["mentions"].is_array());
    EXPECT_TRUE(payload["message"]["context"]["reply"].is_null());
    EXPECT_TRUE(sent[0].traceId->startsWith("trace-"));
    EXPECT_FALSE(accepted->done) << "leaving the socket is not being taken";

    rig.push(frame("message.error", {{"code", "chat_not_found"}, {"reason", "not a member of this chat"}},
                   {{"trace_id", *sent[1].traceId}}));
    rig.push(frame("message.ack", {{"message_id", payload["message_id"]}}, {{"trace_id", *sent[0].traceId}}));
    EXPECT_TRUE(accepted->done);
    EXPECT_EQ(accepted->messageId, payload["message_id"].get<QString>());
    EXPECT_TRUE(refused->done);
    EXPECT_EQ(refused->error, "not a member of this chat");
    EXPECT_FALSE(unanswered->done);

    // The wait reaches 44 s and then 46 s, one step on each side of the 45 s limit.
    rig.advance(44s);
    EXPECT_FALSE(unanswered->done);
    rig.advance(2s);
    EXPECT_TRUE(unanswered->done);
    EXPECT_EQ(unanswered->error, "the service did not answer within 45 s");
}

TEST(MachineChannelLink, renewals_save_first_and_a_failed_one_backs_off) {
    LinkRig rig;
    rig.connect();
    // Set after connecting, so both failures fall on the timed renewal: calls one and two fail and
    // call three succeeds.
    rig.refreshFailures = 2;
    rig.advance(6h);
    ASSERT_EQ(rig.refreshCalls.size(), 1);
    EXPECT_TRUE(rig.saved.isEmpty());
    EXPECT_EQ(rig.link->creds().refreshToken, testToken("refresh-0")) << "a failure changes nothing";

    rig.advance(59s);
    EXPECT_EQ(rig.refreshCalls.size(), 1);
    rig.advance(1s);
    EXPECT_EQ(rig.refreshCalls.size(), 2) << "retried after a minute";
    rig.advance(2min);
    ASSERT_EQ(rig.refreshCalls.size(), 3) << "then after two";
    ASSERT_EQ(rig.saved.size(), 1);
    EXPECT_EQ(rig.saved.first().refreshToken, testToken("refresh-3"));
    EXPECT_EQ(rig.link->creds().accessToken, testToken("access-3"));
    EXPECT_EQ(rig.vault.value("agent-1").refreshToken, testToken("refresh-3"));

    // Another doubling of the delay would bring a fourth call at this point.
    rig.advance(4min);
    EXPECT_EQ(rig.refreshCalls.size(), 3) << "a success ends the back-off";
    EXPECT_TRUE(rig.link->isConnected());
}

TEST(MachineChannelLink, an_expired_access_token_is_renewed_before_connecting_and_after_a_refusal) {
    LinkRig rig(expiredToken("access-old"));
    rig.connect();
    ASSERT_EQ(rig.refreshCalls.size(), 1) << "a due token is renewed before it goes out";
    EXPECT_TRUE(rig.link->isConnected());
    EXPECT_EQ(rig.channels.lastLog().sent("connect")[0].payload.get()["token"].get<QString>(), testToken("access-1"));

    // The service stops taking the token; the first renewal fails, the retry a minute later
    // succeeds and the link comes back instead of staying refused.
    rig.channels.helloFailures = {QStringLiteral("authentication failed")};
    // Call one was the renewal before connecting, so call two fails here and call three yields
    // access-3.
    rig.refreshFailures = 1;
    // 1006 is the WebSocket code for a connection that closed abnormally, so the link tries to
    // reconnect and meets the refused hello.
    rig.channels.last().end(1006);
    rig.advance(30s);
    EXPECT_EQ(rig.refreshCalls.size(), 2);
    EXPECT_EQ(rig.link->status(), WsConnStatus::authFailed);
    rig.advance(1min);
    EXPECT_EQ(rig.refreshCalls.size(), 3);
    EXPECT_TRUE(rig.link->isConnected());
    EXPECT_EQ(rig.channels.lastLog().sent("connect")[0].payload.get()["token"].get<QString>(), testToken("access-3"));
}

TEST(MachineChannelLink, a_label_and_its_main_agent_on_one_account_spend_each_refresh_token_once) {
    LinkRig rig;
    rig.connect();
    // The main agent's connection holds the same pair and renews first.
    const AgentTokens held = rig.vault.value("agent-1");
    // Goes through the same refresher the link uses, so the vault already holds the new pair when
    // the link's own renewal comes due.
    const AgentTokens fresh = runTaskOnFakeTime(rig.refresher->refresh("agent-1", held), *rig.scheduler);
    ASSERT_EQ(rig.refreshCalls.size(), 1);

    rig.advance(6h);
    EXPECT_EQ(rig.refreshCalls.size(), 1) << "the link takes the pair renewed meanwhile";
    EXPECT_EQ(rig.link->creds().refreshToken, fresh.refreshToken);
    EXPECT_TRUE(rig.link->isConnected());
}

TEST(MachineChannelLink, a_link_disposed_while_connecting_starts_no_timer_and_never_reconnects) {
    LinkRig rig;
    fireAndForget(rig.link->connect(), QStringLiteral("test.link.connect"));
    // Disposed before the scheduler is flushed, so the connect has been started but its queued
    // work has not run.
    rig.link->dispose();
    rig.settle();
    // Longer than the 6 h after which the other tests see a renewal, so a timer left running would
    // show up in refreshCalls.
    rig.advance(7h);
    EXPECT_TRUE(rig.refreshCalls.isEmpty());
    EXPECT_FALSE(rig.link->isConnected());
    const int sockets = rig.channels.count();
    // Connecting after disposal still has to finish, but without opening a socket. The count is
    // compared with its earlier value because the first attempt may already have opened one.
    runTaskOnFakeTime(rig.link->connect(), *rig.scheduler);
    EXPECT_EQ(rig.channels.count(), sockets);
}

}  // namespace
}  // namespace ostrel
