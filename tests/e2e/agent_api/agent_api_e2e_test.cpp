// An agent account end to end against the stand-in service over loopback: the owner makes a
// connect code through the agent repository, the agent activates with it, and then works with its
// own token alone: chats, a crowded group, settings, behavior, uploads, moments, a friend request
// and token rotation. Nothing it logs carries a token.
#include "app/core/network/api_path.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/agent/data/rest_agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_social_api.h"
#include "app/features/local_agents/logic/create_local_agent.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "service/accounts/dev_accounts.h"
#include "service/http/router.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/message_capture.h"
#include "tests/support/fakes/agent_repository_stub.h"

#include <QFile>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Runs agent accounts against a service fixture, with the owner's session and the agent's tokens
// kept apart: the owner acts through env.client and the agent through AgentConnectApi with a token
// passed to each call. One side usually makes a change and the other reads it back, which shows
// that it reached the service. The first test walks through the whole life of an account in order,
// and later steps use ids and tokens from earlier ones. The second lets LocalAgentCreator do the
// setup and checks what it leaves behind. Expected refusals go through the helper below, which
// turns a thrown error into a value whose code can be compared.
template <typename T>
AgentConnectException agentApiE2eFailure(RestTestEnv& env, QCoro::Task<T> task) {
    try {
        env.run(std::move(task));
    } catch (const AgentConnectException& error) {
        return error;
    }
    // Reached when the task finishes normally. Throwing fails the test, where returning a made-up
    // error would only show as a wrong code. Exceptions of another type pass through the handler
    // above unchanged.
    throw std::runtime_error("the call did not fail");
}

TEST(AgentApiEndToEnd, an_agent_made_from_a_connect_code_works_with_its_own_token) {
    // Declared first, so it is in place before the first sign-in and request, and the check at the
    // end covers the whole run.
    MessageCapture capture;
    RestTestEnv env;
    const QString ownerId = env.signIn()["user"]["id"].get<QString>();
    RestAgentRepository agents(env.client);
    const AgentConnectApi api(env.scheduler, ServiceEndpoints(env.service.baseUrl()));
    QStringList profileReads;
    // Records the user id of each single profile read. The prefix "/v1/users/" has 10 characters,
    // so mid(10) turns "/v1/users/abc" into "abc". Search shares the prefix and is left out, or it
    // would count as a user called "search".
    env.service.service().router().setObserver([&](const service::ServiceRequest& request) {
        if (request.method == service::Router::Method::Get && request.path.startsWith("/v1/users/") &&
            request.path != "/v1/users/search")
            profileReads.append(request.path.mid(10));
    });

    // Activation spends the code; the binding keeps its tokens in the secure store only.
    const QString code = (*env.run(agents.createConnectCode()))["code"].get<QString>();
    const AgentActivation activation = env.run(api.connect(code, QStringLiteral("linux")));
    EXPECT_EQ(activation.ownerId, ownerId);
    EXPECT_TRUE(activation.agentId.startsWith("agt_"));
    // The same call with the same code now fails, so a code works for one activation.
    EXPECT_EQ(agentApiE2eFailure(env, api.connect(code, QStringLiteral("linux"))).code(), 10041);
    const QString token = activation.accessToken;
    // Set with the agent's token and read back below through the owner's agent list.
    env.run(api.setNickname(token, QStringLiteral("Scout")));
    LocalAgentStore bindings(env.store, env.roots.path() + QStringLiteral("/local_agents.json"));
    LocalAgentBinding binding{.agentId = activation.agentId,
                              .userId = activation.userId,
                              .ownerId = activation.ownerId,
                              .conversationId = activation.conversationId,
                              .hostId = QStringLiteral("claudecode"),
                              .workdir = env.roots.path(),
                              .nickname = QStringLiteral("Scout"),
                              .accessToken = activation.accessToken,
                              .refreshToken = activation.refreshToken};
    env.run(bindings.save({binding}));
    ASSERT_EQ(env.run(bindings.load()), QList<LocalAgentBinding>{binding});
    // Reads the raw file instead of going through the store, so an access token written into it
    // would be found.
    QFile file(bindings.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(token.toUtf8()));
    const QList<AgentInfo> listed = env.run(agents.fetchAgents());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].id, activation.agentId);
    EXPECT_EQ(listed[0].nickname, "Scout");

    const QList<AgentConversationRow> chats = env.run(api.conversations(token));
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats[0].id, activation.conversationId);
    // From the agent's side the other party of its first chat is the owner.
    EXPECT_EQ(chats[0].peerId, ownerId);

    // A group of the owner, the agent and 100 more: at most 60 profile reads, never the agent's.
    QStringList memberIds{activation.userId};
    for (int i = 0; i < 100; ++i)
        memberIds.append(service::createDevUser(env.service.service(), QStringLiteral("Member %1").arg(i)).userId);
    // The owner makes this request, so the owner joins without being listed: owner, agent and 100
    // others make 102 members.
    const JsonValue created = env.run(env.client->post(
        QStringLiteral("/conversations"), Json{{"type", "group"}, {"title", "Crowd"}, {"member_ids", memberIds}}));
    const QString group = (*created)["data"]["conversation"]["id"].get<QString>();
    // Drops the reads made by earlier steps, so the limit below applies to the groupMembers call
    // alone.
    profileReads.clear();
    const QList<AgentGroupMember> members = env.run(api.groupMembers(token, group, activation.userId));
    // 102 members less the agent itself, which is passed in as the one to leave out.
    EXPECT_EQ(members.size(), 101);
    EXPECT_LE(profileReads.size(), 60);
    EXPECT_FALSE(profileReads.contains(activation.userId));
    for (const AgentGroupMember& member : members) EXPECT_NE(member.userId, activation.userId);
    // With 101 members and at most 60 profile reads, at least 41 have no profile to take a name
    // from. The last one is among them and shows its id as its name.
    EXPECT_EQ(members.last().name, members.last().userId) << "late members are named by their ids";

    // The owner writes the settings and the agent reads them below with its own token. This path
    // names the agent by agentId, while the permissions path further down uses its userId.
    env.run(env.client->patch(apiPath({u"conversations", group, u"agents", activation.agentId, u"settings"}),
                              Json{{"muted", true}, {"reply_mode", "mention"}, {"batch_delay_seconds", 4}}));
    // The expected fields follow the order of the patch above: muted, reply mode, delay. A group
    // absent from the result would give a default value and fail the comparison.
    EXPECT_EQ(env.run(api.groupSettings(token)).value(group), (GroupSettings{true, QStringLiteral("mention"), 4}));
    env.run(agents.updateAgentBehavior(activation.agentId, QStringLiteral("Answer briefly.")));
    EXPECT_EQ(env.run(api.behavior(token, activation.agentId)), "Answer briefly.");

    const UploadedMedia media = env.run(api.uploadMedia(token, "hello", QStringLiteral("note.txt"), QStringLiteral("text/plain")));
    EXPECT_FALSE(media.url.isEmpty());
    EXPECT_EQ(media.name, "note.txt");

    // What changes the agent's standing waits for the owner's say unless the owner allowed it.
    env.run(env.client->patch(apiPath({u"agents", activation.userId, u"permissions"}),
                              Json{{"moment.publish", "allow"},
                                   {"moment.comment", "allow"},
                                   {"moment.react", "allow"},
                                   {"moment.delete", "allow"},
                                   {"friend.accept", "allow"}}));

    // A moment with an image, commented on, reacted to, seen by the owner and deleted.
    const AgentSocialApi social = api.social(token);
    // The hex escape ends at P, which is not a hex digit, so the content is four bytes long.
    const QString image = env.run(social.uploadImage("\x89PNG", QStringLiteral("pic.png"), QStringLiteral("image/png")));
    // The upload returns a full address on the service, which is passed on unchanged as the
    // moment's image.
    EXPECT_TRUE(image.startsWith(env.service.baseUrl() + "/files/"));
    const JsonValue published = env.run(social.publishMoment(QStringLiteral("First light"), {image}));
    const QString moment = (*published)["moment"]["id"].get<QString>();
    env.run(social.commentOnMoment(moment, QStringLiteral("Looks good")));
    env.run(social.reactToMoment(moment, QStringLiteral("👍")));
    const AgentMomentDetail detail = env.run(social.moment(moment));
    EXPECT_EQ(detail.moment.imageCount, 1);
    EXPECT_EQ(detail.moment.commentsTotal, 1);
    EXPECT_EQ(detail.moment.reactionCount, 1);
    // Stops the test before the first comment is indexed.
    ASSERT_EQ(detail.comments.size(), 1);
    EXPECT_EQ(detail.comments[0].authorId, activation.userId);
    // Read through the owner's client, so this shows that the moment is visible to someone other
    // than its author.
    EXPECT_EQ((*env.run(env.client->get(QStringLiteral("/moments"))))["data"]["moments"][0]["id"].get<QString>(), moment);
    env.run(social.deleteMoment(moment));
    // Reading a deleted moment is an error with code 404, not an empty detail.
    EXPECT_EQ(agentApiE2eFailure(env, social.moment(moment)).code(), 404);

    // A person asks the agent to be friends; the agent finds the request and accepts it.
    const QString cy = service::createDevUser(env.service.service(), QStringLiteral("Cy")).userId;
    // Sent straight to the service as Cy, since env.client carries the owner's session. The path
    // therefore includes the /v1 prefix that paths given to the client leave out.
    ASSERT_EQ(env.service.post("/v1/friendships", Json{{"user_id", activation.userId}, {"greeting", "hello"}},
                               ServiceFixture::bearer(env.service.accessToken(cy)))
                  .code(),
              0);
    EXPECT_EQ(env.run(social.searchUsers(QStringLiteral("Cy"), 5)).first().id, cy);
    const QList<AgentFriendRequestRow> incoming = env.run(social.friendRequests(QStringLiteral("incoming")));
    ASSERT_EQ(incoming.size(), 1);
    EXPECT_EQ(incoming[0].peerNickname, "Cy");
    // The `true` accepts the request; the friend list below shows the effect.
    env.run(social.respondToFriendRequest(incoming[0].id, true));
    QStringList friendIds;
    for (const AgentFriendRow& row : env.run(social.friends())) friendIds.append(row.id);
    // The owner is already a friend without any request made in this test. The list comparison
    // depends on order, so Cy, who was accepted later, must come second.
    EXPECT_EQ(friendIds, (QStringList{ownerId, cy}));

    // Refresh rotates both tokens; the old refresh token is refused from then on.
    env.scheduler->advance(2s);
    const AgentTokens rotated = env.run(api.refresh(activation.refreshToken));
    EXPECT_NE(rotated.accessToken, activation.accessToken);
    EXPECT_NE(rotated.refreshToken, activation.refreshToken);
    // A used refresh token gets a different code from a spent connect code: 10003 here, 10041
    // above.
    EXPECT_EQ(agentApiE2eFailure(env, api.refresh(activation.refreshToken)).code(), 10003);
    // The new access token reaches the same account: the chat with the owner and the group make
    // two. Accepting Cy added no conversation.
    EXPECT_EQ(env.run(api.conversations(rotated.accessToken)).size(), 2);
    // Replaces the two tokens and keeps the other fields. After a rotation this save is needed,
    // because the stored refresh token would be refused at the next refresh.
    env.run(bindings.save({binding.copyWith({.accessToken = rotated.accessToken, .refreshToken = rotated.refreshToken})}));
    EXPECT_EQ(env.run(bindings.load()).first().refreshToken, rotated.refreshToken);

    // Comes after the last call, so old and new tokens are both looked for in everything captured.
    for (const QString& secret : {activation.accessToken, activation.refreshToken, rotated.accessToken, rotated.refreshToken})
        EXPECT_FALSE(capture.text().contains(secret));
}

/// The owner's repository, remembering the connect codes it handed out.
class CodeKeepingRepository final : public AgentRepositoryStub {
public:
    // Shares ownership of the wrapped repository. Calls overridden here are passed to it; the rest
    // keep the stub's behavior.
    explicit CodeKeepingRepository(std::shared_ptr<AgentRepository> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override { return m_inner->getAgent(agentId); }
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString& agentId) override {
        return m_inner->getAgentGlimlet(agentId);
    }
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString& agentId) override {
        return m_inner->getPluginUpdate(agentId);
    }
    QCoro::Task<JsonValue> createConnectCode(bool force) override {
        // A copy in the coroutine's frame keeps the wrapped repository alive while the call is
        // suspended. `codes` is still reached through `this`, so this object must live until the
        // task ends.
        const std::shared_ptr<AgentRepository> inner = m_inner;
        const JsonValue answer = co_await inner->createConnectCode(force);
        // Runs after the answer has arrived, so a request that throws adds no code.
        codes.append((*answer)["code"].get<QString>());
        co_return answer;
    }
    QCoro::Task<QList<AgentInfo>> fetchAgents() override { return m_inner->fetchAgents(); }
    QCoro::Task<void> updateAgentBehavior(const QString& agentId, const QString& behavior) override {
        return m_inner->updateAgentBehavior(agentId, behavior);
    }
    QCoro::Task<void> decidePermissionRequest(const QString& agentId, const QString& requestId,
                                              const QString& decision) override {
        return m_inner->decidePermissionRequest(agentId, requestId, decision);
    }

    // In the order they were handed out, for tests to try again once they should be spent.
    QStringList codes;

private:
    std::shared_ptr<AgentRepository> m_inner;
};

TEST(AgentApiEndToEnd, the_owner_creates_a_local_agent_that_is_stored_named_and_working) {
    MessageCapture capture;
    RestTestEnv env;
    const QString ownerId = env.signIn()["user"]["id"].get<QString>();
    // The test keeps the concrete type and shares the same object with the creator, so it can read
    // the codes afterwards.
    auto agents = std::make_shared<CodeKeepingRepository>(std::make_shared<RestAgentRepository>(env.client));
    auto api = std::make_shared<AgentConnectApi>(env.scheduler, ServiceEndpoints(env.service.baseUrl()));
    auto store = std::make_shared<LocalAgentStore>(env.store, env.roots.path() + QStringLiteral("/local_agents.json"));
    LocalAgentsNotifier list(bindingsFileOf(store), true);
    env.run(list.load());
    // The creator gets a QPointer, which does not own the list. The list is declared first and so
    // outlives the creator.
    LocalAgentCreator creator(agents, api, QPointer(&list), std::make_shared<MachineChannelRecords>());

    // One call covers the steps the first test makes by hand: getting a code, connecting, naming
    // and saving. The spaces around the model name are deliberate and are expected to be gone from
    // the result.
    const LocalAgentBinding binding = env.run(creator.create({.hostId = QStringLiteral("claudecode"),
                                                              .workdir = env.roots.path(),
                                                              .nickname = QStringLiteral("Scout"),
                                                              .createdAt = QStringLiteral("2026-03-02T09:00:00"),
                                                              .model = QStringLiteral(" sonnet ")}));
    EXPECT_EQ(binding.ownerId, ownerId);
    EXPECT_TRUE(binding.agentId.startsWith("agt_"));
    EXPECT_EQ(binding.model, QStringLiteral("sonnet"));
    // Creation asks for exactly one code. The assertion also guards the index in the next check.
    ASSERT_EQ(agents->codes.size(), 1);
    EXPECT_EQ(agentApiE2eFailure(env, api->connect(agents->codes[0], QStringLiteral("claudecode"))).code(), 10041)
        << "the code is spent";

    // Loads from the store itself instead of asking the notifier, so it shows that the binding was
    // really saved.
    EXPECT_EQ(env.run(store->load()), QList<LocalAgentBinding>{binding});
    QFile file(store->path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(binding.accessToken.toUtf8()));
    const QList<AgentInfo> listed = env.run(agents->fetchAgents());
    ASSERT_EQ(listed.size(), 1);
    // The nickname given to create() has reached the service, since this list comes from the
    // owner's repository and not from the local binding.
    EXPECT_EQ(listed[0].nickname, "Scout");

    // Uses the token from the returned binding, which shows that the new agent can work at once
    // without a refresh.
    const QList<AgentConversationRow> chats = env.run(api->conversations(binding.accessToken));
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(chats[0].id, binding.conversationId);
    EXPECT_EQ(chats[0].peerId, ownerId);
    for (const QString& secret : {binding.accessToken, binding.refreshToken})
        EXPECT_FALSE(capture.text().contains(secret));
}

}  // namespace
}  // namespace ostrel::test
