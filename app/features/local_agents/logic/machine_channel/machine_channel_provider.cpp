#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"

#include "app/core/db/app_database.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/local_agent/machine_channel_support.h"
#include "app/core/shell/shell_services.h"
#include "app/features/agent/logic/agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api_provider.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/channel/local_agent_connection.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_file_records.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_outbound.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings_store.h"
#include "app/features/local_agents/logic/machine_channel/main_agent.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/time_providers.h"

#include <QDir>

namespace ostrel {

namespace {

QString machineChannelHomeDir() {
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? qEnvironmentVariable("USERPROFILE") : home;
}

/// Starts the channel while local agents are enabled and released and a user is signed in, and
/// stops it otherwise.
class MachineChannelAutoStart final : public AppWideService {
public:
    MachineChannelAutoStart(ProviderContainer& container, std::shared_ptr<MachineChannelRuntime> runtime)
        : m_container(&container), m_runtime(std::move(runtime)) {}

    // The listeners installed when the service was built already follow every input.
    void start() override {}

    void sync() {
        ProviderContainer& container = *m_container;
        if (container.isDisposed()) return;
        const bool run = container.read(localAgentsEnabledProvider).state() &&
                         *container.read(localAgentsReleasedProvider) && !container.read(currentUserIdProvider)->isEmpty();
        if (run)
            fireAndForget(m_runtime->start(), QStringLiteral("machine_channel.start"));
        else
            fireAndForget(m_runtime->stop(), QStringLiteral("machine_channel.stop"));
    }

private:
    ProviderContainer* m_container;
    std::shared_ptr<MachineChannelRuntime> m_runtime;
};

/// The signed-in user's files, looked up at each call: the local agents keep this reader across
/// sign-ins.
class MachineChannelUserRecords final : public MachineChannelRecords {
public:
    explicit MachineChannelUserRecords(ProviderContainer& container) : m_container(&container) {}

    QCoro::Task<QList<MachineServiceDeclaration>> declaredServices() override {
        const std::optional<MachineChannelFileRecords> files = current();
        if (!files) co_return {};
        MachineChannelFileRecords reader = *files;
        auto reading = reader.declaredServices();
        co_return co_await std::move(reading);
    }
    QCoro::Task<QHash<QString, MachineChannelCreds>> labelIdentities() override {
        const std::optional<MachineChannelFileRecords> files = current();
        if (!files) co_return {};
        MachineChannelFileRecords reader = *files;
        auto reading = reader.labelIdentities();
        co_return co_await std::move(reading);
    }

private:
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

    QCoro::Task<bool> routeInboundForHost(QString conversationId, QString text, QString messageId) override {
        const std::shared_ptr<MachineChannelRuntime> runtime = current();
        co_return runtime && runtime->routeInboundForHost(conversationId, text, messageId);
    }
    void retainInbound(const QString& conversationId, const QString& senderName, const QString& text) override {
        if (const std::shared_ptr<MachineChannelRuntime> runtime = current())
            runtime->retainInbound(conversationId, senderName, text);
    }

private:
    std::shared_ptr<MachineChannelRuntime> current() const {
        return m_container->isDisposed() ? nullptr : *m_container->read(machineChannelRuntimeProvider);
    }

    ProviderContainer* m_container;
};

}  // namespace

const Provider<std::shared_ptr<MachineChannelRecords>> machineChannelRecordsProvider{
    QStringLiteral("machineChannelRecordsProvider"),
    [](Ref& ref) -> std::shared_ptr<MachineChannelRecords> {
        return std::make_shared<MachineChannelUserRecords>(ref.container());
    }};

const Provider<std::shared_ptr<MachineChannelInbound>> machineChannelInboundProvider{
    QStringLiteral("machineChannelInboundProvider"),
    [](Ref& ref) -> std::shared_ptr<MachineChannelInbound> {
        return std::make_shared<MachineChannelRuntimeInbound>(ref.container());
    }};

const Provider<std::shared_ptr<MachineChannelRuntime>> machineChannelRuntimeProvider{
    QStringLiteral("machineChannelRuntimeProvider"), [](Ref& ref) {
        ProviderContainer* container = &ref.container();
        // One account's identities, pipes and inbox must never serve another: the channel's files
        // live in the signed-in user's folder, and a new user gets a new runtime.
        const QString userId = *ref.watch(currentUserIdProvider);
        const std::shared_ptr<AgentConnectApi> api = *ref.watch(agentConnectApiProvider);
        const std::shared_ptr<Scheduler> scheduler = *ref.read(schedulerProvider);

        MachineChannelRuntime::Deps deps{.api = *api, .scheduler = scheduler};
        deps.secrets = *ref.read(secureStoreProvider);
        deps.supportDir = AppPaths::supportDir();
        deps.userDir = userId.isEmpty() ? QString() : AppDatabase::directoryForUser(userId);
        deps.homeDir = machineChannelHomeDir();
        deps.defaultName = [] { return deviceHostname(); };
        deps.link = MachineChannelLink::Deps{scheduler, *ref.read(wsChannelFactoryProvider),
                                             *ref.read(agentTokenRefresherProvider), QString(), {}};
        deps.createConnectCode = [container]() -> QCoro::Task<QString> {
            const std::shared_ptr<AgentRepository> repository = *container->read(agentRepositoryProvider);
            if (!repository) throw AppException(QStringLiteral("no agent repository"));
            auto creating = repository->createConnectCode();
            const JsonValue data = co_await std::move(creating);
            co_return data.isObject() ? jsonString(*data, "code") : QString();
        };
        deps.isMainAgent = [container](const QString& conversationId) -> std::optional<bool> {
            const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList();
            if (!bindings) return std::nullopt;
            return mainAgentBindingOf(*bindings, conversationId).has_value();
        };
        deps.runMainAgentTurn = [container](QString conversationId, QString text, QString messageId,
                                            std::optional<QString> replyToId, QString senderName) -> QCoro::Task<bool> {
            const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList();
            const std::optional<LocalAgentBinding> binding =
                bindings ? mainAgentBindingOf(*bindings, conversationId) : std::nullopt;
            if (!binding) co_return false;
            const std::shared_ptr<LocalAgentConnection> connection =
                (*container->read(localAgentRuntimeProvider))->connectionOf(binding->agentId);
            if (!connection) co_return false;
            auto running = connection->runOwnerTurn(std::move(text), std::move(messageId),
                                                    replyToId.value_or(QString()), std::move(senderName));
            co_return co_await std::move(running);
        };

        deps.recordOutbound = [container](QString conversationId, QString text) -> QCoro::Task<void> {
            const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList();
            if (!bindings) return []() -> QCoro::Task<void> { co_return; }();
            return recordChannelAgentOutbound(*bindings, std::move(conversationId), std::move(text),
                                              *container->read(clockProvider));
        };

        // The copy names the default agent after its account, else after this computer.
        auto runtimeSlot = std::make_shared<std::weak_ptr<MachineChannelRuntime>>();
        deps.copy = std::make_shared<const MachineChannelCopy>(machineChannelCopyFromArb([runtimeSlot] {
            const std::shared_ptr<MachineChannelRuntime> runtime = runtimeSlot->lock();
            const std::optional<QString> nickname = runtime ? runtime->nickname() : std::nullopt;
            return nickname && !nickname->isEmpty() ? *nickname : deviceHostname();
        }));
        deps.onChanged = [container, runtimeSlot] {
            const std::shared_ptr<MachineChannelRuntime> runtime = runtimeSlot->lock();
            if (!runtime || container->isDisposed()) return;
            container->set(machineChannelStateProvider, runtime->state());
            container->set(machineChannelIdentityProvider, runtime->creds());
            container->set(machineChannelAgentsProvider, runtime->agents());
            container->set(machinePipesProvider, runtime->pipeViews());
            container->set(machineChannelAwayProvider, runtime->isAway());
        };

        // A label's own settings file says whether its remote prompts are on; a label without an
        // account has none yet and keeps the default (on).
        if (!deps.userDir.isEmpty()) {
            auto settingsCopy = std::make_shared<const MachineChannelSettingsCopy>(machineChannelSettingsCopyFromArb());
            const MachineChannelSettingsStore settings(deps.userDir + QStringLiteral("/machine_channel"));
            deps.remotePromptsOff = [runtimeSlot, settingsCopy, settings](const QString& label) {
                const std::shared_ptr<MachineChannelRuntime> runtime = runtimeSlot->lock();
                if (!runtime) return false;
                for (const MachineAgentView& view : runtime->agents())
                    if (view.label == label) return !settings.load(view.creds.agentId, *settingsCopy).remotePrompts;
                return false;
            };
        }

        auto runtime = std::make_shared<MachineChannelRuntime>(std::move(deps));
        *runtimeSlot = runtime;
        ref.onDispose([runtime] { fireAndForget(runtime->stop(), QStringLiteral("machine_channel.stop")); });
        return runtime;
    }};

const Provider<std::shared_ptr<AppWideService>> machineChannelAutoStartProvider{
    QStringLiteral("machineChannelAutoStartProvider"), [](Ref& ref) -> std::shared_ptr<AppWideService> {
        ref.read(machineChannelAssetsProvider);
        auto service = std::make_shared<MachineChannelAutoStart>(ref.container(), *ref.watch(machineChannelRuntimeProvider));
        const std::weak_ptr<MachineChannelAutoStart> weak = service;
        const auto resync = [weak](auto&&) {
            if (const auto alive = weak.lock()) alive->sync();
        };
        ref.listen(localAgentsEnabledProvider, resync);
        ref.listen(localAgentsReleasedProvider, resync);
        ref.listen(currentUserIdProvider, resync, {.fireImmediately = true});
        return service;
    }};

const Provider<std::optional<MachineChannelPaths>> machineChannelAssetsProvider{
    QStringLiteral("machineChannelAssetsProvider"),
    [](Ref&) { return installMachineChannelAssets(AppPaths::supportDir()); }};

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
        const std::weak_ptr<MachineChannelRuntime> runtime = *ref.watch(machineChannelRuntimeProvider);
        return std::function<int(const QString&)>([runtime](const QString& label) {
            const std::shared_ptr<MachineChannelRuntime> alive = runtime.lock();
            return alive ? int(alive->presence().live(label).size()) : 0;
        });
    }};

}  // namespace ostrel
