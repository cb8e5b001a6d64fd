/*
 * Shows an agent's permissions and sends each change to the repository. The panel keeps its state
 * in members and redraws by rebuild(), which throws the whole content away and builds it again
 * from them. A change is applied locally first, counted as in flight and drawn, then sent by a
 * coroutine of AgentPermissionActions; the answer lowers the count, merges or rolls back, and
 * redraws. With a pipe context nothing is loaded, and the panel only links to the main agent's
 * permissions. Orchestration settings take a separate path through the machine channel access.
 */
#include "app/features/agent/presentation/agent_permission_panel.h"

#include "app/core/network/human_error.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/text/permission_receipt.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/agent/logic/agent_permission_edits.h"
#include "app/features/agent/presentation/agent_panel_rows.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Shared by the pop-up rows of this panel, so their buttons have the same width whatever their
// labels.
constexpr int kPermissionButtonWidth = 116;
constexpr qreal kAudienceDeniedOpacity = 0.55;

// This key names an operation, whose state is read with stateOf(). The two below it are entries of
// the audience list, and they also form the object names of the switches.
const QString kPanelPublishKey = QStringLiteral("moment.publish");
const QString kPanelOwnerFriendsKey = QStringLiteral("owner_friends");
const QString kPanelAgentFriendsKey = QStringLiteral("agent_friends");

QList<PanelPopupOption> permissionPopupOptions(const AppLocalizations& texts) {
    QList<PanelPopupOption> options;
    for (const PermissionStateOption& option : permissionStateOptions(texts)) options.append({option.state, option.label});
    return options;
}

QWidget* permissionGap(int height) {
    auto* spacer = new QWidget;
    spacer->setFixedHeight(height);
    return spacer;
}

/// A section: its title, a small gap, its card.
void addPermissionSection(QList<QWidget*>& children, const QString& title, QList<QWidget*> rows) {
    // The gap goes between sections, so the first one in a list gets none. buildOrchestration()
    // starts a list of its own, which is why rebuild() adds the gap before it by hand.
    if (!children.isEmpty()) children.append(permissionGap(20));
    children.append(new PanelSectionTitle(title));
    children.append(new PanelCard(std::move(rows)));
}

}  // namespace

// Draws one snapshot of the audience and reports switch changes through `onToggle`; it does not
// touch the permissions itself. The panel answers a change by building a new block.
MomentAudienceBlock::MomentAudienceBlock(ProviderContainer& container, const AgentPermissions& permissions,
                                         bool publishDenied, bool saving, bool compact,
                                         std::function<void(const QString&, bool)> onToggle, QWidget* parent)
    : QWidget(parent), m_publishDenied(publishDenied) {
    setObjectName(QStringLiteral("momentAudienceBlock"));
    const AppLocalizations& texts = activeAppLocalizations();
    Scheduler& scheduler = **container.read(schedulerProvider);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(compact ? 12 : 20, 4, compact ? 12 : 20, 8);
    column->setSpacing(2);

    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 4, 0, 4);
    heading->addWidget(agentPanelLabel(texts.agentPermissionVisibilityNested(), true, &AppPalette::textSecondary, this), 1);
    if (saving) {
        auto* spinner = new CircularProgressIndicator(12, 2, this);
        spinner->setObjectName(QStringLiteral("audienceSaving"));
        followTheme(spinner, [spinner] { spinner->setColor(ThemeContext::instance().palette().textTertiary); });
        heading->addWidget(spinner);
    }
    column->addLayout(heading);

    // The owner's line has a lock and a text in place of a switch, since this entry can't be
    // turned off here. The accessible name and description are set on the line as a whole, because
    // its parts are separate labels.
    auto* owner = new QWidget(this);
    auto* ownerLine = new QHBoxLayout(owner);
    ownerLine->setContentsMargins(0, 8, 0, 8);
    ownerLine->setSpacing(8);
    auto* lock = new QLabel(owner);
    followTheme(lock, [lock] {
        lock->setPixmap(AppIcons::pixmap(icons::kLockAlt, 16, ThemeContext::instance().palette().textTertiary,
                                         lock->devicePixelRatioF()));
    });
    ownerLine->addWidget(agentPanelLabel(texts.agentPermissionAudienceOwner(), false, &AppPalette::textPrimary, owner), 1);
    ownerLine->addWidget(lock);
    ownerLine->addWidget(agentPanelLabel(texts.agentPermissionAudienceOwnerLocked(), true, &AppPalette::textTertiary, owner));
    owner->setAccessibleName(texts.agentPermissionAudienceOwner());
    owner->setAccessibleDescription(texts.agentPermissionAudienceOwnerLocked());
    column->addWidget(owner);

    // The switches are off limits while publishing is denied, when the audience has no effect, and
    // while a change is being saved, so that the next list starts from a settled one.
    const bool enabled = !publishDenied && !saving;
    // Capturing by reference is fine for this helper because it runs only inside the constructor.
    // The callback it hands to the row lives longer and therefore copies `onToggle` and the key.
    const auto addToggle = [&](const QString& key, const QString& title) {
        const bool on = permissions.audience.contains(key);
        auto* row = new AudienceToggleRow(
            scheduler, title, QString(), on,
            [onToggle, key](bool value) {
                if (onToggle) onToggle(key, value);
            },
            enabled, this);
        row->setObjectName(QStringLiteral("audience-") + key);
        // The switch is found inside the finished row and kept by key, so toggleOf() needs no
        // search.
        m_toggles.insert(key, row->findChild<AppSwitch*>());
        column->addWidget(row);
    };
    addToggle(kPanelOwnerFriendsKey, texts.agentPermissionAudienceOwnerFriends());
    addToggle(kPanelAgentFriendsKey, texts.agentPermissionAudienceAgentFriends());

    if (publishDenied) {
        auto* note = agentPanelLabel(texts.agentPermissionVisibilityInactive(), true, &AppPalette::textTertiary, this, true);
        note->setObjectName(QStringLiteral("audienceInactiveNote"));
        note->setContentsMargins(0, 4, 0, 4);
        column->addWidget(note);
        // The effect covers the whole block, note and heading included. The widget takes ownership
        // of it.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(kAudienceDeniedOpacity);
        setGraphicsEffect(dim);
    }
}

// Null for a key that has no switch.
AppSwitch* MomentAudienceBlock::toggleOf(const QString& key) const { return m_toggles.value(key); }

/// The panel's requests: each outlives the panel (its answer is then dropped) and touches the
/// panel only while it is still there.
class AgentPermissionActions {
public:
    // The parameters are taken by value because the coroutine frame must own them across the
    // suspension; references to the panel's members could dangle once it is gone.
    static QCoro::Task<void> load(QPointer<AgentPermissionPanel> panel, std::shared_ptr<AgentRepository> agents,
                                  QString agentId) {
        std::optional<AgentPermissions> loaded;
        std::exception_ptr failure;
        try {
            // A missing client is thrown inside the try, so it ends in the same error handling as
            // a failed request.
            if (!agents) throw std::runtime_error("no agent client");
            auto reading = agents->getPermissions(agentId);
            loaded = co_await std::move(reading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!panel) co_return;
        // Both results are stored together: success leaves the permissions set and the error null,
        // failure the reverse. rebuild() tells the two apart by whether the permissions are set.
        panel->m_permissions = std::move(loaded);
        panel->m_loadError = failure;
        panel->m_loading = false;
        panel->rebuild();
    }

    // Sends one key with its new state. `previous` is the state the row showed just before this
    // change, which is what a failure goes back to.
    static QCoro::Task<void> patchState(QPointer<AgentPermissionPanel> panel, std::shared_ptr<AgentRepository> agents,
                                        QString agentId, QString key, QString state, QString previous) {
        std::optional<AgentPermissions> answer;
        std::exception_ptr failure;
        try {
            if (!agents) throw std::runtime_error("no agent client");
            auto patching = agents->patchPermissions(agentId, {{key, state}});
            answer = co_await std::move(patching);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!panel || !panel->m_permissions) co_return;
        // Several changes of one key can overlap, so they are counted. Going from "ask" to "allow"
        // and then to "deny" makes the count 2; when the first answer comes, one is left and the
        // key stays pending. If that answer is a failure, the row keeps "deny" and only the error
        // is shown.
        const int left = panel->m_pending.value(key) - 1;
        if (left > 0) {
            panel->m_pending.insert(key, left);
        } else {
            panel->m_pending.remove(key);
        }
        if (failure) {
            // A later change of the same row still on its way keeps what it shows.
            if (left <= 0) panel->m_permissions = panel->m_permissions->withState(key, previous);
            panel->showError(failure);
        } else {
            // The merge is told which keys still wait for an answer and whether an audience change
            // is under way. This key's count was lowered above, so it is in the set only if
            // another change of it is still out.
            panel->m_permissions = takePermissionAnswer(*answer, *panel->m_permissions, pendingKeys(*panel),
                                                        panel->m_audienceInFlight > 0);
        }
        panel->rebuild();
    }

    // Unlike a state change, this sends the whole audience list, so one counter covers both
    // switches instead of a count for each key.
    static QCoro::Task<void> patchAudience(QPointer<AgentPermissionPanel> panel, std::shared_ptr<AgentRepository> agents,
                                           QString agentId, QStringList audience, QStringList previous) {
        std::optional<AgentPermissions> answer;
        std::exception_ptr failure;
        try {
            if (!agents) throw std::runtime_error("no agent client");
            auto patching = agents->patchMomentVisibility(agentId, audience);
            answer = co_await std::move(patching);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!panel || !panel->m_permissions) co_return;
        panel->m_audienceInFlight = std::max(0, panel->m_audienceInFlight - 1);
        const bool stillSaving = panel->m_audienceInFlight > 0;
        if (failure) {
            // Only the last outstanding change may restore the old list; an earlier failure would
            // otherwise overwrite what a later change is showing.
            if (!stillSaving) panel->m_permissions->audience = previous;
            panel->showError(failure);
        } else {
            panel->m_permissions = takePermissionAnswer(*answer, *panel->m_permissions, pendingKeys(*panel), stillSaving);
        }
        panel->rebuild();
    }

private:
    // The keys with at least one request in flight. Callers lower the count of the answered key
    // first, so that a settled key isn't treated as pending.
    static QSet<QString> pendingKeys(const AgentPermissionPanel& panel) {
        QSet<QString> keys;
        for (auto it = panel.m_pending.cbegin(); it != panel.m_pending.cend(); ++it)
            if (it.value() > 0) keys.insert(it.key());
        return keys;
    }
};

AgentPermissionPanel::AgentPermissionPanel(ProviderContainer& container, QString agentId,
                                           std::optional<QString> machineScope, std::optional<PipePermissionContext> pipe,
                                           QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_agentId(std::move(agentId)),
      m_machineScope(std::move(machineScope)),
      m_pipe(std::move(pipe)),
      m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("agentPermissionPanel"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The settings are read once here and then kept by the panel. Without a scope or a channel
    // access they stay unset, and the orchestration section is left out.
    if (m_machineScope) {
        if (const std::shared_ptr<AgentMachineChannelAccess> access = *m_container.read(agentMachineChannelAccessProvider))
            m_machineSettings = access->settingsOf(*m_machineScope);
    }
    // A pipe shows a note and a link instead of permissions of its own, so there is nothing to
    // fetch. The load may finish before its first suspension, for instance when the client is
    // missing, and then calls rebuild() from within this constructor; the column layout has to
    // exist by then.
    if (!m_pipe) {
        fireAndForget(AgentPermissionActions::load(QPointer<AgentPermissionPanel>(this),
                                                   *m_container.read(agentRepositoryProvider), m_agentId),
                      QStringLiteral("agent permissions load"));
    } else {
        m_loading = false;
    }
    rebuild();
}

// Looks the row up by object name in the current content. The pointer is good only until the next
// rebuild(), which deletes the row; null while loading, after a failed load and for a pipe.
AgentPopupRow* AgentPermissionPanel::popupRow(const QString& key) const {
    return m_content ? m_content->findChild<AgentPopupRow*>(QStringLiteral("permission-row-") + key) : nullptr;
}

MomentAudienceBlock* AgentPermissionPanel::audienceBlock() const {
    return m_content ? m_content->findChild<MomentAudienceBlock*>() : nullptr;
}

// The row exists only when the panel was given a pipe context.
AgentPanelRow* AgentPermissionPanel::ownerLinkRow() const {
    return m_content ? m_content->findChild<AgentPanelRow*>(QStringLiteral("pipe-owner-link")) : nullptr;
}

// Applies the change before the server has answered. The order matters: the old state is read
// before it is replaced, and the count is raised before rebuild(), so that the new row already
// appears as pending. Ignored until the permissions have loaded.
void AgentPermissionPanel::changeState(const QString& key, const QString& state) {
    if (!m_permissions) return;
    const QString previous = m_permissions->stateOf(key);
    m_permissions = m_permissions->withState(key, state);
    m_pending.insert(key, m_pending.value(key) + 1);
    rebuild();
    fireAndForget(AgentPermissionActions::patchState(QPointer<AgentPermissionPanel>(this),
                                                     *m_container.read(agentRepositoryProvider), m_agentId, key, state,
                                                     previous),
                  QStringLiteral("agent permission change"));
}

void AgentPermissionPanel::changeAudience(const QString& key, bool enabled) {
    if (!m_permissions) return;
    // Kept for the rollback, so it has to be copied before the list changes. The request further
    // down then reads the updated list from m_permissions.
    const QStringList previous = m_permissions->audience;
    m_permissions = m_permissions->withAudience(key, enabled);
    ++m_audienceInFlight;
    rebuild();
    fireAndForget(AgentPermissionActions::patchAudience(QPointer<AgentPermissionPanel>(this),
                                                        *m_container.read(agentRepositoryProvider), m_agentId,
                                                        m_permissions->audience, previous),
                  QStringLiteral("agent audience change"));
}

// Orchestration values travel as strings, with the keys buildOrchestration() uses: "pipe-max" with
// "5", or "remote-session" with "off". The new value is shown at once and the full settings are
// saved in the background; no pending count is kept, which is why these rows are built as not
// busy.
void AgentPermissionPanel::setOrchestrationValue(const QString& key, const QString& value) {
    if (!m_machineSettings || !m_machineScope) return;
    const std::shared_ptr<AgentMachineChannelAccess> access = *m_container.read(agentMachineChannelAccessProvider);
    if (!access) return;
    m_machineSettings = access->withValue(*m_machineSettings, key, value);
    rebuild();
    fireAndForget(access->saveSettings(*m_machineScope, *m_machineSettings), QStringLiteral("orchestration save"));
}

void AgentPermissionPanel::showError(std::exception_ptr error) {
    // A request can be answered after the container has been disposed, and showing the message
    // needs a live one.
    if (m_container.isDisposed()) return;
    showPageSnack(m_container, PageContext{this, QPointer<QObject>(this)}, humanError(error), AppSnackType::error);
}

// Dereferences the permissions without a check, so it may be called only once they are loaded, as
// in the last branch of rebuild(). "ask" is the state shown muted.
QWidget* AgentPermissionPanel::buildStateRow(const QString& key) {
    const AppLocalizations& texts = activeAppLocalizations();
    const QString state = m_permissions->stateOf(key);
    // An open menu holds its own copy of the callback and can outlast the panel, hence the guarded
    // pointer.
    const QPointer<AgentPermissionPanel> self(this);
    auto* row = new AgentPopupRow(
        m_container, operationLabel(texts, key), permissionPopupOptions(texts), state,
        [self, key](const QVariant& value) {
            if (self) self->changeState(key, value.toString());
        },
        state == QLatin1String("ask"), isPending(key), kPermissionButtonWidth);
    row->setObjectName(QStringLiteral("permission-row-") + key);
    return row;
}

// Needs m_machineSettings to be set; rebuild() checks that before calling.
QList<QWidget*> AgentPermissionPanel::buildOrchestration() {
    const AppLocalizations& texts = activeAppLocalizations();
    const AgentOrchestrationSettings& settings = *m_machineSettings;
    const QPointer<AgentPermissionPanel> self(this);
    // Makes one callback for each setting key, so the rows below differ only in the key they pass.
    const auto choose = [self](const QString& key) {
        return [self, key](const QVariant& value) {
            if (self) self->setOrchestrationValue(key, value.toString());
        };
    };
    auto* create = new AgentPopupRow(m_container, texts.machineOrchPipeCreate(),
                                     {{QStringLiteral("ask"), texts.agentPermissionStateAsk()},
                                      {QStringLiteral("allow"), texts.agentPermissionStateAllow()}},
                                     settings.pipeCreateAsk ? QStringLiteral("ask") : QStringLiteral("allow"),
                                     choose(QStringLiteral("pipe-create")), settings.pipeCreateAsk, false, kPermissionButtonWidth);
    create->setObjectName(QStringLiteral("permission-row-pipe-create"));
    QList<PanelPopupOption> maxOptions;
    // The current maximum is passed in when asking for the choices. Each limit serves as both
    // value and label, in the same string form as the current value, so that the matching option
    // can be found.
    for (int limit : orchestrationPipeMaxOptions(settings.pipeMax))
        maxOptions.append({QString::number(limit), QString::number(limit)});
    auto* max = new AgentPopupRow(m_container, texts.machineOrchPipeMax(), maxOptions, QString::number(settings.pipeMax),
                                  choose(QStringLiteral("pipe-max")),
                                  settings.pipeMax == AgentOrchestrationSettings::defaultPipeMax, false, kPermissionButtonWidth);
    max->setObjectName(QStringLiteral("permission-row-pipe-max"));
    auto* remote = new AgentPopupRow(m_container, texts.machineOrchRemoteSession(),
                                     {{QStringLiteral("on"), texts.agentPermissionStateAllow()},
                                      {QStringLiteral("off"), texts.machineOrchOff()}},
                                     settings.remoteSession ? QStringLiteral("on") : QStringLiteral("off"),
                                     choose(QStringLiteral("remote-session")), false, false, kPermissionButtonWidth);
    remote->setObjectName(QStringLiteral("permission-row-remote-session"));
    // Has no onTap, so this row is information only and can't be changed.
    auto* compose = new AgentPanelRow(m_container, {.title = texts.machineOrchGroupCompose(),
                                                    .value = texts.machineOrchGroupReservedValue(),
                                                    .valueMuted = true});
    QList<QWidget*> children;
    addPermissionSection(children, texts.machineChannelSettingsOrchestrationHeading(), {create, max, remote, compose});
    children.append(permissionGap(8));
    children.append(new PanelFootNote(texts.machineOrchFootnote()));
    return children;
}

QWidget* AgentPermissionPanel::buildPipeContent() {
    const AppLocalizations& texts = activeAppLocalizations();
    const PipePermissionContext pipe = *m_pipe;
    ProviderContainer* container = &m_container;
    const QPointer<AgentPermissionPanel> self(this);
    std::function<void()> open;
    // Without a main agent id `open` stays empty, and the row then has neither a chevron nor a
    // tap.
    if (!pipe.mainAgentId.isEmpty()) {
        open = [container, self, pipe] {
            // The panel is tested first: once it is gone, the raw container pointer must not be
            // touched. The check of the container itself comes second for that reason.
            if (!self || container->isDisposed()) return;
            // Passing no pipe context makes the new panel load and show the main agent's
            // permissions, with the owner's scope as its machine scope.
            auto* main = new AgentPermissionPanel(*container, pipe.mainAgentId, pipe.ownerScope, std::nullopt);
            fireAndForget(pushModalSubPage(*container, PageContext{self, QPointer<QObject>(self.data())}, main,
                                           activeAppLocalizations().agentPermissionTitle()),
                          QStringLiteral("main agent permissions"));
        };
    }
    auto* link = new AgentPanelRow(m_container, {.title = texts.machinePipePermissionOwnerLink(),
                                                 .value = pipe.mainAgentName,
                                                 .valueMuted = true,
                                                 .chevron = bool(open),
                                                 .onTap = open});
    link->setObjectName(QStringLiteral("pipe-owner-link"));
    return new PanelScaffold(nullptr, {new PanelFootNote(texts.machinePipePermissionNote()), permissionGap(12), new PanelCard({link})});
}

// Replaces the content with one built from the current members. Widgets obtained from the old
// content are invalid afterwards. The scroll position is the one piece of state held by the
// widgets, so it is read before they are deleted and put back at the end.
void AgentPermissionPanel::rebuild() {
    int scrolled = 0;
    if (m_content) {
        if (auto* scroll = m_content->findChild<QScrollArea*>()) scrolled = scroll->verticalScrollBar()->value();
        delete m_content;
    }
    const AppLocalizations& texts = activeAppLocalizations();
    QWidget* content = nullptr;
    // The pipe case has to come first: such a panel is not loading and has no permissions, so the
    // tests below would take it for a failed load.
    if (m_pipe) {
        content = buildPipeContent();
    } else if (m_loading) {
        content = new AppLoadingView(24);
    } else if (!m_permissions) {
        const std::exception_ptr error =
            m_loadError ? m_loadError : std::make_exception_ptr(std::runtime_error("unknown"));
        auto* holder = new QWidget;
        auto* centre = new QVBoxLayout(holder);
        auto* label = agentPanelLabel(humanError(error), false, &AppPalette::textTertiary, holder, true);
        label->setObjectName(QStringLiteral("permissionLoadError"));
        label->setAlignment(Qt::AlignCenter);
        centre->addWidget(label, 0, Qt::AlignCenter);
        content = holder;
    } else {
        QList<QWidget*> children;
        addPermissionSection(children, texts.agentPermissionGroupFriends(),
                   {buildStateRow(QStringLiteral("friend.add")), buildStateRow(QStringLiteral("friend.accept")),
                    buildStateRow(QStringLiteral("friend.remove"))});
        const QPointer<AgentPermissionPanel> self(this);
        // Publishing set to "deny" makes the block inactive, so a change of that row also changes
        // the block at the next rebuild.
        auto* audience = new MomentAudienceBlock(
            m_container, *m_permissions, m_permissions->stateOf(kPanelPublishKey) == QLatin1String("deny"), audienceSaving(), false,
            [self](const QString& key, bool enabled) {
                if (self) self->changeAudience(key, enabled);
            });
        addPermissionSection(children, texts.momentsTitle(),
                   {buildStateRow(kPanelPublishKey), audience, buildStateRow(QStringLiteral("moment.comment")),
                    buildStateRow(QStringLiteral("moment.delete")), buildStateRow(QStringLiteral("moment.react"))});
        if (m_machineScope && m_machineSettings) {
            children.append(permissionGap(20));
            children.append(buildOrchestration());
        }
        auto* detail = agentPanelLabel(texts.agentPermissionOpGroupManageDetail(), true, &AppPalette::textTertiary, nullptr, true);
        // The side margins of 20 match those of the audience block when it is not compact.
        detail->setContentsMargins(20, 0, 20, 10);
        addPermissionSection(children, texts.agentPermissionGroupChats(), {buildStateRow(QStringLiteral("group.manage")), detail});
        children.append(permissionGap(12));
        children.append(new PanelFootNote(texts.agentPermissionAskFootnote()));
        content = new PanelScaffold(nullptr, children);
    }
    m_content = content;
    m_column->addWidget(content, 1);
    if (scrolled > 0) {
        if (auto* scroll = content->findChild<QScrollArea*>()) {
            // The new scroll area has had no layout pass yet, so its range may still be 0 and a
            // scroll bar clamps values to its range: restoring 240 would end at 0. Activating the
            // layout and sizing the inner widget first gives the bar its real range. If the new
            // content is shorter, the position ends at the new maximum.
            content->layout()->activate();
            scroll->widget()->adjustSize();
            scroll->verticalScrollBar()->setValue(scrolled);
        }
    }
}

}  // namespace ostrel
