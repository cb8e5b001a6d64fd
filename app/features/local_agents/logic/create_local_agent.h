#pragma once

// Creates a local agent: an agent account activated with the owner's one-time connect code (or, for
// a service declared over the machine channel without a run command, the declaring label's own
// account), stored as a binding and named.
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/state/provider.h"

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentConnectApi;
class AgentRepository;
class LocalAgentsNotifier;
class MachineChannelRecords;

struct LocalAgentRequest {
    /// A host or service-instance id.
    QString hostId;
    QString workdir;
    /// Empty: the account keeps the name the service gave it.
    QString nickname;
    /// Stored as the binding's creation time.
    QString createdAt;
    QString bookmark;
    std::optional<QString> hostProfile;
    std::optional<QString> model;
};

class LocalAgentCreator {
public:
    LocalAgentCreator(std::shared_ptr<AgentRepository> agents, std::shared_ptr<AgentConnectApi> api,
                      QPointer<LocalAgentsNotifier> bindings, std::shared_ptr<MachineChannelRecords> machineChannel);

    /// The stored binding. Failures of the connect code, the activation and the save pass on; a
    /// failed rename does not.
    QCoro::Task<LocalAgentBinding> create(LocalAgentRequest request);

private:
    QCoro::Task<void> addBinding(LocalAgentBinding binding);
    static QCoro::Task<void> renameBeforeBinding(std::shared_ptr<AgentConnectApi> api, QString accessToken, QString nickname,
                                                 std::optional<QString> currentName);

    std::shared_ptr<AgentRepository> m_agents;
    std::shared_ptr<AgentConnectApi> m_api;
    QPointer<LocalAgentsNotifier> m_bindings;
    std::shared_ptr<MachineChannelRecords> m_machineChannel;
};

extern const Provider<std::shared_ptr<LocalAgentCreator>> localAgentCreatorProvider;

}  // namespace ostrel
