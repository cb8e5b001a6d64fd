// A local agent's connection against the stand-in service over loopback: what was queued while it
// was offline arrives in a catch-up batch, runs one turn and is acknowledged, so neither a
// reconnect nor a token refresh replays it; the refresh stores the new pair and the session
// comes back with it.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/ws/agent_device_id.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/agent_connection/agent_on_service.h"
#include "tests/features/local_agents/connection/connection_rig.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(AgentConnectionEndToEnd, a_queued_owner_message_runs_once_across_reconnects_and_a_refresh) {
    MessageCapture capture;
    RestTestEnv env;
    const ServiceAgent agent = activateServiceAgent(env);
    const QString& ownerId = agent.ownerId;
    const AgentActivation& activation = agent.activation;

    QTemporaryDir workspace;
    const auto host = std::make_shared<ScriptedHost>();
    LocalAgentConnectionSetup setup = serviceAgentSetup(agent, workspace.path(), host);
    QList<LocalAgentBinding> persisted;
    setup.persistBinding = [&persisted](LocalAgentBinding binding) -> QCoro::Task<void> {
        persisted.push_back(binding);
        co_return;
    };
    LocalAgentConnectionDeps deps = serviceAgentDeps(env, agent);
    auto connection = std::make_shared<LocalAgentConnectionImpl>(setup, deps);
    const QString deviceId = deriveWsDeviceId(activation.userId, activation.ownerId);
    service::RealtimeHub& hub = env.service.service().realtime();

    // The first connect makes the device known; then the owner writes while the agent is away.
    env.run(connection->connect());
    ASSERT_EQ(connection->realtimeStatus(), WsConnStatus::connected);
    env.run(connection->disconnect());
    hub.enqueue(activation.userId, deviceId,
                {chatMessage(QStringLiteral("msg-owner-1"), activation.conversationId, ownerId, QStringLiteral("hello"))});
    ASSERT_EQ(hub.queuedCount(activation.userId, deviceId), 1);

    env.run(connection->connect());
    ASSERT_TRUE(env.waitFor([&] { return host->calls.size() == 1 && hub.queuedCount(activation.userId, deviceId) == 0; }));
    EXPECT_TRUE(host->calls[0]->request.prompt.contains(QStringLiteral("hello")));

    env.run(connection->refreshTokens());
    ASSERT_TRUE(env.waitFor([&] { return connection->realtimeStatus() == WsConnStatus::connected; }));
    ASSERT_EQ(persisted.size(), 1);
    EXPECT_TRUE(connection->binding().refreshToken != activation.refreshToken);
    EXPECT_EQ(persisted[0].refreshToken, connection->binding().refreshToken);
    EXPECT_EQ(env.run(env.store->read(LocalAgentStore::refreshTokenKey(activation.agentId))),
              connection->binding().refreshToken);

    // The old refresh token is spent: a holder still using it gets the pair renewed meanwhile.
    const AgentTokens stale{activation.accessToken, activation.refreshToken};
    const AgentTokens taken = env.run(deps.refresher->refresh(activation.agentId, stale));
    EXPECT_EQ(taken.refreshToken, connection->binding().refreshToken);

    EXPECT_EQ(host->calls.size(), 1);
    EXPECT_EQ(hub.queuedCount(activation.userId, deviceId), 0);
    env.run(connection->dispose());
    for (const QString& secret : {activation.accessToken, activation.refreshToken, taken.accessToken, taken.refreshToken})
        EXPECT_FALSE(capture.text().contains(secret));
}

}  // namespace
}  // namespace ostrel::test
