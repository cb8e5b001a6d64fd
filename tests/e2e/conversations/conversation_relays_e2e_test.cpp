// The live relays of reactions, read marks and streamed agent replies between real clients and
// the stand-in service: who receives a copy, what the service stamps on it, and what it refuses.
#include "service/accounts/dev_accounts.h"
#include "service/conversations/conversation_store.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// A group of Alice (two devices), Bob and her agent Helper, plus Mallory outside it.
struct GroupWorld {
    // Members are destroyed in reverse order, so keeping the fixture first means the five devices,
    // each built on it, are gone before the service is.
    ServiceFixture fixture;
    QString alice;
    QString bob;
    QString mallory;
    QString helper;
    QString chatId;
    std::unique_ptr<RealtimeDevice> alice1;
    std::unique_ptr<RealtimeDevice> alice2;
    std::unique_ptr<RealtimeDevice> bobDevice;
    std::unique_ptr<RealtimeDevice> malloryDevice;
    std::unique_ptr<RealtimeDevice> helperDevice;

    // Accounts and the group are written straight into the service's store, and the devices
    // connect only afterwards. The connection check uses EXPECT because a fatal gtest assertion
    // cannot be used in a constructor, so a world that failed to connect marks the test as failed
    // but still lets its body run.
    GroupWorld() {
        service::Service& s = fixture.service();
        alice = service::createDevUser(s, QStringLiteral("Alice")).userId;
        bob = service::createDevUser(s, QStringLiteral("Bob")).userId;
        mallory = service::createDevUser(s, QStringLiteral("Mallory")).userId;
        helper = service::createDevAgent(s, alice, QStringLiteral("Helper")).userId;
        // The temporary store object works on the service's own store and clock, so the running
        // service sees the group. Alice is the creator and the list names the others; Mallory is
        // left out, which makes her the outsider in each test.
        chatId = service::ConversationStore(s.store(), s.clock()).createGroup(alice, QStringLiteral("Team"), {bob, helper});
        alice1 = std::make_unique<RealtimeDevice>(fixture, alice, QStringLiteral("alice-1"));
        alice2 = std::make_unique<RealtimeDevice>(fixture, alice, QStringLiteral("alice-2"));
        bobDevice = std::make_unique<RealtimeDevice>(fixture, bob, QStringLiteral("bob-1"));
        malloryDevice = std::make_unique<RealtimeDevice>(fixture, mallory, QStringLiteral("mallory-1"));
        helperDevice = std::make_unique<RealtimeDevice>(fixture, helper, QStringLiteral("helper-1"));
        for (RealtimeDevice* device : all()) device->start();
        // All five must be online before a test sends anything. These relays are live, so a copy
        // sent while a device was still connecting could not be counted on to show up there later.
        const bool connected = waitUntil(fixture, [&] {
            for (RealtimeDevice* device : all())
                if (device->status() != WsConnStatus::connected) return false;
            return true;
        });
        EXPECT_TRUE(connected);
    }

    // Raw pointers that the world keeps owning; they are valid only as long as it lives. Mallory
    // is included, so a loop over this list covers the outsider as well as the members.
    QList<RealtimeDevice*> all() {
        return {alice1.get(), alice2.get(), bobDevice.get(), malloryDevice.get(), helperDevice.get()};
    }

    // Builds a client frame with a new trace id, aimed at the group unless another chat is given.
    // The sender is deliberately false: a made-up user id with the type "agent". Any test that
    // finds a real id and type in a received copy has therefore shown that the service replaced
    // what the client claimed.
    Envelope uplink(const QString& event, Json payload, const QString& chat = {}) {
        return frame(event, std::move(payload),
                     {{"trace_id", QStringLiteral("trace-%1").arg(++m_trace)},
                      {"chat_id", chat.isEmpty() ? chatId : chat},
                      {"chat_type", "group"},
                      {"sender", {{"id", "usr_forged"}, {"type", "agent"}}}});
    }

    // Lets half a second of fake time pass. The waits end as soon as the first expected copy is
    // in, so checks that something did not arrive, or arrived only once, need this extra time for
    // a stray or second copy to surface.
    void settle() { fixture.fakeScheduler().advance(500ms); }

private:
    // Incremented before use, so the first frame of a world carries trace-1, the next trace-2, and
    // no two frames share an id.
    int m_trace = 0;
};

TEST(ConversationRelays, a_reaction_reaches_every_other_device_of_the_group_stamped_with_the_real_reactor) {
    GroupWorld w;
    // The payload names Bob as the reactor although Alice's device sends it. The copies must name
    // Alice, both in the payload and as the sender.
    Json payload{{"target_message_id", "msg-1"}, {"emoji", "👍"}, {"removed", false}, {"reactor_user_id", w.bob}};
    ASSERT_EQ(w.alice1->ws().sendUplink(w.uplink(QStringLiteral("message.reaction"), payload)), UplinkOutcome::sent);
    // Waits for all three receivers rather than one, since the copies need not arrive at the same
    // moment.
    ASSERT_TRUE(waitUntil(w.fixture, [&] {
        return !w.bobDevice->received(QStringLiteral("message.reaction")).isEmpty() &&
               !w.alice2->received(QStringLiteral("message.reaction")).isEmpty() &&
               !w.helperDevice->received(QStringLiteral("message.reaction")).isEmpty();
    }));
    w.settle();

    for (RealtimeDevice* device : {w.bobDevice.get(), w.alice2.get(), w.helperDevice.get()}) {
        const QList<Envelope> got = device->received(QStringLiteral("message.reaction"));
        // A fatal check, because front() below is not allowed on an empty list. The exact count
        // also catches a copy delivered twice.
        ASSERT_EQ(got.size(), 1) << device->deviceId.toStdString();
        EXPECT_EQ(jsonString(*got.front().payload, "reactor_user_id"), w.alice);
        EXPECT_EQ(jsonString(*got.front().payload, "emoji"), QStringLiteral("👍"));
        EXPECT_EQ(got.front().sender->id, w.alice);
        EXPECT_EQ(got.front().sender->type, QStringLiteral("user"));
        // The copies name the sending device, including the one that reaches Alice's own second
        // device.
        EXPECT_EQ(got.front().originDeviceId, QStringLiteral("alice-1"));
        EXPECT_EQ(got.front().chatId, w.chatId);
        EXPECT_FALSE(got.front().dseq.has_value());  // live only: the client records no reaction
    }
    // The sending device gets no echo of its own reaction, and a user outside the group gets
    // nothing.
    EXPECT_TRUE(w.alice1->received(QStringLiteral("message.reaction")).isEmpty());
    EXPECT_TRUE(w.malloryDevice->received(QStringLiteral("message.reaction")).isEmpty());
}

TEST(ConversationRelays, refused_frames_get_an_error_and_reach_nobody) {
    GroupWorld w;
    // One refused frame: who sends it, what it holds and the error code expected back. The device
    // pointer is borrowed from the world above.
    struct Case {
        const char* name;
        RealtimeDevice* from;
        QString event;
        Json payload;
        const char* code;
    };
    // Each row breaks one rule. Mallory's payload is complete, so only her missing membership can
    // refuse it. Bob belongs to the group, so his rows turn on the payload or on his role. In
    // "person streams" the frame even claims the sender type "agent", as uplink() always does, and
    // must still be refused because Bob's account is a person.
    const Case cases[] = {
        {"outsider reacts", w.malloryDevice.get(), QStringLiteral("message.reaction"),
         Json{{"target_message_id", "msg-1"}, {"emoji", "x"}, {"removed", false}}, "chat_not_found"},
        {"reaction without target", w.bobDevice.get(), QStringLiteral("message.reaction"),
         Json{{"emoji", "x"}, {"removed", false}}, "invalid_payload"},
        {"read without time", w.bobDevice.get(), QStringLiteral("message.read"), Json::object(), "invalid_payload"},
        {"person streams", w.bobDevice.get(), QStringLiteral("message.created"), Json{{"message_id", "msg-s"}},
         "not_allowed"},
        {"agent streams without id", w.helperDevice.get(), QStringLiteral("message.add"), Json{{"fragments", Json::array()}},
         "invalid_payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors pile up on a device across rows. Bob sends three of the frames, so his count goes
        // from 0 to 1, 2 and 3; waiting for more than the earlier count makes back() the answer to
        // this row and not an old one.
        const qsizetype before = c.from->received(QStringLiteral("message.error")).size();
        // Even a frame the service will refuse counts as sent here: the outcome covers the
        // client's side only, and the refusal comes back separately as message.error.
        ASSERT_EQ(c.from->ws().sendUplink(w.uplink(c.event, c.payload)), UplinkOutcome::sent);
        ASSERT_TRUE(waitUntil(w.fixture, [&] { return c.from->received(QStringLiteral("message.error")).size() > before; }));
        EXPECT_EQ(jsonString(*c.from->received(QStringLiteral("message.error")).back().payload, "code"),
                  QLatin1String(c.code));
    }
    // Checked once after all rows, on every device including the senders, for the four event types
    // used above.
    w.settle();
    for (RealtimeDevice* device : w.all()) {
        for (const char* event : {"message.reaction", "message.read", "message.created", "message.add"})
            EXPECT_TRUE(device->received(QLatin1String(event)).isEmpty()) << device->deviceId.toStdString() << event;
    }
}

TEST(ConversationRelays, a_read_mark_reaches_only_the_readers_other_devices) {
    GroupWorld w;
    // The time has a fraction on purpose: 5000.7 must come out as 5000 in the copy, cut off and
    // not rounded up to 5001.
    ASSERT_EQ(w.alice1->ws().sendUplink(w.uplink(QStringLiteral("message.read"), Json{{"last_read_emitted_at", 5000.7}})),
              UplinkOutcome::sent);
    ASSERT_TRUE(waitUntil(w.fixture, [&] { return !w.alice2->received(QStringLiteral("message.read")).isEmpty(); }));
    w.settle();
    const QList<Envelope> got = w.alice2->received(QStringLiteral("message.read"));
    ASSERT_EQ(got.size(), 1);
    // The fallback of -1 makes a missing or unreadable field fail here instead of passing as some
    // valid time.
    EXPECT_EQ(jsonIntOr(*got.front().payload, "last_read_emitted_at", -1), 5000);
    EXPECT_EQ(got.front().chatId, w.chatId);
    // A read mark concerns the reader alone, so the other members must not learn of it, and the
    // sending device gets no echo.
    for (RealtimeDevice* device : {w.alice1.get(), w.bobDevice.get(), w.helperDevice.get()})
        EXPECT_TRUE(device->received(QStringLiteral("message.read")).isEmpty()) << device->deviceId.toStdString();
}

TEST(ConversationRelays, an_agent_streams_a_reply_to_the_members_in_order_and_the_final_reply_still_arrives) {
    GroupWorld w;
    // Makes one streamed piece of the reply. The shared message id ties the pieces together and
    // the sequence number gives each its place, starting at 1 because the opening frame uses 0.
    const auto delta = [&](const QString& text, int sequence) {
        return w.uplink(QStringLiteral("message.add"),
                        Json{{"message_id", "msg-stream-1"},
                             {"fragments", Json::array({Json{{"kind", "text"}, {"delta", text}}})},
                             {"streaming", {{"status", "streaming"}, {"sequence", sequence}}}});
    };
    // The whole stream as the agent sends it: an opening frame with no text, the pieces "Hel" and
    // "lo", a repeat of the second piece, and the end mark. The opening frame also carries
    // metadata of the kind "system", which the service must strip before passing it on.
    QList<Envelope> frames{
        w.uplink(QStringLiteral("message.created"),
                 Json{{"message_id", "msg-stream-1"},
                      {"message", {{"body", {{"fragments", Json::array()}}}, {"metadata", {{"kind", "system"}}}}},
                      {"streaming", {{"status", "streaming"}, {"sequence", 0}}}}),
        delta(QStringLiteral("Hel"), 1),
        delta(QStringLiteral("lo"), 2),
        delta(QStringLiteral("lo"), 2),  // a replayed frame travels as it is; the timeline drops it
        w.uplink(QStringLiteral("message.done"), Json{{"message_id", "msg-stream-1"}}),
    };
    // Sent back to back without waiting for any answer, so the order seen by the receivers has to
    // be kept along the whole way.
    for (const Envelope& f : frames) ASSERT_EQ(w.helperDevice->ws().sendUplink(f), UplinkOutcome::sent);
    // The final reply holds the full text "Hello", which is what the two pieces add up to, under
    // the same message id as the stream.
    const Envelope reply = w.uplink(
        QStringLiteral("message.reply"),
        Json{{"message_id", "msg-stream-1"},
             {"message", {{"body", {{"fragments", Json::array({Json{{"kind", "text"}, {"text", "Hello"}}})}}}}}});
    ASSERT_EQ(w.helperDevice->ws().sendUplink(reply), UplinkOutcome::sent);

    // The reply was sent last, so once Bob has it the frames before it should be in his log too.
    ASSERT_TRUE(waitUntil(w.fixture, [&] { return !w.bobDevice->received(QStringLiteral("message.reply")).isEmpty(); }));
    w.settle();
    // received() picks out one event type at a time and so cannot show the order between types.
    // The raw text log keeps it; frames outside the "message." family are skipped.
    QStringList events;
    for (const QString& text : w.bobDevice->logs.front()->receivedText) {
        const QString event = jsonString(*parseJsonObject(text.toUtf8()), "event");
        if (event.startsWith(QLatin1String("message."))) events.append(event);
    }
    // Three message.add entries, not two: the service passes the repeated piece on instead of
    // filtering it.
    EXPECT_EQ(events, QStringList({"message.created", "message.add", "message.add", "message.add", "message.done",
                                   "message.reply"}));
    const QList<Envelope> created = w.bobDevice->received(QStringLiteral("message.created"));
    ASSERT_EQ(created.size(), 1);
    // Helper's real id stands where the frame had the made-up one.
    EXPECT_EQ(created.front().sender->id, w.helper);
    EXPECT_EQ(created.front().sender->type, QStringLiteral("agent"));
    EXPECT_FALSE(created.front().payload->at("message").contains("metadata"));
    // Alice stands for the remaining members: the end of the stream reaches her exactly once.
    EXPECT_EQ(w.alice1->received(QStringLiteral("message.done")).size(), 1);
    EXPECT_TRUE(w.malloryDevice->received(QStringLiteral("message.created")).isEmpty());
    // No error at all came back, so every frame of the stream and the final reply were accepted.
    EXPECT_TRUE(w.helperDevice->received(QStringLiteral("message.error")).isEmpty());
}

}  // namespace
}  // namespace ostrel::test
