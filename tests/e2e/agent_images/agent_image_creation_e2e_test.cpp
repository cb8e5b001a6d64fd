// An agent made from a shared agent image, end to end against the stand-in service over loopback
// on one fake clock: the create call, the creating page's state holder polling the instance until it
// runs and then the pairing, and the hand-off into the new platform agent's chat, once.
#include "app/features/agent/data/rest_agent_repository.h"
#include "app/features/agent/logic/agent_image_creation_flow.h"
#include "app/framework/json/json.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

TEST(AgentImageCreationEndToEnd, an_image_instance_runs_pairs_and_opens_its_chat_once) {
    RestTestEnv env([](service::ServiceSettings& settings) {
        settings.devAgentImages = {{.shareCode = QStringLiteral("tutor-01"),
                                    .name = QStringLiteral("Study Buddy"),
                                    .summary = QStringLiteral("A patient tutor"),
                                    .description = QStringLiteral("## Plans your week"),
                                    .avatarUrl = {}}};
        settings.agentImageRunDelay = 4s;
        settings.agentImagePairDelay = 4s;
    });
    env.signIn();
    auto agents = std::make_shared<RestAgentRepository>(env.client);

    const JsonValue created = env.run(agents->createAgentFromImage(QStringLiteral("Study Buddy"), QStringLiteral("tutor-01"),
                                                                   QStringLiteral("Europe/Berlin")));
    const QString instance = (*created)["name"].get<QString>();
    ASSERT_FALSE(instance.isEmpty());

    QList<AgentChatHandOff> handOffs;
    QStringList lookups;
    AgentImageCreationController controller(
        agents, env.scheduler, instance, QStringLiteral("Study Buddy"),
        [&lookups](QString agentId) -> QCoro::Task<DirectChat> {
            lookups.append(agentId);
            return [](QString id) -> QCoro::Task<DirectChat> { co_return DirectChat{QStringLiteral("cnv_lookup_") + id, {}}; }(agentId);
        },
        [&handOffs](AgentChatHandOff handOff) { handOffs.append(handOff); });
    controller.start();
    ASSERT_TRUE(env.waitFor([&] { return controller.state().running; }, 20s)) << "the instance runs";
    EXPECT_FALSE(controller.state().paired);
    ASSERT_TRUE(env.waitFor([&] { return controller.state().paired; }, 20s)) << "then it pairs";
    EXPECT_FALSE(controller.state().failed);

    // The pairing answer names the chat; the agent lookup gives the account's user id.
    const QList<AgentInfo> mine = env.run(agents->fetchAgents());
    ASSERT_EQ(mine.size(), 1);
    EXPECT_TRUE(mine[0].isPlatformManaged());
    EXPECT_EQ(controller.state().peerId, mine[0].userId);
    EXPECT_FALSE(controller.state().conversationId.isEmpty());
    EXPECT_TRUE(lookups.isEmpty()) << "the service's conversation id needs no lookup";

    ASSERT_TRUE(env.waitFor([&] { return !handOffs.isEmpty(); }, 10s));
    EXPECT_EQ(handOffs[0], (AgentChatHandOff{"Study Buddy", mine[0].userId, controller.state().conversationId}));
    env.waitFor([] { return false; }, 500ms);
    EXPECT_EQ(handOffs.size(), 1) << "the chat opens once";
    EXPECT_FALSE(controller.polling());
}

}  // namespace
}  // namespace ostrel::test
