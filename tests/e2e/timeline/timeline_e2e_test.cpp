// An open chat's timeline against the stand-in service over loopback: real clients, real
// databases, the real inbound handlers in front of the timeline.
#include "app/core/db/message_repository.h"
#include "app/core/db/pending_send_store.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/platform/platform_services.h"
#include "app/framework/async/fire_and_forget.h"
#include "service/accounts/dev_accounts.h"
#include "service/conversations/conversation_store.h"
#include "service/realtime/realtime_hub.h"
#include "tests/core/db/messages/message_test_support.h"
#include "tests/core/services/platform_service/wav_file.h"
#include "tests/e2e/timeline/timeline_device.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Several signed-in devices run against one ServiceFixture, and the tests check what their
// timelines hold once frames have gone from device to service to device. The helpers here build
// frames and pick values out of messages; frames leave through sendUplink, and results are polled
// with waitUntil, since they arrive asynchronously. Devices must be started and connected before a
// test sends. A timeline reference belongs to its device's container, which start() and stop()
// discard, so it has to be fetched again after a restart.
QString textOf(const Message& m) {
    QString text;
    for (const Fragment& f : m.fragments) {
        // Other fragment kinds give null here and add nothing, so a message without text reads as
        // an empty string.
        if (const TextFragment* t = f.as<TextFragment>()) text += t->text;
    }
    return text;
}

// The group is named twice, in chat_id and in the "to" address, and chat_type is fixed, so this
// helper suits group chats and not direct ones.
Envelope agentFrame(const QString& event, const QString& chatId, Json payload) {
    return frame(event, std::move(payload),
                 {{"chat_id", chatId}, {"chat_type", "group"}, {"to", {{"id", chatId}, {"type", "group"}}}});
}

// One streamed piece: "delta" holds just the added text, not the text so far, so the receiver has
// to append it. The sequence number is what lets a repeated piece be told from a new one with the
// same text.
Envelope delta(const QString& chatId, const QString& id, qint64 sequence, const QString& text) {
    return agentFrame("message.add", chatId,
                      {{"message_id", id},
                       {"streaming", {{"status", "streaming"}, {"sequence", sequence}}},
                       {"fragments", Json::array({{{"kind", "text"}, {"delta", text}}})}});
}

// Follows one message id through its whole life: created empty, grown by deltas, closed by
// message.done, replaced by message.reply, then read back from the database after a restart.
TEST(TimelineE2e, an_agents_streamed_reply_is_assembled_once_even_when_a_delta_is_replayed) {
    ServiceFixture fixture;
    service::Service& s = fixture.service();
    const QString alice = service::createDevUser(s, QStringLiteral("Alice")).userId;
    const QString helper = service::createDevAgent(s, alice, QStringLiteral("Helper")).userId;
    const QString chat = service::ConversationStore(s.store(), s.clock()).createGroup(alice, QStringLiteral("Lab"), {helper});
    TimelineDevice a(fixture, alice, QStringLiteral("alice-1"));
    RealtimeDevice agent(fixture, helper, QStringLiteral("helper-1"));
    a.start();
    agent.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && agent.status() == WsConnStatus::connected; }));
    // Usable until a.start() is called again below; after that the test asks the device for the
    // timeline anew.
    MessageNotifier& timeline = a.timeline(chat);

    const QString id = QStringLiteral("msg-stream-1");
    // The stream opens at sequence 0 with no fragments, so whatever text shows up later must come
    // from the deltas.
    agent.ws().sendUplink(agentFrame("message.created", chat,
                                     {{"message_id", id},
                                      {"streaming", {{"status", "streaming"}, {"sequence", 0}}},
                                      {"message", {{"body", {{"fragments", Json::array()}}}}}}));
    agent.ws().sendUplink(delta(chat, id, 1, QStringLiteral("Hel")));
    agent.ws().sendUplink(delta(chat, id, 2, QStringLiteral("lo")));
    agent.ws().sendUplink(delta(chat, id, 2, QStringLiteral("lo")));  // the agent's replay
    // The pieces join as "Hel" + "lo" + ", Alice". Had the replayed sequence 2 been appended as
    // well, the text would read "Hellolo, Alice".
    agent.ws().sendUplink(delta(chat, id, 3, QStringLiteral(", Alice")));
    agent.ws().sendUplink(agentFrame("message.done", chat, {{"message_id", id}}));
    // The message may not have reached Alice yet when this is first polled, so its presence is
    // tested before its status.
    ASSERT_TRUE(waitUntil(fixture, [&] {
        const std::optional<Message> m = timeline.sealedMessageById(id);
        return m && m->streaming.status == StreamingStatus::done;
    }));
    // A copy, so the checks below look at one fixed moment of the stream.
    const Message streamed = *timeline.sealedMessageById(id);
    EXPECT_EQ(textOf(streamed), QStringLiteral("Hello, Alice"));
    EXPECT_EQ(streamed.senderId, helper) << "stamped by the service";
    EXPECT_EQ(streamed.localStatus, LocalStatus::sent);

    // The final text ends in a full stop that the streamed text lacks. This difference shows that
    // the reply's own text is displayed and stored, not the assembled deltas.
    agent.ws().sendUplink(agentFrame("message.reply", chat,
                                     {{"message_id", id},
                                      {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "Hello, Alice."}}})}}}}}}));
    ASSERT_TRUE(waitUntil(fixture, [&] { return timeline.state().streamingById.isEmpty(); }));
    ASSERT_EQ(timeline.state().items.size(), 1) << "the final reply took the stream's place";
    EXPECT_EQ(textOf(timeline.state().items[0]), QStringLiteral("Hello, Alice."));

    // The reply was stored: a restarted app seeds it from the database.
    a.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.timeline(chat).state().seeded; }));
    // value(0) gives a default message when the list is empty, so a lost reply fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(textOf(a.timeline(chat).state().items.value(0)), QStringLiteral("Hello, Alice."));
}

// One direct chat carries several flows in turn, and later ones build on earlier ones: the
// reactions need m-a1 from Alice's send, and the refused send needs m-b1 from Bob.
TEST(TimelineE2e, live_messages_acknowledgements_receipts_and_reactions_reach_the_open_timeline) {
    ServiceFixture fixture;
    TimelineDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    TimelineDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = fixture.service().realtime().ensureDirectChat(a.userId, b.userId);
    a.start();
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected(); }));
    MessageNotifier& mine = a.timeline(chat);
    // Seeding finishes before Bob writes, so the initial database load does not mix with the live
    // frames checked below.
    ASSERT_TRUE(waitUntil(fixture, [&] { return mine.state().seeded; }));

    // Bob writes twice; the second frame carries an earlier time, so order follows time, not arrival.
    Envelope late = textUplink(chat, QStringLiteral("t-b1"), QStringLiteral("m-b1"), QStringLiteral("second"));
    Envelope early = textUplink(chat, QStringLiteral("t-b2"), QStringLiteral("m-b0"), QStringLiteral("first"));
    late.emittedAt = fixture.scheduler().nowMs();
    // m-b0 is sent second but stamped 1000 ms before m-b1, so the expected order is the reverse of
    // the sending order.
    early.emittedAt = late.emittedAt - 1000;
    b.ws().sendUplink(late);
    b.ws().sendUplink(early);
    // Both frames must be in before the order means anything; a single item would be in order
    // trivially.
    ASSERT_TRUE(waitUntil(fixture, [&] { return mine.state().items.size() == 2; }));
    EXPECT_EQ(idsOf(mine.state().items), (QStringList{"m-b0", "m-b1"}));

    // Alice's own send: the bubble waits for the acknowledgement, then for Bob's receipt. The
    // stored pending sends are how the inbound handlers find the chat of an answer.
    const qint64 now = fixture.scheduler().nowMs();
    PendingSendStore pending(a.db, std::make_shared<SystemClock>());
    runTask(pending.insert(chat, QStringLiteral("cm-1"), QStringLiteral("t-a1")));
    // The second pending send is recorded already here, though its frame leaves only at the end of
    // the test.
    runTask(pending.insert(chat, QStringLiteral("cm-2"), QStringLiteral("t-a2")));
    // The draft is tracked before its frame is sent, so an answer cannot arrive before the
    // timeline knows trace t-a1. The trace links the answer to client id cm-1, and the message is
    // then found under m-a1.
    mine.trackPendingSend(Message::draft(chat, a.userId, QStringLiteral("cm-1"), now, {TextFragment{"hello Bob"}}),
                          QStringLiteral("t-a1"), nullptr);
    Envelope send = textUplink(chat, QStringLiteral("t-a1"), QStringLiteral("m-a1"), QStringLiteral("hello Bob"));
    send.emittedAt = now;
    ASSERT_EQ(a.ws().sendUplink(send), UplinkOutcome::sent);
    ASSERT_TRUE(waitUntil(fixture, [&] {
        const Message* m = mine.state().itemById("m-a1");
        return m && m->localStatus == LocalStatus::delivered;
    }));
    // Bob's two messages plus Alice's one. If the draft and the acknowledged message were kept as
    // separate items, there would be 4.
    EXPECT_EQ(mine.state().items.size(), 3);
    // An answered trace must leave the map, or a later frame with the same trace could still be
    // matched to this bubble.
    EXPECT_TRUE(mine.state().pendingTraceToClient.isEmpty());

    // Reactions both ways: Bob's reaches Alice's summary; Alice's own goes out and reaches Bob's.
    MessageNotifier& theirs = b.timeline(chat);
    runTask(theirs.sendReaction(QStringLiteral("m-a1"), QStringLiteral("👍")));
    ASSERT_TRUE(waitUntil(fixture, [&] { return mine.state().reactionsByMsg.contains("m-a1"); }));
    // Seen from Alice's side, the summary has a count of 1 and names Bob as the one who reacted.
    EXPECT_EQ(mine.state().reactionsByMsg.value("m-a1"), (QList<ReactionSummary>{{"👍", 1, false, {b.userId}}}));
    // Alice picks the same emoji as Bob, so the two must merge into one summary with count 2
    // rather than form two entries.
    runTask(mine.sendReaction(QStringLiteral("m-a1"), QStringLiteral("👍")));
    // Both value() calls fall back to defaults, so polling before the summary exists is harmless.
    ASSERT_TRUE(waitUntil(fixture, [&] { return theirs.state().reactionsByMsg.value("m-a1").value(0).count == 2; }));
    // Bob's own choice must survive the update that Alice's reaction brings.
    EXPECT_EQ(theirs.state().myReactionByMsg.value("m-a1"), QStringLiteral("👍"));

    // An error for a send fails its bubble: the service refuses a reused id from another sender.
    mine.trackPendingSend(Message::draft(chat, a.userId, QStringLiteral("cm-2"), now + 1, {TextFragment{"copy"}}),
                          QStringLiteral("t-a2"), nullptr);
    // The trace is new but the message id is that of Bob's earlier message. The error therefore
    // has to find its bubble through t-a2 and not through the message id.
    Envelope stolen = textUplink(chat, QStringLiteral("t-a2"), QStringLiteral("m-b1"), QStringLiteral("copy"));
    stolen.emittedAt = now + 1;
    a.ws().sendUplink(stolen);
    // The failure is looked up by client id, because the refused send never gained a message id of
    // its own.
    ASSERT_TRUE(waitUntil(fixture, [&] { return mine.failedReasonFor(QStringLiteral("cm-2")).has_value(); }));
    EXPECT_EQ(textOf(*mine.state().itemById("m-b1")), QStringLiteral("second")) << "Bob's message is untouched";
}

// The group has three members, so Alice's message needs two receipts, Bob's and Carol's. Carol is
// kept offline to hold the count at one of two, then brought back to complete it.
TEST(TimelineE2e, in_a_group_an_own_message_turns_delivered_only_when_every_other_member_has_it) {
    ServiceFixture fixture;
    service::Service& s = fixture.service();
    const QString alice = service::createDevUser(s, QStringLiteral("Alice")).userId;
    const QString bob = service::createDevUser(s, QStringLiteral("Bob")).userId;
    const QString carol = service::createDevUser(s, QStringLiteral("Carol")).userId;
    const QString chat = service::ConversationStore(s.store(), s.clock()).createGroup(alice, QStringLiteral("Trio"), {bob, carol});
    TimelineDevice a(fixture, alice, QStringLiteral("alice-1"));
    TimelineDevice b(fixture, bob, QStringLiteral("bob-1"));
    TimelineDevice c(fixture, carol, QStringLiteral("carol-1"));
    a.start();
    b.start();
    c.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected() && c.connected(); }));
    c.stop();  // Carol's device is known to the service and gets the message when it is back
    MessageNotifier& mine = a.timeline(chat);
    ASSERT_TRUE(waitUntil(fixture, [&] { return mine.state().seeded; }));

    const qint64 now = fixture.scheduler().nowMs();
    PendingSendStore pending(a.db, std::make_shared<SystemClock>());
    runTask(pending.insert(chat, QStringLiteral("cm-1"), QStringLiteral("t-1")));
    mine.trackPendingSend(Message::draft(chat, alice, QStringLiteral("cm-1"), now, {TextFragment{"hi all"}}),
                          QStringLiteral("t-1"), nullptr);
    // trace_id t-1 is the same value given to the pending store and the draft above; with a
    // different one the acknowledgement could not reach the bubble.
    Envelope send = frame(QStringLiteral("message.send"),
                          {{"message_id", "m-1"}, {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "hi all"}}})}}}}}},
                          {{"trace_id", "t-1"}, {"chat_id", chat}, {"chat_type", "group"}, {"to", {{"id", chat}, {"type", "group"}}}});
    send.emittedAt = now;
    ASSERT_EQ(a.ws().sendUplink(send), UplinkOutcome::sent);

    // Bob's receipt alone: the member list is fetched (nothing was cached) and Carol is missing.
    ASSERT_TRUE(waitUntil(fixture, [&] { return !a.received(QStringLiteral("message.delivered")).isEmpty(); }));
    // Moving fake time on gives the member list fetch room to finish. Checking at once could pass
    // merely because the receipt had not been worked through yet.
    fixture.fakeScheduler().advance(500ms);
    // itemById returns null for an unknown id, so this guards the dereference that follows.
    ASSERT_TRUE(mine.state().itemById("m-1"));
    EXPECT_EQ(mine.state().itemById("m-1")->localStatus, LocalStatus::sent);

    // Carol's receipt is the second of two. Bob's is not sent again, so the earlier one must have
    // been remembered for the status to change.
    c.start();
    ASSERT_TRUE(waitUntil(fixture, [&] {
        const Message* m = mine.state().itemById("m-1");
        return m && m->localStatus == LocalStatus::delivered;
    }));
}

// Returns the first audio fragment, or null when there is none. The pointer leads into m, so the
// message must outlive it; a temporary will not do.
const MediaFragment* audioOf(const Message& m) {
    for (const Fragment& f : m.fragments) {
        if (const MediaFragment* media = f.as<MediaFragment>(); media && media->kind == QLatin1String("audio")) return media;
    }
    return nullptr;
}

// A message without audio and an audio fragment without duration both give nullopt, and callers
// use value_or(0) to treat a stored zero alike.
std::optional<qint64> audioDurationOf(const Message& m) {
    const MediaFragment* audio = audioOf(m);
    return audio ? audio->duration : std::nullopt;
}

TEST(TimelineE2e, a_voice_message_without_duration_gets_the_duration_of_the_served_file_from_one_probe) {
    warmUpAudioProbe();
    ServiceFixture fixture;
    TimelineDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    TimelineDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = fixture.service().realtime().ensureDirectChat(a.userId, b.userId);
    // The platform's own probe, counted.
    auto probes = std::make_shared<QStringList>();
    // Must be added before b.start(), which is where overrides are copied into the new container.
    // Alice gets none, since the probing is asked of Bob's timeline.
    b.extraOverrides.push_back(audioDurationProbeProvider.overrideWith([probes](Ref& ref) -> MessageNotifier::AudioDurationProbe {
        std::shared_ptr<PlatformService> platform = *ref.watch(platformServiceProvider);
        return [platform, probes](QString url) {
            // Recorded before the real probe runs, so the list counts probes begun, whether or not
            // they finish.
            probes->push_back(url);
            return platform->probeAudioDurationMs(url);
        };
    }));
    a.start();
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected(); }));
    MessageNotifier& mine = a.timeline(chat);
    MessageNotifier& theirs = b.timeline(chat);
    ASSERT_TRUE(waitUntil(fixture, [&] { return mine.state().seeded && theirs.state().seeded; }));

    // Alice's voice message names the file the service stored and says nothing of its length.
    const JsonValue uploaded = runTask((*a.container->read(apiClientProvider))
                                           ->uploadMedia(wavFile(1.5), QStringLiteral("voice.wav"), QStringLiteral("audio/wav"), {}));
    const QString url = jsonString(*jsonObject(uploaded.get(), "data"), "url");
    ASSERT_FALSE(url.isEmpty());
    // textUplink supplies the trace and the address, and copyWith then puts in a payload with an
    // audio fragment. The payload names message_id again because it replaces the earlier one.
    Envelope voiceFrame = textUplink(chat, QStringLiteral("t-voice"), QStringLiteral("m-voice"), QString()).copyWith(Json{
        {"message_id", "m-voice"},
        {"message", {{"body", {{"fragments", Json::array({{{"kind", "audio"}, {"url", url}, {"mime", "audio/wav"}}})}}}}}});
    voiceFrame.emittedAt = fixture.scheduler().nowMs();
    ASSERT_EQ(a.ws().sendUplink(voiceFrame), UplinkOutcome::sent);
    ASSERT_TRUE(waitUntil(fixture, [&] { return theirs.state().items.size() == 1; }));
    // A copy taken before probing, so both calls below pass a message that still lacks its
    // duration, even if the first has already updated the timeline.
    const Message voice = theirs.state().items.front();
    ASSERT_TRUE(audioOf(voice));
    ASSERT_EQ(audioOf(voice)->url, url);
    // The starting condition of the test: a duration that came with the message would make the
    // probe needless.
    ASSERT_EQ(audioDurationOf(voice).value_or(0), 0);

    fireAndForget(theirs.ensureAudioDuration(voice), QStringLiteral("test.probe.first"));
    // Neither call is waited for, so the second is made without the first having been seen to
    // finish.
    fireAndForget(theirs.ensureAudioDuration(voice), QStringLiteral("test.probe.second"));
    // Real time: the media framework reads the file on its own threads, and the probe's bound runs
    // on the fixture's fake time, which must not race ahead of it.
    ASSERT_TRUE(waitUntil([&] { return audioDurationOf(*theirs.state().itemById(voice.id)).value_or(0) > 0; }, 30s));
    // wavFile(1.5) makes 1.5 seconds, so 1500 ms is expected and 1450 to 1550 is accepted.
    EXPECT_NEAR(double(*audioDurationOf(*theirs.state().itemById(voice.id))), 1500.0, 50.0);
    ASSERT_EQ(probes->size(), 1) << "a probe in progress is not repeated";
    EXPECT_EQ(probes->front(), url);
    // The timeline may show the duration before the database has it, so the stored message is
    // polled separately.
    ASSERT_TRUE(waitUntil([&] {
        const QList<Message> stored = runTask(ChatMessageRepository(b.db).loadPage(chat));
        return stored.size() == 1 && audioDurationOf(stored.front()).value_or(0) > 0;
    }));
    const QList<Message> stored = runTask(ChatMessageRepository(b.db).loadPage(chat));
    // Shown and stored values must be equal exactly, with no tolerance, or a restart would change
    // the displayed length.
    EXPECT_EQ(audioDurationOf(stored.front()), audioDurationOf(*theirs.state().itemById(voice.id)));
}

}  // namespace
}  // namespace ostrel::test
