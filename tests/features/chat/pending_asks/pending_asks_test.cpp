/*
 * Follows open asks on fake time: the inbox or the permission provider takes them in, the merged
 * list orders them by expiry and drops them once it has passed, and the row and rail marks are
 * derived from that list. The fixture's cases share one container with a live subscription on the
 * list; the mark table calls the predicate directly, and the last test builds its own container
 * with the sink override to cover a change of user. Expiry shows up 50 ms late throughout, because
 * the list is recomputed only after that slack.
 */
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "tests/features/chat/pending_asks/pending_asks_test_support.h"

namespace ostrel::test {
namespace {

const QString kAgentChat = QStringLiteral("cnv_agent");
const QString kGroup = QStringLiteral("grp_team");

// Passing no peer type leaves the chat's peer unset, which differs from a peer with an empty type.
Chat chatOf(const QString& id, const QString& type, std::optional<QString> peerType) {
    Chat chat;
    chat.id = id;
    chat.type = type;
    if (peerType) chat.peer = ChatPeer{.id = QStringLiteral("usr_peer"), .nickname = {}, .avatarUrl = {}, .type = *peerType};
    return chat;
}

TEST_F(PendingAsksTest, inbox_ignores_incomplete_asks_and_keeps_the_first_note_of_an_id) {
    const qint64 expiry = now() + 60'000;
    // An ask needs both an id and a chat id. Either one empty means nothing is stored, so the
    // entry noted further down is the first for ask-1.
    inbox().noteAsk(QString(), kAgentChat, expiry);
    inbox().noteAsk(QStringLiteral("ask-1"), QString(), expiry);
    EXPECT_TRUE(inbox().state().entries.isEmpty());

    inbox().noteAsk(QStringLiteral("ask-1"), kAgentChat, expiry);
    // Same id, but another chat and a later expiry. The first note wins, which the comparison with
    // the original chat and expiry proves.
    inbox().noteAsk(QStringLiteral("ask-1"), QStringLiteral("cnv_other"), expiry + 30'000);
    ASSERT_EQ(inbox().state().entries.size(), 1);
    EXPECT_EQ(inbox().state().entries[0],
              (PendingAsk{QStringLiteral("ask-1"), PendingAskKind::agentAsk, kAgentChat, expiry}));

    // An expired ask stays in the inbox, so noting it again cannot reopen it.
    advance(60'100);
    // 60'100 ms lies beyond the 60'000 ms expiry plus the slack, so the open list is empty. The
    // next check asks the inbox itself, which does not filter by time.
    EXPECT_TRUE(openIds().isEmpty());
    EXPECT_TRUE(inbox().isPending(QStringLiteral("ask-1")));
    inbox().noteAsk(QStringLiteral("ask-1"), kAgentChat, now() + 60'000);
    EXPECT_TRUE(openIds().isEmpty());
}

TEST_F(PendingAsksTest, removals_publish_only_when_an_entry_goes) {
    const qint64 expiry = now() + 60'000;
    inbox().noteAsk(QStringLiteral("a"), kAgentChat, expiry);
    inbox().noteAsk(QStringLiteral("b"), QStringLiteral("cnv_b"), expiry);
    inbox().noteAsk(QStringLiteral("c"), kAgentChat, expiry);
    inbox().noteAsk(QStringLiteral("d"), QStringLiteral("cnv_b"), expiry);

    int changes = 0;
    // Connected after the four notes, so only removals are counted.
    QObject::connect(&inbox(), &NotifierBase::changed, [&] { ++changes; });
    // An unknown chat, unknown ids, an empty list and a single unknown id: none of these takes an
    // entry out, so none may emit changed and make listeners recompute.
    inbox().clearForChat(QStringLiteral("cnv_none"));
    inbox().reconcileResolved({QStringLiteral("x"), QStringLiteral("y")});
    inbox().reconcileResolved({});
    inbox().resolveAsk(QStringLiteral("x"));
    EXPECT_EQ(changes, 0);

    // Takes out a and c together with a single publication. The remaining b and d have the same
    // expiry and come back in the order they were noted.
    inbox().clearForChat(kAgentChat);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(openIds(), (QStringList{"b", "d"}));

    // A mixed list removes what it knows, here d, and passes over the unknown x.
    inbox().reconcileResolved({QStringLiteral("d"), QStringLiteral("x")});
    EXPECT_EQ(changes, 2);
    inbox().resolveAsk(QStringLiteral("b"));
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(openIds().isEmpty());
}

TEST_F(PendingAsksTest, an_ask_leaves_the_list_by_itself_shortly_after_its_expiry) {
    inbox().noteAsk(QStringLiteral("ask-1"), kAgentChat, now() + 1'000);
    EXPECT_EQ(openIds(), QStringList{"ask-1"});

    // The recompute is due at 1'000 + 50 = 1'050 ms. At 1'049 ms the ask has been expired for 49
    // ms but is still listed; one more millisecond fires the timer.
    advance(1'049);
    EXPECT_EQ(openIds(), QStringList{"ask-1"}) << "nothing recomputes the list before the slack has passed";
    advance(1);
    EXPECT_TRUE(openIds().isEmpty());
    // One tick in total: the ask's expiry caused it, and nothing ticked before.
    EXPECT_EQ(container.read(pendingAskTickerProvider).state(), 1);
    EXPECT_EQ(scheduler->pendingCount(), 0) << "no timer is left once nothing can expire";
}

TEST_F(PendingAsksTest, asks_and_permission_requests_are_listed_soonest_first_and_each_expiry_is_timed) {
    inbox().noteAsk(QStringLiteral("ask-10s"), kAgentChat, now() + 10'000);
    inbox().noteAsk(QStringLiteral("ask-5s"), kAgentChat, now() + 5'000);
    // perm-gone has already expired by 1 ms when it is set, so it is never listed. The other two
    // are sorted in among the asks by expiry: 2, 5, 7 and 10 seconds.
    setPermissions({permissionRequest(QStringLiteral("perm-7s"), kGroup, now() + 7'000),
                    permissionRequest(QStringLiteral("perm-gone"), kGroup, now() - 1),
                    permissionRequest(QStringLiteral("perm-2s"), kGroup, now() + 2'000)});
    EXPECT_EQ(openIds(), (QStringList{"perm-2s", "ask-5s", "perm-7s", "ask-10s"}));

    const auto permission = container.read(pendingAsksProvider)->at(0);
    EXPECT_EQ(permission.kind, PendingAskKind::permission);
    EXPECT_EQ(permission.chatId, kGroup);

    // The permission request arrived after the asks, yet its expiry is the first one timed.
    advance(2'050);
    EXPECT_EQ(openIds(), (QStringList{"ask-5s", "perm-7s", "ask-10s"}));
    // This reaches 5'050 ms, the slack after ask-5s. The last step ends at 10'050 ms and runs over
    // both 7'050 and 10'050, so it passes only if the timer is set again after each expiry.
    advance(3'000);
    EXPECT_EQ(openIds(), (QStringList{"perm-7s", "ask-10s"}));
    advance(5'000);
    EXPECT_TRUE(openIds().isEmpty());
}

// An agent ask marks a chat only if the chat id matches, the type is direct and the peer is an
// agent. A permission request needs just the matching chat id.
TEST(PendingAskMarks, agent_asks_mark_only_the_direct_agent_chat_and_permissions_mark_any_chat) {
    // The expiry of 1 lies far in the past, yet such asks still mark their chat: the predicate
    // leaves expiry to whoever builds the list.
    const QList<PendingAsk> agentAskIn = {{QStringLiteral("a"), PendingAskKind::agentAsk, kAgentChat, 1}};
    const QList<PendingAsk> groupAsk = {{QStringLiteral("a"), PendingAskKind::agentAsk, kGroup, 1}};
    const QList<PendingAsk> groupPermission = {{QStringLiteral("p"), PendingAskKind::permission, kGroup, 1}};
    const QList<PendingAsk> humanPermission = {{QStringLiteral("p"), PendingAskKind::permission, QStringLiteral("cnv_h"), 1}};
    const QList<PendingAsk> humanAsk = {{QStringLiteral("a"), PendingAskKind::agentAsk, QStringLiteral("cnv_h"), 1}};
    const Chat agentChat = chatOf(kAgentChat, QStringLiteral("direct"), QStringLiteral("agent"));
    const Chat group = chatOf(kGroup, QStringLiteral("group"), std::nullopt);
    // Separates the two conditions: the peer is an agent, but the type is group, so an agent ask
    // must not mark it.
    const Chat groupWithAgentPeer = chatOf(kGroup, QStringLiteral("group"), QStringLiteral("agent"));
    const Chat humanChat = chatOf(QStringLiteral("cnv_h"), QStringLiteral("direct"), QStringLiteral("user"));

    struct Case {
        const char* name;
        Chat chat;
        QList<PendingAsk> asks;
        bool marked;
    };
    const Case cases[] = {
        {"agent ask, direct agent chat", agentChat, agentAskIn, true},
        {"agent ask of another chat", agentChat, groupAsk, false},
        {"agent ask in a group", group, groupAsk, false},
        {"agent ask in a group with an agent peer", groupWithAgentPeer, groupAsk, false},
        {"permission in a group", group, groupPermission, true},
        {"permission in a chat with a person", humanChat, humanPermission, true},
        {"agent ask in a chat with a person", humanChat, humanAsk, false},
        {"nothing open", agentChat, {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(chatHoldsPendingAsk(c.chat, c.asks), c.marked) << c.name;
}

TEST_F(PendingAsksTest, row_and_rail_marks_follow_the_list_and_a_row_hears_only_of_its_own_mark) {
    const Chat agentChat = chatOf(kAgentChat, QStringLiteral("direct"), QStringLiteral("agent"));
    const auto& row = pendingAskOnRowProvider(PendingAskRowKey::of(agentChat));
    int rowChanges = 0;
    // The listener is not called for the value present at the start, so rowChanges counts real
    // changes only. The subscription has to stay in scope for the counts to go on.
    const ProviderSubscription rowListener = container.listen(row, [&](const auto&) { ++rowChanges; });
    EXPECT_FALSE(*container.read(row));
    EXPECT_FALSE(*container.read(pendingAskMarkProvider));

    // A request raised outside any chat has nowhere to lead: no rail mark.
    setPermissions({permissionRequest(QStringLiteral("perm"), QString(), now() + 5'000)});
    EXPECT_FALSE(*container.read(pendingAskMarkProvider));

    // The list changes, but this row's value stays false, so its listener stays silent while the
    // rail mark comes on.
    inbox().noteAsk(QStringLiteral("ask-elsewhere"), kGroup, now() + 3'000);
    EXPECT_EQ(rowChanges, 0);
    EXPECT_TRUE(*container.read(pendingAskMarkProvider));

    inbox().noteAsk(QStringLiteral("ask-here"), kAgentChat, now() + 1'000);
    EXPECT_TRUE(*container.read(row));
    EXPECT_EQ(rowChanges, 1);
    // ask-here expires at 1 second, ahead of ask-elsewhere at 3 seconds and the chatless request
    // at 5 seconds.
    EXPECT_EQ(nextPendingAskTarget(*container.read(pendingAsksProvider))->id, "ask-here");

    advance(1'050);
    EXPECT_FALSE(*container.read(row));
    EXPECT_EQ(rowChanges, 2);
    // At 3'050 ms ask-elsewhere goes too. The request without a chat is still open until 5'000 ms,
    // but it cannot keep the rail mark on, and the row hears nothing because its value was already
    // false.
    advance(2'000);
    EXPECT_EQ(rowChanges, 2);
    EXPECT_FALSE(*container.read(pendingAskMarkProvider));
}

TEST(PendingAskInboxBinding, the_realtime_sink_reaches_the_inbox_of_the_signed_in_user) {
    auto scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
                                 agentAskSinkOverride()}};
    setCurrentUserId(container, QStringLiteral("usr_a"));
    const ProviderSubscription listening = container.listen(pendingAsksProvider, [](const auto&) {});

    // The provider holds a function that returns the sink, hence the second pair of parentheses.
    // The sink is looked up at the time of the call.
    AgentAskInboxSink* sink = (*container.read(agentAskSinkProvider))();
    ASSERT_NE(sink, nullptr);
    sink->noteAsk(QStringLiteral("ask-1"), kAgentChat, scheduler->nowMs() + 60'000);
    EXPECT_EQ(askIds(*container.read(pendingAsksProvider)), QStringList{"ask-1"});

    // Another account starts with no open asks, and its asks time out on their own.
    setCurrentUserId(container, QStringLiteral("usr_b"));
    EXPECT_TRUE(container.read(pendingAsksProvider)->isEmpty());
    // Fetched again after the change of user, so that the note goes to the inbox of usr_b and not
    // through a pointer obtained for usr_a.
    sink = (*container.read(agentAskSinkProvider))();
    sink->noteAsk(QStringLiteral("ask-2"), kAgentChat, scheduler->nowMs() + 1'000);
    EXPECT_EQ(askIds(*container.read(pendingAsksProvider)), QStringList{"ask-2"});
    scheduler->advance(std::chrono::milliseconds(1'050));
    EXPECT_TRUE(container.read(pendingAsksProvider)->isEmpty());
}

}  // namespace
}  // namespace ostrel::test
