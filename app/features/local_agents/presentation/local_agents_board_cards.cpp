/*
 * Draws the board's two kinds of card, one for a capability and one for an agent, plus the agent
 * card's live footer. A capability card is a snapshot of the data it was built with and only
 * reacts to hover and clicks. An agent card watches the agent's profile and rebuilds its header,
 * while its footer is a widget of its own that watches activity and connections and renders itself
 * again on a timer. Clicks and menu entries go out through the callbacks handed in by the caller.
 */
#include "app/features/local_agents/presentation/local_agents_board_cards.h"

#include "app/core/providers/peer_agent_providers.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/status_marks.h"
#include "app/features/local_agents/logic/agent_activity_format.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/logic/host_probe_copy.h"
#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/main_agent.h"
#include "app/features/local_agents/presentation/capability_widgets.h"
#include "app/features/local_agents/presentation/state_dot.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The most avatars a capability card shows; the tooltip on the stack gives the full count.
constexpr int kBoardAvatarStack = 3;

void styleCardLabel(QLabel* label, const QColor& colour, const AppTextStyle& style) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    label->setFont(ThemeContext::instance().font(style));
}

// Both card kinds share this frame. A one pixel pen is centred on its path, so the box is moved in
// by half a pixel: a card 216 wide gets a path from 0.5 to 215.5, and the line fills the outermost
// pixels without being cut off. Hovering changes only the border colour.
void paintBoardCard(QWidget* widget, bool hovered) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    const QRectF box = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(hovered ? palette.borderStrong : palette.border, 1));
    painter.setBrush(palette.surface);
    painter.drawRoundedRect(box, 12, 12);
}

/// A gear glyph in the tertiary colour.
class BoardGearMark final : public QWidget {
public:
    explicit BoardGearMark(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The palette is read at paint time, so the glyph takes on a new theme at its next
        // repaint.
        AppIcons::paint(painter, rect(), icons::kSettings, ThemeContext::instance().palette().textTertiary);
    }
};

}  // namespace

// A running probe hides any earlier result, and a host that has not been probed gets a dash. The
// settings pane words that second case differently, so the two texts are not interchangeable.
QString localAgentServiceStatusText(const std::optional<HostProbe>& probe, bool probing) {
    const AppLocalizations& texts = activeAppLocalizations();
    if (probing) return texts.localAgentsStatusChecking();
    if (!probe) return QStringLiteral("—");
    return hostProbeStatusText(texts, *probe);
}

// ---- capability card ----------------------------------------------------------------------------

LocalAgentServiceCard::LocalAgentServiceCard(ProviderContainer& container, LocalAgentServiceCardData data,
                                             std::function<void()> onOpen, QWidget* parent)
    : QWidget(parent), m_data(std::move(data)), m_onOpen(std::move(onOpen)) {
    setObjectName(QStringLiteral("localAgentServiceCard"));
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(216);
    const AppPalette palette = ThemeContext::instance().palette();
    const AppLocalizations& texts = activeAppLocalizations();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(10);
    row->addWidget(new ServiceBrandMark(m_data.host, 36, this), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name = new ElidedLabel(m_data.name, this);
    name->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 600})));
    name->setColor(palette.textPrimary);
    column->addWidget(name);
    // One line, elided: a long cause must not widen the card past its column.
    m_status = new ElidedLabel(statusText(), this);
    m_status->setObjectName(QStringLiteral("localAgentServiceStatus"));
    // The label may cut the text short, so the tooltip carries all of it.
    m_status->setToolTip(statusText());
    // Only a host that is not installed or not running gets the warning colour. Other results, a
    // failed probe among them, keep the secondary colour, and so does a re-check in progress,
    // whose old verdict no longer counts.
    const bool warn = m_data.probe && !m_data.probing &&
                      (m_data.probe->state == HostProbeState::notInstalled ||
                       m_data.probe->state == HostProbeState::notRunning);
    m_status->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
    m_status->setColor(warn ? palette.warning : palette.textSecondary);
    column->addWidget(m_status);
    row->addLayout(column, 1);

    m_stack = new QWidget(this);
    auto* stackRow = new QHBoxLayout(m_stack);
    stackRow->setContentsMargins(0, 0, 0, 0);
    // Negative spacing makes the avatars overlap. Three of them, 22 wide each, take 3 × 22 − 2 × 6
    // = 54 pixels.
    stackRow->setSpacing(-6);
    if (m_data.agents.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("—"), m_stack);
        styleCardLabel(none, palette.textTertiary, AppTextStyles::labelSmall());
        stackRow->addWidget(none);
    } else {
        // Takes the first agents in list order: with five agents three avatars appear and the
        // tooltip counts five, with two agents both appear.
        for (int i = 0; i < std::min<int>(kBoardAvatarStack, int(m_data.agents.size())); ++i) {
            const LocalAgentBinding& agent = m_data.agents[i];
            UnifiedAvatarOptions options;
            options.name = agent.nickname;
            options.isAgent = true;
            options.size = 22;
            options.toneKey = agent.userId;
            stackRow->addWidget(new UnifiedAvatar(container, options, m_stack));
        }
    }
    m_stack->setToolTip(texts.localAgentsServiceAgentCount(m_data.agents.size()));
    row->addWidget(m_stack, 0, Qt::AlignVCenter);
    m_gear = new BoardGearMark(this);
    // The gear starts hidden because it shares its place at the card's end with the avatar stack;
    // the hover handlers swap the two.
    m_gear->hide();
    row->addWidget(m_gear, 0, Qt::AlignVCenter);
}

QString LocalAgentServiceCard::statusText() const { return localAgentServiceStatusText(m_data.probe, m_data.probing); }

void LocalAgentServiceCard::paintEvent(QPaintEvent*) { paintBoardCard(this, m_hovered); }

// Hides the stack before showing the gear, so the row never has to make room for both. leaveEvent
// does the reverse in the same manner.
void LocalAgentServiceCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    m_stack->hide();
    m_gear->show();
    update();
}

void LocalAgentServiceCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    m_gear->hide();
    m_stack->show();
    update();
}

void LocalAgentServiceCard::mouseReleaseEvent(QMouseEvent* event) {
    // The card acts on release and only if the pointer is still inside, so a press can be called
    // off by dragging away. An empty callback makes the click do nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onOpen) m_onOpen();
}

// ---- footer row ---------------------------------------------------------------------------------

LocalAgentFooterRow::LocalAgentFooterRow(ProviderContainer& container, QString agentId, QWidget* parent)
    : ConsumerWidget(container, parent), m_agentId(std::move(agentId)) {
    setObjectName(QStringLiteral("localAgentFooterRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_dot = new StateDot;
    // The dot is handed to the pulse, which is what gets shown, hidden and animated from then on;
    // m_dot is kept just to change its colour.
    m_pulse = new ActivityPulse(m_dot, false, 0.35, this);
    row->addWidget(m_pulse, 0, Qt::AlignVCenter);
    m_label = new ElidedLabel(QString(), this);
    row->addWidget(m_label, 1);
}

QString LocalAgentFooterRow::text() const { return m_label->text(); }

// Has two forms: a running command with its elapsed time, or an idle line made of the connection
// state and the last and next turns. Each pass sets font, colour, text and pulse afresh, so
// nothing of the other form remains, and ends by choosing the pace of the next tick.
void LocalAgentFooterRow::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    const QList<AgentCommandRun> runs = watch(agentActivityProvider).state();
    // Rendered again when an agent's link comes up or goes, not only at the next tick.
    (void)watch(localAgentConnectionsRevisionProvider);
    const std::shared_ptr<const std::shared_ptr<Scheduler>> scheduler = container().read(schedulerProvider);
    // The time comes from the scheduler's clock, the same source that drives the tick, and one
    // value serves all labels of this pass.
    const QDateTime now = (*scheduler)->clock().now();

    std::optional<AgentCommandRun> current;
    // There is no break, so if several runs of this agent are marked as running, the last one in
    // the list is shown.
    for (const AgentCommandRun& run : runs) {
        if (run.agentId == m_agentId && run.state == AgentCommandState::running) current = run;
    }
    m_running = current.has_value();
    // The constructor creates m_dot as a StateDot and nothing here replaces it, which is what
    // makes the static cast valid.
    auto* dot = static_cast<StateDot*>(m_dot);
    if (current) {
        const auto elapsed = std::chrono::milliseconds(current->runningSince().msecsTo(now));
        // The label font is set first and only then switched to monospace, so size and weight come
        // from the theme. The idle branch sets the plain font again.
        m_label->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        QFont mono = m_label->font();
        mono.setFamily(QStringLiteral("monospace"));
        m_label->setFont(mono);
        m_label->setColor(palette.textSecondary);
        // A command waiting for approval shows its state in place of the elapsed time, so the
        // seconds do not appear to count work that is not going on.
        m_label->setText(current->command + QStringLiteral(" · ") +
                         (current->awaitingApproval ? activityStateLabel(*current, texts) : activityElapsedLabel(elapsed, texts)));
        dot->setColour(palette.accent);
        m_pulse->setVisible(true);
        m_pulse->setActive(true);
    } else {
        // The provider yields a pointer to a pointer. The inner one is null while no runtime
        // exists, which counts as offline and leaves out the last and next turn below.
        const std::shared_ptr<const std::shared_ptr<LocalAgentRuntime>> runtime = container().read(localAgentRuntimeProvider);
        const bool connected = *runtime && (*runtime)->connectedAgentIds().contains(m_agentId);
        QStringList parts{connected ? texts.historySyncOnline() : texts.machineChannelStateOffline()};
        if (const std::optional<LocalAgentBindings> bindings = container().read(localAgentsProvider).currentList()) {
            for (const LocalAgentBinding& binding : *bindings) {
                if (binding.agentId != m_agentId) continue;
                const AsyncValue<QMap<QString, MachineServiceDeclaration>> declared =
                    container().read(machineServiceDeclarationsProvider);
                std::optional<QMap<QString, MachineServiceDeclaration>> declarations;
                // Stays unset until the declarations have loaded, so the check below can tell not
                // yet known from an empty map.
                if (declared.hasValue()) declarations = declared.value();
                if (isWaitingDeclaredService(binding.hostId, declarations)) parts.append(texts.localAgentsLiveWaitingPickup());
                // The agent's own binding has been found, so the rest of the list is of no
                // interest.
                break;
            }
        }
        // The parts keep a fixed order: connection, waiting for pickup, last turn, next run.
        // Whatever is unknown is left out together with its separator, so a disconnected agent
        // with no turns shows just the offline text.
        if (*runtime) {
            if (const std::optional<QDateTime> last = (*runtime)->lastTurnAt(m_agentId))
                parts.append(texts.localAgentsLiveSpoke(agentLastTurnLabel(*last, texts, now)));
            if (const std::optional<QDateTime> next = (*runtime)->nextRunFor(m_agentId))
                parts.append(texts.localAgentsLiveNextRun(agentNextRunLabel(texts, *next, now)));
        }
        m_label->setFont(ThemeContext::instance().font(AppTextStyles::labelSmall()));
        m_label->setColor(palette.textSecondary);
        m_label->setText(parts.join(QStringLiteral(" · ")));
        dot->setColour(palette.success);
        m_pulse->setActive(false);
        // An agent without a link loses the dot altogether, so the success colour set above is
        // seen only while it is connected.
        m_pulse->setVisible(connected);
    }
    schedule(m_running);
}

// A running command needs a tick each second for its elapsed time; the relative times of an idle
// agent make do with 30 seconds. Every render ends here, including those the tick causes, so an
// active tick of the right pace is kept. Restarting it each time would let frequent activity
// changes push the next tick back again and again.
void LocalAgentFooterRow::schedule(bool running) {
    if (m_tickRunning == running && m_tick.isActive()) return;
    m_tickRunning = running;
    const std::shared_ptr<Scheduler> scheduler = *container().read(schedulerProvider);
    m_tick = scheduler->periodic(running ? std::chrono::seconds(1) : std::chrono::seconds(30), this,
                                 [this] { renderNow(); });
}

// ---- agent card ---------------------------------------------------------------------------------

LocalAgentBoardCard::LocalAgentBoardCard(ProviderContainer& container, LocalAgentBinding binding, QString kindLabel,
                                         LocalAgentCardActions actions, QWidget* parent)
    : ConsumerWidget(container, parent), m_binding(std::move(binding)), m_kindLabel(std::move(kindLabel)),
      m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("localAgentCard:") + m_binding.agentId);
    setCursor(Qt::PointingHandCursor);
    setMinimumWidth(300);
    m_name = m_binding.nickname;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    // The footer must exist before renderNow, because the first render puts it into the column
    // below the new header.
    m_footer = new LocalAgentFooterRow(container, m_binding.agentId, this);
    renderNow();
}

QString LocalAgentBoardCard::displayName() const { return m_name; }

// Rebuilds only the header. The footer stays the same widget throughout, so its timer and pulse
// carry on when the profile changes.
void LocalAgentBoardCard::render() {
    const AsyncValue<SessionPeer> peer = watch(userPeerProvider(m_binding.userId));
    std::optional<SessionPeer> profile;
    // Until the profile has loaded, the name is worked out from the binding alone and the avatar
    // has no image address.
    if (peer.hasValue()) profile = peer.value();
    m_name = localAgentDisplayName(profile, m_binding);
    const AppPalette palette = ThemeContext::instance().palette();

    // Deleting the old header also takes it out of the column, so the new one can go in at index
    // 0, above the footer.
    delete m_header;
    m_header = new QWidget(this);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    UnifiedAvatarOptions options;
    options.name = m_name;
    options.isAgent = true;
    options.size = 40;
    options.avatarUrl = profile ? profile->avatarUrl : QString();
    options.toneKey = m_binding.userId;
    row->addWidget(new UnifiedAvatar(container(), options, m_header), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* name = new ElidedLabel(m_name, m_header);
    name->setObjectName(QStringLiteral("localAgentCardName"));
    name->setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 600})));
    name->setColor(palette.textPrimary);
    names->addWidget(name);
    auto* chip = new AgentKindChip(icons::kSmartToy, m_kindLabel, QString(), m_header);
    chip->setAccessibleName(m_kindLabel);
    names->addWidget(chip);
    row->addLayout(names, 1);
    auto* gear = new QuietLink(icons::kSettings, QString(), m_actions.openManagement, m_header);
    gear->setObjectName(QStringLiteral("localAgentCardGear"));
    gear->setToolTip(activeAppLocalizations().agentManageTitle());
    row->addWidget(gear, 0, Qt::AlignTop);

    auto* column = static_cast<QVBoxLayout*>(layout());
    column->insertWidget(0, m_header);
    // True only on the first render; later ones find the footer already in place.
    if (column->indexOf(m_footer) < 0) column->addWidget(m_footer);
}

// Offers the card's four actions, with deletion last and marked as destructive. The menu is shown
// by a task nobody waits for, so this returns while it is still open.
void LocalAgentBoardCard::openMenu() {
    const AppLocalizations& texts = activeAppLocalizations();
    QList<ContextMenuItem> items;
    items.append(ContextMenuItem{.label = texts.localAgentsOpenChat(), .onTap = m_actions.openChat});
    items.append(ContextMenuItem{.label = texts.agentManageTitle(), .onTap = m_actions.openManagement});
    items.append(ContextMenuItem{.label = FinderService::revealLabel(texts), .onTap = m_actions.reveal});
    items.append(ContextMenuItem{.label = texts.commonDelete(), .onTap = m_actions.remove, .destructive = true});
    fireAndForget(showDesktopContextMenu(this, desktopMenuAnchor(this), items), QStringLiteral("local agent menu"));
}

void LocalAgentBoardCard::paintEvent(QPaintEvent*) { paintBoardCard(this, m_hovered); }

// Unlike the capability card, nothing is swapped on hover; the flag only selects the stronger
// border, so a repaint is enough.
void LocalAgentBoardCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void LocalAgentBoardCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void LocalAgentBoardCard::mouseReleaseEvent(QMouseEvent* event) {
    // Only the left button opens the chat. The right one is left to contextMenuEvent, so asking
    // for the menu does not open the chat as well.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_actions.openChat)
        m_actions.openChat();
}

void LocalAgentBoardCard::contextMenuEvent(QContextMenuEvent* event) {
    // Accepting the event keeps it from going on to the parent widgets, which might otherwise open
    // a menu of their own.
    event->accept();
    openMenu();
}

}  // namespace ostrel
