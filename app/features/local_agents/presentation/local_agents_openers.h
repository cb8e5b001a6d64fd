#pragma once

// How the local agents board opens the capability and creation flows: the add-capability sheet in
// a desktop modal, and the create page as a page of the board's modal (a new modal outside one).
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/local_agent_store.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// Shows the add-capability sheet over `context`'s window. Completes with the id of the program
/// capability a flow added (the board then offers to create an agent on it); none when the sheet
/// was closed, or when a model-API service was added (those close without an offer).
QCoro::Task<std::optional<QString>> openAddLocalAgentServiceSheet(ProviderContainer& container, QWidget* context);

/// Shows the create page with the capabilities `hosts` (at least one), `host` preselected (the
/// first when null). Inside a modal it is pushed on the modal's navigator. Completes with the new
/// local agent, or none when dismissed.
QCoro::Task<std::optional<LocalAgentBinding>> openCreateLocalAgentPage(ProviderContainer& container, QWidget* context,
                                                                       LocalAgentHostList hosts,
                                                                       std::shared_ptr<LocalAgentHost> host = nullptr);

}  // namespace ostrel
