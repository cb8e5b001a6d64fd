/*
 * Ties the machine channel runtime to the app's providers. The runtime provider builds a runtime
 * for the signed-in user and hands it closures that look up other providers when they are called;
 * the runtime answers through onChanged, which copies its state into the state providers for the
 * pages. The auto-start service listens to the inputs and starts or stops whichever runtime is
 * current. The local agents come in from the other side, through the records and inbound adapters,
 * which find the user or the runtime at each call. Helpers that read the container again after a
 * wait first check that it is not disposed.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"

#include "app/core/db/app_database.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/machine_channel_support.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/local_agents/data/agent_connect_api_provider.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/channel/local_agent_connection.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_declare.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_file_records.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_outbound.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets_bridge.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/main_agent.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/time_providers.h"

#include <QDir>

namespace ostrel {

namespace {

// HOME wins when both variables are set; USERPROFILE is the usual one on Windows. With neither set
// the result is empty.
QString machineChannelHomeDir() {
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? qEnvironmentVariable("USERPROFILE") : home;
}

/// Starts the channel while local agents are enabled and released and a user is signed in, and
/// stops it otherwise. It outlives the runtimes: a sign-in builds a new one, which this service
/// starts at once, while the one of the account before stops when it is disposed.
class MachineChannelAutoStart final : public AppWideService {
public:
    explicit MachineChannelAutoStart(ProviderContainer& container) : m_container(&container) {}

    // The listeners installed when the service was built already follow every input.
    void start() override {}

    // Reads each input anew instead of taking the value that changed, so the listeners can call it
    // in any order and the last call settles the outcome. It does not remember its last decision:
    // the runtime gets a start or stop at each call, also when nothing changed for it.
    void sync() {
        ProviderContainer& container = *m_container;
        if (container.isDisposed()) return;
        // The checks stop at the first false one. An empty user id counts as signed out, so a
        // runtime built without a user is not started from here.
        const bool run = container.read(localAgentsEnabledProvider).state() &&
                         *container.read(localAgentsReleasedProvider) && !container.read(currentUserIdProvider)->isEmpty();
        // Read in both cases, because a stop also has to reach the runtime that is current now.
        const std::shared_ptr<MachineChannelRuntime> runtime = *container.read(machineChannelRuntimeProvider);
        if (run)
            fireAndForget(runtime->start(), QStringLiteral("machine_channel.start"));
        else
            fireAndForget(runtime->stop(), QStringLiteral("machine_channel.stop"));
    }

private:
    ProviderContainer* m_container;
};

/// The signed-in user's files, looked up at each call: the local agents keep this reader across
/// sign-ins.
class MachineChannelUserRecords final : public MachineChannelRecords {
public:
    explicit MachineChannelUserRecords(ProviderContainer& container) : m_container(&container) {}

    QCoro::Task<QList<MachineServiceDeclaration>> declaredServices() override {
        // Without a signed-in user, or once the app is closing, the answer is an empty list, which
        // a caller cannot tell from a user who has declared nothing.
        const std::optional<MachineChannelFileRecords> files = current();
        if (!files) co_return {};
        // The reader lives in this coroutine's frame, so it is still there while the task made
        // from it is awaited.
        MachineChannelFileRecords reader = *files;
        auto reading = reader.declaredServices();
        co_return co_await std::move(reading);
    }
    // Follows the same path as declaredServices: a fresh reader for the current user at each call,
    // and an empty hash when there is none.
    QCoro::Task<QHash<QString, MachineChannelCreds>> labelIdentities() override {
        const std::optional<MachineChannelFileRecords> files = current();
        if (!files) co_return {};
        MachineChannelFileRecords reader = *files;
        auto reading = reader.labelIdentities();
        co_return co_await std::move(reading);
    }

private:
    // Resolves the user at the moment of the call. With a support folder of /s and an id that
    // sanitizes to u1, the reader gets /s/ostrel/u1. The runtime takes its folder from
    // AppDatabase::directoryForUser instead, so the two paths have to agree for this reader to see
    // what the runtime writes.
    std::optional<MachineChannelFileRecords> current() const {
        if (m_container->isDisposed()) return std::nullopt;
        const QString userId = *m_container->read(currentUserIdProvider);
        if (userId.isEmpty()) return std::nullopt;
        // Reading creates nothing: a user without a folder has no records yet.
        const QString folder = AppPaths::supportDir() + QStringLiteral("/ostrel/") + AppDatabase::sanitizeUserId(userId);
        return MachineChannelFileRecords(folder, *m_container->read(secureStoreProvider));
    }

    ProviderContainer* m_container;
};

/// Hands owner messages of a label's conversation to the signed-in user's runtime.
class MachineChannelRuntimeInbound final : public MachineChannelInbound {
public:
    explicit MachineChannelRuntimeInbound(ProviderContainer& container) : m_container(&container) {}

    // There is no wait in the body: the runtime decides at once, and its answer is passed on.
    // Without a runtime the answer is false.
    QCoro::Task<bool> routeInboundForHost(QString conversationId, QString text, QString messageId) override {
        const std::shared_ptr<MachineChannelRuntime> runtime = current();
        co_return runtime && runtime->routeInboundForHost(conversationId, text, messageId);
    }
    // Once the container is disposed the message is dropped without an error.
    void retainInbound(const QString& conversationId, const QString& senderName, const QString& text) override {
        if (const std::shared_ptr<MachineChannelRuntime> runtime = current())
            runtime->retainInbound(conversationId, senderName, text);
    }

private:
    // The caller holds a shared pointer, so the runtime stays alive for the length of the call
    // even if a sign-in replaces it meanwhile.
    std::shared_ptr<MachineChannelRuntime> current() const {
        return m_container->isDisposed() ? nullptr : *m_container->read(machineChannelRuntimeProvider);
    }

    ProviderContainer* m_container;
};

/// The folder each label's main agent works and keeps its workspace in, inside the user's folder.
QString machineMainAgentWorkdir(const QString& userDir, const QString& agentId) {
    // Both helpers below take the path from here, so the folder a binding is made with and the
    // workspace root used for a later upgrade match for one agent id. For user folder /u and agent
    // a1 it is /u/machine_channel/workspaces/a1.
    return userDir + QStringLiteral("/machine_channel/workspaces/") + agentId;
}

// Gathers the service ids already in use, then leaves the binding itself to
// ensureMainAgentBinding. A disposed container ends the call quietly, but bindings that are not
// loaded throw: treated as an empty list, they would look like an account that has no main agent
// yet.
QCoro::Task<void> ensureMachineMainAgent(ProviderContainer& container, QString userDir, MachineChannelCreds creds) {
    if (container.isDisposed()) co_return;
    LocalAgentsNotifier& bindingsNotifier = container.read(localAgentsProvider);
    const std::optional<LocalAgentBindings> bindings = bindingsNotifier.currentList();
    if (!bindings) throw AppException(QStringLiteral("the local agents are not loaded"));
    // Collects ids from three sources: services added in the app, both ids of each stored
    // declaration, and the host of each binding. Empty ids of declarations are left out and
    // duplicates stay. Added [a], a declaration with service b and no native id, and a binding on
    // a give [a, b, a].
    QStringList taken = container.read(addedLocalAgentServicesProvider).state();
    for (const MachineServiceDeclaration& declaration :
         MachineServiceDeclarationStore(userDir).loadAll()) {
        if (!declaration.serviceId.isEmpty()) taken.push_back(declaration.serviceId);
        if (!declaration.nativeServiceId.isEmpty()) taken.push_back(declaration.nativeServiceId);
    }
    for (const LocalAgentBinding& binding : *bindings) taken.push_back(binding.hostId);
    // Stored as UTC text with milliseconds, so stamps do not depend on the computer's time zone.
    const QString createdAt =
        (*container.read(clockProvider))->now().toUTC().toString(Qt::ISODateWithMs);
    // Has to be worked out before the next statement moves creds away.
    const QString workdir = machineMainAgentWorkdir(userDir, creds.agentId);
    auto ensuring = ensureMainAgentBinding(bindingsNotifier, *bindings, std::move(creds), createdAt, taken, workdir);
    co_await std::move(ensuring);
}

// Syncs the declaration first, then refreshes the declarations the pages see, and last lets the
// main agent's binding follow the outcome. Before the sync, a closing app or unloaded bindings
// throw, so nothing has been changed by then. After the sync the outcome is returned even if the
// app closed during the wait, and only the later steps are skipped.
QCoro::Task<DeclaredServiceOutcome> declareMachineService(ProviderContainer& container, QString userDir,
                                                          MachineChannelCreds creds, QString label,
                                                          DeclaredServiceSpec declared) {
    if (container.isDisposed()) throw AppException(QStringLiteral("the app is closing"));
    const std::optional<LocalAgentBindings> bindings = container.read(localAgentsProvider).currentList();
    if (!bindings) throw AppException(QStringLiteral("the local agents are not loaded"));
    const std::optional<LocalAgentBinding> main = mainAgentBindingOf(*bindings, creds.conversationId);
    const MachineServiceDeclarationStore store(userDir);
    const QString workspaceRoot = machineMainAgentWorkdir(userDir, creds.agentId);
    // Kept apart because declared is moved into the sync below, while the upgrade after it still
    // needs the folder.
    const QString workdir = declared.workdir;

    // The closures can run after a wait, when the container may be disposed, so the ones that use
    // it check first. They differ in what follows: adding a service is skipped, a config lookup
    // finds nothing, and saving a config throws, so that a lost save is not taken for a finished
    // one.
    ProviderContainer* owner = &container;
    DeclaredServiceServices services;
    services.added = container.read(addedLocalAgentServicesProvider).state();
    services.addService = [owner](const QString& serviceId) {
        if (!owner->isDisposed()) owner->read(addedLocalAgentServicesProvider).add(serviceId);
    };
    services.apiConfigOf = [owner](const QString& serviceId) -> std::optional<ApiServiceConfig> {
        if (owner->isDisposed()) return std::nullopt;
        return owner->read(apiServiceConfigProvider).state().configFor(serviceId);
    };
    // This lambda is not a coroutine itself; it returns the task of save. Its exception therefore
    // leaves the call directly and not the awaited task.
    services.saveApiConfig = [owner](QString serviceId, ApiServiceConfig config) -> QCoro::Task<void> {
        if (owner->isDisposed()) throw AppException(QStringLiteral("the app is closing"));
        return owner->read(apiServiceConfigProvider).save(std::move(serviceId), std::move(config));
    };
    // The closure shares ownership of the catalog and does not touch the container, so it needs no
    // check for disposal.
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *container.read(localAgentHostCatalogProvider);
    services.resolveNativeHost = [catalog](const QString& name) { return catalog->resolveNativeHost(name); };

    // An empty host id tells the sync that this conversation has no main agent binding. creds is
    // passed without a move because the upgrade below uses it again.
    auto declaring = syncDeclaredService(std::move(services), store, creds, main ? main->hostId : QString(),
                                         std::move(label), std::move(declared));
    const DeclaredServiceOutcome outcome = co_await std::move(declaring);
    if (container.isDisposed()) co_return outcome;
    container.invalidate(machineServiceDeclarationsProvider);
    // Read a second time because the bindings may have changed during the wait; the list from the
    // start of the call could be outdated. If they are not loaded now, the upgrade is left out and
    // the declaration still stands.
    const std::optional<LocalAgentBindings> current = container.read(localAgentsProvider).currentList();
    if (current) {
        // The declarations are loaded from the store again, after the sync, rather than taken from
        // an earlier reading.
        auto upgrading = upgradeMainAgentService(container.read(localAgentsProvider), *current, std::move(creds),
                                                 store.loadAll(), outcome.serviceId, workdir, workspaceRoot);
        co_await std::move(upgrading);
    }
    co_return outcome;
}

// Writes the remark first and reloads the friends afterwards, so that the friendName closure of
// the runtime, which reads the loaded list, can find the new remark. If the write fails, its
// exception reaches the caller and nothing is reloaded. A closing app is passed over quietly,
// while a missing repository throws.
QCoro::Task<void> setMachineFriendRemark(ProviderContainer& container, QString userId, QString remark) {
    if (container.isDisposed()) co_return;
    const std::shared_ptr<FriendsRepository> repository = *container.read(friendsRepositoryProvider);
    if (!repository) throw AppException(QStringLiteral("nobody is signed in"));
    auto setting = repository->setRemark(std::move(userId), std::move(remark));
    co_await std::move(setting);
    if (container.isDisposed()) co_return;
    auto loading = container.read(friendsProvider).load();
    co_await std::move(loading);
}

/// The signed-in user's chats, prompts and groups, as the owner-asset requests read them: the
/// REST client and repositories are looked up at each call, so a client rebuilt for the session
/// is the one used.
class MachineChannelCurrentOwnerAssets final : public MachineOwnerAssetsBridge {
public:
    MachineChannelCurrentOwnerAssets(ProviderContainer& container, std::shared_ptr<Scheduler> scheduler)
        : m_container(&container), m_scheduler(std::move(scheduler)) {}

    // The four overrides share one pattern: current() builds a bridge for this call alone, and the
    // local shared pointer keeps it alive until its task is finished. What current() throws
    // reaches the caller when it awaits.
    QCoro::Task<std::optional<QString>> conversationTitle(QString conversationId) override {
        const std::shared_ptr<MachineOwnerAssetsBridge> bridge = current();
        auto looking = bridge->conversationTitle(std::move(conversationId));
        co_return co_await std::move(looking);
    }
    QCoro::Task<std::optional<OwnerTranscriptExport>> exportTranscript(QString conversationId, int days) override {
        const std::shared_ptr<MachineOwnerAssetsBridge> bridge = current();
        auto exporting = bridge->exportTranscript(std::move(conversationId), days);
        co_return co_await std::move(exporting);
    }
    QCoro::Task<QList<OwnerPromptAsset>> listPromptAssets() override {
        const std::shared_ptr<MachineOwnerAssetsBridge> bridge = current();
        auto listing = bridge->listPromptAssets();
        co_return co_await std::move(listing);
    }
    QCoro::Task<void> writePrompt(OwnerPromptKind kind, QString id, QString body) override {
        const std::shared_ptr<MachineOwnerAssetsBridge> bridge = current();
        auto writing = bridge->writePrompt(kind, std::move(id), std::move(body));
        co_await std::move(writing);
    }

private:
    // Builds a bridge from the providers as they are now, or throws when the app is closing or
    // there is no client.
    std::shared_ptr<MachineOwnerAssetsBridge> current() const {
        ProviderContainer* owner = m_container;
        if (owner->isDisposed()) throw AppException(QStringLiteral("the app is closing"));
        ServiceOwnerAssetsBridge::Parts parts;
        // The database and the user id go in as functions, asked when the bridge needs them, which
        // may be after a wait. Each therefore checks for disposal itself and then gives null or an
        // empty id. The client and the repositories are fixed for the life of the bridge.
        parts.database = [owner]() -> std::shared_ptr<AppDatabase> {
            return owner->isDisposed() ? nullptr : currentDatabase(owner->read(appDatabaseProvider));
        };
        // Checked here so that a request without a session ends with a clear error before the
        // bridge is built.
        parts.api = *owner->read(apiClientProvider);
        if (!parts.api) throw AppException(QStringLiteral("nobody is signed in"));
        parts.agents = *owner->read(agentRepositoryProvider);
        parts.chats = *owner->read(chatRepositoryProvider);
        parts.groups = *owner->read(groupRepositoryProvider);
        parts.userId = [owner] { return owner->isDisposed() ? QString() : *owner->read(currentUserIdProvider); };
        parts.scheduler = m_scheduler;
        return std::make_shared<ServiceOwnerAssetsBridge>(std::move(parts));
    }

    ProviderContainer* m_container;
    std::shared_ptr<Scheduler> m_scheduler;
};

}  // namespace

// Watches nothing, so a sign-in does not replace the adapter; it finds the current user itself.
const Provider<std::shared_ptr<MachineChannelRecords>> machineChannelRecordsProvider{
    QStringLiteral("machineChannelRecordsProvider"),
    [](Ref& ref) -> std::shared_ptr<MachineChannelRecords> {
        return std::make_shared<MachineChannelUserRecords>(ref.container());
    }};

// Watches nothing either: a holder of this adapter reaches a new runtime without having to fetch
// the adapter again.
const Provider<std::shared_ptr<MachineChannelInbound>> machineChannelInboundProvider{
    QStringLiteral("machineChannelInboundProvider"),
    [](Ref& ref) -> std::shared_ptr<MachineChannelInbound> {
        return std::make_shared<MachineChannelRuntimeInbound>(ref.container());
    }};

// Fills the dependencies, builds the runtime, then attaches the wake and the stop at disposal.
// Just the user id and the agent client are watched; the other providers are read, so a change in
// one of them does not rebuild the runtime.
const Provider<std::shared_ptr<MachineChannelRuntime>> machineChannelRuntimeProvider{
    QStringLiteral("machineChannelRuntimeProvider"), [](Ref& ref) {
        // The closures below keep the container and not ref, because they run long after this
        // function has returned.
        ProviderContainer* container = &ref.container();
        // One account's identities, pipes and inbox must never serve another: the channel's files
        // live in the signed-in user's folder, and a new user gets a new runtime.
        const QString userId = *ref.watch(currentUserIdProvider);
        const std::shared_ptr<AgentConnectApi> api = *ref.watch(agentConnectApiProvider);
        const std::shared_ptr<Scheduler> scheduler = *ref.read(schedulerProvider);

        MachineChannelRuntime::Deps deps{.api = *api, .scheduler = scheduler};
        deps.secrets = *ref.read(secureStoreProvider);
        deps.supportDir = AppPaths::supportDir();
        // A signed-out runtime gets an empty folder, and directoryForUser is not asked about an
        // empty id.
        deps.userDir = userId.isEmpty() ? QString() : AppDatabase::directoryForUser(userId);
        deps.homeDir = machineChannelHomeDir();
        deps.defaultName = [] { return deviceHostname(); };
        // These fields are filled by position, so their order has to follow the struct; the last
        // two are left empty.
        deps.link = MachineChannelLink::Deps{scheduler, *ref.read(wsChannelFactoryProvider),
                                             *ref.read(agentTokenRefresherProvider), QString(), {}};
        deps.createConnectCode = [container]() -> QCoro::Task<QString> {
            const std::shared_ptr<AgentRepository> repository = *container->read(agentRepositoryProvider);
            if (!repository) throw AppException(QStringLiteral("no agent repository"));
            auto creating = repository->createConnectCode();
            const JsonValue data = co_await std::move(creating);
            // A reply that is not a JSON object gives an empty code rather than an exception.
            co_return data.isObject() ? jsonString(*data, "code") : QString();
        };
        // Has three answers: no value while the bindings are not loaded, and after that true or
        // false. A caller can so tell "not known yet" from "no main agent".
        deps.isMainAgent = [container](const QString& conversationId) -> std::optional<bool> {
            const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList();
            if (!bindings) return std::nullopt;
            return mainAgentBindingOf(*bindings, conversationId).has_value();
        };
        // Goes from the conversation to its binding and from the binding's agent id to a live
        // connection. False at either step means that no turn was run; otherwise the connection's
        // own result is returned.
        deps.runMainAgentTurn = [container](QString conversationId, QString text, QString messageId,
                                            std::optional<QString> replyToId, QString senderName) -> QCoro::Task<bool> {
            const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList();
            const std::optional<LocalAgentBinding> binding =
                bindings ? mainAgentBindingOf(*bindings, conversationId) : std::nullopt;
            if (!binding) co_return false;
            const std::shared_ptr<LocalAgentConnection> connection =
                (*container->read(localAgentRuntimeProvider))->connectionOf(binding->agentId);
            if (!connection) co_return false;
            // The connection is held in this coroutine's frame for the whole turn, even if the
            // runtime lets go of it meanwhile. A missing reply id becomes an empty string.
            auto running = connection->runOwnerTurn(std::move(text), std::move(messageId),
                                                    replyToId.value_or(QString()), std::move(senderName));
            co_return co_await std::move(running);
        };

        deps.recordOutbound = [container](QString conversationId, QString text) -> QCoro::Task<void> {
            const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList();
            // Without loaded bindings nothing is recorded and the caller awaits a task that does
            // nothing. The inner lambda captures nothing, so its task does not depend on the
            // temporary closure.
            if (!bindings) return []() -> QCoro::Task<void> { co_return; }();
            return recordChannelAgentOutbound(*bindings, std::move(conversationId), std::move(text),
                                              *container->read(clockProvider));
        };

        // The copy names the default agent after its account, else after this computer.
        auto runtimeSlot = std::make_shared<std::weak_ptr<MachineChannelRuntime>>();
        // The copy and onChanged need the runtime, which can be built only from the finished deps.
        // Both share a slot that is filled right after construction. It holds a weak pointer,
        // since a strong one would make the runtime own itself through its closures and never be
        // freed.
        deps.copy = std::make_shared<const MachineChannelCopy>(machineChannelCopyFromArb([runtimeSlot] {
            const std::shared_ptr<MachineChannelRuntime> runtime = runtimeSlot->lock();
            const std::optional<QString> nickname = runtime ? runtime->nickname() : std::nullopt;
            // An empty nickname is treated like a missing one, and so is a slot that is not filled
            // yet.
            return nickname && !nickname->isEmpty() ? *nickname : deviceHostname();
        }));
        // Copies the whole view at each change without working out which part is new. The five
        // values are set one after another, not in one step. Calls made while the runtime is still
        // being constructed find an empty slot and are ignored.
        deps.onChanged = [container, runtimeSlot] {
            const std::shared_ptr<MachineChannelRuntime> runtime = runtimeSlot->lock();
            if (!runtime || container->isDisposed()) return;
            container->set(machineChannelStateProvider, runtime->state());
            container->set(machineChannelIdentityProvider, runtime->creds());
            container->set(machineChannelAgentsProvider, runtime->agents());
            container->set(machinePipesProvider, runtime->pipeViews());
            container->set(machineChannelAwayProvider, runtime->isAway());
        };

        deps.preferences = *ref.read(preferencesStoreProvider);
        deps.settingsCopy = std::make_shared<const MachineChannelSettingsCopy>(machineChannelSettingsCopyFromArb());
        deps.ownerAssets = std::make_shared<MachineChannelCurrentOwnerAssets>(*container, scheduler);
        // The folder is captured by value, so work begun for this account keeps to its folder even
        // after another user signs in. The second argument is not used.
        deps.ensureMainAgent = [container, userDir = deps.userDir](MachineChannelCreds creds, QString) {
            return ensureMachineMainAgent(*container, userDir, std::move(creds));
        };
        deps.declareService = [container, userDir = deps.userDir](MachineChannelCreds creds, QString label,
                                                                  DeclaredServiceSpec declared) {
            return declareMachineService(*container, userDir, std::move(creds), std::move(label), std::move(declared));
        };
        // No value means the friends are not loaded, while an empty string means they are loaded
        // and the id is not among them. With one friend 7 remarked "desk", 7 gives "desk" and 8
        // gives an empty string.
        deps.friendName = [container](const QString& friendId) -> std::optional<QString> {
            if (container->isDisposed()) return std::nullopt;
            const std::optional<QList<Friendship>> friends = container->read(friendsProvider).friends();
            if (!friends) return std::nullopt;
            for (const Friendship& friendship : *friends)
                if (friendship.id == friendId) return friendship.remark;
            return QString();
        };
        deps.setFriendRemark = [container](QString userId, QString remark) {
            return setMachineFriendRemark(*container, std::move(userId), std::move(remark));
        };

        auto runtime = std::make_shared<MachineChannelRuntime>(std::move(deps));
        *runtimeSlot = runtime;
        // The cast gives null when the catalog has no such host or one of another type, and the
        // runtime then goes without a wake. The wake is built from the runtime's own presence and
        // inbox, so it can be attached only after construction.
        if (const auto claude = std::dynamic_pointer_cast<ClaudeCodeHost>(
                (*ref.read(localAgentHostCatalogProvider))->localAgentHostById(MachineChannelWake::claudeHostId)))
            runtime->setWake(std::make_shared<MachineChannelWake>(
                runtime->presence(), runtime->inbox(),
                MachineWakeOps::defaults(claude, std::make_shared<LoginShellProxyEnv>(scheduler), scheduler)));
        // The hook holds the runtime strongly, so it still exists for the stop when nobody else
        // keeps it.
        ref.onDispose([runtime] { fireAndForget(runtime->stop(), QStringLiteral("machine_channel.stop")); });
        return runtime;
    }};

const Provider<std::shared_ptr<AppWideService>> machineChannelAutoStartProvider{
    QStringLiteral("machineChannelAutoStartProvider"), [](Ref& ref) -> std::shared_ptr<AppWideService> {
        // Read for its effect, the installing of the files; the result is not used here.
        ref.read(machineChannelAssetsProvider);
        // Listened to, never watched: the root reads this service once, so it must not be
        // disposed with the runtime of the account before.
        auto service = std::make_shared<MachineChannelAutoStart>(ref.container());
        // The listeners hold the service weakly, so they do not prolong its life, and a late call
        // after its end does nothing.
        const std::weak_ptr<MachineChannelAutoStart> weak = service;
        const auto resync = [weak](auto&&) {
            if (const auto alive = weak.lock()) alive->sync();
        };
        ref.listen(localAgentsEnabledProvider, resync);
        ref.listen(localAgentsReleasedProvider, resync);
        // Needed besides the user id: a changed agent client also builds a new runtime, and that
        // one would otherwise not be started.
        ref.listen(machineChannelRuntimeProvider, resync);
        // Just this last listener fires at once, so the first sync runs one time, with the other
        // three already in place.
        ref.listen(currentUserIdProvider, resync, {.fireImmediately = true});
        return service;
    }};

// Depends on no other provider, so a change of account does not install again. The files go to the
// app's support folder, not to a user's.
const Provider<std::optional<MachineChannelPaths>> machineChannelAssetsProvider{
    QStringLiteral("machineChannelAssetsProvider"),
    [](Ref&) { return installMachineChannelAssets(AppPaths::supportDir()); }};

const FutureProvider<QMap<QString, MachineServiceDeclaration>> machineServiceDeclarationsProvider{
    QStringLiteral("machineServiceDeclarationsProvider"),
    [](Ref ref) -> QCoro::Task<QMap<QString, MachineServiceDeclaration>> {
        // Watching the user id reloads the map when the account changes. A new declaration leaves
        // the id as it is, which is why declareMachineService invalidates this provider itself.
        const QString userId = *ref.watch(currentUserIdProvider);
        if (userId.isEmpty()) co_return {};
        co_return MachineServiceDeclarationStore(AppDatabase::directoryForUser(userId)).loadAll();
    }};

// Views and bindings are matched by conversation id. Views of c1, c2 and c3 with a main agent
// bound to c2 leave c1 and c3; without bindings all views stay.
QList<MachineAgentView> visibleMachineAgents(const QList<MachineAgentView>& views,
                                             const QList<LocalAgentBinding>& bindings) {
    QList<MachineAgentView> visible;
    for (const MachineAgentView& view : views)
        if (!mainAgentBindingOf(bindings, view.creds.conversationId)) visible.push_back(view);
    return visible;
}

// This and the next four providers hold start values until the runtime's onChanged writes to them.
// They watch nothing, so building a runtime does not by itself change them.
const StateProvider<MachineChannelState> machineChannelStateProvider{
    QStringLiteral("machineChannelStateProvider"), [](Ref&) { return MachineChannelState::unactivated; }};

const StateProvider<std::optional<MachineChannelCreds>> machineChannelIdentityProvider{
    QStringLiteral("machineChannelIdentityProvider"), [](Ref&) { return std::optional<MachineChannelCreds>(); }};

const StateProvider<QList<MachineAgentView>> machineChannelAgentsProvider{
    QStringLiteral("machineChannelAgentsProvider"), [](Ref&) { return QList<MachineAgentView>(); }};

const StateProvider<QList<MachinePipeView>> machinePipesProvider{
    QStringLiteral("machinePipesProvider"), [](Ref&) { return QList<MachinePipeView>(); }};

const StateProvider<bool> machineChannelAwayProvider{QStringLiteral("machineChannelAwayProvider"),
                                                     [](Ref&) { return false; }};

const Provider<std::function<int(const QString&)>> machineChannelLiveSessionCountProvider{
    QStringLiteral("machineChannelLiveSessionCountProvider"), [](Ref& ref) {
        // Held weakly, so a page that keeps the function does not keep the runtime of an earlier
        // account alive. The count is taken at each call and is 0 once the runtime is gone; a
        // session that comes or goes does not notify watchers.
        const std::weak_ptr<MachineChannelRuntime> runtime = *ref.watch(machineChannelRuntimeProvider);
        return std::function<int(const QString&)>([runtime](const QString& label) {
            const std::shared_ptr<MachineChannelRuntime> alive = runtime.lock();
            return alive ? int(alive->presence().live(label).size()) : 0;
        });
    }};

}  // namespace ostrel
