#pragma once

// What the agent pages need to know about an agent that also runs on this computer: its local
// binding, the pipe it is, or the machine-channel identity it is the main agent of. The local-agent
// logic holds those lists and stands beside this feature on the same floor (it reads agent
// accounts through it), so app/main installs the lookups and the few machine-channel actions the
// agent pages take.
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// A pipe identity as the manage page and its permission panel show it.
struct AgentPipeLookup {
    /// The label of the main agent the pipe belongs to.
    QString ownerScope;
    /// The main agent's name as the pipe view carries it.
    QString mainAgentName;
    /// The agent id of the main agent's local binding; "" when it has none here.
    QString mainAgentId;
    friend bool operator==(const AgentPipeLookup&, const AgentPipeLookup&) = default;
};

/// The lookups of one agent id against the current local-agent state.
struct AgentLocalLookups {
    std::optional<LocalAgentBinding> binding;
    std::optional<AgentPipeLookup> pipe;
    /// The label of the machine-channel identity whose main agent this is (never with a pipe).
    std::optional<QString> machineScope;
    /// The display name of the binding's host, when this application knows the host.
    std::optional<QString> hostName;
    /// The binding's program was not found when its service was last checked: the agent's account
    /// may be connected, yet it cannot answer.
    bool programMissing = false;

    bool isLocal() const { return binding.has_value(); }
    bool isPipe() const { return pipe.has_value(); }
    friend bool operator==(const AgentLocalLookups&, const AgentLocalLookups&) = default;
};

/// Nothing local until app/main installs the real lookups (rebuilt whenever the local agents,
/// the pipes or the machine-channel identities change).
extern const ProviderFamily<AgentLocalLookups, QString> agentLocalLookupsProvider;

/// The orchestration values of a machine-channel identity, with the settings text they came from
/// (so that successive choices build on each other before any of them is written).
struct AgentOrchestrationSettings {
    static constexpr int defaultPipeMax = 3;
    QString text;
    /// "pipe-create": true asks the owner first.
    bool pipeCreateAsk = true;
    /// "pipe-max".
    int pipeMax = defaultPipeMax;
    /// "remote-session".
    bool remoteSession = true;
    friend bool operator==(const AgentOrchestrationSettings&, const AgentOrchestrationSettings&) = default;
};

/// The machine-channel actions of the agent pages.
class AgentMachineChannelAccess {
public:
    virtual ~AgentMachineChannelAccess() = default;
    /// The settings of `scope`; none when no identity has that label.
    virtual std::optional<AgentOrchestrationSettings> settingsOf(const QString& scope) const = 0;
    /// `settings` with `key` set to `value`, as the settings file would read after the change.
    virtual AgentOrchestrationSettings withValue(const AgentOrchestrationSettings& settings, const QString& key,
                                                 const QString& value) const = 0;
    /// Stores `settings` as the settings of `scope`, away from the caller's turn; failures are
    /// logged.
    virtual QCoro::Task<void> saveSettings(QString scope, AgentOrchestrationSettings settings) = 0;
    /// Forgets the pipe whose agent id is `agentId` on this computer.
    virtual QCoro::Task<void> deletePipe(QString agentId) = 0;
};

/// Null until app/main installs it: no settings are found and no pipe is forgotten.
extern const Provider<std::shared_ptr<AgentMachineChannelAccess>> agentMachineChannelAccessProvider;

}  // namespace ostrel
