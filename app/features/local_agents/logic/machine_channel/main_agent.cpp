/*
 * Finds, creates and updates the local agent binding that belongs to an account's conversation,
 * and tells whether a host still waits for a command. Both coroutines start from the same lookup
 * by conversation id: one adds a binding when there is none, the other edits the one it finds.
 * They decide on the binding list they were given and do not read it again, so callers should pass
 * a current one. Declarations settle whether an attach host is already claimed and must keep its
 * id.
 */
#include "app/features/local_agents/logic/machine_channel/main_agent.h"

#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/local_agents/logic/local_agents_provider.h"

#include <QDir>
#include <QFileInfo>

namespace ostrel {

namespace {

// Used both to mint host ids and to recognise them through adapterIdOf. If it changed, ids minted
// with the old text would no longer count as attach hosts.
const QString kAttachHostBase = QStringLiteral("machine-channel");
const QString kMainAgentWorkspaceFolder = QStringLiteral("ostrel");

// Compares both ids, because a declaration may carry a service id, a native service id or both.
bool isDeclaredServiceId(const QMap<QString, MachineServiceDeclaration>& declarations, const QString& hostId) {
    return std::any_of(declarations.cbegin(), declarations.cend(), [&](const MachineServiceDeclaration& d) {
        return d.serviceId == hostId || d.nativeServiceId == hostId;
    });
}

}  // namespace

std::optional<LocalAgentBinding> mainAgentBindingOf(const QList<LocalAgentBinding>& bindings,
                                                    const QString& conversationId) {
    // Without this, an empty id would match a binding whose own conversation id is empty.
    if (conversationId.isEmpty()) return std::nullopt;
    for (const LocalAgentBinding& binding : bindings)
        if (binding.conversationId == conversationId) return binding;
    return std::nullopt;
}

// The notifier is held by reference and must outlive the task. The other arguments are copied into
// the coroutine, so the caller's own values may go away while it is suspended.
QCoro::Task<void> ensureMainAgentBinding(LocalAgentsNotifier& notifier, QList<LocalAgentBinding> bindings,
                                         MachineChannelCreds creds, QString createdAt, QStringList addedServiceIds,
                                         QString workdir) {
    if (mainAgentBindingOf(bindings, creds.conversationId)) co_return;
    LocalAgentBinding binding;
    binding.agentId = creds.agentId;
    binding.userId = creds.userId;
    binding.ownerId = creds.ownerId;
    binding.conversationId = creds.conversationId;
    binding.hostId = mintServiceInstanceId(kAttachHostBase, addedServiceIds);
    binding.workdir = workdir;
    // Both folders start out equal; upgradeMainAgentService can later change each one separately.
    binding.workspaceRoot = workdir;
    binding.nickname = creds.nickname;
    binding.accessToken = creds.accessToken;
    binding.refreshToken = creds.refreshToken;
    binding.createdAt = createdAt;
    co_await notifier.add(std::move(binding));
}

QCoro::Task<void> upgradeMainAgentService(LocalAgentsNotifier& notifier, QList<LocalAgentBinding> bindings,
                                          MachineChannelCreds creds,
                                          QMap<QString, MachineServiceDeclaration> declarations,
                                          QString serviceId, QString workdir, QString workspaceRoot) {
    if (serviceId.isEmpty()) co_return;
    const std::optional<LocalAgentBinding> main = mainAgentBindingOf(bindings, creds.conversationId);
    if (!main) co_return;
    // A root whose folder did not move would leave the agent without its workspace.
    const QString root =
        !workspaceRoot.isEmpty() && migrateMainAgentWorkspace(workdir, workspaceRoot) ? workspaceRoot : QString();

    LocalAgentBinding::Changes changes;
    const bool undeclaredAttach =
        adapterIdOf(main->hostId) == kAttachHostBase && !isDeclaredServiceId(declarations, main->hostId);
    // A main agent that already runs on another kind of host, or on a declared instance, keeps its
    // host. Its folders may still change below.
    if (main->hostId != serviceId && undeclaredAttach) changes.hostId = serviceId;
    if (!workdir.isEmpty() && workdir != main->workdir) changes.workdir = workdir;
    if (!root.isEmpty() && root != main->workspaceRoot) changes.workspaceRoot = root;
    // When nothing differs the binding is not replaced, so repeating a call with the same values
    // causes no further update.
    if (!changes.hostId && !changes.workdir && !changes.workspaceRoot) co_return;
    co_await notifier.replace(main->copyWith(changes));
}

bool migrateMainAgentWorkspace(const QString& workdir, const QString& workspaceRoot) {
    if (workdir.isEmpty()) return true;
    const QString from = workdir + QLatin1Char('/') + kMainAgentWorkspaceFolder;
    const QString to = workspaceRoot + QLatin1Char('/') + kMainAgentWorkspaceFolder;
    if (!QFileInfo::exists(from)) return true;
    // An existing target wins and nothing is merged; the source folder stays where it is. This
    // also covers equal workdir and root, where both paths are the same and no rename is tried.
    if (QFileInfo::exists(to)) return true;
    // The rename does not create missing parent folders, so the root has to exist first.
    if (!QDir().mkpath(workspaceRoot)) return false;
    return QDir().rename(from, to);
}

bool isWaitingDeclaredService(const QString& hostId,
                              const std::optional<QMap<QString, MachineServiceDeclaration>>& declarations) {
    if (adapterIdOf(hostId) != kAttachHostBase || !declarations) return false;
    // The declaration with this id decides: with a run command the answer is no, without one it is
    // yes.
    for (const MachineServiceDeclaration& declaration : *declarations)
        if (declaration.serviceId == hostId) return declaration.runCommand.isEmpty();
    // An attach host that no loaded declaration names is still waiting.
    return true;
}

}  // namespace ostrel
