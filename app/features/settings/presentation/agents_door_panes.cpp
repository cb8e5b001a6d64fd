/*
 * Provides the panes for agents, configured services and agent tools in the settings window, with
 * a landing card that counts them and leads to each. The agents and services panes give their
 * content a key and keep the current widget while the key stays the same, so a provider update
 * does not rebuild a page in use. A selected agent missing from the list causes one reload,
 * tracked by m_reloadedFor and m_reloading, before it is reported as not found.
 */
#include "app/features/settings/presentation/agents_door_panes.h"

#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/features/agent/presentation/agent_manage_page.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/settings/presentation/settings_section_pages.h"
#include "app/features/settings/presentation/settings_window.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

namespace {

// The count on the landing's tools row. Unlike the other two counts it does not come from a
// provider, so it has to be kept in step by hand.
constexpr int kToolCount = 2;

QVBoxLayout* fillLayout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Needs an owner that already has a layout, which the panes create in their constructors. The old
// content is hidden at once but deleted from the event loop, so a handler still running inside it
// can finish first.
void replaceContent(QWidget* owner, QPointer<QWidget>& slot, QWidget* content) {
    if (slot) {
        slot->hide();
        slot->deleteLater();
    }
    slot = content;
    owner->layout()->addWidget(content);
}

}  // namespace

// ---- landing ----

AgentsDoorLanding::AgentsDoorLanding(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("settingsAgentsLanding"));
    fillLayout(this);
}

void AgentsDoorLanding::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    const auto agents = watch(myAgentsProvider).state().valueOrNull();
    // Until the list has a value the row shows 0; the watch above renders the landing again when
    // the state changes.
    const int agentCount = agents ? int(agents->size()) : 0;
    const int serviceCount =
        int(configuredServices(container(), watch(addedLocalAgentServicesProvider).state(),
                               watch(apiServiceConfigProvider).state())
                .size());
    Scheduler& scheduler = **container().read(schedulerProvider);
    // Makes a click handler for a section. The window is looked up at the click, and without one
    // the click does nothing.
    const auto open = [this](SettingsSection section) {
        return [this, section] {
            if (SettingsWindow* window = SettingsWindow::of(this)) window->tapGroupHeader(section);
        };
    };
    auto* card = new PanelCard({
        new PanelActionRow(scheduler, l10n.meMyAgents(), QString::number(agentCount),
                           settingsSectionEntry(SettingsSection::agents).icon, false, true, open(SettingsSection::agents)),
        new PanelActionRow(scheduler, l10n.localAgentsServicesTitle(), QString::number(serviceCount),
                           settingsSectionEntry(SettingsSection::capabilities).icon, false, true,
                           open(SettingsSection::capabilities)),
        new PanelActionRow(scheduler, l10n.settingsAgentTools(), QString::number(kToolCount),
                           settingsSectionEntry(SettingsSection::agentTools).icon, false, true,
                           open(SettingsSection::agentTools)),
    });
    auto* body = new PanelScaffold(nullptr, {card, new PanelFootNote(l10n.settingsDoorAgentsLandingHint())});
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    layout()->addWidget(body);
}

// ---- agents ----

QCoro::Task<void> AgentsSectionPane::reloadAgents(ProviderContainer* container, QPointer<AgentsSectionPane> self) {
    QCoro::Task<void> loading = container->read(myAgentsProvider).load();
    co_await std::move(loading);
    // The pane may close while the list loads, and its flag must not be touched then.
    if (!self) co_return;
    // Cleared before the queued render, which can then get past the reloading branch and show
    // either the agent or the not-found view.
    self->m_reloading = false;
    // On the next turn: the load may have finished inside the render that started it.
    QMetaObject::invokeMethod(
        self, [self] { if (self) self->renderNow(); }, Qt::QueuedConnection);
}

AgentsSectionPane::AgentsSectionPane(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("settingsAgentsPane"));
    fillLayout(this);
}

// Takes ownership of `content`: it goes on screen, or is deleted when the same key is already
// showing. Callers can therefore build a widget on every render without disturbing the open page.
// The state is stored even when the widget is kept, because the landing and reloading states share
// the key "landing".
void AgentsSectionPane::show(Shown shown, const QString& key, QWidget* content) {
    m_shown = shown;
    if (key == m_shownKey && m_content) {
        delete content;
        return;
    }
    m_shownKey = key;
    replaceContent(this, m_content, content);
}

void AgentsSectionPane::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    MyAgentsNotifier& notifier = watch(myAgentsProvider);
    const MyAgentsState state = notifier.state();
    const std::optional<QString> selected = *watch(selectedAgentIdProvider);
    const auto agents = state.valueOrNull();
    if (!agents) {
        show(Shown::landing, QStringLiteral("loading"), new AppLoadingView(24));
        return;
    }
    if (agents->isEmpty()) {
        auto* empty = new EmptyState(icons::kSmartToy, l10n.agentEmptyTitle(), l10n.agentRegister(), [this] {
            if (SettingsWindow* window = SettingsWindow::of(this)) window->openCreateAgent();
        });
        show(Shown::empty, QStringLiteral("empty"), empty);
        return;
    }
    if (!selected) {
        show(Shown::landing, QStringLiteral("landing"), new AgentsDoorLanding(container()));
        return;
    }
    const auto found = std::find_if(agents->begin(), agents->end(), [&](const AgentInfo& a) { return a.id == *selected; });
    if (found != agents->end()) {
        // Forgetting the earlier reload gives the same agent a fresh one if it is selected and
        // missing again later.
        m_reloadedFor.reset();
        // With the id in the key, going from agent a1 to b2 builds a new page, while new list data
        // for a1 keeps the open one.
        show(Shown::manage, QStringLiteral("manage:") + *selected, new AgentManagePage(container(), *selected, *found));
        return;
    }
    // The agent this pane was managing left the list: it was deleted, so back to the list of
    // agents rather than a page saying it does not exist.
    if (m_shown == Shown::manage && m_shownKey == QStringLiteral("manage:") + *selected) {
        show(Shown::landing, QStringLiteral("landing"), new AgentsDoorLanding(container()));
        // The selection is cleared on a later turn because this render watches it, and changing it
        // here would disturb the render in progress. The pane may be gone by then, hence the
        // guard.
        QPointer<AgentsSectionPane> self(this);
        QMetaObject::invokeMethod(
            this, [self] { if (self) self->container().set(selectedAgentIdProvider, std::optional<QString>()); },
            Qt::QueuedConnection);
        return;
    }
    // A missing agent may only be missing from a stale list: reload once before saying it is gone.
    if (m_reloadedFor != selected) {
        // Both are set before the reload starts, since a load that finishes at once clears
        // m_reloading inside that call; setting it afterwards would leave it true for good.
        m_reloadedFor = selected;
        m_reloading = true;
        show(Shown::reloading, QStringLiteral("landing"), new AgentsDoorLanding(container()));
        fireAndForget(reloadAgents(&container(), QPointer<AgentsSectionPane>(this)), QStringLiteral("settings.agents.reload"));
        return;
    }
    // Other updates can render the pane while the reload runs; they keep the landing on screen.
    // The not-found view comes only once the flag is cleared and the same id is still missing.
    if (m_reloading) {
        show(Shown::reloading, QStringLiteral("landing"), new AgentsDoorLanding(container()));
        return;
    }
    show(Shown::notFound, QStringLiteral("notFound"), new EmptyState(icons::kSmartToy, l10n.agentNotFound()));
}

// ---- capabilities ----

CapabilitySectionPane::CapabilitySectionPane(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("settingsCapabilityPane"));
    fillLayout(this);
}

void CapabilitySectionPane::render() {
    const QStringList ids = [&] {
        QStringList list;
        for (const ConfiguredService& service : configuredServices(container(), watch(addedLocalAgentServicesProvider).state(),
                                                                   watch(apiServiceConfigProvider).state()))
            list.append(service.id);
        return list;
    }();
    const std::optional<QString> selected = *watch(selectedSettingsServiceIdProvider);
    const CapabilityPaneBuilder builder = *watch(capabilityPaneBuilderProvider);
    const bool present = selected && ids.contains(*selected);
    // When this is false, the selection has a value and a builder exists, which the dereference
    // below and the builder call rely on.
    m_empty = !present || !builder;
    const QString key = m_empty ? QStringLiteral("empty") : QStringLiteral("service:") + *selected;
    // Checked before any widget is made, so an update that leaves the selected service in place
    // keeps its pane as it is.
    if (key == m_shownKey && m_content) return;
    m_shownKey = key;
    if (m_empty) {
        replaceContent(this, m_content,
                       new EmptyState(icons::kApps, activeAppLocalizations().localAgentsServicesEmptyTitle()));
        return;
    }
    // The builder may keep the removal callback longer than this pane lives, so it holds a guarded
    // pointer.
    QPointer<CapabilitySectionPane> self(this);
    replaceContent(this, m_content, builder(container(), *selected, [self] {
                       if (self) self->serviceRemoved();
                   }, nullptr));
}

// Moves the selection to the first service left, or clears it when none is. With "b" removed from
// "a, b, c" the selection becomes "a", and render(), which watches it, shows that service.
void CapabilitySectionPane::serviceRemoved() {
    const QStringList remaining = configuredServiceIds(container());
    container().set(selectedSettingsServiceIdProvider,
                    remaining.isEmpty() ? std::optional<QString>() : std::optional<QString>(remaining.first()));
}

// ---- toolbox ----

QWidget* buildAgentToolPane(ProviderContainer& container, AgentTool tool) {
    // Every tool other than the screenshot one uses the authorized-sites builder, so a new tool
    // needs its own case here.
    const SettingsPaneBuilder builder = tool == AgentTool::screenshot ? *container.read(snapSettingsPageBuilderProvider)
                                                                      : *container.read(authorizedSitesPaneBuilderProvider);
    // Without an installed builder the landing takes the pane's place.
    if (!builder) return new AgentsDoorLanding(container);
    return builder(container, nullptr);
}

}  // namespace ostrel
