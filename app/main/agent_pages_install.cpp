/*
 * Builds the provider overrides that connect the agent pages to the agents running on this
 * machine. For the look-ups, agentPageOverrides() gathers the state of several providers into
 * plain values and passes them to agentLocalLookupsOf(), which joins them without touching a
 * provider. Settings and pipe actions go through an access object that fetches the machine channel
 * runtime anew at each call. The remaining overrides supply the opener, the local part of the
 * manage page and the authorized sites pane.
 */
#include "app/main/agent_pages_install.h"

#include "app/core/providers/agent_page_openers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/features/agent/presentation/agent_manage_local_part.h"
#include "app/features/agent/presentation/agent_manage_page.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/features/local_agents/presentation/authorized_sites_pane.h"
#include "app/features/local_agents/presentation/local_agent_manage_part.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"

#include <QPointer>

namespace ostrel {

namespace {

const Logger agentPagesLog(QStringLiteral("agent_pages"));

// `text` is the full form: withValue() and saveSettings() read nothing else back, so a change made
// to the other three fields alone is lost.
AgentOrchestrationSettings orchestrationOf(const MachineChannelSettings& settings) {
    return {.text = settings.render(),
            .pipeCreateAsk = settings.pipeCreateAsk,
            .pipeMax = settings.pipeMax,
            .remoteSession = settings.remoteSession};
}

/// Over the signed-in user's machine channel runtime, read at each call (it is rebuilt with the
/// user).
class RuntimeMachineChannelAccess final : public AgentMachineChannelAccess {
public:
    // The container is borrowed and must outlive this object, as even the disposed check reads it.
    explicit RuntimeMachineChannelAccess(ProviderContainer* container) : m_container(container) {}

    // Empty both when there is no runtime and when no agent carries `scope` as its label, so
    // settings are not asked for an unknown scope.
    std::optional<AgentOrchestrationSettings> settingsOf(const QString& scope) const override {
        // The local variable hides the method of the same name, hence `this->`.
        const std::shared_ptr<MachineChannelRuntime> runtime = this->runtime();
        if (!runtime) return std::nullopt;
        for (const MachineAgentView& view : runtime->agents())
            if (view.label == scope) return orchestrationOf(runtime->settingsOf(scope));
        return std::nullopt;
    }

    AgentOrchestrationSettings withValue(const AgentOrchestrationSettings& settings, const QString& key,
                                         const QString& value) const override {
        // Parses the text, sets the one key and renders the result into a new value. Nothing is
        // stored until saveSettings() is called.
        return orchestrationOf(MachineChannelSettings::parse(settings.text).setValue(key, value));
    }

    // The task completes once the write is queued, not once it is done, and completes quietly when
    // there is no runtime.
    QCoro::Task<void> saveSettings(QString scope, AgentOrchestrationSettings settings) override {
        // The runtime reloads the file and re-arms its report timers as it stores it, which
        // belongs to the thread it lives on: the write runs on a later turn of that loop, never
        // inside the owner's click.
        const std::shared_ptr<MachineChannelRuntime> runtime = this->runtime();
        if (!runtime) co_return;
        // The queued call must not keep the runtime alive, and the runtime may be gone before its
        // turn comes; the guard is then null and the write is dropped. Scope and text are captured
        // by value because the coroutine has ended by then.
        QPointer<MachineChannelRuntime> guard(runtime.get());
        postMicrotask(runtime.get(), [guard, scope, text = settings.text] {
            if (!guard) return;
            try {
                guard->saveSettings(text, scope);
            } catch (...) {
                // No caller is waiting any more when the write runs, so a failure can only be
                // logged.
                agentPagesLog.w(QStringLiteral("the orchestration settings were not saved"), std::current_exception());
            }
        });
        co_return;
    }

    // The local shared pointer lives in the coroutine frame and keeps the runtime alive until the
    // deletion has finished. Unlike in saveSettings(), a failure reaches whoever awaits the task.
    QCoro::Task<void> deletePipe(QString agentId) override {
        const std::shared_ptr<MachineChannelRuntime> runtime = this->runtime();
        if (!runtime) co_return;
        auto deleting = runtime->deletePipe(agentId);
        co_await std::move(deleting);
    }

private:
    // A disposed container must not be read; callers treat the empty pointer as having no runtime.
    std::shared_ptr<MachineChannelRuntime> runtime() const {
        if (m_container->isDisposed()) return {};
        return *m_container->read(machineChannelRuntimeProvider);
    }

    ProviderContainer* m_container;
};

}  // namespace

// Joins bindings and machine agents by conversation id, and pipes and machine agents by scope
// label. Take a pipe with owner scope "a", whose main agent "a" has no nickname and conversation
// "c1": a binding for "c1" with agent id "7" and nickname "Bo" gives mainAgentId "7" and
// mainAgentName "Bo". Without that binding the name stays "a" and the id unset. Absent `bindings`
// skip these joins; pipes are still found.
AgentLocalLookups agentLocalLookupsOf(const QString& agentId, const std::optional<QList<LocalAgentBinding>>& bindings,
                                      const QList<MachinePipeView>& pipes, const QList<MachineAgentView>& machineAgents,
                                      const LocalAgentHostCatalog* hosts, const QHash<QString, QString>& serviceNames,
                                      const QSet<QString>& missingHosts) {
    AgentLocalLookups lookups;
    // An empty id would otherwise match a binding or pipe whose own agent id is empty.
    if (agentId.isEmpty()) return lookups;
    if (bindings) {
        for (const LocalAgentBinding& binding : *bindings) {
            if (binding.agentId == agentId) {
                lookups.binding = binding;
                break;
            }
        }
    }
    for (const MachinePipeView& view : pipes) {
        if (view.pipe.creds.agentId != agentId) continue;
        const QString scope = view.pipe.ownerScope;
        // The scope is the name of last resort; the main agent's nickname replaces it, and a
        // binding's nickname does so only when the main agent has none.
        AgentPipeLookup pipe{.ownerScope = scope, .mainAgentName = scope};
        for (const MachineAgentView& main : machineAgents) {
            if (main.label != scope) continue;
            if (!main.creds.nickname.isEmpty()) pipe.mainAgentName = main.creds.nickname;
            if (bindings) {
                for (const LocalAgentBinding& binding : *bindings) {
                    if (binding.conversationId == main.creds.conversationId) {
                        pipe.mainAgentId = binding.agentId;
                        if (main.creds.nickname.isEmpty() && !binding.nickname.isEmpty()) pipe.mainAgentName = binding.nickname;
                        break;
                    }
                }
            }
            break;
        }
        lookups.pipe = pipe;
        // The first pipe of the agent settles the look-up, even if its main agent was not found.
        break;
    }
    // The machine scope is set just for a bound agent that is not a pipe; a pipe already carries
    // its owner's scope.
    if (!lookups.pipe && lookups.binding) {
        for (const MachineAgentView& view : machineAgents) {
            if (view.creds.conversationId == lookups.binding->conversationId) {
                lookups.machineScope = view.label;
                break;
            }
        }
    }
    if (lookups.binding && hosts)
        if (const std::shared_ptr<LocalAgentHost> host = hosts->localAgentServiceById(lookups.binding->hostId, serviceNames))
            lookups.hostName = host->displayName();
    // False without a binding, and also for a host that is not in the set.
    lookups.programMissing = lookups.binding && missingHosts.contains(lookups.binding->hostId);
    return lookups;
}

std::vector<Override> agentPageOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(agentLocalLookupsProvider.overrideWith([](Ref& ref, const QString& agentId) {
        const LocalAgentsNotifier& local = ref.watch(localAgentsProvider);
        std::optional<QList<LocalAgentBinding>> bindings;
        // Until the local agents have a value the bindings stay absent, which is distinct from a
        // loaded, empty list.
        if (local.state().hasValue()) bindings = local.state().value();
        const QList<MachinePipeView> pipes = *ref.watch(machinePipesProvider);
        const QList<MachineAgentView> machineAgents = *ref.watch(machineChannelAgentsProvider);
        // Holding the shared pointer keeps the catalogue alive while the look-up works with the
        // raw one.
        const std::shared_ptr<LocalAgentHostCatalog> hosts = *ref.watch(localAgentHostCatalogProvider);
        // A model service is named as its owner named it, not after the kind it was added as.
        QHash<QString, QString> serviceNames;
        for (const auto& [id, config] : ref.watch(apiServiceConfigProvider).state().configs)
            serviceNames.insert(id, config.displayName);
        QSet<QString> missingHosts;
        for (const auto& [id, probe] : ref.watch(localAgentHostProbeProvider).state().probes.asKeyValueRange())
            if (probe.state == HostProbeState::notInstalled) missingHosts.insert(id);
        return agentLocalLookupsOf(agentId, bindings, pipes, machineAgents, hosts.get(), serviceNames, missingHosts);
    }));
    overrides.push_back(agentMachineChannelAccessProvider.overrideWith([](Ref& ref) -> std::shared_ptr<AgentMachineChannelAccess> {
        // Takes the container rather than the runtime, so the access object need not be replaced
        // when the runtime is.
        return std::make_shared<RuntimeMachineChannelAccess>(&ref.container());
    }));
    overrides.push_back(agentManageOpenerProvider.overrideWith(
        [](Ref& ref) { return makeAgentManageOpener(ref.container()); }));
    overrides.push_back(agentManageLocalPartProvider.overrideWith([](Ref& ref) {
        // The factory runs after this builder has returned, so it captures the container's address
        // by value and not `ref`.
        ProviderContainer* container = &ref.container();
        return AgentManageLocalPartFactory([container](AgentManagePage& page) -> std::unique_ptr<AgentManageLocalPart> {
            return std::make_unique<LocalAgentManagePart>(*container, page);
        });
    }));
    overrides.push_back(authorizedSitesPaneBuilderProvider.overrideWith([](Ref&) {
        // Container and parent arrive with each build, so nothing is captured here.
        return SettingsPaneBuilder([](ProviderContainer& container, QWidget* parent) -> QWidget* {
            return new AuthorizedSitesPane(container, parent);
        });
    }));
    return overrides;
}

}  // namespace ostrel
