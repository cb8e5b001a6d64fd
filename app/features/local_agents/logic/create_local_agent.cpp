/*
 * Creates an agent by one of two routes that both end in a stored binding. A machine-channel
 * service declared without a run command reuses the identity already held for its label; any other
 * host goes through a connect code and an activation call. Either way the account is renamed first
 * and the binding is added after that, and the finished binding is returned to the caller. Missing
 * prerequisites surface as exceptions, while a failed rename is only logged.
 */
#include "app/features/local_agents/logic/create_local_agent.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_connect_api_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/json/json.h"

#include <QDebug>

namespace ostrel {

namespace {

const QString kNoConnectCode = QStringLiteral("server returned no connect code");
const QString kNoDeclaration = QStringLiteral(
    "this service has no live declaration — re-open the tool that declared it and let it knock again");
const QString kNoIdentity = QStringLiteral(
    "the declaring identity is missing on this machine — the service must knock again before an agent can be "
    "created on it");

// Reduces a blank model to none, so a binding never stores an empty or space-only name: "  " gives
// nullopt and " x " gives "x".
std::optional<QString> trimmedModel(const std::optional<QString>& model) {
    if (!model) return std::nullopt;
    const QString trimmed = model->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

}  // namespace

LocalAgentCreator::LocalAgentCreator(std::shared_ptr<AgentRepository> agents, std::shared_ptr<AgentConnectApi> api,
                                     QPointer<LocalAgentsNotifier> bindings,
                                     std::shared_ptr<MachineChannelRecords> machineChannel)
    : m_agents(std::move(agents)),
      m_api(std::move(api)),
      m_bindings(std::move(bindings)),
      m_machineChannel(std::move(machineChannel)) {}

QCoro::Task<void> LocalAgentCreator::addBinding(LocalAgentBinding binding) {
    // The QPointer turns null once the notifier is destroyed. Throwing then makes creation fail
    // visibly instead of returning a binding that was never stored.
    if (!m_bindings) throw AppException(QStringLiteral("the local agents list is gone"));
    co_await m_bindings->add(std::move(binding));
}

// Renamed before the binding is added: the board, the chat list and the chat fetch the new
// account's profile as soon as the binding appears, and would keep the service's default name.
QCoro::Task<void> LocalAgentCreator::renameBeforeBinding(std::shared_ptr<AgentConnectApi> api, QString accessToken,
                                                         QString nickname, std::optional<QString> currentName) {
    // An unknown current name (nullopt) never equals a nickname, so the activation route renames
    // whenever a nickname was given. The identity route skips the call when the account already
    // carries that name.
    if (nickname.isEmpty() || nickname == currentName) co_return;
    try {
        co_await api->setNickname(accessToken, nickname);
    } catch (const std::exception& error) {
        // The agent exists either way; the page shows the service's name until a later rename.
        qWarning().noquote() << QStringLiteral("[local agents] renaming the new agent failed:") << error.what();
    }
}

QCoro::Task<LocalAgentBinding> LocalAgentCreator::create(LocalAgentRequest request) {
    // Copies: the creator may be replaced while a step waits.
    const std::shared_ptr<AgentRepository> agents = m_agents;
    // Holding these shared pointers in the coroutine frame keeps both services alive across every
    // co_await below.
    const std::shared_ptr<AgentConnectApi> api = m_api;
    const std::shared_ptr<MachineChannelRecords> machineChannel = m_machineChannel;

    // Stays empty unless the identity route completes; the check further down uses that to decide
    // whether a connect code is needed.
    std::optional<LocalAgentBinding> created;
    std::optional<QString> currentName;

    // Only the adapter part of the id is compared here. The full id is matched against the
    // declared services below, because one adapter can stand for several services.
    if (adapterIdOf(request.hostId) == QLatin1String("machine-channel")) {
        const QList<MachineServiceDeclaration> declarations = co_await machineChannel->declaredServices();
        std::optional<MachineServiceDeclaration> declaration;
        for (const MachineServiceDeclaration& candidate : declarations) {
            if (candidate.serviceId != request.hostId) continue;
            declaration = candidate;
            break;
        }
        // Thrown before any account is touched, so a service that is no longer declared leaves
        // nothing behind.
        if (!declaration) throw AgentConnectException(kNoDeclaration);
        // A declaration with a run command skips this block, leaves created empty and is activated
        // with a connect code like an ordinary host.
        if (declaration->runCommand.isEmpty()) {
            const QHash<QString, MachineChannelCreds> identities = co_await machineChannel->labelIdentities();
            // Identities are keyed by the declaration's scope, not by its service id. The iterator
            // points into the local hash, which must therefore outlive every read of identity
            // below.
            const auto identity = identities.constFind(declaration->scope);
            if (identity == identities.cend()) throw AgentConnectException(kNoIdentity);
            LocalAgentBinding binding;
            binding.agentId = identity->agentId;
            binding.userId = identity->userId;
            binding.ownerId = identity->ownerId;
            binding.conversationId = identity->conversationId;
            binding.accessToken = identity->accessToken;
            binding.refreshToken = identity->refreshToken;
            // The binding takes its account and tokens from the identity but its host, folder,
            // name and creation time from the request. The request's host profile and model are
            // not carried over on this route.
            binding.hostId = request.hostId;
            binding.workdir = request.workdir;
            binding.nickname = request.nickname;
            binding.createdAt = request.createdAt;
            binding.bookmark = request.bookmark;
            currentName = identity->nickname;
            co_await renameBeforeBinding(api, binding.accessToken, request.nickname, currentName);
            // Passed as a copy, because the same binding is moved into created on the next line.
            // That line is reached only if the add did not throw.
            co_await addBinding(binding);
            created = std::move(binding);
        }
    }

    if (!created) {
        // The order is fixed: the code must exist before connect can trade it for an account, and
        // the activation's access token is what the rename needs.
        const JsonValue answer = co_await agents->createConnectCode(false);
        const QString code = jsonString(answer.get(), "code");
        // An empty code stops here with a clear message rather than being sent on to the
        // activation call.
        if (code.isEmpty()) throw AgentConnectException(kNoConnectCode);
        const AgentActivation activation = co_await api->connect(code, request.hostId);
        LocalAgentBinding binding;
        binding.agentId = activation.agentId;
        binding.userId = activation.userId;
        binding.ownerId = activation.ownerId;
        binding.conversationId = activation.conversationId;
        binding.accessToken = activation.accessToken;
        binding.refreshToken = activation.refreshToken;
        binding.hostId = request.hostId;
        binding.workdir = request.workdir;
        binding.nickname = request.nickname;
        binding.createdAt = request.createdAt;
        binding.bookmark = request.bookmark;
        binding.hostProfile = request.hostProfile;
        binding.model = trimmedModel(request.model);
        // currentName is still nullopt on this route, so only an empty nickname skips the rename.
        co_await renameBeforeBinding(api, binding.accessToken, request.nickname, currentName);
        co_await addBinding(binding);
        created = std::move(binding);
    }

    co_return *created;
}

const Provider<std::shared_ptr<LocalAgentCreator>> localAgentCreatorProvider{
    QStringLiteral("localAgentCreatorProvider"), [](Ref& ref) {
        // Only the notifier is held through a QPointer, so the creator does not keep it alive and
        // can tell when it has gone. The other three are shared pointers that the creator owns
        // jointly.
        return std::make_shared<LocalAgentCreator>(*ref.watch(agentRepositoryProvider), *ref.watch(agentConnectApiProvider),
                                                   QPointer<LocalAgentsNotifier>(&ref.watch(localAgentsProvider)),
                                                   *ref.watch(machineChannelRecordsProvider));
    }};

}  // namespace ostrel
