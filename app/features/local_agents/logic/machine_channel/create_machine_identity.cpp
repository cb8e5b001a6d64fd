/*
 * Creates an agent account in three dependent requests: a connect code, its activation, and the
 * nickname, which needs the access token from the activation. The result collects the activation's
 * ids and tokens.
 */
#include "app/features/local_agents/logic/machine_channel/create_machine_identity.h"

#include "app/framework/logging/logger.h"
#include "app/features/local_agents/data/agent_connect_api.h"

namespace ostrel {

namespace {

const Logger machineIdentityLog(QStringLiteral("machine_channel.identity"));

}  // namespace

QCoro::Task<MachineChannelCreds> createMachineIdentity(const AgentConnectApi& api, MachineConnectCodeSource codeOf,
                                                       QString nickname) {
    // The handle is cheap and shares its client: a copy outlives the caller's across the waits.
    const AgentConnectApi client = api;
    auto asking = codeOf();
    const QString code = co_await std::move(asking);
    // Checked before connecting, so no activation request is made with an empty code.
    if (code.isEmpty()) throw AgentConnectException(QStringLiteral("server returned no connect code"));
    auto connecting = client.connect(code, machineChannelPlatform);
    const AgentActivation activation = co_await std::move(connecting);
    MachineChannelCreds creds;
    creds.agentId = activation.agentId;
    creds.userId = activation.userId;
    creds.ownerId = activation.ownerId;
    creds.conversationId = activation.conversationId;
    // This is the requested nickname; it stays in the result even when the service refuses it
    // below.
    creds.nickname = nickname;
    creds.accessToken = activation.accessToken;
    creds.refreshToken = activation.refreshToken;
    // The account already exists at this point, so throwing would lose the only copy of its tokens
    // here. The failure is logged instead.
    try {
        auto naming = client.setNickname(activation.accessToken, nickname);
        co_await std::move(naming);
    } catch (const std::exception&) {
        machineIdentityLog.w(QStringLiteral("the nickname of agent %1 was not set").arg(activation.agentId),
                             std::current_exception());
    }
    co_return creds;
}

}  // namespace ostrel
