#pragma once

// A local agent activated on the stand-in service over loopback and connected with the app's own
// connection: the owner signs in and redeems a connect code for the agent, and the agent's
// connection talks to the service's realtime socket. What the suites differ in (the host, the
// collaborators beyond the common ones, what the owner's client is) they add themselves.
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/agent/data/rest_agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/channel/local_agent_connection_impl.h"
#include "app/features/local_agents/logic/channel/turn_runner.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <QLocale>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace ostrel::test {

inline const AppLocalizations& agentOnServiceTexts() { return lookupAppLocalizations(QLocale(QLocale::English)); }

struct ServiceAgent {
    QString ownerId;
    std::shared_ptr<AgentConnectApi> api;
    AgentActivation activation;
};

/// Signs the owner in on `env` and activates a new agent with a connect code; the agent's tokens
/// are kept in `env`'s store, where its refresher looks for them.
inline ServiceAgent activateServiceAgent(RestTestEnv& env) {
    ServiceAgent agent;
    agent.ownerId = env.signIn()["user"]["id"].get<QString>();
    RestAgentRepository agents(env.client);
    agent.api = std::make_shared<AgentConnectApi>(env.scheduler, ServiceEndpoints(env.service.baseUrl()));
    const QString code = (*env.run(agents.createConnectCode()))["code"].get<QString>();
    agent.activation = env.run(agent.api->connect(code, QStringLiteral("linux")));
    env.run(env.store->write(LocalAgentStore::accessTokenKey(agent.activation.agentId), agent.activation.accessToken));
    env.run(env.store->write(LocalAgentStore::refreshTokenKey(agent.activation.agentId), agent.activation.refreshToken));
    return agent;
}

/// The activated agent, named "Scout", working in `workdir` with `host`; nothing is persisted.
inline LocalAgentConnectionSetup serviceAgentSetup(const ServiceAgent& agent, const QString& workdir,
                                                   std::shared_ptr<LocalAgentHost> host) {
    const AgentActivation& activation = agent.activation;
    LocalAgentConnectionSetup setup;
    setup.binding = LocalAgentBinding{.agentId = activation.agentId,
                                      .userId = activation.userId,
                                      .ownerId = activation.ownerId,
                                      .conversationId = activation.conversationId,
                                      .hostId = QStringLiteral("scripted"),
                                      .workdir = workdir,
                                      .nickname = QStringLiteral("Scout"),
                                      .accessToken = activation.accessToken,
                                      .refreshToken = activation.refreshToken};
    setup.host = std::move(host);
    setup.api = agent.api;
    setup.persistBinding = [](LocalAgentBinding) -> QCoro::Task<void> { co_return; };
    return setup;
}

/// Sockets to `env`'s service, token refreshes through the agent's api into `env`'s store, and
/// turns run on the host.
inline LocalAgentConnectionDeps serviceAgentDeps(RestTestEnv& env, const ServiceAgent& agent) {
    LocalAgentConnectionDeps deps;
    deps.scheduler = env.scheduler;
    // Read per attempt: a restarted service listens on a new port.
    ServiceFixture* service = &env.service;
    deps.channelFactory = [service]() -> QCoro::Task<std::unique_ptr<WsChannelAdapter>> {
        co_return WsChannelAdapter::open(QUrl(service->wsUrl()));
    };
    deps.refresher = std::make_shared<AgentTokenRefresher>(
        [api = agent.api](QString refreshToken) { return api->refresh(std::move(refreshToken)); },
        AgentTokenRefresher::TokenVault::secureStore(env.store));
    deps.texts = agentOnServiceTexts;
    deps.runTurn = runHost;
    return deps;
}

/// The agent connected on the service, with the owner's own client online to talk to it.
class AgentOnServiceTest : public ::testing::Test {
protected:
    /// `wire` adds what the suite's connection runs beyond the common collaborators.
    void connectAgent(std::shared_ptr<LocalAgentHost> host,
                      const std::function<void(LocalAgentConnectionDeps&)>& wire = {}) {
        ServiceAgent agent = activateServiceAgent(env);
        ownerId = agent.ownerId;
        api = agent.api;
        activation = agent.activation;

        owner = std::make_unique<RealtimeDevice>(env.service, ownerId, QStringLiteral("owner-desk"));
        owner->start();
        ASSERT_TRUE(env.waitFor([&] { return owner->status() == WsConnStatus::connected; }));

        LocalAgentConnectionDeps deps = serviceAgentDeps(env, agent);
        if (wire) wire(deps);
        connection = std::make_shared<LocalAgentConnectionImpl>(serviceAgentSetup(agent, workspace.path(), host), deps);
        env.run(connection->connect());
        ASSERT_EQ(connection->realtimeStatus(), WsConnStatus::connected);
    }

    void TearDown() override {
        if (connection) env.run(connection->dispose());
        owner.reset();
    }

    /// The owner's client sends a text into a chat with the agent; its message id.
    QString ownerSays(const QString& text, std::optional<QString> chatId = std::nullopt, bool group = false) {
        const QString chat = chatId.value_or(activation.conversationId);
        const QString messageId = QStringLiteral("owner-msg-%1").arg(++sent);
        const QString type = group ? QStringLiteral("group") : QStringLiteral("direct");
        Json payload{{"message_id", messageId},
                     {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}};
        Envelope uplink = frame(QStringLiteral("message.send"), payload,
                                {{"trace_id", QString(QStringLiteral("trace-") + messageId)},
                                 {"chat_id", chat},
                                 {"chat_type", type},
                                 {"to", {{"id", chat}, {"type", type}}}});
        uplink.emittedAt = env.scheduler->nowMs();
        EXPECT_EQ(owner->ws().sendUplink(uplink), UplinkOutcome::sent);
        return messageId;
    }

    RestTestEnv env;
    QString ownerId;
    std::shared_ptr<AgentConnectApi> api;
    AgentActivation activation;
    std::unique_ptr<RealtimeDevice> owner;
    QTemporaryDir workspace;
    std::shared_ptr<LocalAgentConnectionImpl> connection;
    int sent = 0;
};

}  // namespace ostrel::test
