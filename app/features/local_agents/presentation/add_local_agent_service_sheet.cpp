/*
 * Builds the modal sheet that lists the services that can be added, and the pages its rows open. A
 * tap pushes a page: an ApiModelHost gets the endpoint form, another host a probe page, and the
 * closing row of the program group a page with a text to paste. The probe page combines the shared
 * probe provider's state with its own flags and offers to add the service once the probe says
 * ready. Each render() compares a key or flag with what is shown and returns early when they
 * match. Longer work runs in coroutines that hold pages through QPointer, because a page can be
 * closed during an await.
 */
#include "app/features/local_agents/presentation/add_local_agent_service_sheet.h"

#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/local_agent/api_model_host.h"
#include "app/core/services/local_agent/codex_owner_config.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/platform/last_pick_directory.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/agent/presentation/connect_code_widgets.h"
#include "app/features/local_agents/logic/host_probe_copy.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_setup_texts.h"
#include "app/features/local_agents/presentation/add_api_service_flow_page.h"
#include "app/features/local_agents/presentation/capability_widgets.h"
#include "app/features/local_agents/presentation/machine_channel_setup_page.h"
#include "app/features/local_agents/presentation/service_mark_box.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// Compared with a host's id in probeTask() to decide whether the owner's configuration is read as
// well.
const QString kSheetCodexHostId = QStringLiteral("codex");

// Does nothing once the container is disposed or when it holds no snack service. The disposed
// check has to come before the read, because the caller gets here after several awaits.
void sheetShowSnack(ProviderContainer& container, QWidget* context, const QString& text, AppSnackType type) {
    if (container.isDisposed()) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider))
        snacks->showAppSnack(context, text, type);
}

// Decides between the sheet's two cards. Every kind that is not listed here falls into the program
// group, so a host shows up in exactly one of them.
bool sheetInModelApiGroup(LocalAgentServiceKind kind) {
    return kind == LocalAgentServiceKind::modelApi || kind == LocalAgentServiceKind::localModel;
}

/// A row of the sheet: the mark box, the name over the subtitle, "Added" and a chevron.
class SheetServiceRow final : public QWidget {
public:
    SheetServiceRow(QWidget* mark, const QString& title, const QString& subtitle, bool added, std::function<void()> onTap)
        : m_onTap(std::move(onTap)) {
        // Makes Qt deliver the HoverEnter and HoverLeave events that event() turns into repaints.
        // Without it the highlight would not follow the pointer.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(0);
        row->addWidget(new ServiceMarkBox(mark));
        row->addSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(new ElidingThemedLabel(title, AppTextStyles::bodyMedium().copyWith({.weight = 500}),
                                                &AppPalette::textPrimary));
        auto* sub = new ElidingThemedLabel(subtitle, AppTextStyles::bodySmall(), &AppPalette::textTertiary);
        sub->setObjectName(QStringLiteral("service-subtitle"));
        texts->addWidget(sub);
        // The texts are the only part with a stretch, so they take the width that is left and
        // elide, while the tag and the chevron keep their size.
        row->addLayout(texts, 1);
        if (added) {
            row->addSpacing(8);
            auto* tag = makeThemedLabel(activeAppLocalizations().localAgentsServiceAdded(), AppTextStyles::labelSmall(),
                                        &AppPalette::textSecondary);
            tag->setObjectName(QStringLiteral("service-added"));
            row->addWidget(tag);
        }
        row->addSpacing(8);
        row->addWidget(new ThemedIcon(icons::kChevronRight, 16, &AppPalette::textTertiary));
        repaintOnThemeChange(this);
    }
    // Runs the row's action without needing a mouse event; an empty callback is ignored.
    void tap() {
        if (m_onTap) m_onTap();
    }

protected:
    // Paints only the hover background. The labels and icons are child widgets and draw themselves
    // on top of it.
    void paintEvent(QPaintEvent*) override {
        if (!underMouse()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().inkHover);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    // Hovering changes no property that would trigger a repaint, so it is requested here. The
    // event still goes on to QWidget, which has its own handling to do.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
        return QWidget::event(event);
    }
    // Acts on release and only inside the row, so pressing, dragging off the row and letting go
    // cancels the tap.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
    }

private:
    std::function<void()> m_onTap;
};

/// An inset divider (16 on both sides) between rows of a card.
class SheetInsetDivider final : public QWidget {
public:
    SheetInsetDivider() {
        setFixedHeight(1);
        repaintOnThemeChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
        // At a width of 400 the line runs from x = 16 to x = 384, at mid-height of the one pixel
        // high widget.
        painter.drawLine(QPointF(16, 0.5), QPointF(width() - 16, 0.5));
    }
};

/// `child` as wide as the column allows up to `maxWidth`, centred.
QWidget* sheetCentredUpTo(QWidget* child, int maxWidth) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The side stretches are 0 and the child's is 1, so the child takes the width first and only
    // what exceeds its maximum goes to the sides. With a maximum of 440, a 600 wide column leaves
    // 80 on each side, and a 300 wide one gives the child all 300.
    layout->addStretch(0);
    child->setMaximumWidth(maxWidth);
    // Expanding lets the child grow past its size hint up to the maximum; its vertical policy is
    // kept as it was.
    child->setSizePolicy(QSizePolicy::Expanding, child->sizePolicy().verticalPolicy());
    layout->addWidget(child, 1);
    layout->addStretch(0);
    return row;
}

// Takes its arguments by value because it is started with fireAndForget and can still be suspended
// after the caller has returned. The container is a plain pointer and has to outlive the flow.
QCoro::Task<void> sheetPushFlow(ProviderContainer* container, QPointer<QWidget> page, QWidget* child, QString title) {
    auto pushing = pushModalSubPage(*container, PageContext{page.data(), QPointer<QObject>(page.data())}, child, title);
    co_await std::move(pushing);
}

QCoro::Task<void> sheetOpenExternal(ProviderContainer* container, QPointer<QWidget> context, QString url) {
    auto opening = openLinkExternally(*container, context, url);
    co_await std::move(opening);
}

// The default for m_chooseFile. It never suspends, since getOpenFileName returns only when the
// dialog is closed; it is a coroutine to fit the signature, which also allows a chooser that
// answers later.
QCoro::Task<std::optional<QString>> sheetSystemFileChooser(QWidget* parent, QString title, QString startDir) {
    // The system dialog (the desktop portal's when one answers); a null parent keeps it usable
    // when the page went away meanwhile.
    const QString path = QFileDialog::getOpenFileName(parent, title, startDir);
    // A cancelled dialog returns an empty string, which becomes "no choice" for the caller.
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
}

}  // namespace

// ---- texts -----------------------------------------------------------------------------------------

QString localAgentServiceKindLabel(const AppLocalizations& l10n, LocalAgentServiceKind kind) {
    // There is no default case, so a compiler can warn when a new kind has no label yet.
    switch (kind) {
    case LocalAgentServiceKind::openSourceCli: return l10n.localAgentsServiceLicenseOpen();
    case LocalAgentServiceKind::proprietaryCli: return l10n.localAgentsServiceLicenseProprietary();
    case LocalAgentServiceKind::modelApi: return l10n.localAgentsServiceKindModelApi();
    case LocalAgentServiceKind::localModel: return l10n.localAgentsServiceKindLocalModel();
    case LocalAgentServiceKind::channelAgent: return l10n.localAgentsServiceKindChannelAgent();
    }
    // Reached only by a value outside the enumerators listed above.
    return {};
}

// An empty result means there is nothing to say about credit. A subscription host without a name
// gives that too, and localAgentServiceSubtitle() then shows the kind alone.
QString localAgentServiceCreditText(const AppLocalizations& l10n, const LocalAgentHost& host) {
    switch (host.serviceCredit()) {
    case LocalAgentServiceCredit::subscription: {
        const std::optional<QString> name = host.subscriptionName();
        return name && !name->isEmpty() ? l10n.localAgentsServiceUsesSubscription(*name) : QString();
    }
    case LocalAgentServiceCredit::ownIdentity: return l10n.localAgentsServiceOwnIdentity();
    case LocalAgentServiceCredit::ownApiKey: return l10n.localAgentsServiceOwnApiKey();
    case LocalAgentServiceCredit::anyEndpoint: return l10n.localAgentsServiceAnyEndpoint();
    case LocalAgentServiceCredit::offlineFree: return l10n.localAgentsServiceOfflineFree();
    }
    return {};
}

QString localAgentServiceSubtitle(const AppLocalizations& l10n, const LocalAgentHost& host, bool modelApiGroup) {
    const QString credit = localAgentServiceCreditText(l10n, host);
    const QString kind = localAgentServiceKindLabel(l10n, host.serviceKind());
    // Under the model API heading the kind would repeat the heading, so the credit stands alone
    // there. Local models share that group and keep their kind, to be told apart. With kind "A"
    // and credit "B", a model API host reads "B" in this group and "A · B" elsewhere.
    if (modelApiGroup && host.serviceKind() == LocalAgentServiceKind::modelApi) return credit.isEmpty() ? kind : credit;
    return credit.isEmpty() ? kind : kind + QStringLiteral(" · ") + credit;
}

std::optional<QString> programFlowGuidance(const AppLocalizations& l10n, const LocalAgentHost& host,
                                           const std::optional<HostProbe>& probe) {
    // Before the first probe nothing is known about the host, so there is no guidance to give.
    if (!probe) return std::nullopt;
    const QString name = host.displayName();
    switch (probe->state) {
    case HostProbeState::ready: return l10n.localAgentsAddFlowReadyBody(name);
    case HostProbeState::notInstalled: return l10n.localAgentsAddFlowNotDetectedBody(name);
    case HostProbeState::notRunning: {
        // The detail is trimmed first, so one made only of spaces counts as missing and leads to
        // the generic text instead of a sentence with a gap.
        const QString detail = probe->detail.value_or(QString()).trimmed();
        if (detail.isEmpty()) return l10n.localAgentsGuideGeneric();
        return l10n.localAgentsAddFlowNotRunningBody(name, detail);
    }
    case HostProbeState::needsLogin: {
        const std::optional<QString> terminal = host.terminalCommand();
        const std::optional<QString> login = host.loginCommand();
        // The login text names both commands. If the host lacks either one, the generic text is
        // used.
        if (terminal && login) return l10n.localAgentsGuideLogin(*terminal, *login);
        return l10n.localAgentsGuideGeneric();
    }
    case HostProbeState::failed: return l10n.localAgentsGuideFailed();
    }
    return std::nullopt;
}

// ---- AddLocalAgentServiceSheet ---------------------------------------------------------------------

AddLocalAgentServiceSheet::AddLocalAgentServiceSheet(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("add-local-agent-service-sheet"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 24, 20, 20);
    auto* body = new FlowStepBody(Qt::Alignment());
    outer->addWidget(body);
    body->add(makeThemedLabel(activeAppLocalizations().localAgentsAddServiceTitle(), AppTextStyles::titleMedium(),
                              &AppPalette::textPrimary, Qt::AlignHCenter));
    body->addSpacing(24);
    auto* holder = new QWidget;
    m_column = new QVBoxLayout(holder);
    m_column->setContentsMargins(0, 0, 0, 0);
    body->add(holder);
    // render() adds its widgets to m_column, so the first render has to wait until that layout
    // exists.
    renderNow();
}

void AddLocalAgentServiceSheet::render() {
    const QStringList added = watch(addedLocalAgentServicesProvider).state();
    const QString key = added.join(u'\n');
    // With no service added the key is empty and could match before anything was built. The check
    // on m_groups makes sure the first pass builds the rows.
    if (m_groups && key == m_shownKey) return;
    m_shownKey = key;
    if (m_groups) {
        // Hidden at once so the old and new rows are never visible together. Deletion waits for
        // the event loop, because a render may have been set off from inside one of these widgets.
        m_groups->hide();
        m_groups->deleteLater();
    }
    const AppLocalizations& l10n = activeAppLocalizations();
    // The catalog is read, not watched, so a change to it does not rebuild the sheet by itself.
    // Without a catalog the host list is empty and only the row for other tools remains.
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *container().read(localAgentHostCatalogProvider);
    const LocalAgentHostList hosts = catalog ? catalog->offerableLocalAgentHosts() : LocalAgentHostList();
    // Added services are matched by adapter id, so several services with the same adapter mark one
    // row as added.
    QSet<QString> addedAdapters;
    for (const QString& id : added) addedAdapters.insert(adapterIdOf(id));

    m_groups = new QWidget;
    auto* groups = new QVBoxLayout(m_groups);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(0);
    QPointer<AddLocalAgentServiceSheet> self(this);
    // Goes over the same host list twice, programs first and model APIs second. Within a group the
    // hosts keep the order the catalog gave them.
    for (int group = 0; group < 2; ++group) {
        const bool modelApi = group == 1;
        if (modelApi) groups->addSpacing(20);
        auto* label = makeThemedLabel(modelApi ? l10n.localAgentsServiceGroupModelApi() : l10n.localAgentsServiceGroupProgram(),
                                      AppTextStyles::bodySmall().copyWith({.weight = 500}), &AppPalette::textSecondary);
        label->setContentsMargins(4, 0, 0, 0);
        groups->addWidget(label);
        groups->addSpacing(8);
        QList<QWidget*> rows;
        for (const std::shared_ptr<LocalAgentHost>& host : hosts) {
            if (sheetInModelApiGroup(host->serviceKind()) != modelApi) continue;
            // A divider goes before every row except the first: three hosts give row, divider,
            // row, divider, row, with none left over at the end.
            if (!rows.isEmpty()) rows.append(new SheetInsetDivider);
            // A row marked as added keeps its tap action, so its page can be opened again. The
            // callback shares ownership of the host and checks self, since it may outlive this
            // call.
            auto* row = new SheetServiceRow(new ServiceBrandMark(host, 32), host->displayName(),
                                       localAgentServiceSubtitle(l10n, *host, modelApi), addedAdapters.contains(host->id()),
                                       [self, host] { if (self) self->openHost(host); });
            // serviceRows() finds the rows by this prefix, so both places have to change together.
            row->setObjectName(QStringLiteral("service-row-") + host->id());
            rows.append(row);
        }
        // This row needs no host and is appended even when the group has none, so the program card
        // is never empty.
        if (!modelApi) {
            if (!rows.isEmpty()) rows.append(new SheetInsetDivider);
            auto* icon = new ThemedIcon(icons::kAdd, 26, &AppPalette::textSecondary);
            auto* row = new SheetServiceRow(icon, l10n.localAgentsAddServiceOtherTitle(), l10n.localAgentsAddServiceOtherSubtitle(),
                                       false, [self] { if (self) self->openOtherTool(); });
            row->setObjectName(QStringLiteral("other-tool-row"));
            rows.append(row);
        }
        groups->addWidget(new PanelCard(rows));
    }
    m_column->addWidget(m_groups);
}

// Searches m_groups and not the whole sheet, so rows of a replaced set that still wait for
// deletion are not returned. The result is empty before the first render.
QList<QWidget*> AddLocalAgentServiceSheet::serviceRows() const {
    QList<QWidget*> rows;
    if (!m_groups) return rows;
    for (QWidget* child : m_groups->findChildren<QWidget*>()) {
        if (child->objectName().startsWith(QLatin1String("service-row-")) || child->objectName() == QLatin1String("other-tool-row"))
            rows.append(child);
    }
    return rows;
}

// Picks the page by the host's real type, not by its service kind. The cast shares ownership, so
// the form keeps the host alive.
void AddLocalAgentServiceSheet::openHost(const std::shared_ptr<LocalAgentHost>& host) {
    QWidget* page = nullptr;
    if (auto api = std::dynamic_pointer_cast<ApiModelHost>(host)) {
        page = new AddApiServiceFlowPage(container(), api);
    } else {
        page = new AddLocalAgentServiceFlowPage(container(), host);
    }
    fireAndForget(sheetPushFlow(&container(), this, page, host->displayName()), QStringLiteral("capability flow"));
}

// There is no host behind this row, hence nothing to probe; the page only hands out a text for the
// other tool.
void AddLocalAgentServiceSheet::openOtherTool() {
    fireAndForget(sheetPushFlow(&container(), this, new AddChannelServiceFlowPage(container()),
                           activeAppLocalizations().localAgentsAddServiceOtherTitle()),
                  QStringLiteral("channel flow"));
}

// ---- AddLocalAgentServiceFlowPage ------------------------------------------------------------------

AddLocalAgentServiceFlowPage::AddLocalAgentServiceFlowPage(ProviderContainer& container, std::shared_ptr<LocalAgentHost> host,
                                                           QWidget* parent)
    : ConsumerWidget(container, parent), m_host(std::move(host)), m_chooseFile(&sheetSystemFileChooser) {
    setObjectName(QStringLiteral("add-local-agent-service-flow"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 24, 20, 20);
    outer->setSpacing(20);
    auto* body = new FlowStepBody(Qt::Alignment());
    outer->addWidget(body, 1);
    auto* holder = new QWidget;
    m_body = new QVBoxLayout(holder);
    m_body->setContentsMargins(0, 0, 0, 0);
    body->add(holder);
    // Starts without text or action. rebuild() sets both on each pass, so the button always fits
    // the state on show.
    m_button = AppButton::primary(QString(), {}, {.fullWidth = true});
    m_button->setObjectName(QStringLiteral("flow-action"));
    outer->addWidget(m_button);
    QPointer<AddLocalAgentServiceFlowPage> self(this);
    // The first probe runs after the first frame, so the page shows before any work starts.
    postMicrotask(this, [self] { if (self) self->runProbe(); });
    // Builds the content now from what the provider already holds, such as the result of an
    // earlier probe. The queued runProbe() then switches it to the checking state.
    renderNow();
}

QString AddLocalAgentServiceFlowPage::statusText() const {
    const AppLocalizations& l10n = activeAppLocalizations();
    // Checked first, because the provider can still hold the result of an earlier probe while a
    // new one runs.
    if (m_probing) return l10n.localAgentsStatusChecking();
    const std::optional<HostProbe> probe = container().read(localAgentHostProbeProvider).state().forHost(m_host->id());
    if (!probe) return {};
    QString word = hostProbeStatusWord(l10n, probe->state);
    const QString version = probe->version.value_or(QString());
    // A version is shown for a ready or failed program only, joined to the status word as in "word
    // · 1.2". In the other states it is left out even if the probe reported one.
    if ((probe->state == HostProbeState::ready || probe->state == HostProbeState::failed) && !version.isEmpty())
        word += QStringLiteral(" · ") + version;
    return word;
}

std::optional<QString> AddLocalAgentServiceFlowPage::guidanceText() const {
    const LocalAgentHostProbes& probes = container().read(localAgentHostProbeProvider).state();
    if (const std::optional<HostCheckup> checkup = probes.checkupFor(m_host->id())) {
        if (const std::optional<HostCheck> failure = checkup->firstFailure()) {
            // The checkup list in rebuild() gets the same two commands and covers this failure
            // with its own hint, so a general text would only say it twice.
            if (HostCheckupList::hintFor(*failure, m_host->terminalCommand(), m_host->loginCommand())) return std::nullopt;
        }
    }
    return programFlowGuidance(activeAppLocalizations(), *m_host, probes.forHost(m_host->id()));
}

void AddLocalAgentServiceFlowPage::render() {
    const LocalAgentHostProbes& probes = watch(localAgentHostProbeProvider).state();
    // The key holds everything rebuild() depends on that can change: the page's own flags, then
    // the probe and the checks. Not probing, tools on and no custom provider starts it as "0|1|0".
    // State that rebuild() newly depends on has to be added here, or the page will not follow it.
    QString key = QString::number(m_probing) + u'|' + QString::number(m_tools) + u'|' + QString::number(m_customProvider);
    if (const std::optional<HostProbe> probe = probes.forHost(m_host->id()))
        key += u'|' + QString::number(int(probe->state)) + u'|' + probe->version.value_or(QString()) + u'|' +
               probe->detail.value_or(QString());
    if (const std::optional<HostCheckup> checkup = probes.checkupFor(m_host->id())) {
        for (const HostCheck& check : checkup->checks)
            key += u'|' + QString::number(int(check.status)) + check.detail.value_or(QString());
    }
    // Providers can notify without a change for this host; then the widgets stay. The check on
    // m_content lets the first pass through whatever the key is.
    if (key == m_shownKey && m_content) return;
    m_shownKey = key;
    rebuild();
}

void AddLocalAgentServiceFlowPage::rebuild() {
    const AppLocalizations& l10n = activeAppLocalizations();
    // Read and not watched: render() has already subscribed, and this runs as part of it.
    const LocalAgentHostProbes& probes = container().read(localAgentHostProbeProvider).state();
    const std::optional<HostProbe> probe = probes.forHost(m_host->id());
    const std::optional<HostCheckup> checkup = probes.checkupFor(m_host->id());
    if (m_content) {
        // A tap on the tools toggle ends up here through setToolsEnabled() while the old toggle
        // may still be inside its own handler. deleteLater() keeps it alive until that handler has
        // returned.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<AddLocalAgentServiceFlowPage> self(this);

    column->addWidget(new ServiceMarkBox(new ServiceBrandMark(m_host, 32)), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(makeThemedLabel(m_host->displayName(), AppTextStyles::titleMedium(), &AppPalette::textPrimary,
                                      Qt::AlignHCenter));
    column->addSpacing(8);
    if (m_probing) {
        column->addWidget(new CheckingDots(l10n.localAgentsStatusChecking(), AppTextStyles::bodySmall()), 0, Qt::AlignHCenter);
    } else {
        auto* status = makeThemedLabel(statusText(), AppTextStyles::bodySmall(), &AppPalette::textSecondary, Qt::AlignHCenter);
        status->setObjectName(QStringLiteral("flow-status"));
        column->addWidget(status);
    }
    // From here on the sections follow whatever the provider holds, even while m_probing is set.
    // During a repeated check only the status line and the button depend on that flag.
    if (const std::optional<QString> guidance = guidanceText()) {
        column->addSpacing(20);
        auto* text = makeThemedLabel(*guidance, AppTextStyles::bodyMedium(), &AppPalette::textSecondary,
                                     Qt::AlignHCenter | Qt::AlignTop, true);
        text->setObjectName(QStringLiteral("flow-guidance"));
        column->addWidget(sheetCentredUpTo(text, 440));
    }
    // The cause stays empty unless the last probe failed, so the block is skipped for the other
    // states and also for a failure without a usable cause.
    if (const QString cause = probe && probe->state == HostProbeState::failed
                                  ? hostProbeFailureCause(probe->detail.value_or(QString()))
                                  : QString();
        !cause.isEmpty()) {
        column->addSpacing(12);
        column->addWidget(sheetCentredUpTo(new ProbeFailureDetail(cause, !checkup), 440));
    }
    if (checkup) {
        column->addSpacing(12);
        // Callbacks outlive this call, so they keep the container's address and a guarded page
        // pointer instead of using the page directly.
        ProviderContainer* pointer = &container();
        auto* list = new HostCheckupList(*checkup, m_host->terminalCommand(), m_host->loginCommand(),
                                         [self, pointer](const QString& command) {
                                             if (self) copyAndAcknowledge(*pointer, self, command, nullptr, {});
                                         });
        column->addWidget(sheetCentredUpTo(list, 440));
    }
    // The tools choice appears only for a ready program, the one state in which the button leads
    // to add().
    if (probe && probe->state == HostProbeState::ready) {
        column->addSpacing(20);
        QList<QWidget*> rows;
        auto* toggle = new PanelToggleRow(**container().read(schedulerProvider), l10n.localAgentsServiceToolsToggle(),
                                          l10n.localAgentsServiceToolsConsequence(), m_tools,
                                          [self](bool on) { if (self) self->setToolsEnabled(on); });
        toggle->setObjectName(QStringLiteral("flow-tools-toggle"));
        rows.append(toggle);
        // Set by probeTask() once the owner's configuration names a custom provider. The notice
        // sits in the toggle's card, below it.
        if (m_customProvider) {
            auto* notice = makeThemedLabel(l10n.localAgentsInheritedConfigNotice(), AppTextStyles::bodySmall(),
                                           &AppPalette::textSecondary, Qt::AlignLeft | Qt::AlignTop, true);
            notice->setObjectName(QStringLiteral("flow-inherited-config"));
            notice->setContentsMargins(16, 0, 16, 12);
            rows.append(notice);
        }
        column->addWidget(sheetCentredUpTo(new PanelCard(rows), 480));
    }
    // Both ways out, the install guide and picking the file by hand, are offered only for a
    // program that was not found, and each only if the host supports it.
    if (probe && probe->state == HostProbeState::notInstalled) {
        ProviderContainer* pointer = &container();
        if (const std::optional<QString> url = m_host->installUrl()) {
            column->addSpacing(8);
            // Copied for the callback, since the optional lives only as long as this block.
            const QString link = *url;
            auto* guide = new QuietLink(icons::kOpenInNew, l10n.localAgentsInstallGuide(), [self, pointer, link] {
                if (self) fireAndForget(sheetOpenExternal(pointer, self.data(), link), QStringLiteral("install guide"));
            });
            guide->setObjectName(QStringLiteral("flow-install-guide"));
            column->addWidget(guide, 0, Qt::AlignHCenter);
        }
        if (m_host->acceptsManualExecutable()) {
            column->addSpacing(8);
            auto* locate = new QuietLink(icons::kFolderOpen, l10n.localAgentsPickExecutable(), [self] { if (self) self->pickExecutable(); });
            locate->setObjectName(QStringLiteral("flow-pick-executable"));
            column->addWidget(locate, 0, Qt::AlignHCenter);
        }
    }
    m_body->addWidget(m_content);

    // An earlier ready result is not enough while a new probe runs: the service can be added only
    // on a finished check.
    const bool ready = !m_probing && probe && probe->state == HostProbeState::ready;
    m_button->setText(ready ? l10n.localAgentsServiceAdd() : l10n.localAgentsRecheck());
    if (m_probing) {
        // Clears the action left from the previous state, so a tap during the probe neither adds
        // the service nor starts another check.
        m_button->setOnPressed({});
    } else if (ready) {
        m_button->setOnPressed([self] { if (self) self->add(); });
    } else {
        m_button->setOnPressed([self] { if (self) self->runProbe(); });
    }
}

// Keeps the choice on the page only. It is stored in add(), so leaving the page without adding
// changes nothing.
void AddLocalAgentServiceFlowPage::setToolsEnabled(bool on) {
    m_tools = on;
    renderNow();
}

// A call during a running probe is ignored. The flag is set and rendered before the task starts,
// so the checking state shows from the beginning.
void AddLocalAgentServiceFlowPage::runProbe() {
    if (m_probing) return;
    m_probing = true;
    renderNow();
    fireAndForget(probeTask(QPointer<AddLocalAgentServiceFlowPage>(this), &container(), m_host), QStringLiteral("capability probe"));
}

// Static, with the page as a QPointer and the host shared, so the task can finish after the page
// is closed.
QCoro::Task<void> AddLocalAgentServiceFlowPage::probeTask(QPointer<AddLocalAgentServiceFlowPage> self, ProviderContainer* container,
                                                          std::shared_ptr<LocalAgentHost> host) {
    if (!container->isDisposed()) {
        auto probing = container->read(localAgentHostProbeProvider).probeSingle(host);
        // The returned probe is not needed here: the provider keeps it, and render() reads it from
        // there.
        co_await std::move(probing);
    }
    bool custom = false;
    if (host->id() == kSheetCodexHostId) {
        // The owner's configuration is a file read: off the UI thread.
        QFuture<bool> reading = QtConcurrent::run([] { return CodexOwnerConfig::read().isCustomProvider(); });
        custom = co_await reading;
    }
    // The page may have been closed during either await, so it is checked before its members are
    // touched.
    if (!self) co_return;
    // Both flags are set before the one render, so a ready program appears together with its
    // notice and not in two steps.
    self->m_customProvider = custom;
    self->m_probing = false;
    self->renderNow();
}

// m_picking prevents a second dialog while one is open. The task clears it as soon as the chooser
// has answered.
void AddLocalAgentServiceFlowPage::pickExecutable() {
    if (m_picking || !m_chooseFile) return;
    m_picking = true;
    fireAndForget(pickExecutableTask(QPointer<AddLocalAgentServiceFlowPage>(this), &container(), m_host),
                  QStringLiteral("pick executable"));
}

QCoro::Task<void> AddLocalAgentServiceFlowPage::pickExecutableTask(QPointer<AddLocalAgentServiceFlowPage> self,
                                                                   ProviderContainer* container,
                                                                   std::shared_ptr<LocalAgentHost> host) {
    const std::shared_ptr<Preferences> preferences = *container->read(preferencesStoreProvider);
    const QString title = activeAppLocalizations().localAgentsPickExecutableTitle(host->displayName());
    const QString start = LastPickDirectory::hostExecutable.startFolder(preferences.get());
    // A copy, so the function stays alive if the page that owns m_chooseFile is destroyed while
    // the dialog is open.
    FileChooser chooser = self->m_chooseFile;
    auto choosing = chooser(self.data(), title, start);
    const std::optional<QString> path = co_await std::move(choosing);
    // Cleared before the early return below; otherwise a cancelled dialog would block every later
    // attempt.
    if (self) self->m_picking = false;
    if (!path || path->isEmpty()) co_return;
    // Remembered before the file is checked, so even after a rejected pick the next dialog starts
    // from this choice.
    LastPickDirectory::hostExecutable.remember(preferences.get(), *path);
    {
        // The path has to be set on the host before the probe, which is what tests whether the
        // program is found with it.
        auto setting = host->setManualExecutablePath(*path);
        co_await std::move(setting);
    }
    if (container->isDisposed()) co_return;
    if (self) {
        // Sets the flag itself instead of calling runProbe(), because this task needs the probe's
        // result to judge the path. Without a page the check still goes on, so an unusable path is
        // not left behind.
        self->m_probing = true;
        self->renderNow();
    }
    std::optional<HostProbe> probe;
    {
        auto probing = container->read(localAgentHostProbeProvider).probeSingle(host);
        probe = co_await std::move(probing);
    }
    // Only "not installed" or no result at all rejects the file. A program that was found but
    // needs a login, for example, keeps its path.
    if (!probe || probe->state == HostProbeState::notInstalled) {
        // The file does not make the program detectable: forget it rather than keep a path that
        // every later probe would try.
        auto clearing = host->setManualExecutablePath(std::nullopt);
        co_await std::move(clearing);
        if (self) sheetShowSnack(*container, self, activeAppLocalizations().localAgentsPickExecutableRejected(), AppSnackType::warning);
    }
    if (!self) co_return;
    self->m_probing = false;
    self->renderNow();
}

// The tools setting is written before the service joins the added list, so whoever reacts to the
// list already finds the choice in place.
void AddLocalAgentServiceFlowPage::add() {
    container().read(localAgentServiceToolsProvider).setEnabled(m_host->id(), m_tools);
    container().read(addedLocalAgentServicesProvider).add(m_host->id());
    const std::shared_ptr<PageNavigator> navigator = *container().read(pageNavigatorProvider);
    // Passes the host's id along, so the opener can learn which service was added. Without a
    // navigator the service is still added and the page stays open.
    if (navigator) navigator->popRoot(this, QVariant(m_host->id()));
}

// ---- AddChannelServiceFlowPage ---------------------------------------------------------------------

AddChannelServiceFlowPage::AddChannelServiceFlowPage(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("add-channel-service-flow"));
    const AppLocalizations& l10n = activeAppLocalizations();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 24, 20, 20);
    auto* body = new FlowStepBody(Qt::Alignment());
    outer->addWidget(body);
    body->add(makeThemedLabel(l10n.localAgentsAddServiceOtherPaste(), AppTextStyles::bodyMedium(), &AppPalette::textPrimary,
                              Qt::AlignLeft | Qt::AlignTop, true));
    body->addSpacing(4);
    body->add(makeThemedLabel(l10n.machineChannelRunningRequired(), AppTextStyles::bodySmall(), &AppPalette::textTertiary));
    body->addSpacing(24);
    // Only this slot changes with the state of the paths; the texts around it are built once.
    auto* slot = new QWidget;
    m_slot = new QVBoxLayout(slot);
    m_slot->setContentsMargins(0, 0, 0, 0);
    body->add(slot);
    body->addSpacing(8);
    body->add(makeThemedLabel(l10n.localAgentsAddServiceOtherOutcome(), AppTextStyles::bodySmall(), &AppPalette::textSecondary,
                              Qt::AlignLeft | Qt::AlignTop, true));
    renderNow();
}

void AddChannelServiceFlowPage::render() {
    const std::optional<MachineChannelPaths> paths = *watch(machineChannelAssetsProvider);
    const bool ready = paths.has_value();
    // m_built lets the first pass through, since m_shownReady alone could match before anything
    // was put in the slot.
    if (m_built && ready == m_shownReady) return;
    m_built = true;
    m_shownReady = ready;
    // takeAt() hands over the layout item but leaves its widget with the parent, so the two are
    // removed separately. Without the loop the pending notice would stay above the install text.
    while (QLayoutItem* item = m_slot->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (ready) {
        // The shown block and m_installText come from the same string, so they cannot differ; the
        // other branch empties it together with the block.
        m_installText = machineChannelServiceInstallText(*paths);
        m_slot->addWidget(new CommandLineBlock(container(), m_installText, {}));
    } else {
        // Still being prepared, or preparing them failed: nothing to paste yet.
        m_installText.clear();
        m_slot->addWidget(new MachineChannelPathsPending);
    }
}

}  // namespace ostrel
