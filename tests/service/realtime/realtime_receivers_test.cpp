// Who receives a chat message: every device signed in or registered, from that moment on, even
// before its first socket; no device once it is removed or signed out; and nobody who blocked the
// sender, in their direct chat.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/store/service_store.h"
#include "tests/service/realtime/realtime_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Installed through the fixture's settings as the service's fixed sign-in code, so signInByCode
// can post it to the verify route without first reading a code out of a sent message.
const QString kReceiversCode = QStringLiteral("135790");

// The trace id is derived from the message id: "msg-c1" is sent under "trace-msg-c1". A new
// message id therefore brings a new trace too.
Json textMessage(const QString& chatId, const QString& messageId, const QString& text) {
    Json frame = clientFrame("message.send",
                             Json{{"message_id", messageId},
                                  {"message_mode", "normal"},
                                  {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}},
                             QStringLiteral("trace-") + messageId);
    // The chat is named on the frame itself, beside the event, not inside the payload.
    frame["chat_id"] = chatId;
    return frame;
}

/// The texts of the chat messages `link` received before a pong (live, replayed or batched).
QStringList messagesOn(RawWsClient& link) {
    QStringList texts;
    // The ping works as a fence. Reading stops at its pong, so an empty result means that nothing
    // was delivered ahead of it, and no test has to wait for a timeout to show silence.
    link.send(clientFrame(QStringLiteral("ping"), Json::object(), QStringLiteral("fence")));
    // Other events, such as "replay.done" or an acknowledgement, fall through here unrecorded, so
    // callers need not drain them first.
    const auto add = [&texts](const Json& frame) {
        if (jsonString(frame, "event") == QLatin1String("message.send"))
            texts.append(jsonString(frame["payload"]["message"]["body"]["fragments"][0], "text"));
    };
    while (true) {
        const Json frame = link.take();
        const QString event = jsonString(frame, "event");
        if (event == QLatin1String("pong")) return texts;
        // A batch carries whole frames as its items, so each one is examined just like a frame
        // that came alone.
        if (event == QLatin1String("offline.batch"))
            for (const Json& item : frame["payload"]["items"]) add(item);
        // A batch frame reaches this call as well, but its own event is not "message.send", so it
        // adds no text of its own.
        add(frame);
    }
}

/// The events `link` received before a pong.
QStringList eventsOn(RawWsClient& link) {
    // Unlike messagesOn, this keeps every event name and does not open batches: an "offline.batch"
    // would be listed under that name, not as the events inside it.
    QStringList events;
    link.send(clientFrame(QStringLiteral("ping"), Json::object(), QStringLiteral("fence")));
    while (true) {
        const QString event = jsonString(link.take(), "event");
        if (event == QLatin1String("pong")) return events;
        events.append(event);
    }
}

// Before each test Ann has one live socket, ann-1, and a direct chat with Bob. Bob has an account
// but no socket, so each test decides which of his devices are registered, connected or removed.
class RealtimeReceivers : public ::testing::Test {
protected:
    void SetUp() override {
        ann = service::createDevUser(fixture.service(), QStringLiteral("Ann")).userId;
        bob = service::createDevUser(fixture.service(), QStringLiteral("Bob")).userId;
        chatId = hub().ensureDirectChat(ann, bob);
        annLink = connectDevice(fixture, ann, QStringLiteral("ann-1"));
        // Taken here so that the next frame on annLink is the answer to whatever the test sends
        // first; annWrites relies on that.
        ASSERT_EQ(jsonString(annLink->take(), "event"), "replay.done");
    }

    service::RealtimeHub& hub() { return fixture.service().realtime(); }

    /// Ann writes to Bob; the service acknowledged it.
    void annWrites(const QString& messageId, const QString& text) {
        annLink->send(textMessage(chatId, messageId, text));
        const Json ack = annLink->take();
        // A fatal assertion ends only this helper, not the test that called it, so after a failure
        // here the test still runs its following checks. Waiting for the acknowledgement also
        // means the service has handled the message before the caller looks at a queue.
        ASSERT_EQ(jsonString(ack, "event"), "message.ack") << dumpJson(ack).toStdString();
    }

    HttpResult call(const QByteArray& method, const QString& path, const Json& body, const QString& userId,
                    const QString& deviceId) {
        // The token is made for this user on this particular device, so a request speaks for the
        // device as well as for the person.
        auto headers = ServiceFixture::bearer(fixture.accessToken(userId, deviceId));
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        return fixture.request(method, path, method == "DELETE" ? QByteArray() : dumpJson(body), headers);
    }

    /// Signs in by code on `deviceId` as the owner of `phone`: the user id and the refresh token.
    std::pair<QString, QString> signInByCode(const QString& phone, const QString& deviceId) {
        EXPECT_EQ(fixture.post(QStringLiteral("/v1/auth/sms/send"), Json{{"phone", phone}}).code(), 0);
        // The body holds only the phone and the code; the device being signed in is named by the
        // header.
        const HttpResult verified = fixture.post(QStringLiteral("/v1/auth/sms/verify"), Json{{"phone", phone}, {"code", kReceiversCode}},
                                                 {{QByteArrayLiteral("X-Device-Id"), deviceId.toUtf8()}});
        // ASSERT macros need a function returning void, so failures are only recorded here and the
        // pair is returned regardless. A caller that depends on the user id has to check it, as
        // the Carol test does.
        EXPECT_EQ(verified.code(), 0) << verified.body.toStdString();
        return {jsonString(verified.data()["user"], "id"), jsonString(verified.data(), "refresh_token")};
    }

    // Declared before annLink and so destroyed after it: the socket is closed while the service
    // behind it still exists.
    ServiceFixture fixture{ServiceFixture::Options{[](service::ServiceSettings& s) { s.fixedSignInCode = kReceiversCode; }}};
    QString ann, bob, chatId;
    std::unique_ptr<RawWsClient> annLink;
};

TEST_F(RealtimeReceivers, a_device_registered_before_its_first_socket_gets_what_was_sent_meanwhile) {
    struct Case {
        const char* name;
        bool dseq;
    };
    // Each round registers its own device, so the queue it counts starts empty. The second message
    // also goes to the account that owns the first round's device, but only the new device is
    // counted.
    for (const Case& c : {Case{"dseq", true}, Case{"v1", false}}) {
        SCOPED_TRACE(c.name);
        const QString device = QStringLiteral("bob-new-") + QLatin1String(c.name);
        ASSERT_EQ(call("POST", "/v1/devices", Json{{"device_id", device}, {"platform", "linux"}}, bob, device).code(), 0);

        const QString text = QStringLiteral("before your socket, ") + QLatin1String(c.name);
        annWrites(QStringLiteral("msg-") + QLatin1String(c.name), text);
        // Counted before any socket is opened: registration alone must be enough to make the
        // device a receiver.
        EXPECT_EQ(hub().queuedCount(bob, device), 1) << "the message waits for the registered device";

        auto bobLink = connectDevice(fixture, bob, device, c.dseq);
        // The whole list is compared, so a message delivered twice fails as surely as a lost one.
        // messagesOn reads single and batched delivery alike, which lets both rounds share this
        // check.
        EXPECT_EQ(messagesOn(*bobLink), QStringList{text}) << "and arrives with its first connection";
    }
}

TEST_F(RealtimeReceivers, a_device_signed_in_by_code_receives_from_its_sign_in) {
    const auto [carol, refresh] = signInByCode(QStringLiteral("+15550100"), QStringLiteral("carol-1"));
    ASSERT_FALSE(carol.isEmpty());
    const QString chat = hub().ensureDirectChat(ann, carol);
    // Sent by hand because annWrites is tied to the chat with Bob.
    annLink->send(textMessage(chat, QStringLiteral("msg-c1"), QStringLiteral("welcome aboard")));
    ASSERT_EQ(jsonString(annLink->take(), "event"), "message.ack");

    auto carolLink = connectDevice(fixture, carol, QStringLiteral("carol-1"));
    EXPECT_EQ(messagesOn(*carolLink), QStringList{QStringLiteral("welcome aboard")});
}

TEST_F(RealtimeReceivers, a_removed_or_signed_out_device_collects_nothing_until_it_signs_in_again) {
    const QString removed = QStringLiteral("bob-removed");
    ASSERT_EQ(call("POST", "/v1/devices", Json{{"device_id", removed}, {"platform", "linux"}}, bob, removed).code(), 0);
    annWrites(QStringLiteral("msg-r1"), QStringLiteral("one"));
    // Establishes that something was waiting; without it, the zero after the removal would prove
    // nothing.
    ASSERT_EQ(hub().queuedCount(bob, removed), 1);
    ASSERT_EQ(call("DELETE", "/v1/devices/" + removed, {}, bob, removed).code(), 0);
    EXPECT_EQ(hub().queuedCount(bob, removed), 0) << "what waited for the removed device is dropped";
    annWrites(QStringLiteral("msg-r2"), QStringLiteral("two"));
    EXPECT_EQ(hub().queuedCount(bob, removed), 0) << "and nothing new waits for it";

    const auto [dan, refresh] = signInByCode(QStringLiteral("+15550111"), QStringLiteral("dan-1"));
    const QString chat = hub().ensureDirectChat(ann, dan);
    // Logout is given the refresh token from the sign-in and no bearer header; that token is what
    // ties the request to dan-1.
    ASSERT_EQ(fixture.post(QStringLiteral("/v1/auth/logout"), Json{{"refresh_token", refresh}}).code(), 0);
    annLink->send(textMessage(chat, QStringLiteral("msg-d1"), QStringLiteral("while signed out")));
    ASSERT_EQ(jsonString(annLink->take(), "event"), "message.ack");
    EXPECT_EQ(hub().queuedCount(dan, QStringLiteral("dan-1")), 0) << "a signed-out device collects nothing";

    // The same phone leads back to the same account, so the chat made with Dan's id above is still
    // the right one and the returned pair is not needed.
    signInByCode(QStringLiteral("+15550111"), QStringLiteral("dan-1"));
    annLink->send(textMessage(chat, QStringLiteral("msg-d2"), QStringLiteral("welcome back")));
    ASSERT_EQ(jsonString(annLink->take(), "event"), "message.ack");
    auto danLink = connectDevice(fixture, dan, QStringLiteral("dan-1"));
    // Only "welcome back" may arrive. If the message sent while Dan was signed out had been kept
    // somewhere, it would show up as a second text.
    EXPECT_EQ(messagesOn(*danLink), QStringList{QStringLiteral("welcome back")}) << "signed in again, it receives anew";
}

TEST_F(RealtimeReceivers, a_blocker_gets_nothing_from_the_blocked_person_in_their_direct_chat_on_any_device) {
    auto bobLink = connectDevice(fixture, bob, QStringLiteral("bob-1"));
    auto bobOther = connectDevice(fixture, bob, QStringLiteral("bob-2"));
    auto annOther = connectDevice(fixture, ann, QStringLiteral("ann-2"));
    // annLink is missing from this list because SetUp has already read its "replay.done".
    for (RawWsClient* link : {bobLink.get(), bobOther.get(), annOther.get()}) ASSERT_EQ(jsonString(link->take(), "event"), "replay.done");
    // Registered but never connected, so a message wrongly let through to Ann would be visible in
    // this device's queue.
    const QString annAway = QStringLiteral("ann-away");
    ASSERT_EQ(call("POST", "/v1/devices", Json{{"device_id", annAway}, {"platform", "linux"}}, ann, annAway).code(), 0);
    // A group of the two and Carol.
    const QString groupId = QStringLiteral("cnv_group_1");
    // The group is written straight into the store. Its type and its third member set it apart
    // from the direct chat between the same two people, which is the only place the block should
    // apply.
    auto& store = fixture.service().store();
    store.exec(QStringLiteral("INSERT INTO conversations (id, type, created_at) VALUES (?, 'group', 1)"), {groupId});
    for (const QString& member : {ann, bob, QStringLiteral("usr_carol")})
        store.exec(QStringLiteral("INSERT INTO conversation_members (conversation_id, user_id, joined_at) VALUES (?, ?, 1)"),
                   {groupId, member});

    // Ann is the blocker and Bob the blocked one; every expectation below depends on that
    // direction.
    ASSERT_EQ(call("POST", "/v1/blocks", Json{{"add", Json::array({bob})}}, ann, QStringLiteral("ann-1")).code(), 0);

    bobLink->send(textMessage(chatId, QStringLiteral("msg-b1"), QStringLiteral("are you there?")));
    const Json ack = bobLink->take();
    EXPECT_EQ(jsonString(ack, "event"), "message.ack") << "the sender is answered as for any message";
    EXPECT_EQ(messagesOn(*bobOther), QStringList{QStringLiteral("are you there?")}) << "the sender's own devices keep it";
    // Bob's acknowledgement has already been read, so his message was handled before Ann's ping
    // goes out, and her empty list is not just a matter of asking too early.
    EXPECT_TRUE(messagesOn(*annLink).isEmpty());
    EXPECT_TRUE(messagesOn(*annOther).isEmpty());
    EXPECT_EQ(hub().queuedCount(ann, annAway), 0) << "nothing waits for the blocker's offline device either";

    annLink->send(textMessage(chatId, QStringLiteral("msg-a1"), QStringLiteral("I still write")));
    ASSERT_EQ(jsonString(annLink->take(), "event"), "message.ack");
    // Only bobLink is read here. The copy on bobOther is left unread on purpose, since the event
    // list checked further down starts with it.
    EXPECT_EQ(messagesOn(*bobLink), QStringList{QStringLiteral("I still write")}) << "the block stops one way only";

    Json typing = clientFrame("typing.update", Json{{"is_typing", true}});
    typing["chat_id"] = chatId;
    // The reaction is to a message Ann wrote herself, and the block has to hold even then.
    Json reaction = clientFrame("message.reaction", Json{{"target_message_id", "msg-a1"}, {"emoji", "👍"}, {"removed", false}});
    reaction["chat_id"] = chatId;
    bobLink->send(typing);
    bobLink->send(reaction);
    // Besides showing that the sending socket gets neither an answer nor an echo, this makes sure
    // both frames were handled before the other sockets are examined.
    bobLink->expectNothingBeforePong();
    // The list has no "typing.update": a reaction is copied to the sender's own other device,
    // typing is not.
    EXPECT_EQ(eventsOn(*bobOther), (QStringList{QStringLiteral("message.send"), QStringLiteral("message.reaction")}))
        << "Bob's other device: Ann's message, then his own reaction";
    EXPECT_TRUE(eventsOn(*annLink).isEmpty()) << "Ann sees Bob neither typing nor reacting";

    bobLink->send(textMessage(groupId, QStringLiteral("msg-g1"), QStringLiteral("hello group")));
    ASSERT_EQ(jsonString(bobLink->take(), "event"), "message.ack");
    // The block is still in force at this point, so the message passes because of the chat it is
    // in, not because of a change between the two people.
    EXPECT_EQ(messagesOn(*annLink), QStringList{QStringLiteral("hello group")}) << "a group shared with others is relayed";

    ASSERT_EQ(call("POST", "/v1/blocks", Json{{"remove", Json::array({bob})}}, ann, QStringLiteral("ann-1")).code(), 0);
    bobLink->send(textMessage(chatId, QStringLiteral("msg-b2"), QStringLiteral("unblocked now")));
    ASSERT_EQ(jsonString(bobLink->take(), "event"), "message.ack");
    // "are you there?" must not appear here: lifting the block lets new messages through but does
    // not deliver what was withheld.
    EXPECT_EQ(messagesOn(*annLink), QStringList{QStringLiteral("unblocked now")});
}

}  // namespace
}  // namespace ostrel::test
