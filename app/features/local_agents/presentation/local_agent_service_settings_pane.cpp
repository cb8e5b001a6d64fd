/*
 * Shows and edits the settings of one capability, looked up by its service id. Each render reads
 * the watched probe, service and tool states and builds a new body of cards. Typed text reaches
 * the config through commitName and commitCap, which pass on only a value that differs from the
 * stored one. The config file read and the removal run in static coroutines that hold the pane by
 * QPointer and test it after a wait, since the pane can be closed meanwhile. Removal asks first
 * where agents or a machine channel are affected, then clears the stored state, and calls the
 * owner's callback last.
 */
#include "app/features/local_agents/presentation/local_agent_service_settings_pane.h"

#include "app/core/db/app_database.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/codex_owner_config.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_copy.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_service_declaration.h"
#include "app/features/local_agents/presentation/capability_widgets.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// runRemove puts this text on the clipboard when a machine-channel service is removed. It does not
// go through AppLocalizations, so it reads the same in every interface language.
const QString kPaneWithdrawal = QStringLiteral(
    "Your partner removed this identity's Ostrel service card. Withdraw the declaration: remove the `--serve` flag "
    "(and its path argument, nothing else) from the `ostrel` MCP server entry in your configuration, then restart "
    "that MCP connection. Keep the entry itself — the channel stays; only the service declaration ends.");

// Plain text format keeps a name or message that contains markup from being rendered as rich text.
// The colour and font are fixed here, so a theme change shows only once the label is built again.
// The label has no parent yet; the caller must put it into a layout.
QLabel* paneLabel(const QString& text, const QColor& colour, const AppTextStyle& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    label->setFont(ThemeContext::instance().font(style));
    return label;
}

/// A label on the left and a field on the right that commits on Enter and when focus leaves.
QWidget* paneFieldRow(const QString& label, QLineEdit* field) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->addWidget(paneLabel(label, ThemeContext::instance().palette().textPrimary, AppTextStyles::bodyMedium()), 1);
    field->setMinimumWidth(200);
    // The layout makes the row the field's parent, so the field and the commit filter hung on it
    // go when the row is deleted.
    layout->addWidget(field);
    return row;
}

// Runs one commit for both ways of finishing an edit. It is a child of the field it watches, so
// callers create it with new and never delete it. Enter followed by leaving the field runs the
// commit twice, which is why a commit has to cope with text that is already saved.
class PaneCommitOnLeave final : public QObject {
public:
    PaneCommitOnLeave(QLineEdit* field, std::function<void()> commit) : QObject(field), m_commit(std::move(commit)) {
        field->installEventFilter(this);
        QObject::connect(field, &QLineEdit::returnPressed, this, [this] { m_commit(); });
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) m_commit();
        // False lets the field handle the event too; swallowing the focus change would leave its
        // cursor and frame drawn as if it still had the focus.
        return false;
    }

private:
    std::function<void()> m_commit;
};

}  // namespace

// Surrounding blanks are dropped before parsing. With a current cap of 2000, " 5000 " gives 5000,
// while "2000", "0", "-5", "abc" and an empty text give none. A number too large for 64 bits fails
// to parse and so gives none as well.
std::optional<qint64> dailyCapToSave(const QString& text, qint64 current) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0 || value == current) return std::nullopt;
    return value;
}

// The shown name is filled in even when there is nothing to save, so the field can be tidied
// either way. With current "Work" and default "Local", " Work " shows "Work" and saves nothing,
// while a blank text shows and saves "Local".
ServiceNameEdit serviceNameEdit(const QString& text, const QString& current, const QString& defaultName) {
    const QString trimmed = text.trimmed();
    const QString name = trimmed.isEmpty() ? defaultName : trimmed;
    return {name, name == current ? std::nullopt : std::optional<QString>(name)};
}

LocalAgentServiceSettingsPane::LocalAgentServiceSettingsPane(ProviderContainer& container, QString serviceId,
                                                             std::function<void()> onServiceRemoved, QWidget* parent)
    : ConsumerWidget(container, parent), m_serviceId(std::move(serviceId)),
      m_onServiceRemoved(std::move(onServiceRemoved)) {
    setObjectName(QStringLiteral("localAgentServiceSettingsPane"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    QPointer<LocalAgentServiceSettingsPane> self(this);
    ProviderContainer* owner = &container;
    // The refresh and the config read start after the constructor has returned. By then the pane
    // or the container may already be gone, so both are tested before either is touched.
    postMicrotask(this, [self, owner] {
        if (!self || owner->isDisposed()) return;
        fireAndForget(owner->read(apiServiceConfigProvider).refresh(), QStringLiteral("pane.api"));
        // Only the codex adapter has an owner config to inspect; for other services
        // m_customProvider stays false and the notice in the tools card never appears.
        if (adapterIdOf(self->m_serviceId) == QLatin1String("codex"))
            fireAndForget(readCodexConfig(self), QStringLiteral("pane.codex"));
    });
}

LocalAgentServiceSettingsPane::~LocalAgentServiceSettingsPane() = default;

// Static, with a QPointer in place of `this`, because the coroutine can outlive the pane: the
// worker finishes its read whether or not the pane still exists.
QCoro::Task<void> LocalAgentServiceSettingsPane::readCodexConfig(QPointer<LocalAgentServiceSettingsPane> self) {
    // The file read waits on the disk: never on the UI thread.
    QFuture<CodexOwnerConfig> reading = QtConcurrent::run([] { return CodexOwnerConfig::read(); });
    const CodexOwnerConfig config = co_await std::move(reading);
    if (!self) co_return;
    self->m_customProvider = config.isCustomProvider();
    // m_customProvider is a plain field that no provider watches, so the pane has to be rendered
    // by hand for the notice to show.
    self->renderNow();
}

// Null while there is no catalogue, and possibly for an id the catalogue does not resolve, so
// callers must test the result. The map of display names is built again from the current configs
// at each call, which lets a rename count at the next lookup. It uses read, not watch; render
// subscribes to the states itself.
std::shared_ptr<LocalAgentHost> LocalAgentServiceSettingsPane::service() const {
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *container().read(localAgentHostCatalogProvider);
    if (!catalog) return nullptr;
    QHash<QString, QString> names;
    for (const auto& [id, config] : container().read(apiServiceConfigProvider).state().configs)
        names.insert(id, config.displayName);
    return catalog->localAgentServiceById(m_serviceId, names);
}

QString LocalAgentServiceSettingsPane::statusText() const { return m_statusText; }

// Throws the old body away and builds a new one from the current state. Text being typed and the
// focus have to be carried over by hand, because a probe result or a usage change can cause a
// render in the middle of an edit.
void LocalAgentServiceSettingsPane::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    const LocalAgentHostProbes probes = watch(localAgentHostProbeProvider).state();
    const ApiServiceState api = watch(apiServiceConfigProvider).state();
    const QSet<QString> tools = watch(localAgentServiceToolsProvider).state();
    // The value is not used here; the watch only makes a change in the agents list render the pane
    // again.
    watch(localAgentsProvider);
    const std::shared_ptr<LocalAgentHost> host = service();
    // Without a resolved host the service id serves as the key for the probe lookups. runRemove
    // falls back in the same way, so both work on the same key.
    const QString hostId = host ? host->id() : m_serviceId;

    // Focus and text must be read before the old body is taken down, as the fields belong to it.
    const bool nameFocused = m_nameField && m_nameField->hasFocus();
    const bool capFocused = m_capField && m_capField->hasFocus();
    const QString nameDraft = m_nameField ? m_nameField->text() : QString();
    const QString capDraft = m_capField ? m_capField->text() : QString();
    // A render can be set off by a widget inside this body, such as the tools toggle, so the body
    // is not deleted on the spot. Hiding and detaching it takes it out of view and layout at once,
    // and deleteLater frees it when control is back in the event loop.
    if (m_body) {
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    // These raw pointers would dangle with the old body. They stay null when the service has no
    // config, which is what commitName and commitCap test first.
    m_nameField = nullptr;
    m_capField = nullptr;
    auto* body = new QWidget(this);
    m_body = body;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    QPointer<LocalAgentServiceSettingsPane> self(this);

    // Status.
    const std::optional<HostProbe> probe = probes.forHost(hostId);
    // A running probe wins over an earlier result, so a re-check shows the checking text, with the
    // detected version behind it if one is known, and not the old verdict.
    if (probes.isProbingHost(hostId)) {
        m_statusText = texts.localAgentsStatusChecking();
        if (const std::optional<QString> version = probes.detectedVersionFor(hostId)) m_statusText += u' ' + *version;
    } else if (!probe) {
        m_statusText = texts.localAgentsStatusUnchecked();
    } else {
        m_statusText = hostProbeStatusText(texts, *probe);
    }
    const std::optional<ApiServiceConfig> config = api.configFor(m_serviceId);
    // Only a service with a stored config gets these additions. One whose default model has vision
    // and which lacks tool support ends up as status · multimodal · no tools; with neither remark
    // the status stays as it is.
    if (config) {
        QStringList words;
        if (config->visionFor(config->defaultModel)) words.append(texts.localAgentsApiMultimodal());
        if (!config->supportsTools) words.append(texts.localAgentsApiNoTools());
        if (!words.isEmpty()) m_statusText += QStringLiteral(" · ") + words.join(QStringLiteral(" · "));
    }
    QList<QWidget*> statusRows;
    statusRows.append(new PanelInfoRow(container(), {.label = texts.localAgentsServiceStatusLabel(), .value = m_statusText}));
    // The cause stays empty unless the probe failed, and an empty cause adds no row. A failure
    // without detail passes an empty string on.
    if (const QString cause = probe && probe->state == HostProbeState::failed
                                  ? hostProbeFailureCause(probe->detail.value_or(QString()))
                                  : QString();
        !cause.isEmpty()) {
        auto* detail = new ProbeFailureDetail(cause, true);
        detail->setContentsMargins(16, 0, 16, 8);
        statusRows.append(detail);
    }
    // The checkup list needs the host as well, since the terminal and login commands it offers for
    // copying come from there.
    if (const std::optional<HostCheckup> checkup = probes.checkupFor(hostId); checkup && host) {
        auto* list = new HostCheckupList(*checkup, host->terminalCommand(), host->loginCommand(),
                                         [](const QString& command) { QGuiApplication::clipboard()->setText(command); });
        list->setContentsMargins(16, 0, 16, 8);
        statusRows.append(list);
    }
    auto* links = new QWidget;
    auto* linkRow = new QHBoxLayout(links);
    linkRow->setContentsMargins(16, 4, 16, 8);
    linkRow->setSpacing(16);
    // The guide link needs both a verdict of not installed and a host that names an install page;
    // the re-check link below is there in any state.
    if (probe && probe->state == HostProbeState::notInstalled && host && host->installUrl()) {
        const QString url = *host->installUrl();
        ProviderContainer* owner = &container();
        linkRow->addWidget(new QuietLink(icons::kHelpOutline, texts.localAgentsInstallGuide(), [owner, self, url] {
            if (self) fireAndForget(openMarkdownLink(*owner, self.data(), url), QStringLiteral("pane.guide"));
        }));
    }
    auto* recheck = new QuietLink(icons::kSettingsBackupRestore, texts.localAgentsRecheck(), [self] {
        if (self) self->recheck();
    });
    recheck->setObjectName(QStringLiteral("paneRecheck"));
    linkRow->addWidget(recheck);
    linkRow->addStretch(1);
    statusRows.append(links);
    column->addWidget(new PanelCard(statusRows));

    // Model service.
    if (config) {
        const QString defaultName = host ? host->displayName() : config->displayName;
        QList<QWidget*> rows;
        // A field being edited keeps its draft; otherwise the stored name is shown, or the default
        // name when the stored one is blank. commitName works out the current name by the same
        // rule, so leaving an untouched field saves nothing.
        m_nameField = new QLineEdit(nameFocused ? nameDraft : (config->displayName.isEmpty() ? defaultName : config->displayName));
        m_nameField->setObjectName(QStringLiteral("paneNameField"));
        new PaneCommitOnLeave(m_nameField, [self] {
            if (self) self->commitName();
        });
        rows.append(paneFieldRow(texts.localAgentsApiServiceName(), m_nameField));
        rows.append(new PanelInfoRow(container(), {.label = texts.localAgentsApiDefaultModel(), .value = config->defaultModel,
                                                   .monospace = true}));
        const ApiUsageDay usage = api.usageFor(m_serviceId);
        rows.append(new PanelInfoRow(container(), {.label = texts.localAgentsApiUsageToday(),
                                                   .value = texts.localAgentsApiUsageValue(usage.turns, usage.tokens)}));
        m_capField = new QLineEdit(capFocused ? capDraft : QString::number(config->dailyTokenCap));
        m_capField->setObjectName(QStringLiteral("paneCapField"));
        QFont mono = m_capField->font();
        mono.setFamily(QStringLiteral("monospace"));
        m_capField->setFont(mono);
        new PaneCommitOnLeave(m_capField, [self] {
            if (self) self->commitCap();
        });
        rows.append(paneFieldRow(texts.localAgentsApiDailyCap(), m_capField));
        // A local model gets no key row. When no host was resolved the kind is unknown and the row
        // is shown, with only the tail of the key behind the dots.
        if (!(host && host->serviceKind() == LocalAgentServiceKind::localModel))
            rows.append(new PanelInfoRow(container(), {.label = texts.localAgentsApiKey(),
                                                       .value = QStringLiteral("••••") + config->keyTail(),
                                                       .monospace = true}));
        column->addWidget(new PanelCard(rows));
        // The old field lost the focus with its body, so the new one asks for it back and typing
        // can go on.
        if (nameFocused) m_nameField->setFocus();
        if (capFocused) m_capField->setFocus();
    }

    // Tools.
    QList<QWidget*> toolRows;
    const std::shared_ptr<Scheduler> scheduler = *container().read(schedulerProvider);
    ProviderContainer* owner = &container();
    const QString id = m_serviceId;
    // The callback captures the container and a copy of the id rather than the pane, so it does
    // not depend on the pane's lifetime.
    auto* toggle = new PanelToggleRow(*scheduler, texts.localAgentsServiceToolsToggle(), texts.localAgentsServiceToolsHint(),
                                      tools.contains(m_serviceId), [owner, id](bool on) {
                                          owner->read(localAgentServiceToolsProvider).setEnabled(id, on);
                                      });
    toggle->setObjectName(QStringLiteral("paneToolsToggle"));
    toolRows.append(toggle);
    if (m_customProvider) {
        auto* notice = paneLabel(texts.localAgentsInheritedConfigNotice(), palette.textSecondary, AppTextStyles::bodySmall());
        notice->setObjectName(QStringLiteral("paneInheritedNotice"));
        notice->setContentsMargins(16, 0, 16, 12);
        toolRows.append(notice);
    }
    column->addWidget(new PanelCard(toolRows));

    // Danger zone.
    column->addWidget(new PanelSectionTitle(texts.agentDangerZone()));
    auto* removeCell = new DangerActionCell(*scheduler, icons::kDeleteOutline, texts.localAgentsServiceRemove(), [self] {
        if (self) self->remove();
    }, m_removing);
    removeCell->setObjectName(QStringLiteral("paneRemove"));
    column->addWidget(new PanelCard({removeCell}));
    column->addStretch(1);
    m_column->addWidget(body);
}

// Runs on Enter, on loss of focus, or by a direct call. The field is set to the cleaned name
// first, so a blank entry turns into the default name at once. The cap's place in the update is
// passed as none, and once the config holds the new name a repeated commit saves nothing.
void LocalAgentServiceSettingsPane::commitName() {
    if (!m_nameField) return;
    const std::optional<ApiServiceConfig> config = container().read(apiServiceConfigProvider).state().configFor(m_serviceId);
    if (!config) return;
    const std::shared_ptr<LocalAgentHost> host = service();
    const QString defaultName = host ? host->displayName() : config->displayName;
    const QString current = config->displayName.isEmpty() ? defaultName : config->displayName;
    const ServiceNameEdit edit = serviceNameEdit(m_nameField->text(), current, defaultName);
    m_nameField->setText(edit.shown);
    if (edit.save)
        fireAndForget(container().read(apiServiceConfigProvider).update(m_serviceId, std::nullopt, *edit.save),
                      QStringLiteral("pane.name"));
}

// A text that gives no new cap puts the stored number back: with 50000 stored, typing "abc" and
// leaving the field shows 50000 again. A valid cap is passed on without touching the field.
void LocalAgentServiceSettingsPane::commitCap() {
    if (!m_capField) return;
    const std::optional<ApiServiceConfig> config = container().read(apiServiceConfigProvider).state().configFor(m_serviceId);
    if (!config) return;
    const std::optional<qint64> cap = dailyCapToSave(m_capField->text(), config->dailyTokenCap);
    if (!cap) {
        m_capField->setText(QString::number(config->dailyTokenCap));
        return;
    }
    fireAndForget(container().read(apiServiceConfigProvider).update(m_serviceId, *cap, std::nullopt),
                  QStringLiteral("pane.cap"));
}

void LocalAgentServiceSettingsPane::recheck() {
    const std::shared_ptr<LocalAgentHost> host = service();
    if (!host) return;
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine's frame while captures would die with the temporary lambda. The
    // shared pointer keeps the host alive until the probe is done.
    fireAndForget([](ProviderContainer* owner, std::shared_ptr<LocalAgentHost> probed) -> QCoro::Task<void> {
        auto probing = owner->read(localAgentHostProbeProvider).probeSingle(std::move(probed));
        co_await std::move(probing);
    }(&container(), host), QStringLiteral("pane.recheck"));
}

void LocalAgentServiceSettingsPane::remove() {
    fireAndForget(runRemove(this, &container(), m_serviceId), QStringLiteral("pane.remove"));
}

// Works on its own copies of the container pointer and the service id, so that once the removal is
// confirmed the stored state is still cleared if the pane closes halfway. Only the steps that
// touch the pane itself depend on `self`.
QCoro::Task<void> LocalAgentServiceSettingsPane::runRemove(QPointer<LocalAgentServiceSettingsPane> self,
                                                           ProviderContainer* container, QString serviceId) {
    // m_removing turns away a second call while a confirmed removal is still running.
    if (!self || self->m_removing || container->isDisposed()) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    const std::shared_ptr<LocalAgentHost> host = self->service();
    const QString hostId = host ? host->id() : serviceId;
    const QString name = host ? host->displayName() : serviceId;
    int agents = 0;
    if (const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList())
        for (const LocalAgentBinding& binding : *bindings)
            if (binding.hostId == hostId) ++agents;
    const bool channel = adapterIdOf(serviceId) == QLatin1String("machine-channel");
    // A service that no agent uses goes without a question. A machine channel is always confirmed,
    // with its own message, even when the agent count is 0.
    if (channel || agents > 0) {
        AppConfirmDialogOptions options;
        options.title = texts.localAgentsServiceRemoveTitle(name);
        options.message = channel ? texts.localAgentsChannelServiceRemoveBody(name) : texts.localAgentsServiceRemoveBody(agents);
        options.confirmLabel = texts.commonRemove();
        options.destructive = true;
        auto asking = showAppConfirmDialog(self, std::move(options));
        const bool confirmed = co_await std::move(asking);
        // The dialog can stay open for any length of time, so the pane and the container are
        // tested again before anything is changed. A refusal leaves m_removing false and the pane
        // usable.
        if (!confirmed || !self || container->isDisposed()) co_return;
    }
    self->m_removing = true;
    container->read(localAgentHostProbeProvider).evict(hostId);
    container->read(addedLocalAgentServicesProvider).remove(serviceId);
    ApiServiceNotifier& api = container->read(apiServiceConfigProvider);
    // A machine channel is forgotten even when it has no config under this id; other services only
    // when a config exists.
    if (api.state().configFor(serviceId) || channel) {
        auto forgetting = api.forget(serviceId);
        co_await std::move(forgetting);
    }
    if (channel && !container->isDisposed()) {
        // The folder is worked out here, before the switch to the worker thread, so the provider
        // is read on the thread the container is used on. The worker gets plain string copies.
        const QString folder = AppDatabase::directoryForUser(*container->read(currentUserIdProvider));
        QFuture<void> clearing = QtConcurrent::run([folder, serviceId] {
            const MachineServiceDeclarationStore store(folder);
            const QMap<QString, MachineServiceDeclaration> all = store.loadAll();
            // Declarations are stored under a key that is not the service id, so all are searched
            // and more than one may match. The loop runs over the loaded map, so removing from the
            // store does not disturb the iterator.
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it->serviceId == serviceId) store.remove(it.key());
        });
        co_await std::move(clearing);
        QGuiApplication::clipboard()->setText(kPaneWithdrawal);
        if (self && !container->isDisposed())
            if (const std::shared_ptr<AppSnackService> snacks = *container->read(appSnackServiceProvider))
                snacks->showAppSnack(self, texts.localAgentsChannelServiceRemoveCopied());
    }
    if (!self) co_return;
    // The flag is cleared before the callback, since the callback may close and delete this pane
    // and nothing may touch it afterwards.
    self->m_removing = false;
    if (self->m_onServiceRemoved) self->m_onServiceRemoved();
}

}  // namespace ostrel
