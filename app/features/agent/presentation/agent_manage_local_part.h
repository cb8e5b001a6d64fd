#pragma once

// The parts of the agent manage page that exist only for an agent running on this computer: a
// local agent's model settings, persona and schedule rows and its deletion, a machine-channel main
// agent's pipe pool, and a pipe's section. The local-agent pages build them over state this feature
// cannot reach, and app/main installs their factory; without it the page shows none of them.
#include "app/features/agent/logic/agent_local_lookups.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <functional>
#include <memory>

class QWidget;

namespace ostrel {

class AgentManagePage;

/// One per page; it holds what the owner chose on the page across its renders.
class AgentManageLocalPart {
public:
    virtual ~AgentManageLocalPart() = default;
    /// "Model settings", for a local agent whose host is known.
    virtual QList<QWidget*> modelSettings(const AgentLocalLookups& local) = 0;
    /// "Pipe pool", for a machine-channel main agent.
    virtual QList<QWidget*> pipePool(const AgentLocalLookups& local) = 0;
    /// "Pipe", for a pipe.
    virtual QList<QWidget*> pipeSection(const AgentLocalLookups& local) = 0;
    /// The persona and schedule rows of the "Behavior & persona" card, for a local agent.
    virtual QList<QWidget*> writtenRows(const AgentLocalLookups& local) = 0;
    /// Stops and forgets the local agent after deleting its account; the page shows it deleting.
    virtual void deleteLocalAgent() = 0;
};

using AgentManageLocalPartFactory = std::function<std::unique_ptr<AgentManageLocalPart>(AgentManagePage& page)>;

/// Empty until app/main installs the local-agent pages' factory.
extern const Provider<AgentManageLocalPartFactory> agentManageLocalPartProvider;

}  // namespace ostrel
