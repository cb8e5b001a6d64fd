#pragma once

// A label's main agent: the local agent binding that shares the conversation of the label's own
// account. It answers the owner's unrouted texts in that chat, and follows the service the label
// declares.
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/local_agents/logic/machine_channel_records.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class LocalAgentsNotifier;

/// The first binding in the conversation; none for an empty conversation id.
std::optional<LocalAgentBinding> mainAgentBindingOf(const QList<LocalAgentBinding>& bindings,
                                                    const QString& conversationId);

/// Adds the label's main agent on a fresh "machine-channel" instance, working and keeping its
/// workspace in `workdir`, unless the conversation already has one.
QCoro::Task<void> ensureMainAgentBinding(LocalAgentsNotifier& notifier, QList<LocalAgentBinding> bindings,
                                         MachineChannelCreds creds, QString createdAt, QStringList addedServiceIds,
                                         QString workdir);

/// Points the label's main agent at the declared service and folders. The host changes only from
/// an attach instance that no declaration names; the workspace root only once its folder moved.
QCoro::Task<void> upgradeMainAgentService(LocalAgentsNotifier& notifier, QList<LocalAgentBinding> bindings,
                                          MachineChannelCreds creds,
                                          QMap<QString, MachineServiceDeclaration> declarations,
                                          QString serviceId, QString workdir, QString workspaceRoot);

/// Moves workdir/ostrel to root/ostrel. True when nothing had to move (no workdir, no folder,
/// or root already has one, which then stays) or the move succeeded.
bool migrateMainAgentWorkspace(const QString& workdir, const QString& workspaceRoot);

/// Whether a binding's host is a "machine-channel" instance still waiting for a declaration with
/// a run command. Declarations not loaded yet (none) mean no.
bool isWaitingDeclaredService(const QString& hostId,
                              const std::optional<QMap<QString, MachineServiceDeclaration>>& declarations);

}  // namespace ostrel
