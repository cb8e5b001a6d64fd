// Chat messages sent on "/ws": per-device copies stamped from the connection, metadata kept only
// between one user's own devices, one ciphertext fragment per device, and each message id once.
#include "service/realtime/chat_directory.h"
#include "service/realtime/realtime_hub.h"
#include "service/service_error.h"
#include "service/store/service_store.h"
#include "tests/service/realtime/realtime_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The device id is part of the ciphertext, for example "Y3Q-b1" for b1, so a fragment handed to
// the wrong device fails a plain comparison.
Json fragmentFor(const QString& deviceId) {
    return Json{{"device_id", deviceId},
                {"type", "msg"},
                {"ratchet", {{"dh", "RGg="}, {"pn", 0}, {"n", 1}}},
                {"ciphertext", "Y3Q-" + deviceId.toStdString()}};
}

// Without a message id the key is left out of the payload altogether, not sent as null or empty.
// That is the form for which the service mints an id.
Json sendFrame(const QString& chatId, const QString& traceId, const std::optional<QString>& messageId,
               const QString& text = QStringLiteral("hi")) {
    Json payload = Json::object();
    if (messageId) payload["message_id"] = *messageId;
    payload["message_mode"] = "normal";
    payload["message"] = {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}},
                          {"context", {{"mentions", Json::array()}, {"reply", nullptr}}}};
    Json frame = clientFrame("message.send", payload, traceId);
    frame["chat_id"] = chatId;
    return frame;
}

// Refusals carry their code inside the payload, while the trace id stays on the frame itself.
QString errorCode(const Json& frame) { return jsonString(frame["payload"], "code"); }

// Two users with two devices each; usr_b's second device is known to the service but offline.
class RealtimeRelay : public ::testing::Test {
protected:
    void SetUp() override {
        // The sender's nick name is read when its device connects.
        fixture.service().store().exec(
            "INSERT INTO users (id, nickname, type, created_at) VALUES ('usr_a', 'Ada', 'human', 1)");
        // Made before any device connects, so all four devices belong to members of an existing
        // chat from their first frame on.
        chatId = hub().ensureDirectChat("usr_a", "usr_b");
        a1 = connectDevice(fixture, "usr_a", "a1");
        a2 = connectDevice(fixture, "usr_a", "a2");
        b1 = connectDevice(fixture, "usr_b", "b1");
        // Connecting once makes b2 known, and dropping the client straight away closes its socket.
        // Copies for it then wait in a queue that tests read with queuedCount.
        connectDevice(fixture, "usr_b", "b2").reset();
        // Each client's "replay.done" is consumed so that the next take() returns the result of
        // the test's own action. b2 has no client left to drain.
        for (auto* client : {a1.get(), a2.get(), b1.get()})
            ASSERT_EQ(jsonString(client->take(), "event"), "replay.done");
    }

    service::RealtimeHub& hub() { return fixture.service().realtime(); }

    // Declared ahead of the clients so that it outlives them when the members are destroyed in
    // reverse order.
    ServiceFixture fixture;
    std::unique_ptr<RawWsClient> a1, a2, b1;
    QString chatId;
};

TEST_F(RealtimeRelay, copies_are_stamped_per_device_and_keep_metadata_only_for_own_devices) {
    Json frame = sendFrame(chatId, "trace-1", QString("msg-01"));
    // Both spellings are sent because both must be stripped from the copy for another user and
    // kept on the copy for the sender's own device.
    frame["payload"]["metadata"] = {{"kind", "member_joined"}};
    frame["payload"]["_metadata"] = {{"e2ee_encrypted", true}};
    // Claims the service must overrule.
    frame["sender"] = {{"id", "usr_b"}, {"type", "user"}};
    frame["origin_device_id"] = "b1";
    frame["chat_type"] = "group";
    frame["dseq"] = 77;
    // Fragments are given for b1 and a2 but deliberately not for b2, which covers the device the
    // sender did not encrypt for.
    frame["ciphertext_fragments"] = Json::array({fragmentFor("b1"), fragmentFor("a2")});
    a1->send(frame);

    const Json ack = a1->take();
    EXPECT_EQ(jsonString(ack, "event"), "message.ack");
    EXPECT_EQ(jsonString(ack, "trace_id"), "trace-1");
    EXPECT_EQ(jsonString(ack, "chat_id"), chatId);
    EXPECT_EQ(jsonString(ack["payload"], "message_id"), "msg-01");

    struct Expect {
        RawWsClient* client;
        const char* device;
        bool keepsMetadata;
    };
    // The first row is the other user's device and the second the sender's own; the metadata is
    // the only content on which their copies should differ apart from the device's own stamp,
    // number and fragment.
    for (const Expect& e : {Expect{b1.get(), "b1", false}, Expect{a2.get(), "a2", true}}) {
        SCOPED_TRACE(e.device);
        const Json copy = e.client->take();
        EXPECT_EQ(jsonString(copy, "event"), "message.send");
        EXPECT_EQ(jsonString(copy, "trace_id"), "trace-1");
        EXPECT_EQ(jsonString(copy, "chat_id"), chatId);
        EXPECT_EQ(jsonString(copy, "chat_type"), "direct");
        EXPECT_EQ(jsonString(copy, "origin_device_id"), "a1");
        EXPECT_EQ(jsonString(copy, "target_device_id"), e.device);
        // Numbering is per device: this is the first numbered frame for b1 and for a2, so both see
        // 1. The 77 claimed by the sender must not appear.
        EXPECT_EQ(jsonInt(copy, "dseq"), 1);
        EXPECT_EQ(copy["to"], (Json{{"id", chatId}, {"type", "direct"}}));
        // The whole object is compared, so a leftover from the claimed usr_b sender would fail.
        // The nick name comes from the users row inserted in SetUp, not from the frame.
        EXPECT_EQ(copy["sender"], (Json{{"id", "usr_a"}, {"type", "user"}, {"nick_name", "Ada"}}));
        EXPECT_EQ(jsonString(copy["payload"], "message_id"), "msg-01");
        EXPECT_EQ(copy["payload"]["message"], frame["payload"]["message"]);
        EXPECT_EQ(copy["payload"].contains("metadata"), e.keepsMetadata);
        EXPECT_EQ(copy["payload"].contains("_metadata"), e.keepsMetadata);
        // Two fragments were sent and exactly one comes out, the one addressed to this device.
        EXPECT_EQ(copy["ciphertext_fragments"], Json::array({fragmentFor(e.device)}));
    }

    // The sending device gets no copy; the offline device finds its copy on connect, with an
    // empty fragment list because the sender encrypted for nobody there.
    a1->expectNothingBeforePong();
    EXPECT_EQ(hub().queuedCount("usr_b", "b2"), 1);
    auto b2 = connectDevice(fixture, "usr_b", "b2");
    // The waiting copy is the first frame after the handshake, ahead of any "replay.done", and
    // arrives as a plain frame, not inside a batch.
    const Json late = b2->take();
    EXPECT_EQ(jsonString(late, "target_device_id"), "b2");
    // An empty list tells b2 that the message was encrypted but not for it. A message that never
    // had fragments has no such key at all, as the next test shows.
    EXPECT_EQ(late["ciphertext_fragments"], Json::array());
}

TEST_F(RealtimeRelay, plain_messages_carry_no_fragment_list) {
    a1->send(sendFrame(chatId, "trace-1", QString("msg-01")));
    a1->take();
    EXPECT_FALSE(b1->take().contains("ciphertext_fragments"));
}

TEST_F(RealtimeRelay, a_message_id_is_accepted_once) {
    // Used only for the last refusal, where the same sender tries the id in a different chat.
    const QString otherChat = hub().ensureDirectChat("usr_a", "usr_c");
    a1->send(sendFrame(chatId, "trace-1", QString("msg-01")));
    ASSERT_EQ(jsonString(a1->take(), "event"), "message.ack");
    // b1's single legitimate copy is read here, so anything it receives later, other than its own
    // refusal, is a wrong second relay.
    ASSERT_EQ(jsonString(b1->take()["payload"], "message_id"), "msg-01");

    // The same device replaying its frame after a lost acknowledgement, and the same user from
    // another device: acknowledged again with the same id, relayed no second time.
    a1->send(sendFrame(chatId, "trace-1", QString("msg-01")));
    const Json again = a1->take();
    EXPECT_EQ(jsonString(again, "event"), "message.ack");
    EXPECT_EQ(jsonString(again["payload"], "message_id"), "msg-01");
    // This is a2's copy of the very first send, unread until now. It has to be taken before a2
    // sends, or the next take() would return it instead of the acknowledgement.
    ASSERT_EQ(jsonString(a2->take()["payload"], "message_id"), "msg-01");
    // Device and trace both differ from the first send. The same user, chat and message id are
    // enough for the service to treat it as a repeat.
    a2->send(sendFrame(chatId, "trace-2", QString("msg-01")));
    EXPECT_EQ(jsonString(a2->take(), "event"), "message.ack");

    // Another sender, or the same sender in another chat, may not take the id.
    b1->send(sendFrame(chatId, "trace-3", QString("msg-01")));
    // The refusal repeats both the trace id and the message id, so the sender can match it to the
    // frame that caused it.
    const Json refused = b1->take();
    EXPECT_EQ(jsonString(refused, "event"), "message.error");
    EXPECT_EQ(jsonString(refused, "trace_id"), "trace-3");
    EXPECT_EQ(errorCode(refused), "duplicate_message_id");
    EXPECT_EQ(jsonString(refused["payload"], "message_id"), "msg-01");
    a1->send(sendFrame(otherChat, "trace-4", QString("msg-01")));
    EXPECT_EQ(errorCode(a1->take()), "duplicate_message_id");

    b1->expectNothingBeforePong();
    a2->expectNothingBeforePong();
    // Four more sends followed the first one, and none of them added a copy for the offline
    // device.
    EXPECT_EQ(hub().queuedCount("usr_b", "b2"), 1);
}

TEST_F(RealtimeRelay, a_frame_without_id_gets_a_minted_one_that_a_replay_keeps) {
    a1->send(sendFrame(chatId, "trace-9", std::nullopt));
    // The acknowledgement is where the sender learns the minted id; its own frame did not contain
    // one.
    const QString minted = jsonString(a1->take()["payload"], "message_id");
    EXPECT_TRUE(minted.startsWith("msg-")) << minted.toStdString();
    EXPECT_EQ(jsonString(b1->take()["payload"], "message_id"), minted);

    // The repeated frame has no id to compare, only the same trace id. Answering with the same
    // minted id is what makes a resend after a lost acknowledgement harmless.
    a1->send(sendFrame(chatId, "trace-9", std::nullopt));
    EXPECT_EQ(jsonString(a1->take()["payload"], "message_id"), minted);
    b1->expectNothingBeforePong();

    // A new frame (new trace) is a new message.
    a1->send(sendFrame(chatId, "trace-10", std::nullopt));
    EXPECT_NE(jsonString(a1->take()["payload"], "message_id"), minted);
    // Had the replay of "trace-9" been relayed, that copy would be read here in place of
    // "trace-10".
    EXPECT_EQ(jsonString(b1->take(), "trace_id"), "trace-10");
}

TEST_F(RealtimeRelay, bad_sends_are_refused_and_relay_nothing) {
    // This chat exists, but usr_a is not in it. The answer must be the same "chat_not_found" as
    // for an id that names no chat, so a sender cannot tell the two apart.
    const QString strangers = hub().ensureDirectChat("usr_b", "usr_c");
    struct Case {
        const char* name;
        Json frame;
        const char* code;
    };
    Json noChat = sendFrame(chatId, "t-nochat", QString("msg-1"));
    noChat.erase("chat_id");
    // sendFrame takes message ids only as text, so the number is put into the payload afterwards.
    Json numericId = sendFrame(chatId, "t-num", std::nullopt);
    numericId["payload"]["message_id"] = 42;
    // The first three rows use a well-formed id in a bad chat, the last three a bad id in a good
    // chat, so each code has a single cause.
    const Case cases[] = {
        {"unknown chat", sendFrame("cnv_missing", "t-unknown", QString("msg-1")), "chat_not_found"},
        {"chat of other users", sendFrame(strangers, "t-strangers", QString("msg-1")), "chat_not_found"},
        {"no chat id", noChat, "chat_not_found"},
        {"id with a slash", sendFrame(chatId, "t-slash", QString("msg/../x")), "invalid_message_id"},
        {"id of 129 characters", sendFrame(chatId, "t-long", QString(129, 'x')), "invalid_message_id"},
        {"id that is a number", numericId, "invalid_message_id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a1->send(c.frame);
        const Json answer = a1->take();
        EXPECT_EQ(jsonString(answer, "event"), "message.error");
        EXPECT_EQ(jsonString(answer, "trace_id"), jsonString(c.frame, "trace_id"));
        EXPECT_EQ(errorCode(answer), c.code);
    }
    b1->expectNothingBeforePong();
    a2->expectNothingBeforePong();
    // The refused proposal was not bound: it is still free to use.
    a1->send(sendFrame(chatId, "t-ok", QString("msg-1")));
    // "msg-1" was proposed in the first three refused frames. If a refusal had claimed the id for
    // its chat, this send would be answered with "duplicate_message_id".
    EXPECT_EQ(jsonString(a1->take(), "event"), "message.ack");
}

TEST(RealtimeDirectChats, the_development_setting_makes_direct_chats_once) {
    ServiceFixture fixture({.configure = [](service::ServiceSettings& s) {
        // Three entries but two chats: the second is the first with the users swapped, and a
        // direct chat belongs to the pair whatever the order.
        s.devDirectChats = {{"usr_a", "usr_b"}, {"usr_b", "usr_a"}, {"usr_a", "usr_c"}};
    }});
    auto& store = fixture.service().store();
    EXPECT_EQ(store.query("SELECT COUNT(*) AS n FROM conversations").first().value("n").toInt(), 2);
    // The setting is applied again at the new start, to a store that already holds the chats, and
    // must find them instead of adding more.
    fixture.restart();
    // Fetched after the restart, as is the store in the last check; references taken before it are
    // not reused.
    auto& hub = fixture.service().realtime();
    const QString ab = hub.ensureDirectChat("usr_b", "usr_a");
    EXPECT_TRUE(ab.startsWith("cnv_"));
    EXPECT_EQ(hub.ensureDirectChat("usr_a", "usr_b"), ab);
    EXPECT_EQ(fixture.service().store().query("SELECT COUNT(*) AS n FROM conversations").first().value("n").toInt(), 2);
}

TEST(RealtimeDirectChats, a_chat_looked_up_again_reflects_every_change_to_its_members) {
    ServiceFixture fixture;
    service::ServiceStore& store = fixture.service().store();
    // A directory of the test's own on the same store. The changes below are made with plain SQL
    // behind its back, so it gets no call that would tell it to forget an earlier lookup.
    service::ChatDirectory chats(store, fixture.service().clock());
    const QString chatId = chats.ensureDirectChat("usr_a", "usr_b");
    // Keeps a missing chat (no value) apart from a chat that has no members (an empty list).
    const auto members = [&]() -> std::optional<QStringList> {
        const auto chat = chats.find(chatId);
        return chat ? std::optional<QStringList>(chat->memberIds) : std::nullopt;
    };
    ASSERT_EQ(members(), QStringList({"usr_a", "usr_b"}));

    store.exec("DELETE FROM conversation_members WHERE conversation_id = ? AND user_id = 'usr_b'", {chatId});
    EXPECT_EQ(members(), QStringList({"usr_a"})) << "a member removed after the first lookup";

    // The error thrown at the end of the block makes the transaction roll back and then reaches
    // EXPECT_THROW, so the added member exists only while the block runs.
    EXPECT_THROW(store.transaction([&] {
        store.exec("INSERT INTO conversation_members (conversation_id, user_id, joined_at) VALUES (?, 'usr_c', 4102444800000)",
                   {chatId});
        // This lookup matters for the one after the rollback too: a result remembered from inside
        // the transaction would still list usr_c there.
        EXPECT_EQ(members(), QStringList({"usr_a", "usr_c"})) << "seen inside its transaction";
        throw service::ServiceError("undone");
    }),
                 service::ServiceError);
    EXPECT_EQ(members(), QStringList({"usr_a"})) << "a member added by a rolled-back transaction";

    store.exec("DELETE FROM conversations WHERE id = ?", {chatId});
    EXPECT_EQ(members(), std::nullopt) << "the chat deleted";
}

TEST(RealtimeDirectChats, the_setting_text_lists_pairs_of_two_different_users) {
    using Pairs = QList<QPair<QString, QString>>;
    struct Case {
        const char* text;
        // No value means the text is refused as a whole; good pairs are not picked out of a bad
        // text.
        std::optional<Pairs> pairs;
    };
    // In the second row, blanks around ids are dropped and the blank entry after the last comma is
    // skipped, leaving two pairs. The refused rows pair a user with itself, leave one side out,
    // name three users, or have no colon.
    const Case cases[] = {
        {"", Pairs{}},
        {" usr_a : usr_b , usr_a:usr_c, ", Pairs{{"usr_a", "usr_b"}, {"usr_a", "usr_c"}}},
        {"usr_a:usr_a", std::nullopt},
        {"usr_a:", std::nullopt},
        {"usr_a:usr_b:usr_c", std::nullopt},
        {"usr_a", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(service::parseDirectChatPairs(c.text), c.pairs) << c.text;
}

}  // namespace
}  // namespace ostrel::test
