// The conversation repositories against the stand-in service over loopback: paging, the direct
// and self chats, group management with its access rights, announcements, agent settings, the
// synced id sets, and the per-user details cache.
#include "app/core/network/api_exception.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/features/chat/data/agent_group_settings_repository.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/data/conv_prefs_sync_repository.h"
#include "app/features/chat/data/conversation_details_cache.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/data/group_repository.h"
#include "app/framework/state/providers.h"
#include "service/accounts/dev_accounts.h"
#include "service/conversations/conversation_store.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// watchGroupNickname inside a provider; the key is the conversation id and the user id, joined by "|".
const ProviderFamily<QString, QString> groupNicknameOf{
    QStringLiteral("groupNicknameOf"), [](Ref& ref, const QString& key) {
        // The key is split at its first bar: section 0 to 0 is the conversation id and everything
        // after it is the user id. A conversation id containing a bar would therefore be cut
        // short.
        return watchGroupNickname(ref, key.section(u'|', 0, 0), key.section(u'|', 1));
    }};

// Each test gets a fresh service with three users and starts signed in as Alice. Requests go over
// loopback with the current token, while store() reaches the service's data directly, for setup
// that needs no request.
class ConversationRepositories : public ::testing::Test {
protected:
    // The users must exist before signInAs, which asks the service for a token for that user id.
    ConversationRepositories() {
        service::Service& s = env.service.service();
        alice = service::createDevUser(s, QStringLiteral("Alice")).userId;
        bob = service::createDevUser(s, QStringLiteral("Bob")).userId;
        carol = service::createDevUser(s, QStringLiteral("Carol")).userId;
        signInAs(alice);
    }

    // Only the stored token changes. The client and the repositories stay the same objects and act
    // for the new user from the next request on.
    void signInAs(const QString& userId) { env.run(env.tokens->setAccessToken(env.service.accessToken(userId))); }

    // Made anew for each call over the service's own store and clock, so what it writes is what
    // the next request reads, stamped with the test's time.
    service::ConversationStore store() {
        return service::ConversationStore(env.service.service().store(), env.service.service().clock());
    }

    template <typename T>
    T run(QCoro::Task<T> task) {
        return env.run(std::move(task));
    }
    // Wraps the task in one that yields a bool, so that env.run has a result to return. The task
    // is passed as a parameter and not captured: a coroutine keeps its parameters in its own
    // frame, while captures would die with the temporary lambda.
    void run(QCoro::Task<void> task) {
        env.run([](QCoro::Task<void> inner) -> QCoro::Task<bool> {
            co_await std::move(inner);
            co_return true;
        }(std::move(task)));
    }

    /// The ApiException code of `task`, or -1 when it did not fail with one.
    template <typename T>
    int failureCode(QCoro::Task<T> task) {
        // Only ApiException is turned into a code. Any other exception passes through and fails
        // the test, so it can't be mistaken for the -1 of a call that succeeded.
        try {
            if constexpr (std::is_void_v<T>)
                run(std::move(task));
            else
                (void)run(std::move(task));
        } catch (const ApiException& error) {
            return error.code();
        }
        return -1;
    }

    ConversationDetails details(const QString& chatId) { return run(fetchConversationDetails(env.client, chatId)); }

    // Must be declared before the repositories: members are built in order, and their initializers
    // below use env.client.
    RestTestEnv env;
    QString alice;
    QString bob;
    QString carol;
    RestChatRepository chats{env.client};
    GroupRepository groups{env.client};
    AgentGroupSettingsRepository agentSettings{env.client};
};

TEST_F(ConversationRepositories, pages_cover_every_conversation_once_newest_first) {
    QStringList created;
    // The clock moves one second after each group, so no two share a time and the order is
    // certain. Prepending keeps the expected list newest first, from G34 down to G0.
    for (int i = 0; i < 35; ++i) {
        created.prepend(store().createGroup(alice, QStringLiteral("G%1").arg(i), {bob}));
        env.scheduler->advance(1s);
    }
    // Made last, so it would head the list if groups without Alice were let in.
    store().createGroup(bob, QStringLiteral("not mine"), {carol});

    // Of 35 groups the first page holds 30 and the second the other 5. The nextBefore of the first
    // page is the cursor for the second.
    const ChatListPage first = run(chats.listChats());
    ASSERT_EQ(first.chats.size(), 30);
    EXPECT_TRUE(first.hasMore());
    const ChatListPage second = run(chats.listChats(*first.nextBefore));
    ASSERT_EQ(second.chats.size(), 5);
    EXPECT_FALSE(second.hasMore());

    QStringList listed;
    for (const Chat& chat : first.chats + second.chats) listed.append(chat.id);
    // One comparison of the joined pages catches a gap, a repeat at the page border and a wrong
    // order.
    EXPECT_EQ(listed, created);
    EXPECT_EQ(first.chats.front().title, "G34");
    EXPECT_EQ(first.chats.front().type, "group");
    EXPECT_GT(first.chats.front().updatedAt, second.chats.back().updatedAt);
}

TEST_F(ConversationRepositories, direct_and_self_chats_come_back_as_chat_rows) {
    // The conversation is made by a plain post, and its id is read from data.conversation in the
    // reply.
    const QString direct = jsonString(
        (*run(env.client->post(QStringLiteral("/conversations/direct"), Json{{"peer_id", bob}})))["data"]["conversation"],
        "id");
    const QString self =
        jsonString((*run(env.client->post(QStringLiteral("/conversations/self"))))["data"]["conversation"], "id");
    // Asking again finds the same conversations.
    EXPECT_EQ(jsonString((*run(env.client->post(QStringLiteral("/conversations/self"))))["data"]["conversation"], "id"),
              self);

    const std::optional<Chat> directChat = run(chats.fetchConversation(direct, alice));
    // Both the chat and its peer are optional, so this stops the test before the lines below
    // dereference them.
    ASSERT_TRUE(directChat && directChat->peer);
    EXPECT_EQ(directChat->type, "direct");
    EXPECT_EQ(directChat->peer->id, bob);
    EXPECT_EQ(directChat->peer->nickname, "Bob");
    const std::optional<Chat> selfChat = run(chats.fetchConversation(self, alice));
    ASSERT_TRUE(selfChat);
    EXPECT_EQ(selfChat->type, "self");
    // A self chat has no other side, so the row must come without a peer and not with Alice as her
    // own.
    EXPECT_FALSE(selfChat->peer);

    // Bob is not in Alice's notes: for him the conversation does not exist.
    signInAs(bob);
    EXPECT_EQ(failureCode(chats.fetchConversation(self, bob)), 19001);
}

TEST_F(ConversationRepositories, group_changes_follow_the_callers_role) {
    // The creator is not in the list but joins as owner, so two invited ids make three
    // participants. An empty title is accepted and stored as empty.
    const QString group = run(groups.createGroup(QString(), {bob, carol}));
    ConversationDetails d = details(group);
    EXPECT_EQ(d.title, "");
    EXPECT_EQ(d.creatorId, alice);
    ASSERT_EQ(d.participants.size(), 3);
    EXPECT_EQ(d.participant(alice)->role, "owner");

    signInAs(bob);
    // As a plain member Bob may change neither the title nor a role, but his own nickname goes
    // through. Its spaces are trimmed, as the "Bobby" read further down shows.
    EXPECT_EQ(failureCode(groups.updateGroupTitle(group, QStringLiteral("Bob's"))), 19003);
    EXPECT_EQ(failureCode(groups.setMemberRole(group, carol, QStringLiteral("admin"))), 19003);
    run(groups.setMyGroupNickname(group, QStringLiteral("  Bobby ")));

    signInAs(alice);
    run(groups.setMemberRole(group, bob, QStringLiteral("admin")));
    // Ownership can't be handed out as a role, even by the owner. In this test it passes on only
    // when the owner leaves.
    EXPECT_EQ(failureCode(groups.setMemberRole(group, bob, QStringLiteral("owner"))), 19002);
    run(groups.setMemberAddPolicy(group, QStringLiteral("owner_only")));

    signInAs(bob);
    // An admin may change title, description and avatar, and may remove a member, but the add
    // policy stays with the owner. Each of the three updates returns the value now stored.
    EXPECT_EQ(run(groups.updateGroupTitle(group, QStringLiteral("Team"))), "Team");
    EXPECT_EQ(run(groups.updateGroupDescription(group, QStringLiteral("About"))), "About");
    EXPECT_EQ(run(groups.updateGroupAvatar(group, QStringLiteral("https://cdn.example/a.png"))),
              "https://cdn.example/a.png");
    EXPECT_EQ(failureCode(groups.setMemberAddPolicy(group, QStringLiteral("all_members"))), 19003);
    run(groups.removeMember(group, carol));

    signInAs(carol);
    EXPECT_EQ(failureCode(groups.addMember(group, carol)), 19001);  // removed: the group is gone for her

    signInAs(alice);
    // Read again because d is a snapshot taken before the changes and does not follow them.
    d = details(group);
    EXPECT_EQ(d.title, "Team");
    EXPECT_EQ(d.memberAddPolicy, "owner_only");
    EXPECT_EQ(d.participant(bob)->role, "admin");
    EXPECT_EQ(d.participant(bob)->groupNickname, "Bobby");
    EXPECT_EQ(d.participant(carol), nullptr);
    // Leaving is refused for a self chat, with a code of its own, different from the one for a
    // role that is too low.
    EXPECT_EQ(failureCode(groups.leaveGroup(store().ensureSelfChat(alice))), 19004);

    // The owner leaves: the admin takes over, and only the owner may dissolve.
    run(groups.leaveGroup(group));
    // Having left, Alice gets the same code as for a conversation she was never in.
    EXPECT_EQ(failureCode(chats.fetchConversation(group, alice)), 19001);
    signInAs(bob);
    EXPECT_EQ(details(group).participant(bob)->role, "owner");
    run(groups.dissolveGroup(group));
    // Once dissolved, the group is gone even for Bob, who was its owner a moment ago.
    EXPECT_EQ(failureCode(fetchConversationDetails(env.client, group)), 19001);
}

TEST_F(ConversationRepositories, announcements_are_managed_by_owner_and_admins_and_bump_the_revision) {
    const QString group = run(groups.createGroup(QStringLiteral("Team"), {bob}));
    const GroupAnnouncement first = run(groups.createAnnouncement(group, QStringLiteral("Hello")));
    EXPECT_EQ(first.authorId, alice);
    EXPECT_TRUE(first.createdAt.has_value());
    const GroupAnnouncement second = run(groups.createAnnouncement(group, QStringLiteral("Second")));
    // Editing returns the changed announcement; the id stays valid for it.
    EXPECT_EQ(run(groups.editAnnouncement(group, first.id, QStringLiteral("Hello all"))).content, "Hello all");

    signInAs(bob);
    // A plain member may read the announcements but not write one.
    EXPECT_EQ(failureCode(groups.createAnnouncement(group, QStringLiteral("mine"))), 19003);
    const QList<GroupAnnouncement> listed = run(groups.listAnnouncements(group));
    ASSERT_EQ(listed.size(), 2);
    // The list runs newest first, so the first announcement is last. Its later edit did not move
    // it to the front.
    EXPECT_EQ(listed.back().content, "Hello all");

    signInAs(alice);
    run(groups.deleteAnnouncement(group, second.id));
    // Deleting twice is an error and not a silent success, and the failed call must leave the
    // revision alone.
    EXPECT_EQ(failureCode(groups.deleteAnnouncement(group, second.id)), 19002);
    EXPECT_EQ(run(groups.listAnnouncements(group)).size(), 1);
    // Two creations, one edit and one deletion make 4. Bob's refused creation and the second
    // deletion don't count.
    EXPECT_EQ(details(group).announcementRevision, 4);
}

TEST_F(ConversationRepositories, the_owner_tunes_only_their_own_agents_in_a_group) {
    service::Service& s = env.service.service();
    const service::DevAccount helper = service::createDevAgent(s, alice, QStringLiteral("Helper"));
    const service::DevAccount bobsAgent = service::createDevAgent(s, bob, QStringLiteral("Other"));
    // Agents join a group by their user id, while the settings calls below name them by agent id;
    // the two must not be mixed up.
    const QString group = run(groups.createGroup(QStringLiteral("Team"), {bob, helper.userId, bobsAgent.userId}));

    const QList<OwnerAgentSettings> listed = run(agentSettings.listForGroup(group));
    // Two agents are in the group, but the list holds only the one Alice owns, with default
    // settings until the first patch.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.front().agentId, helper.agentId);
    EXPECT_EQ(listed.front().nickname, "Helper");
    EXPECT_EQ(listed.front().settings, AgentGroupSettings());

    const AgentGroupSettings muted = run(agentSettings.patch(group, helper.agentId, {.muted = true}));
    EXPECT_TRUE(muted.muted);
    EXPECT_EQ(muted.replyMode, "all");
    EXPECT_EQ(muted.version, 1);
    // A patch leaves the fields it doesn't name as they were, so muted is still true. Each
    // accepted patch raises the version by one, here from 1 to 2.
    const AgentGroupSettings tuned = run(
        agentSettings.patch(group, helper.agentId, {.replyMode = QStringLiteral("mention"), .batchDelaySeconds = 3}));
    EXPECT_TRUE(tuned.muted);
    EXPECT_EQ(tuned.batchDelaySeconds, 3);
    EXPECT_EQ(tuned.version, 2);

    for (const AgentGroupSettings::Changes& refused :
         {AgentGroupSettings::Changes{.replyMode = QStringLiteral("never")},
          AgentGroupSettings::Changes{.batchDelaySeconds = -1}}) {
        EXPECT_THROW(run(agentSettings.patch(group, helper.agentId, refused)), AppException);
    }
    // Handlers are tried in order, so an ApiException is told apart before the plain AppException
    // has its message compared. The caller should get the service's own words to show.
    try {
        (void)run(agentSettings.patch(group, bobsAgent.agentId, {.muted = true}));
        ADD_FAILURE() << "another owner's agent was changed";
    } catch (const ApiException&) {
        ADD_FAILURE() << "the service's message should come as a plain error";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), "not one of your agents");
    }
    // Equality includes version 2, which proves that none of the refused patches wrote anything.
    EXPECT_EQ(run(agentSettings.listForGroup(group)).front().settings, tuned);
}

TEST_F(ConversationRepositories, the_synced_id_sets_are_per_user_and_per_kind) {
    RestConvPrefsSyncRepository pinned(env.client, QStringLiteral("/conversations/pinned"));
    RestConvPrefsSyncRepository muted(env.client, QStringLiteral("/conversations/muted"));
    EXPECT_EQ(run(pinned.push({"cnv_a", "cnv_b"})), QSet<QString>({"cnv_a", "cnv_b"}));
    // The first argument adds and the second removes: {a, b} plus c, less a and x, leaves {b, c}.
    // Removing an id that isn't in the set is no error, and the reply is the whole set after the
    // change.
    EXPECT_EQ(run(pinned.push({"cnv_c"}, {"cnv_a", "cnv_x"})), QSet<QString>({"cnv_b", "cnv_c"}));
    EXPECT_EQ(run(pinned.fetch()), QSet<QString>({"cnv_b", "cnv_c"}));
    // The kind is chosen by the path alone, so pinning must leave the muted set empty.
    EXPECT_TRUE(run(muted.fetch()).isEmpty());
    EXPECT_THROW(run(pinned.push({"../x"})), TransportException);  // the set stays as it was

    EXPECT_EQ(run(pinned.fetch()), QSet<QString>({"cnv_b", "cnv_c"}));

    signInAs(bob);
    // The same repository object now reads Bob's set, because the owner of the set follows from
    // the token.
    EXPECT_TRUE(run(pinned.fetch()).isEmpty());
}

TEST_F(ConversationRepositories, the_details_cache_is_filled_by_the_provider_and_emptied_for_another_user) {
    const QString group = run(groups.createGroup(QStringLiteral("Team"), {bob}));
    run(groups.setMyGroupNickname(group, QStringLiteral("Boss")));
    ProviderContainer container({apiClientProvider.overrideWithValue(env.client)});
    // The container's user id is set apart from the token in env; the cache check at the end
    // depends on this one.
    setCurrentUserId(container, alice);
    // The handle is held to the end of the test, so the details provider has a listener
    // throughout.
    const auto keep = container.listen(conversationDetailsProvider(group), [](auto) {});
    // Before the details arrive there is no name to show.
    EXPECT_EQ(*container.read(groupNicknameOf(group + u'|' + alice)), "");
    const ConversationDetails fetched = run(container.future(conversationDetailsProvider(group)));
    EXPECT_EQ(fetched.title, "Team");
    // Nothing here writes to the cache: fetching through the provider has to fill it.
    EXPECT_EQ((*container.read(conversationDetailsCacheProvider))->get(group), fetched);
    EXPECT_FALSE(*container.read(conversationGoneProvider(group)));
    EXPECT_EQ(*container.read(groupNicknameOf(group + u'|' + alice)), "Boss");
    // Carol is not a participant, so the name is empty even though the details are loaded.
    EXPECT_EQ(*container.read(groupNicknameOf(group + u'|' + carol)), "");

    setCurrentUserId(container, bob);
    // Changing the user must empty the cache, or Bob could be shown details fetched for Alice.
    EXPECT_EQ((*container.read(conversationDetailsCacheProvider))->size(), 0);
}

TEST_F(ConversationRepositories, a_dissolved_group_is_reported_gone) {
    const QString group = run(groups.createGroup(QStringLiteral("Team"), {bob}));
    run(groups.dissolveGroup(group));
    ProviderContainer container({apiClientProvider.overrideWithValue(env.client)});
    setCurrentUserId(container, alice);
    // Listened to before the fetch, so it has to react to the failure and not just compute its
    // answer afterwards.
    const auto keep = container.listen(conversationGoneProvider(group), [](auto) {});
    // The group was dissolved before the container existed, so this first fetch already fails. The
    // error still reaches the caller, and the gone flag is set beside it.
    EXPECT_THROW(run(container.future(conversationDetailsProvider(group))), ApiException);
    EXPECT_TRUE(*container.read(conversationGoneProvider(group)));
}

}  // namespace
}  // namespace ostrel::test
