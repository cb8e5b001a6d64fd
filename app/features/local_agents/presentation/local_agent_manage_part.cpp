/*
 * Supplies the parts of an agent's manage page that exist for an agent run on this machine:
 * runtime settings, pipe views, persona and schedule rows, and deletion. Sections watch providers
 * and rebuild their own rows. A pick in the settings section goes to the part, which records it in
 * its shared choices, queues a re-render and then writes the stored binding, so the new value
 * shows before the write ends. Asynchronous steps hold the page weakly and, after waiting, test it
 * or the container before touching either. Deletion stops the agent, deletes its account, then
 * removes the binding.
 */
#include "app/features/local_agents/presentation/local_agent_manage_part.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/deepseek_harness_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/agent/data/agent_gone.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/features/agent/presentation/agent_manage_page.h"
#include "app/features/agent/presentation/agent_panel_rows.h"
#include "app/features/local_agents/logic/agent_knobs.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/features/local_agents/presentation/local_agent_model_row.h"
#include "app/features/local_agents/presentation/local_agent_text_editors.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/consumer_widget.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

const Logger localManageLog(QStringLiteral("local_agent_manage"));

// Value of the popup entry that turns the heartbeat off. It must not parse as a number: the change
// handler relies on toInt failing for it to arrive at "no heartbeat".
const QString kHeartbeatOff = QStringLiteral("off");

// The gap is made without a parent; adding it to a section's layout in show() gives it one, and
// the next show() deletes it with the other children.
QWidget* sectionGap(int height) {
    auto* gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

/// A section that renders itself from the providers it watches, so the page need not rebuild
/// for a change only it shows.
class LocalSection : public ConsumerWidget {
public:
    // The object name is more than a label: changed() and loadCatalogue() find the model settings
    // section by it, so a renamed section would no longer be re-rendered by them.
    LocalSection(ProviderContainer& container, const QString& name) : ConsumerWidget(container) {
        setObjectName(name);
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(8);
    }

protected:
    /// Replaces the section's contents.
    void show(QList<QWidget*> children) {
        // Taking an item out of a layout hands over the item but leaves its widget alive under the
        // section, so both are deleted here. The deletion is immediate, which means show() must
        // not run from inside a handler of one of the rows it is about to replace.
        while (QLayoutItem* item = m_column->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (QWidget* child : children) m_column->addWidget(child);
        // An empty list hides the whole section, so it takes no room on the page. A later render
        // with contents makes it visible again.
        setVisible(!children.isEmpty());
    }

private:
    QVBoxLayout* m_column;
};

// Gives nullopt both while the bindings have no value yet and when none matches the agent, so
// callers treat "not loaded" and "not bound" alike. The first match is returned, as a copy that
// stays usable after the list changes.
std::optional<LocalAgentBinding> bindingIn(const LocalAgentsNotifier& notifier, const QString& agentId) {
    if (!notifier.state().hasValue()) return std::nullopt;
    for (const LocalAgentBinding& binding : notifier.state().value())
        if (binding.agentId == agentId) return binding;
    return std::nullopt;
}

// Builds a row without a parent and names it. The caller passes it on to a card or returns it to
// the page, and the name lets the row be found later, as the rebind row is.
AgentPanelRow* namedRow(ProviderContainer& container, AgentPanelRowOptions options, const QString& name) {
    auto* row = new AgentPanelRow(container, std::move(options), nullptr);
    row->setObjectName(name);
    return row;
}

// Model, effort, character and heartbeat of one agent. What is shown is the choice made on this
// page if there is one, else the stored binding. The choices live in the part rather than here, so
// they outlast any single render.
class ModelSettingsSection final : public LocalSection {
public:
    ModelSettingsSection(ProviderContainer& container, LocalAgentManagePart& part, QString agentId)
        : LocalSection(container, QStringLiteral("local-model-settings")), m_part(part), m_agentId(std::move(agentId)) {}

protected:
    void render() override {
        const std::optional<LocalAgentBinding> binding = bindingIn(watch(localAgentsProvider), m_agentId);
        const std::shared_ptr<LocalAgentHostCatalog> catalog = *watch(localAgentHostCatalogProvider);
        const std::shared_ptr<LocalAgentHost> host = binding && catalog ? catalog->localAgentHostById(binding->hostId) : nullptr;
        // Without a binding or a known host there is nothing to set, so the section hides itself.
        // Both providers were watched above, so it can come back when either of them changes.
        if (!binding || !host) {
            show({});
            return;
        }
        LocalAgentKnobChoices& choices = m_part.choices();
        // The flag is set before the request starts, because render() runs again on provider
        // changes and on each choice, and would otherwise ask again every time. It belongs to the
        // part and stays set even if the listing brings nothing.
        if (!choices.catalogueRequested && adapterIdOf(host->id()) == QLatin1String("deepseek_harness")) {
            choices.catalogueRequested = true;
            loadCatalogue(host);
        }
        const std::optional<ApiServiceConfig> config = watch(apiServiceConfigProvider).state().configFor(binding->hostId);
        // applyModel() resolves the knobs from the same three inputs. Keep the two in step, or the
        // picker could offer free text that the handler then treats as a choice from a list.
        const AgentKnobVocabulary knobs = resolveAgentKnobs(config, *host, choices.liveCatalogue);
        const AppLocalizations& texts = activeAppLocalizations();
        LocalAgentManagePart* part = &m_part;

        QList<QWidget*> rows;
        if (knobs.hasModels()) {
            // An empty chosen model is still a choice and wins over the stored one. With "m1"
            // stored and "" just picked, the picker gets "" and not "m1"; only an absent choice
            // falls through to the binding.
            const QString model = choices.model.value_or(binding->model.value_or(QString()));
            QWidget* picker = localAgentModelRow(container(), {.models = knobs.models,
                                                               .value = model,
                                                               .defaultModel = knobs.defaultModel,
                                                               .allowCustom = knobs.freeForm,
                                                               .onChanged = [part](const QString& chosen) {
                                                                   // The handler captures the part and not this
                                                                   // section, because the work goes on after the pick
                                                                   // and the section's rows may have been replaced by
                                                                   // then.
                                                                   fireAndForget(part->applyModel(chosen),
                                                                                 QStringLiteral("local agent model"));
                                                               }});
            picker->setObjectName(QStringLiteral("local-model"));
            rows.append(picker);
        }
        if (knobs.hasEfforts()) {
            // The empty string stands for following the host's default. It is turned back into
            // nullopt when picked, so an empty level is not stored as an effort.
            QList<PanelPopupOption> options{{QVariant(QString()), texts.localAgentFollowsHostDefault()}};
            for (const QString& level : knobs.efforts) options.append({QVariant(level), level});
            // effortSet is needed because nullopt is itself a valid choice. With "high" stored and
            // the host default picked, effort is nullopt and effortSet is true, so the row shows
            // the default; without the flag it would fall back to "high".
            const std::optional<QString> effort = choices.effortSet ? choices.effort : binding->effort;
            auto* row = new AgentPopupRow(container(), texts.localAgentsReasoningEffort(), options,
                                          QVariant(effort.value_or(QString())), [part](const QVariant& value) {
                                              const QString level = value.toString();
                                              part->chooseEffort(level.isEmpty() ? std::nullopt : std::optional(level));
                                          },
                                          !effort.has_value());
            row->setObjectName(QStringLiteral("local-effort"));
            rows.append(row);
        }
        // The character row is offered just for hosts that report themselves as API model hosts.
        // With neither a choice nor a stored value, "balanced" is shown, but nothing is written
        // until the user picks.
        if (host->isApiModelHost()) {
            const QString character = choices.character.value_or(binding->character.value_or(QStringLiteral("balanced")));
            auto* row = new AgentPopupRow(container(), texts.localAgentsCharacter(),
                                          {{QVariant(QStringLiteral("precise")), texts.localAgentsCharacterPrecise()},
                                           {QVariant(QStringLiteral("balanced")), texts.localAgentsCharacterBalanced()},
                                           {QVariant(QStringLiteral("lively")), texts.localAgentsCharacterLively()}},
                                          QVariant(character), [part](const QVariant& value) { part->chooseCharacter(value.toString()); });
            row->setObjectName(QStringLiteral("local-character"));
            rows.append(row);
        }
        // As with the effort, heartbeatSet separates "turned off on this page" from "not touched",
        // since both leave the optional empty.
        std::optional<int> heartbeat = choices.heartbeatSet ? choices.heartbeat : binding->heartbeatMinutes;
        // A stored 0 or less never wakes the agent: it is shown, and kept, as off.
        if (heartbeat && *heartbeat <= 0) heartbeat.reset();
        QList<PanelPopupOption> beats{{QVariant(kHeartbeatOff), texts.machineOrchOff()}};
        for (const int minutes : {30, 60, 180})
            beats.append({QVariant(QString::number(minutes)), texts.localAgentsHeartbeatEvery(minutes)});
        // Option values are strings, so the current value is turned into one to match: 60 minutes
        // becomes "60", and no heartbeat becomes "off".
        auto* beat = new AgentPopupRow(container(), texts.localAgentsHeartbeat(), beats,
                                       QVariant(heartbeat ? QString::number(*heartbeat) : kHeartbeatOff),
                                       [part](const QVariant& value) {
                                           bool ok = false;
                                           const int minutes = value.toString().toInt(&ok);
                                           // Anything that is not a positive number becomes
                                           // nullopt. "180" gives 180, while "off" fails to parse
                                           // and gives no heartbeat.
                                           part->chooseHeartbeat(ok && minutes > 0 ? std::optional(minutes) : std::nullopt);
                                       },
                                       false, false, 150);
        beat->setObjectName(QStringLiteral("local-heartbeat"));
        rows.append(beat);

        auto* card = new PanelCard(rows);
        card->setObjectName(QStringLiteral("local-model-card"));
        // The note is built from the same corrected value as the row, so a choice not yet written
        // is already reflected in the text below it.
        auto* note = new PanelFootNote(localAgentHeartbeatNote(heartbeat, texts));
        note->setObjectName(QStringLiteral("local-heartbeat-note"));
        show({sectionGap(20), new PanelSectionTitle(texts.agentSectionRuntime()), card, note});
    }

private:
    // Fetches the model list from the running harness and stores it in the shared choices, from
    // where the next render picks it up. A host of another class is left alone, as the adapter id
    // alone does not prove the type.
    void loadCatalogue(std::shared_ptr<LocalAgentHost> host) {
        auto* harness = dynamic_cast<DeepseekHarnessHost*>(host.get());
        if (!harness) return;
        const QPointer<AgentManagePage> page(m_part.page());
        LocalAgentManagePart* part = &m_part;
        // The coroutine takes what it needs as parameters and captures nothing: parameters are
        // kept in its frame, whereas captures would die with the temporary lambda at the first
        // suspension. "kept" holds the host alive while the raw harness pointer is in use.
        fireAndForget(
            [](std::shared_ptr<LocalAgentHost> kept, DeepseekHarnessHost* harness, QPointer<AgentManagePage> page,
               LocalAgentManagePart* part) -> QCoro::Task<void> {
                auto listing = harness->listModels();
                std::optional<DshModelCatalog> catalogue = co_await std::move(listing);
                // The part lives as long as its page.
                if (!page || !catalogue) co_return;
                part->choices().liveCatalogue = std::move(catalogue);
                // The section is looked up again by name after the wait instead of being captured,
                // so only one that still exists is rendered. The render is posted to a later turn
                // and tied to that section.
                for (ConsumerWidget* section : page->findChildren<ConsumerWidget*>(QStringLiteral("local-model-settings")))
                    postMicrotask(section, [section] { section->renderNow(); });
            }(std::move(host), harness, page, part),
            QStringLiteral("harness catalogue"));
    }

    LocalAgentManagePart& m_part;
    QString m_agentId;
};

/// The pipes of a machine-channel main agent.
class PipePoolSection final : public LocalSection {
public:
    PipePoolSection(ProviderContainer& container, QString scope)
        : LocalSection(container, QStringLiteral("local-pipe-pool")), m_scope(std::move(scope)) {}

protected:
    // Lists the pipes whose owner scope equals this section's scope, under a row that counts them
    // against the limit. With two pipes and a limit of four it reads "2 / 4". Watching both
    // providers keeps the list and the limit current.
    void render() override {
        const AppLocalizations& texts = activeAppLocalizations();
        QList<MachinePipeView> pipes;
        for (const MachinePipeView& view : *watch(machinePipesProvider))
            if (view.pipe.ownerScope == m_scope) pipes.append(view);
        const std::shared_ptr<MachineChannelRuntime> runtime = *watch(machineChannelRuntimeProvider);
        // Without a runtime there are no settings to ask for, so the default limit is shown in
        // place of the scope's own.
        const int pipeMax = runtime ? runtime->settingsOf(m_scope).pipeMax : MachineChannelSettings::defaultPipeMax;
        QList<QWidget*> rows{namedRow(container(),
                                      {.title = texts.machineOrchPipeMax(),
                                       .value = QString::number(pipes.size()) + QStringLiteral(" / ") + QString::number(pipeMax),
                                       .valueMuted = true},
                                      QStringLiteral("local-pipe-max"))};
        ProviderContainer* owner = &container();
        for (const MachinePipeView& view : pipes) {
            const bool bound = !view.pipe.boundSessionId.isEmpty();
            rows.append(namedRow(container(),
                                 {.title = view.pipe.creds.nickname,
                                  .value = bound ? texts.machinePipeCardBound(projectLabelOf(view.pipe.affinityCwd))
                                                 : texts.machinePipeCardIdle(),
                                  .valueMuted = !bound,
                                  .chevron = true,
                                  .onTap = [owner, agentId = view.pipe.creds.agentId] {
                                      if (!owner->isDisposed()) owner->set(selectedAgentIdProvider, std::optional(agentId));
                                  }},
                                 QStringLiteral("local-pipe-row")));
        }
        QList<QWidget*> children{sectionGap(20), new PanelSectionTitle(texts.machinePipePoolTitle()), new PanelCard(rows)};
        if (pipes.isEmpty()) {
            auto* note = new PanelFootNote(texts.machinePipePoolEmpty());
            note->setObjectName(QStringLiteral("local-pipe-pool-empty"));
            children.append(note);
        }
        show(children);
    }

private:
    QString m_scope;
};

/// A pipe: its main agent, what it is bound to, and unbinding and rebinding it.
class PipeSection final : public LocalSection {
public:
    PipeSection(ProviderContainer& container, QString agentId, AgentPipeLookup lookup)
        : LocalSection(container, QStringLiteral("local-pipe-section")), m_agentId(std::move(agentId)), m_lookup(std::move(lookup)) {}

    // Offers the live sessions in a menu and binds this pipe to the one picked. The anchor places
    // the menu and may be null; the section then serves as its parent widget and the position
    // stays at the default point.
    void rebind(QWidget* anchor) {
        const std::shared_ptr<MachineChannelRuntime> runtime = *container().read(machineChannelRuntimeProvider);
        const PageContext page{this, QPointer<QObject>(this)};
        QList<PresentSession> sessions;
        // A missing runtime leaves the list empty, so it ends in the same message as having no
        // live session. Past this check the runtime is known to be set, which the label callback
        // and the menu items rely on.
        if (runtime) sessions = runtime->presence().live();
        if (sessions.isEmpty()) {
            showPageSnack(container(), page, activeAppLocalizations().machinePipeNoLiveSessions(), AppSnackType::info);
            return;
        }
        // Labels are made for the whole list at once so that sessions can be told apart, and are
        // matched to sessions by index below. The order of sessions must therefore not change
        // between here and the loop.
        const QStringList labels = disambiguateSessionLabels(sessions, [runtime](const PresentSession& session) {
            return runtime->sessionTitleOf(session).value_or(QString());
        });
        QList<ContextMenuItem> items;
        for (int index = 0; index < sessions.size(); ++index) {
            ContextMenuItem item;
            item.label = labels.value(index);
            item.icon = AppIcons::icon(icons::kCode, palette().color(QPalette::WindowText));
            // Each item copies the runtime pointer, the pipe's agent id and the session id,
            // because the menu outlives this call. The binding can then run to its end even if the
            // section is gone.
            item.onTap = [runtime, agentId = m_agentId, sessionId = sessions.at(index).id] {
                fireAndForget(
                    [](std::shared_ptr<MachineChannelRuntime> kept, QString pipe, QString session) -> QCoro::Task<void> {
                        auto binding = kept->bindPipe(pipe, session);
                        co_await std::move(binding);
                    }(runtime, agentId, sessionId),
                    QStringLiteral("rebind a pipe"));
            };
            items.append(item);
        }
        const std::shared_ptr<ContextMenuService> menus = *container().read(contextMenuServiceProvider);
        if (!menus) return;
        // The menu opens under the middle of the row: for an anchor 200 wide and 40 high, the
        // local point (100, 40) is mapped to the screen.
        const QPointF at = anchor ? anchor->mapToGlobal(QPointF(anchor->width() / 2.0, anchor->height())) : QPointF();
        fireAndForget(menus->showDesktopContextMenu(anchor ? anchor : this, at, std::move(items)), QStringLiteral("pipe sessions"));
    }

protected:
    void render() override {
        const AppLocalizations& texts = activeAppLocalizations();
        std::optional<MachinePipeView> pipe;
        for (const MachinePipeView& view : *watch(machinePipesProvider))
            if (view.pipe.creds.agentId == m_agentId) pipe = view;
        // The watched list no longer holds a pipe for this agent, or does not yet, so the section
        // hides until a change of the list renders it again.
        if (!pipe) {
            show({});
            return;
        }
        ProviderContainer* owner = &container();
        const bool bound = !pipe->pipe.boundSessionId.isEmpty();
        const QString project = projectLabelOf(pipe->pipe.affinityCwd);
        AgentPanelRowOptions main{.title = texts.machinePipeOwnerAgent(), .value = m_lookup.mainAgentName};
        // The main agent's name is shown in any case, but the row leads somewhere only if its id
        // is known. Without an id it has no chevron and no tap handler.
        if (!m_lookup.mainAgentId.isEmpty()) {
            main.chevron = true;
            main.onTap = [owner, id = m_lookup.mainAgentId] {
                if (!owner->isDisposed()) owner->set(selectedAgentIdProvider, std::optional(id));
            };
        }
        QList<QWidget*> rows{namedRow(container(), main, QStringLiteral("local-pipe-main")),
                             namedRow(container(),
                                      {.title = texts.machinePipeBindingLabel(),
                                       .value = bound ? texts.machinePipeCardBound(project) : texts.machinePipeCardIdle(),
                                       .valueMuted = !bound},
                                      QStringLiteral("local-pipe-binding")),
                             namedRow(container(),
                                      {.title = texts.machinePipeAffinityLabel(),
                                       .value = pipe->pipe.affinityCwd.isEmpty() ? texts.commonNotSet() : project,
                                       .valueMuted = pipe->pipe.affinityCwd.isEmpty()},
                                      QStringLiteral("local-pipe-affinity"))};
        // Unbind and rebind are offered only while a session is bound; an idle pipe shows the
        // three rows above and no actions.
        if (bound) {
            const QString agentId = m_agentId;
            rows.append(namedRow(container(),
                                 {.title = texts.machinePipeUnbind(), .onTap = [owner, agentId] {
                                      if (owner->isDisposed()) return;
                                      // The runtime is read at the time of the tap rather than
                                      // captured at render, so the one used is the one present
                                      // then. The coroutine holds it by shared pointer until the
                                      // unbinding ends.
                                      const std::shared_ptr<MachineChannelRuntime> runtime = *owner->read(machineChannelRuntimeProvider);
                                      if (!runtime) return;
                                      fireAndForget(
                                          [](std::shared_ptr<MachineChannelRuntime> kept, QString pipe) -> QCoro::Task<void> {
                                              auto releasing = kept->unbindPipe(pipe);
                                              co_await std::move(releasing);
                                          }(runtime, agentId),
                                          QStringLiteral("unbind a pipe"));
                                  }},
                                 QStringLiteral("local-pipe-unbind")));
            const QPointer<PipeSection> self(this);
            auto* rebind = namedRow(container(),
                                    {.title = texts.machinePipeRebind(), .onTap = [self] {
                                         if (!self) return;
                                         // The row is found by name when tapped, since the handler
                                         // is created before the row it belongs to exists. The
                                         // name must match the one given to the row just below.
                                         self->rebind(self->findChild<QWidget*>(QStringLiteral("local-pipe-rebind")));
                                     }},
                                    QStringLiteral("local-pipe-rebind"));
            rows.append(rebind);
        }
        show({sectionGap(20), new PanelSectionTitle(texts.machinePipeKind()), new PanelCard(rows)});
    }

private:
    QString m_agentId;
    AgentPipeLookup m_lookup;
};

}  // namespace

// Turns the interval into wake-ups per day, with 1440 minutes in a day: 30 gives 48, 60 gives 24
// and 180 gives 8. The guard also keeps zero from reaching the division, which rounds down.
QString localAgentHeartbeatNote(std::optional<int> minutes, const AppLocalizations& texts) {
    if (!minutes || *minutes <= 0) return texts.localAgentsHeartbeatOffHint();
    return texts.localAgentsHeartbeatCost(1440 / *minutes);
}

LocalAgentManagePart::LocalAgentManagePart(ProviderContainer& container, AgentManagePage& page)
    : m_container(container), m_page(&page), m_agentId(page.agentId()) {}

// Reads the binding afresh on each call and does not subscribe, so callers get the state of that
// moment. A disposed container gives nullopt, the same as an agent without a binding.
std::optional<LocalAgentBinding> LocalAgentManagePart::binding() const {
    if (m_container.isDisposed()) return std::nullopt;
    return bindingIn(m_container.read(localAgentsProvider), m_agentId);
}

void LocalAgentManagePart::changed() {
    if (!m_page) return;
    // On a later turn: the choice that changed it is still running in a row this render replaces.
    for (ConsumerWidget* section : m_page->findChildren<ConsumerWidget*>(QStringLiteral("local-model-settings")))
        postMicrotask(section, [section] { section->renderNow(); });
}

// The section is returned even for an agent without a binding; it decides in its own render
// whether to show, so it can appear once the binding loads.
QList<QWidget*> LocalAgentManagePart::modelSettings(const AgentLocalLookups&) {
    return {new ModelSettingsSection(m_container, *this, m_agentId)};
}

// The scope is checked before it is dereferenced: an agent without a machine scope gets no section
// at all, instead of one that hides itself.
QList<QWidget*> LocalAgentManagePart::pipePool(const AgentLocalLookups& local) {
    if (!local.machineScope) return {};
    return {new PipePoolSection(m_container, *local.machineScope)};
}

QList<QWidget*> LocalAgentManagePart::pipeSection(const AgentLocalLookups& local) {
    if (!local.pipe) return {};
    return {new PipeSection(m_container, m_agentId, *local.pipe)};
}

// Builds rows that open editors for the agent's written texts. Unlike the sections, they watch
// nothing, so they reflect the host as it was when the page asked for them.
QList<QWidget*> LocalAgentManagePart::writtenRows(const AgentLocalLookups& local) {
    if (!local.binding) return {};
    const AppLocalizations& texts = activeAppLocalizations();
    ProviderContainer* owner = &m_container;
    const QPointer<AgentManagePage> page = m_page;
    QList<QWidget*> rows;
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *m_container.read(localAgentHostCatalogProvider);
    const std::shared_ptr<LocalAgentHost> host = catalog ? catalog->localAgentHostById(local.binding->hostId) : nullptr;
    if (host && host->isApiModelHost()) {
        rows.append(namedRow(m_container,
                             {.title = texts.localAgentsPersona(),
                              .subtitle = texts.localAgentsPersonaOwnershipHint(),
                              .chevron = true,
                              .onTap = [owner, page, agent = *local.binding] {
                                  if (!page || owner->isDisposed()) return;
                                  fireAndForget(openLocalAgentPersonaEditor(*owner, page->pageContext(), agent),
                                                QStringLiteral("persona editor"));
                              }},
                             QStringLiteral("agent-persona")));
    }
    // The schedule row needs just a binding. It is added even if the host could not be found,
    // whereas the persona row above needs a host that is an API model host.
    rows.append(namedRow(m_container,
                         {.title = texts.localAgentsSchedule(),
                          .subtitle = texts.localAgentsScheduleHint(),
                          .chevron = true,
                          .onTap = [owner, page, agent = *local.binding] {
                              if (!page || owner->isDisposed()) return;
                              fireAndForget(openLocalAgentScheduleEditor(*owner, page->pageContext(), agent),
                                            QStringLiteral("schedule editor"));
                          }},
                         QStringLiteral("agent-schedule")));
    return rows;
}

// The choice and its flag are set before changed() and save(), since both work from m_choices.
// nullopt means following the host's default and makes save() clear the stored effort.
void LocalAgentManagePart::chooseEffort(std::optional<QString> effort) {
    m_choices.effort = std::move(effort);
    m_choices.effortSet = true;
    changed();
    fireAndForget(save(KnobSave::effort), QStringLiteral("local agent effort"));
}

// The character has no "set" flag because its popup has no entry for clearing it, so an empty
// optional can only mean that it was not touched.
void LocalAgentManagePart::chooseCharacter(QString character) {
    m_choices.character = std::move(character);
    changed();
    fireAndForget(save(KnobSave::knobs), QStringLiteral("local agent character"));
}

void LocalAgentManagePart::chooseHeartbeat(std::optional<int> minutes) {
    m_choices.heartbeat = minutes;
    m_choices.heartbeatSet = true;
    changed();
    fireAndForget(save(KnobSave::heartbeat), QStringLiteral("local agent heartbeat"));
}

// Writes one group of choices onto the binding as it is now, not as it was when the page opened,
// so other stored fields carry over from the current state. Without a binding there is nothing to
// update and the call ends quietly.
QCoro::Task<void> LocalAgentManagePart::save(KnobSave what, bool clearModel) {
    const std::optional<LocalAgentBinding> current = binding();
    if (!current) co_return;
    LocalAgentBinding::Changes changes;
    switch (what) {
    case KnobSave::effort:
        changes.effort = m_choices.effort;
        // An empty optional alone could also mean "leave as it is", so clearing is asked for with
        // a flag of its own. The heartbeat below works the same way.
        changes.clearEffort = !m_choices.effort;
        break;
    case KnobSave::heartbeat:
        changes.heartbeatMinutes = m_choices.heartbeat;
        changes.clearHeartbeat = !m_choices.heartbeat;
        break;
    case KnobSave::knobs:
        changes.character = m_choices.character;
        changes.model = m_choices.model;
        // Character and model travel together, so an earlier model choice is sent again with a new
        // character. If the model was reset to "" and the character is then changed, the flag is
        // set here from the empty model even though the caller passed no clearModel.
        changes.clearModel = clearModel || (m_choices.model && m_choices.model->isEmpty());
        break;
    }
    const LocalAgentBinding updated = current->copyWith(changes);
    ProviderContainer* container = &m_container;
    auto replacing = container->read(localAgentsProvider).replace(updated);
    co_await std::move(replacing);
}

// Applies a model picked or typed by the user. A listed model, or an empty text that returns to
// the default, is recorded and saved directly; a typed name on a free-form host must first be
// accepted by the running agent. Surrounding spaces are dropped, so " m1 " counts as "m1" and
// blank text counts as empty.
QCoro::Task<void> LocalAgentManagePart::applyModel(QString chosen) {
    const QString text = chosen.trimmed();
    // The page and container are copied into locals so that, after the wait, they can be tested
    // without going through the part, which may be gone with its page.
    const QPointer<AgentManagePage> page = m_page;
    ProviderContainer* container = &m_container;
    const std::optional<LocalAgentBinding> current = binding();
    if (!current || !page) co_return;
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *container->read(localAgentHostCatalogProvider);
    const std::shared_ptr<LocalAgentHost> host = catalog ? catalog->localAgentHostById(current->hostId) : nullptr;
    if (!host) co_return;
    const AgentKnobVocabulary knobs =
        resolveAgentKnobs(container->read(apiServiceConfigProvider).state().configFor(current->hostId), *host, m_choices.liveCatalogue);
    const AppLocalizations& texts = activeAppLocalizations();
    if (!knobs.freeForm || text.isEmpty()) {
        m_choices.model = text;
        changed();
        auto saving = save(KnobSave::knobs, text.isEmpty());
        co_await std::move(saving);
        co_return;
    }
    // One check at a time: a second typed model during a running check is turned down with a
    // message and not queued. The flag sits in the shared choices, so a re-render of the section
    // does not lose it.
    if (m_choices.modelCheckRunning) {
        showPageSnack(*container, page->pageContext(), texts.localAgentsModelBusy(), AppSnackType::info);
        co_return;
    }
    m_choices.modelCheckRunning = true;
    showPageSnack(*container, page->pageContext(), texts.localAgentsModelVerifying(), AppSnackType::info);
    const std::shared_ptr<LocalAgentRuntime> runtime = *container->read(localAgentRuntimeProvider);
    // Starting from the offline error lets a missing runtime take the same path as an agent that
    // reports itself offline, ending in the "needs online" message.
    std::optional<QString> error = QStringLiteral("agent-offline");
    if (runtime) {
        auto checking = runtime->setModel(m_agentId, text);
        error = co_await std::move(checking);
    }
    // The part goes with its page.
    if (!page || container->isDisposed()) co_return;
    // The flag is cleared after the page test, because m_choices belongs to the part. It is
    // cleared before the result is looked at, so a refused model can be followed by another
    // attempt.
    m_choices.modelCheckRunning = false;
    if (!error) {
        m_choices.model = text;
        changed();
        showPageSnack(*container, page->pageContext(), texts.localAgentModelSet(text), AppSnackType::success);
        co_return;
    }
    // The refused name was not put into m_choices, so this render sets the picker back to the
    // model that was in effect before.
    changed();
    showPageSnack(*container, page->pageContext(),
                  *error == QLatin1String("agent-offline") ? texts.localAgentsModelNeedsOnline()
                                                           : texts.localAgentModelRejectedDetail(*error),
                  AppSnackType::error);
}

// Ignores the request if the page is gone or a deletion is already under way. runDeletion() relies
// on the page check, as it reads the page's entry right away.
void LocalAgentManagePart::deleteLocalAgent() {
    if (!m_page || m_page->deleting()) return;
    fireAndForget(runDeletion(), QStringLiteral("local agent delete"));
}

QCoro::Task<void> LocalAgentManagePart::runDeletion() {
    // All that is needed after a wait is copied into the coroutine first. The page may be closed
    // during the deletion, and the part with it, while the remaining steps go on with the
    // container alone.
    const QPointer<AgentManagePage> page = m_page;
    ProviderContainer* container = &m_container;
    const QString agentId = m_agentId;
    const AppLocalizations& texts = activeAppLocalizations();
    const QString name = page->entry().nickname.isEmpty() ? texts.agentMyAgent() : page->entry().nickname;
    AppConfirmDialogOptions options;
    options.title = texts.localAgentsDeleteTitle(name);
    options.message = texts.localAgentsDeleteBody();
    options.confirmLabel = texts.commonDelete();
    options.destructive = true;
    auto asking = showAppConfirmDialog(page, std::move(options));
    const bool confirmed = co_await std::move(asking);
    // deleting() is tested again because the flag is set only after the confirmation. Two dialogs
    // could be open at once; the first one confirmed sets the flag, and the second then stops
    // here.
    if (!confirmed || !page || container->isDisposed() || page->deleting()) co_return;
    page->setDeleting(true);

    // Its running turns end while its account can still say so in their chats.
    try {
        if (const std::shared_ptr<LocalAgentRuntime> runtime = *container->read(localAgentRuntimeProvider)) {
            auto stopping = runtime->stop(agentId);
            co_await std::move(stopping);
        }
    } catch (...) {
        localManageLog.w(QStringLiteral("stopping a local agent before its deletion failed"), std::current_exception());
    }
    // From here to the cleanup only the container is tested, not the page, so closing the page
    // midway does not leave an account deleted with its binding still in place.
    if (container->isDisposed()) co_return;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
        // Thrown inside the try so that a missing client is handled like a failed request: the
        // agent is reconnected and the user sees the error.
        if (!agents) throw std::runtime_error("no agent client");
        auto deleting = agents->deleteAgent(agentId);
        co_await std::move(deleting);
    } catch (...) {
        // An account already gone (an earlier attempt got this far) lets the rest finish.
        if (!isAgentGoneAnswer(std::current_exception())) failure = std::current_exception();
    }
    // An agent the service keeps after all runs again.
    if (failure && !container->isDisposed()) reconnectLocalAgent(*container, agentId);
    if (!failure && !container->isDisposed()) {
        // The account is gone: the binding must not keep connecting with its dead credentials,
        // so both steps run even when the other fails.
        try {
            if (const std::shared_ptr<LocalAgentRuntime> runtime = *container->read(localAgentRuntimeProvider)) {
                auto stopping = runtime->stop(agentId);
                co_await std::move(stopping);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!container->isDisposed()) {
            try {
                auto removing = container->read(localAgentsProvider).remove(agentId);
                co_await std::move(removing);
            } catch (...) {
                // The first failure is kept, so an error from the second stop is reported rather
                // than replaced by one from the removal.
                if (!failure) failure = std::current_exception();
            }
        }
    }
    if (!page || container->isDisposed()) co_return;
    // This covers a failed account deletion as well as a failed cleanup after it. Lifting the
    // deleting flag lets the user try again; if the account is already gone by then, that answer
    // is not counted as a failure and the cleanup is repeated.
    if (failure) {
        localManageLog.w(QStringLiteral("deleting a local agent failed"), failure);
        page->setDeleting(false);
        showPageSnack(*container, page->pageContext(), texts.localAgentsDeleteFailed(humanError(failure)), AppSnackType::error);
        co_return;
    }
    fireAndForget(container->read(myAgentsProvider).load(), QStringLiteral("agents reload"));
    const std::shared_ptr<DesktopModalScopeLookup> lookup = *container->read(desktopModalScopeLookupProvider);
    // Inside a modal the page is closed with true as its result. Otherwise it is shown for the
    // selected agent, so clearing the selection is what takes the deleted agent off the screen.
    if (lookup && lookup->of(page)) {
        if (const std::shared_ptr<PageNavigator> navigator = *container->read(pageNavigatorProvider))
            navigator->popRoot(page, QVariant(true));
    } else {
        container->set(selectedAgentIdProvider, std::optional<QString>());
    }
}

}  // namespace ostrel
