// The small pure pieces of inbound handling: the mapper, the notification gate, the metadata
// filter and the two registries.
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/network/ws/inbound_message_mapper.h"
#include "app/core/network/ws/incoming_notify_gate.h"
#include "app/core/network/ws/live_chat_sink_registry.h"
#include "app/core/network/ws/notify_signal_router.h"
#include "app/core/network/ws/recall_trace_registry.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "tests/core/network/ws/ws_test_fakes.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(InboundMapper, reads_mentions_reply_and_streaming_and_tolerates_a_missing_body) {
    // The second argument supplies the payload and the third the envelope fields. There is no
    // chat_id and no message body here, so the chat id has to come from the "to" object and the
    // lists stay empty.
    const Envelope bare = frame(QStringLiteral("message.send"), {{"message_id", "m-1"}},
                                {{"to", {{"id", "c-to"}, {"type", "direct"}}}, {"sender", {{"id", "u-1"}}}});
    const Message empty = fromWire(bare);
    EXPECT_EQ(empty.id, QStringLiteral("m-1"));
    EXPECT_EQ(empty.chatId, QStringLiteral("c-to")) << "falls back to the addressee";
    EXPECT_TRUE(empty.fragments.isEmpty());
    EXPECT_TRUE(empty.mentions.isEmpty());
    EXPECT_FALSE(empty.replyTo.has_value());
    EXPECT_EQ(empty.localStatus, LocalStatus::sent);
    EXPECT_FALSE(empty.metadata.has_value());

    // Mentions come in two accepted shapes, a bare user id and an object of kind "mention". The
    // text object and the number 7 are skipped, so four entries give two mentions, in their
    // original order.
    const Json mentions = Json::array({"u-2", {{"kind", "mention"}, {"user_id", "u-3"}, {"display", "Ann"}},
                                       {{"kind", "text"}, {"text", "x"}}, 7});
    const Envelope full = frame(QStringLiteral("message.send"),
                                {{"message_id", "m-2"},
                                 {"metadata", {{"kind", "member_joined"}}},
                                 {"streaming", {{"status", "streaming"}, {"sequence", 3}}},
                                 {"message",
                                  {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", "hi"}}, {{"nokind", 1}}})}}},
                                   {"context", {{"mentions", mentions}}}}}},
                                {{"chat_id", "c-1"}});
    const Message m = fromWire(full);
    // ASSERT rather than EXPECT, because the lines below index the list and must not run if it is
    // shorter.
    ASSERT_EQ(m.mentions.size(), 2);
    EXPECT_EQ(m.mentions[0].userId, QStringLiteral("u-2"));
    EXPECT_FALSE(m.mentions[0].display.has_value());
    EXPECT_EQ(m.mentions[1].userId, QStringLiteral("u-3"));
    EXPECT_EQ(m.mentions[1].display, QStringLiteral("Ann"));
    EXPECT_EQ(m.fragments.size(), 1) << "an unreadable fragment is skipped, not the message";
    EXPECT_EQ(m.localStatus, LocalStatus::streaming);
    EXPECT_FALSE(m.metadata.has_value()) << "metadata is never taken from the frame by the mapper";
}

TEST(InboundMapper, a_reaction_falls_back_to_the_sender_and_needs_a_target_and_a_reactor) {
    Envelope env;
    env.event = "message.reaction";
    env.emittedAt = 55;
    env.chatId = "c1";
    env.sender = Sender{"usr_s", "user", std::nullopt};
    // There is no reactor_user_id, so the reactor is taken from the sender, "usr_s". "removed" is
    // the string "yes" rather than a boolean and therefore reads as false.
    env.payload = JsonValue(Json{{"target_message_id", "m1"}, {"emoji", "👍"}, {"removed", "yes"}});
    const auto reaction = reactionFromWire(env);
    ASSERT_TRUE(reaction);
    EXPECT_EQ(*reaction, (MessageReaction{"m1", "usr_s", "c1", "👍", false, 55}));

    // The payload still names no reactor, so without a sender there is nobody to attribute the
    // reaction to and no result is returned.
    env.sender.reset();
    EXPECT_FALSE(reactionFromWire(env));
    // A reactor is now given, which leaves the empty target id as the reason for rejection.
    env.payload = JsonValue(Json{{"target_message_id", ""}, {"reactor_user_id", "u"}});
    EXPECT_FALSE(reactionFromWire(env));
}

TEST(InboundNotifyGate, notifies_only_a_new_unmuted_unblocked_message_from_someone_else_after_the_watermark) {
    struct Case {
        const char* name;
        bool stored, blocked, replaying, muted;
        std::optional<QString> sender;
        qint64 emitted, watermark;
        bool expected;
    };
    const QString me = QStringLiteral("me");
    // The first row is the only one that notifies, and it differs from the second only in the
    // watermark: 100 is after 99 but not after 100, so the comparison is strict. The remaining
    // rows use watermark 0, which 100 passes easily, so each of them fails through its one changed
    // condition.
    const Case cases[] = {
        {"new message", false, false, false, false, QStringLiteral("u"), 100, 99, true},
        {"at the watermark", false, false, false, false, QStringLiteral("u"), 100, 100, false},
        {"already stored", true, false, false, false, QStringLiteral("u"), 100, 0, false},
        {"blocked", false, true, false, false, QStringLiteral("u"), 100, 0, false},
        {"replaying", false, false, true, false, QStringLiteral("u"), 100, 0, false},
        {"muted", false, false, false, true, QStringLiteral("u"), 100, 0, false},
        {"own message", false, false, false, false, me, 100, 0, false},
        {"no sender", false, false, false, false, std::nullopt, 100, 0, false},
    };
    for (const Case& c : cases) {
        // The parameter order differs from the field order: sender and own id come before the
        // emitted time, and muted comes after it. Several neighbours are bools, so a swapped pair
        // would still compile.
        EXPECT_EQ(shouldNotifyIncomingMessage(c.stored, c.blocked, c.replaying, c.sender, me, c.emitted, c.muted, c.watermark),
                  c.expected)
            << c.name;
    }
    // Blocking suppresses notifications only in direct chats: the same blocked "u" still counts as
    // unblocked in a group. An empty sender id or an empty block set never matches.
    const QSet<QString> blocked{QStringLiteral("u")};
    EXPECT_TRUE(incomingBlockedForNotification(blocked, std::nullopt, QStringLiteral("u"))) << "absent type is direct";
    EXPECT_FALSE(incomingBlockedForNotification(blocked, QStringLiteral("group"), QStringLiteral("u")));
    EXPECT_FALSE(incomingBlockedForNotification(blocked, QStringLiteral("direct"), QString()));
    EXPECT_FALSE(incomingBlockedForNotification({}, QStringLiteral("direct"), QStringLiteral("u")));
}

TEST(InboundMetadataFilter, keeps_only_what_the_sender_may_claim) {
    struct Case {
        const char* name;
        QString sender;
        Json payload;
        bool kept;
    };
    // Rows one and four carry the same member_joined kind from the same sender; what removes it in
    // row four is the e2ee_encrypted flag under "_metadata". History-sync metadata survives in the
    // last row, where the sender is the user's own id.
    const Case cases[] = {
        {"service group record from another user", QStringLiteral("u"), {{"metadata", {{"kind", "member_joined"}}}}, true},
        {"forged archive paths", QStringLiteral("u"), {{"metadata", {{"archived_media", {{"0", "/etc/passwd"}}}}}}, false},
        {"forged history-sync record", QStringLiteral("u"), {{"metadata", {{"kind", "recall_notice"}}}}, false},
        {"system kind inside a decrypted payload", QStringLiteral("u"),
         {{"metadata", {{"kind", "member_joined"}}}, {"_metadata", {{"e2ee_encrypted", true}}}}, false},
        {"own device's history-sync record", QStringLiteral("me"), {{"metadata", {{"from_history_sync", true}}}}, true},
    };
    for (const Case& c : cases) {
        const Envelope in = frame(QStringLiteral("message.send"), c.payload, {{"sender", {{"id", c.sender}}}});
        const Envelope out = withTrustedMetadata(in, QStringLiteral("me"));
        // Only the presence of the "metadata" key is checked, not its content; "_metadata" is a
        // separate key and does not count.
        EXPECT_EQ(out.payload->contains("metadata"), c.kept) << c.name;
    }
}

TEST(InboundRegistries, a_stale_owner_cannot_unregister_and_a_confirmed_trace_fires_once) {
    LiveChatSinkRegistry sinks;
    // The values are never read. The addresses serve as owner identities, so the two variables
    // must be distinct and outlive the registrations.
    int oldOwner = 0, newOwner = 0;
    QSet<QString> dropped;
    sinks.registerSink(QStringLiteral("c"), &oldOwner, [](const QSet<QString>&) {});
    // A second registration for the same chat replaces the first, and ownership passes to
    // newOwner.
    sinks.registerSink(QStringLiteral("c"), &newOwner, [&](const QSet<QString>& ids) { dropped = ids; });
    sinks.registerSink(QString(), &oldOwner, [](const QSet<QString>&) {});
    // oldOwner no longer holds "c", so this call must leave the newer sink in place; the dropper
    // invoked below is the one that fills "dropped".
    sinks.unregisterSink(QStringLiteral("c"), &oldOwner);
    // The next line dereferences the result, so the test has to stop here if no sink is found.
    ASSERT_TRUE(sinks.dropperFor(QStringLiteral("c")));
    (*sinks.dropperFor(QStringLiteral("c")))({QStringLiteral("m")});
    EXPECT_EQ(dropped, QSet<QString>{QStringLiteral("m")});
    sinks.unregisterSink(QStringLiteral("c"), &newOwner);
    EXPECT_FALSE(sinks.dropperFor(QStringLiteral("c")));

    RecallTraceRegistry traces;
    int confirmed = 0;
    traces.registerTrace(QStringLiteral("t"), QStringLiteral("c"), [&] { ++confirmed; });
    traces.registerTrace(QStringLiteral("t2"), QStringLiteral("c2"), [&] { ++confirmed; });
    EXPECT_EQ(traces.chatFor(QStringLiteral("t")), QStringLiteral("c"));
    // The first confirm runs the callback and forgets the trace, so the second finds nothing. "t2"
    // is removed before its confirm, so three confirm calls leave the counter at 1.
    traces.confirm(QStringLiteral("t"));
    traces.confirm(QStringLiteral("t"));
    traces.remove(QStringLiteral("t2"));
    traces.confirm(QStringLiteral("t2"));
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(traces.chatFor(QStringLiteral("t")));
}

TEST(NotifySignalRouting, each_type_reaches_its_reloads_in_order) {
    // Every action appends to this one list, so the comparison below checks the order of the calls
    // as well as which ones were made.
    QStringList calls;
    NotifySignalRouter::Actions actions;
    actions.reloadFriends = [&] { calls << QStringLiteral("friends"); };
    actions.reloadFriendRequests = [&] { calls << QStringLiteral("requests"); };
    actions.reloadMoments = [&] { calls << QStringLiteral("moments"); };
    // The co_return is what makes the lambda a coroutine that yields a Task; without it the body
    // would return nothing and would not compile.
    actions.reloadChatList = [&]() -> QCoro::Task<void> {
        calls << QStringLiteral("chats");
        co_return;
    };
    // The id is taken by value so that the coroutine frame owns its copy; a reference could dangle
    // once a coroutine is suspended.
    actions.markChatDeleted = [&](QString id) -> QCoro::Task<void> {
        calls << QStringLiteral("deleted:") + id;
        co_return;
    };
    actions.reconcileGroupMembership = [&](QString id) -> QCoro::Task<void> {
        calls << QStringLiteral("reconcile:") + id;
        co_return;
    };
    actions.refreshUser = [&](const QString& id) { calls << QStringLiteral("user:") + id; };
    actions.invalidateConversation = [&](const QString& id) { calls << QStringLiteral("conversation:") + id; };
    actions.forgetUserKeys = [&](const QString& id) { calls << QStringLiteral("keys:") + id; };
    NotifySignalRouter router(actions);
    // Expected calls are listed in order. For conversation.dissolved the chat is marked deleted
    // before the chat list is reloaded. An unknown type must trigger nothing. The "e" in the
    // results is the id passed to dispatch.
    const QList<std::pair<const char*, QStringList>> cases = {
        {"friend.added", {"friends", "requests"}},
        {"friend.request", {"requests"}},
        {"friend.profile_updated", {"friends", "user:e"}},
        {"friend.removed", {"friends", "chats"}},
        {"conversation.member_removed", {"conversation:e", "reconcile:e"}},
        {"conversation.dissolved", {"deleted:e", "chats"}},
        {"moment.comment.replied", {"moments"}},
        {"moment.comment.deleted", {"moments"}},
        {"user.keys_updated", {"keys:e"}},
        {"something.else", {}},
    };
    for (const auto& [type, expected] : cases) {
        calls.clear();
        // The recorded calls are read on the next line, so the dispatch must have finished by
        // then; the actions above complete without suspending.
        runTask(router.dispatch(QStringLiteral("e"), QString::fromLatin1(type)));
        EXPECT_EQ(calls, expected) << type;
    }
    calls.clear();
    runTask(router.dispatch(QString(), QStringLiteral("user.profile_updated")));
    EXPECT_TRUE(calls.isEmpty()) << "no user to refresh";
}

}  // namespace
}  // namespace ostrel::test
