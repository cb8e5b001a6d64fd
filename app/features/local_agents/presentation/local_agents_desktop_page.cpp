/*
 * Builds the desktop page of local agents and runs the actions started from it. render() throws
 * the old content away and builds either the education panel or the board from provider state,
 * with the footer under both. Clicks go through thin methods into static coroutines, which take a
 * QPointer to the page and the container, because the page can go away while a dialog or a request
 * is pending. The deletions of agents, machine agents and pipes meet in runConfirmedDelete, where
 * m_deleting lets one run at a time. m_shownKeys ties the positions in the card grid to the saved
 * order.
 */
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"

#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/errors/app_exception.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/router/route_pages.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/theme/theme_context.h"
#include "app/core/utils/list_utils.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/feed_help_overlay.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/agent/logic/agent_chat_handoff.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/features/agent/presentation/agent_manage_page.h"
#include "app/core/network/human_error.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/features/local_agents/logic/local_agent_runtime.h"
#include "app/features/local_agents/logic/local_agents_board.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/service_class.h"
#include "app/features/local_agents/presentation/local_agent_activity_timeline.h"
#include "app/features/local_agents/presentation/local_agent_service_settings_pane.h"
#include "app/features/local_agents/presentation/local_agents_board_cards.h"
#include "app/features/local_agents/presentation/local_agents_marks.h"
#include "app/features/local_agents/presentation/local_agents_openers.h"
#include "app/features/local_agents/presentation/machine_channel_cards.h"
#include "app/features/local_agents/presentation/machine_channel_setup_page.h"
#include "app/features/local_agents/logic/machine_channel/machine_service_declaration.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ostrel {

namespace {

const Logger boardLog(QStringLiteral("local-agents"));

// The margin on both sides of the board, so it is taken off the page width twice: a page 1000 wide
// leaves 936 for tiles. render() and resizeEvent() must subtract the same amount, or the column
// counts they compare would not match.
constexpr int kBoardPadding = 32;
// The smallest widths from which the column counts are worked out. The tiles themselves are
// usually wider, since the columns share out what is left of the row.
constexpr double kBoardServiceTile = 216;
constexpr double kBoardAgentTile = 300;

// Sets the colour through the label's own palette and takes the font from the theme at the moment
// of the call. Neither follows a later theme change by itself; the label has to be styled or built
// again.
void stylePageLabel(QLabel* label, const QColor& colour, const AppTextStyle& style) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    label->setFont(ThemeContext::instance().font(style));
}

QLabel* boardTextLabel(const QString& text, const QColor& colour, const AppTextStyle& style, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps Qt from reading markup in a string. Names that users choose can reach a
    // label, and a name such as <b>x</b> is then shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    stylePageLabel(label, colour, style);
    return label;
}

/// A dashed tile that starts an action; inactive without one.
class BoardGhostTile final : public QWidget {
public:
    // The callback decides the state of the tile for its whole life: an empty function disables
    // it, which also dims the painting and keeps the arrow cursor. To switch the tile on or off,
    // the page builds a new one.
    BoardGhostTile(const QString& label, std::function<void()> onTap, int minWidth, QWidget* parent = nullptr)
        : QWidget(parent), m_label(label), m_onTap(std::move(onTap)) {
        setMinimumSize(minWidth, 64);
        setEnabled(bool(m_onTap));
        setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAccessibleName(label);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(isEnabled() ? 1.0 : 0.45);
        QPen pen(palette.borderStrong, 1, Qt::DashLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A line one pixel wide is centred on its path, so the half pixel inset keeps the whole
        // stroke inside the widget instead of cutting its outer half off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        const QColor ink = isEnabled() ? palette.textSecondary : palette.textTertiary;
        const QString text = m_label;
        const int textWidth = painter.fontMetrics().horizontalAdvance(text);
        // Icon and text are centred as one group. The text rectangle starts 24 further right,
        // which moves the text's centre by 12. With a width of 216 and a text of 80, the icon
        // covers 54 to 72 and the text starts at 80, a gap of 8. Change the 14 here and the 24
        // below together.
        const QRectF icon(width() / 2.0 - textWidth / 2.0 - 14, height() / 2.0 - 9, 18, 18);
        AppIcons::paint(painter, icon, icons::kAdd, ink);
        painter.setPen(ink);
        painter.drawText(rect().adjusted(24, 0, 0, 0), Qt::AlignCenter, text);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release has to happen inside the tile, so dragging off it before letting go cancels
        // the click.
        if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onTap();
    }

private:
    QString m_label;
    std::function<void()> m_onTap;
};

/// Tiles in equal columns, as many as fit at `minWidth` with gaps of 12.
QWidget* boardTileColumns(const QList<QWidget*>& tiles, int width, double minWidth, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    // Callers pass the inner width of the board, without its padding. The count must be at least
    // one, as it divides the index below.
    const int columns = localAgentsBoardColumns(width, minWidth);
    for (int i = 0; i < tiles.size(); ++i) {
        // Clears the minimum a tile brings along, such as the 216 of the ghost tile. With it the
        // grid could not shrink that column, and the columns would stop being equal.
        tiles[i]->setMinimumWidth(0);
        // Fills row by row: with three columns, tile 5 lands in row 1, column 2, both counted from
        // zero.
        grid->addWidget(tiles[i], i / columns, i % columns);
    }
    // Gives each column the same stretch, including those without a tile. Otherwise two tiles in a
    // grid of four columns would spread over the whole width.
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
    return box;
}

/// The page's section title.
QLabel* boardSectionTitle(const QString& text) {
    auto* label = boardTextLabel(text, ThemeContext::instance().palette().textPrimary,
                            AppTextStyles::bodyLarge().copyWith({.weight = 600}));
    // Undoes the wrapping that boardTextLabel turns on, so a section title stays on one line.
    label->setWordWrap(false);
    return label;
}

/// The hero of the education panel: the monitor mark on a soft accent plate.
class LocalAgentsEducationHero final : public QWidget {
public:
    explicit LocalAgentsEducationHero(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(208); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accentSoft);
        painter.drawRoundedRect(QRectF(rect()), 16, 16);
        const double side = 112;
        // The mark is a square of 112 in the middle of the plate, which has a fixed height of 208
        // and so leaves 48 above and below. Only the horizontal position depends on the width.
        LocalAgentsMark::paint(painter, QRectF(width() / 2.0 - side / 2, height() / 2.0 - side / 2, side, side), false,
                               palette.accent);
    }
};

class LocalAgentsStepIcon final : public QWidget {
public:
    LocalAgentsStepIcon(int codePoint, QWidget* parent = nullptr) : QWidget(parent), m_code(codePoint) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accentSoft);
        painter.drawEllipse(rect());
        // An inset of 6 on each side of the 28 pixel disc leaves 16 for the glyph.
        AppIcons::paint(painter, QRectF(rect()).adjusted(6, 6, -6, -6), m_code, palette.accent);
    }

private:
    int m_code;
};

}  // namespace

// ---- education ----------------------------------------------------------------------------------

LocalAgentsEducation::LocalAgentsEducation(QWidget* parent) : QWidget(parent) {
    // The same panel serves two places: render() puts it in the page while local agents are off,
    // and the help link shows a fresh one in an overlay. It therefore sets no width of its own,
    // and the page limits it from outside. Texts and colours are taken once, here.
    setObjectName(QStringLiteral("localAgentsEducation"));
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new LocalAgentsEducationHero(this));
    column->addWidget(boardTextLabel(texts.localAgentsEducationSlogan(), palette.textPrimary,
                                AppTextStyles::titleMedium().copyWith({.weight = 700}), this));
    column->addWidget(boardTextLabel(texts.localAgentsEducationIntro(), palette.textSecondary, AppTextStyles::bodyMedium(), this));
    // One entry for each step, in the order shown. The type has no name, so the loop below has to
    // take its elements with auto.
    const struct {
        int icon;
        QString title;
        QString body;
    } steps[] = {
        {icons::kSmartToy, texts.localAgentsEducationBeatServicesTitle(), texts.localAgentsEducationBeatServicesBody()},
        {icons::kChatBubble, texts.localAgentsServiceKindModelApi(), texts.localAgentsEducationBeatApiBody()},
        {icons::kCode, texts.machineChannelSkillEntry(), texts.localAgentsEducationBeatReachBody()},
    };
    for (const auto& step : steps) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        // Aligned to the top, so the icon stays beside the title when the body wraps over several
        // lines.
        row->addWidget(new LocalAgentsStepIcon(step.icon, this), 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(boardTextLabel(step.title, palette.textPrimary, AppTextStyles::bodyMedium().copyWith({.weight = 600}), this));
        words->addWidget(boardTextLabel(step.body, palette.textSecondary, AppTextStyles::bodySmall(), this));
        row->addLayout(words, 1);
        column->addLayout(row);
    }
}

// ---- page ---------------------------------------------------------------------------------------

LocalAgentsDesktopPage::LocalAgentsDesktopPage(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("localAgentsDesktopPage"));
    fillWithPaletteRole(this, &AppPalette::canvas);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout holds a single child, the content widget that render() replaces as a whole. No
    // tiles are built here.
    layout->setSpacing(0);
    // Opening the board checks every capability again once it has been drawn.
    QPointer<LocalAgentsDesktopPage> self(this);
    ProviderContainer* owner = &container;
    // The page is tested before the container on purpose: the plain container pointer is touched
    // only after the page is known to be alive. The order of the two tests must stay.
    postMicrotask(this, [self, owner] {
        if (!self || owner->isDisposed()) return;
        fireAndForget(owner->read(localAgentHostProbeProvider).refresh(), QStringLiteral("board.probe"));
    });
}

// Builds the page again when the number of columns changes for either kind of tile. The comparison
// is with m_width, the width of the last render and not of the last resize event, so many small
// steps add up until one of them crosses a limit. Rebuilding on each event would throw away all
// the cards while the window edge is dragged.
void LocalAgentsDesktopPage::resizeEvent(QResizeEvent* event) {
    ConsumerWidget::resizeEvent(event);
    const int width = this->width() - 2 * kBoardPadding;
    if (localAgentsBoardColumns(width, kBoardServiceTile) != localAgentsBoardColumns(m_width, kBoardServiceTile) ||
        localAgentsBoardColumns(width, kBoardAgentTile) != localAgentsBoardColumns(m_width, kBoardAgentTile)) {
        renderNow();
    }
}

// Replaces the whole content rather than updating it. Anything that has to outlast a render must
// live in a provider or a page member, or be carried over by hand as the scroll position is.
// Pointers to widgets inside the content are stale afterwards.
void LocalAgentsDesktopPage::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    const bool enabled = watch(localAgentsEnabledProvider).state();
    // Set before buildBoard() runs, which lays out its tiles with it, and kept for the next
    // comparison in resizeEvent().
    m_width = width() - 2 * kBoardPadding;

    int scrolled = 0;
    if (m_content) {
        // Has to be read before the old content is detached below. Zero stands for both the first
        // render and a board that was at its top.
        if (auto* scroll = m_content->findChild<QScrollArea*>()) scrolled = scroll->verticalScrollBar()->value();
        // The old content is hidden and taken out of the page at once but destroyed later from the
        // event loop. A render can start inside a handler of one of its own widgets, and deleting
        // that widget directly would leave the handler running on a dead object.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    // Both describe the content just dropped. While local agents are off no board is built, so the
    // grid pointer would dangle and swapCards() would accept positions from a board that is gone.
    m_grid = nullptr;
    m_shownKeys.clear();
    auto* content = new QWidget(this);
    m_content = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QPointer<QWidget> page(this);
    auto* help = new QuietLink(icons::kHelpOutline, texts.glimletHelpExpand(), [page] {
        if (page) fireAndForget(showFeedHelpOverlay(page, new LocalAgentsEducation), QStringLiteral("board.help"));
    });
    column->addWidget(new DesktopFeedHeader(texts.localAgentsTitle(), help, content));

    auto* inner = new QWidget;
    auto* body = new QVBoxLayout(inner);
    body->setContentsMargins(kBoardPadding, 24, kBoardPadding, 24);
    body->setSpacing(16);
    if (!enabled) {
        auto* centred = new QHBoxLayout;
        auto* education = new LocalAgentsEducation;
        // Keeps the lines short on a wide page; the stretches on both sides centre the panel.
        education->setMaximumWidth(340);
        centred->addStretch(1);
        centred->addWidget(education, 0, Qt::AlignTop);
        centred->addStretch(1);
        body->addLayout(centred);
    } else {
        // The providers of the board are watched inside buildBoard(), so a render with local
        // agents off makes none of those watch calls.
        body->addWidget(buildBoard(inner));
    }
    body->addStretch(1);
    // Added in both cases, because it holds the master switch: without it here there would be no
    // way back on from the education panel. The stretch before it pushes it to the bottom of a
    // short page.
    body->addWidget(buildFooter(enabled));
    auto* scroll = cardBoardScrollArea(inner, content);
    column->addWidget(scroll, 1);
    layout()->addWidget(content);
    // A scroll bar clamps its value to its range, and a new one has no range until its content is
    // laid out. Set directly, the value would end at zero, so it is applied a step later.
    if (scrolled > 0) postMicrotask(scroll, [scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
}

// Takes a snapshot of all the state first, then builds the capability tiles and the agent cards
// from it. The click handlers outlive this call, so they capture copies of ids, credentials and
// bindings, never references to the lists here. They reach the page through a QPointer.
QWidget* LocalAgentsDesktopPage::buildBoard(QWidget* parent) {
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    ProviderContainer* owner = &container();
    QPointer<LocalAgentsDesktopPage> self(this);

    const QStringList added = watch(addedLocalAgentServicesProvider).state();
    const ApiServiceState api = watch(apiServiceConfigProvider).state();
    const LocalAgentHostProbes probes = watch(localAgentHostProbeProvider).state();
    const AsyncValue<LocalAgentBindings> loaded = watch(localAgentsProvider).state();
    // While the bindings load, or after loading failed without a value, the board is drawn as if
    // there were none.
    const LocalAgentBindings bindings = loaded.hasValue() ? loaded.value() : LocalAgentBindings{};
    const QList<MachineAgentView> machineAgents = visibleMachineAgents(*watch(machineChannelAgentsProvider), bindings);
    const QList<MachinePipeView> pipes = *watch(machinePipesProvider);
    const QStringList saved = watch(localAgentsBoardOrderProvider).state();
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *watch(localAgentHostCatalogProvider);

    // The display names the user gave to API services, by service id. The catalogue takes them as
    // an argument, and the same map is used again below to label the agent cards.
    QHash<QString, QString> names;
    for (const auto& [id, config] : api.configs) names.insert(id, config.displayName);
    // Without a catalogue the list is empty, so the section shows just the tile for adding a
    // capability, and nothing counts as ready.
    const LocalAgentHostList services = catalog ? catalog->localAgentServices(added, names) : LocalAgentHostList{};
    bool anyReady = false;

    auto* board = new QWidget(parent);
    auto* column = new QVBoxLayout(board);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Capabilities.
    column->addWidget(boardSectionTitle(texts.localAgentsServicesTitle()));
    QList<QWidget*> serviceTiles;
    for (const std::shared_ptr<LocalAgentHost>& service : services) {
        LocalAgentServiceCardData data;
        data.host = service;
        data.serviceId = service->id();
        data.name = service->displayName();
        data.probe = probes.forHost(service->id());
        data.probing = probes.isProbingHost(service->id());
        // One ready capability is enough to enable the create tile at the end and to leave out the
        // hint under the grid. A capability without a probe result does not count as ready.
        if (data.probe && data.probe->state == HostProbeState::ready) anyReady = true;
        for (const LocalAgentBinding& binding : bindings)
            if (binding.hostId == service->id()) data.agents.append(binding);
        // The handler needs an id of its own, since data is moved into the card in the same call.
        const QString id = service->id();
        serviceTiles.append(new LocalAgentServiceCard(container(), std::move(data), [self, id] {
            if (self) self->openServiceSettings(id);
        }));
    }
    auto* addTile = new BoardGhostTile(texts.localAgentsAddService(), [self] {
        if (self) self->addCapability();
    }, int(kBoardServiceTile));
    addTile->setObjectName(QStringLiteral("localAgentsAddService"));
    serviceTiles.append(addTile);
    column->addWidget(boardTileColumns(serviceTiles, m_width, kBoardServiceTile, board));

    // Agents.
    column->addSpacing(12);
    column->addWidget(boardSectionTitle(texts.localAgentsAgentsTitle()));
    // Cards are identified by different things: a machine agent by its label, a local agent and a
    // pipe by their agent id. The loops below have to compare against the same field that goes
    // into the key here.
    QStringList machineLabels;
    for (const MachineAgentView& view : machineAgents) machineLabels.append(view.label);
    QStringList agentIds;
    for (const LocalAgentBinding& binding : bindings) agentIds.append(binding.agentId);
    QStringList pipeIds;
    for (const MachinePipeView& view : pipes) pipeIds.append(view.pipe.creds.agentId);
    // The grid reports moves as positions, and swapCards() uses them as indexes into this list.
    // Each key must therefore give one card, in this order; a key without a card would shift all
    // the positions after it.
    m_shownKeys = orderedBoardKeys(saved, localAgentsBoardLiveKeys(machineLabels, agentIds, pipeIds));

    const int columns = localAgentsBoardColumns(m_width, kBoardAgentTile);
    // Shares the width left after the gaps: 936 in three columns gives (936 - 24) / 3 = 304. The
    // lower bound of zero matters before the page has a real size, when m_width can be negative.
    const double agentCardWidth = std::max(0.0, (m_width - 12.0 * (columns - 1)) / columns);
    QList<QWidget*> cards;
    for (const QString& key : m_shownKeys) {
        // Drops the two characters of the prefix, so m:build becomes build. A new kind of key
        // needs a prefix of the same length and a branch of its own here, because the last branch
        // takes whatever is not a machine agent or a pipe.
        const QString id = key.mid(2);
        if (key.startsWith(QLatin1String("m:"))) {
            for (const MachineAgentView& view : machineAgents) {
                if (view.label != id) continue;
                // The label is the fallback for an agent without a nickname. The name is worked
                // out here, so the chat and the delete dialog show the same one.
                const QString name = view.creds.nickname.isEmpty() ? view.label : view.creds.nickname;
                const MachineChannelCreds creds = view.creds;
                MachineAgentCardActions actions;
                actions.openChat = [self, owner, name, creds] {
                    if (self) finishAndOpenChat(PageContext{self.data(), self.data()}, name, creds.agentId, 0, *owner,
                                                creds.conversationId);
                };
                // Passes both identities: the label, under which the machine channel knows the
                // agent, and the agent id, under which its account and its bindings are found.
                actions.remove = [self, owner, id, creds, name] {
                    if (self) fireAndForget(runDeleteMachine(self, owner, id, creds.agentId, name), QStringLiteral("board.delete"));
                };
                cards.append(new MachineChannelAgentCard(container(), view, int(agentCardWidth), std::move(actions)));
            }
        } else if (key.startsWith(QLatin1String("p:"))) {
            for (const MachinePipeView& view : pipes) {
                if (view.pipe.creds.agentId != id) continue;
                const QString name = view.pipe.creds.nickname.isEmpty() ? view.pipe.label : view.pipe.creds.nickname;
                const MachineChannelCreds creds = view.pipe.creds;
                MachinePipeCardActions actions;
                actions.openChat = [self, owner, name, creds] {
                    if (self) finishAndOpenChat(PageContext{self.data(), self.data()}, name, creds.agentId, 0, *owner,
                                                creds.conversationId);
                };
                actions.manage = [self, id] {
                    if (self) self->openAgentManagement(id);
                };
                // For a pipe the key's id is the agent id itself, so it serves both as the account
                // to delete and as the handle of the pipe.
                actions.remove = [self, owner, id, name] {
                    if (self) fireAndForget(runDeletePipe(self, owner, id, name), QStringLiteral("board.delete"));
                };
                cards.append(new MachinePipeCard(container(), view, int(agentCardWidth), std::move(actions)));
            }
        } else {
            for (const LocalAgentBinding& binding : bindings) {
                if (binding.agentId != id) continue;
                QString kind;
                // The text is the label of the capability's class, or the capability's own name
                // when it has no class or the label is empty. If the catalogue or the capability
                // is missing, it stays empty.
                if (catalog) {
                    if (const std::shared_ptr<LocalAgentHost> host = catalog->localAgentServiceById(binding.hostId, names)) {
                        if (const std::optional<LocalAgentServiceClass> group = localAgentServiceClassOf(*host))
                            kind = localAgentServiceClassLabel(*group, texts);
                        if (kind.isEmpty()) kind = host->displayName();
                    }
                }
                // An agent can remain after its capability was taken off the board. The card then
                // says so after the kind, or with this text alone if no kind was found.
                if (!added.contains(binding.hostId)) kind += texts.localAgentsServiceNotAdded();
                LocalAgentCardActions actions;
                actions.openChat = [self, binding] {
                    if (self) self->openAgentChat(binding);
                };
                actions.openManagement = [self, id] {
                    if (self) self->openAgentManagement(id);
                };
                actions.reveal = [owner, binding] {
                    // The workspace root comes first, with the working directory as the fallback.
                    // The handler uses just the container and its copy of the binding, not the
                    // page.
                    const QString root = binding.workspaceRoot.isEmpty() ? binding.workdir : binding.workspaceRoot;
                    fireAndForget(FinderService(*owner->read(methodChannelBusProvider)).revealInFinder(root),
                                  QStringLiteral("board.reveal"));
                };
                actions.remove = [self, id] {
                    if (self) self->deleteLocalAgent(id);
                };
                cards.append(new LocalAgentBoardCard(container(), binding, kind, std::move(actions)));
                // Several bindings may carry the same agent id. The first one gives the card; a
                // second card for the same key would break the match between positions and
                // m_shownKeys.
                break;
            }
        }
    }
    const double cardWidth = agentCardWidth;
    // Rounded down to whole pixels, so a row does not grow wider than the board: 937 in three
    // columns gives 304.33 and cards of 304.
    for (QWidget* card : cards) card->setFixedWidth(int(cardWidth));
    // An empty function is what makes the ghost tile inactive, so without a ready capability the
    // tile is shown dimmed and does not react.
    auto* create = new BoardGhostTile(texts.localAgentsCreateAgent(), anyReady ? std::function<void()>([self] {
        if (self) self->startCreate();
    }) : std::function<void()>(), int(kBoardAgentTile));
    create->setObjectName(QStringLiteral("localAgentsCreateAgent"));
    create->setFixedWidth(std::max(0, int(cardWidth)));
    // The create tile is handed over apart from the cards because it has no key in m_shownKeys and
    // so no place in the saved order.
    auto* grid = new ReorderableCardGrid(cards, {create}, [self](int from, int to) {
        if (self) self->swapCards(from, to);
    }, 12, 12, board);
    m_grid = grid;
    column->addWidget(grid);
    if (!anyReady) {
        auto* hint = boardTextLabel(texts.localAgentsAgentsEmptyNoService(), palette.textTertiary, AppTextStyles::bodySmall(), board);
        hint->setObjectName(QStringLiteral("localAgentsNoServiceHint"));
        column->addWidget(hint);
    }
    return board;
}

QWidget* LocalAgentsDesktopPage::buildFooter(bool enabled) {
    const AppLocalizations& texts = activeAppLocalizations();
    const AppPalette palette = ThemeContext::instance().palette();
    QPointer<LocalAgentsDesktopPage> self(this);
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("localAgentsFooter"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(10);
    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(10);
    // The widget has already flipped when this runs, but the change may still be refused in the
    // confirmation. runMasterSwitch() then renders again, and the new switch takes its position
    // from the provider.
    m_masterSwitch = new AppSwitch(enabled, [self](bool on) {
        if (self) self->setMasterSwitch(on);
    });
    m_masterSwitch->setObjectName(QStringLiteral("localAgentsMasterSwitch"));
    switchRow->addWidget(m_masterSwitch, 0, Qt::AlignVCenter);
    auto* label = boardTextLabel(texts.localAgentsMasterToggle() + QStringLiteral(" · ") + texts.localAgentsEducationSafety(),
                            palette.textSecondary, AppTextStyles::bodySmall(), footer);
    switchRow->addWidget(label, 1);
    column->addLayout(switchRow);
    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    ProviderContainer* owner = &container();
    auto* skill = new QuietLink(icons::kCode, texts.machineChannelSkillEntry(), [self, owner] {
        if (self) fireAndForget(openMachineChannelSetupPage(*owner, self), QStringLiteral("board.skill"));
    });
    skill->setObjectName(QStringLiteral("localAgentsSkillLink"));
    links->addWidget(skill);
    auto* activity = new QuietLink(icons::kChatBubbleOutline, texts.localAgentsActivityTitle(), [self] {
        if (self) self->openActivityLog();
    });
    activity->setObjectName(QStringLiteral("localAgentsActivityLink"));
    links->addWidget(activity);
    links->addStretch(1);
    column->addLayout(links);
    return footer;
}

void LocalAgentsDesktopPage::swapCards(int from, int to) {
    // The positions come from a grid that may have been built before the keys last changed, so
    // they are checked against the current list. An index out of range is ignored without saving.
    if (from < 0 || to < 0 || from >= m_shownKeys.size() || to >= m_shownKeys.size()) return;
    // Saves the complete order on screen and not just the two cards, so cards that had no saved
    // place yet get one too. buildBoard() watches this provider and reads the new order from it.
    container().read(localAgentsBoardOrderProvider).save(swappedInList(m_shownKeys, from, to));
}

void LocalAgentsDesktopPage::openServiceSettings(const QString& serviceId) {
    fireAndForget(runServiceSettings(this, &container(), serviceId), QStringLiteral("board.service"));
}

// Shows the settings of one capability, in the settings window if it opens and else in a modal
// over the page. Like the other run methods it is static and works on the QPointer, as the page
// may be destroyed while the modal is open.
QCoro::Task<void> LocalAgentsDesktopPage::runServiceSettings(QPointer<LocalAgentsDesktopPage> page,
                                                            ProviderContainer* container, QString serviceId) {
    if (!page || container->isDisposed()) co_return;
    // Must come before the window is opened: the call below names just the section, and the
    // capability to show travels through this provider.
    container->set(selectedSettingsServiceIdProvider, std::optional<QString>(serviceId));
    if (openDesktopSettings(*container, page, SettingsDoor::agents, SettingsSection::capabilities)) co_return;
    // Without the settings window the pane opens on its own, titled with the capability's name.
    QString title = serviceId;
    if (const std::shared_ptr<LocalAgentHostCatalog> catalog = *container->read(localAgentHostCatalogProvider)) {
        QHash<QString, QString> names;
        for (const auto& [id, config] : container->read(apiServiceConfigProvider).state().configs)
            names.insert(id, config.displayName);
        if (const std::shared_ptr<LocalAgentHost> host = catalog->localAgentServiceById(serviceId, names))
            title = host->displayName();
    }
    // The close callback is created before the pane it has to close exists, so it refers to this
    // variable, which is filled in right after. The variable lives in the coroutine's frame and
    // lasts until the wait at the end is over; do not let the coroutine return earlier.
    QPointer<QWidget> pane;
    auto* built = new LocalAgentServiceSettingsPane(*container, serviceId, [container, &pane] {
        if (pane) popModalResult(*container, pane, QVariant());
    });
    pane = built;
    auto showing = pushAsModal(*container, page, built, title, DesktopModalSize::standard);
    co_await std::move(showing);
}

void LocalAgentsDesktopPage::openAgentManagement(const QString& agentId) {
    fireAndForget(runAgentManagement(this, &container(), agentId), QStringLiteral("board.manage"));
}

QCoro::Task<void> LocalAgentsDesktopPage::runAgentManagement(QPointer<LocalAgentsDesktopPage> page,
                                                            ProviderContainer* container, QString agentId) {
    if (!page || container->isDisposed()) co_return;
    container->set(selectedAgentIdProvider, std::optional<QString>(agentId));
    // Started without waiting for it. The settings window opens at once, and the fallback below
    // uses whatever part of the list is already there.
    fireAndForget(container->read(myAgentsProvider).load(), QStringLiteral("board.agents"));
    if (openDesktopSettings(*container, page, SettingsDoor::agents, SettingsSection::agents)) co_return;
    // Used when the settings window does not open. The record is built from the best source at
    // hand: at least the id, then user id and nickname from a local binding, then the full entry
    // of the agent list, which replaces the whole record. A pipe without a binding may thus open
    // with its id alone.
    AgentInfo agent;
    agent.id = agentId;
    if (const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList()) {
        for (const LocalAgentBinding& binding : *bindings) {
            if (binding.agentId != agentId) continue;
            agent.userId = binding.userId;
            agent.nickname = binding.nickname;
        }
    }
    const MyAgentsState mine = container->read(myAgentsProvider).state();
    if (mine.hasValue()) {
        for (const AgentInfo& info : mine.value())
            if (info.id == agentId) agent = info;
    }
    auto opening = openAgentManage(*container, PageContext{page.data(), page.data()}, agent, agentId);
    co_await std::move(opening);
}

// Opens the conversation stored in the binding and addresses it by the binding's user id, whereas
// the machine and pipe cards use the agent id of their credentials. The profile is read once
// without waiting, so if it has not been loaded the name is worked out from the binding alone.
void LocalAgentsDesktopPage::openAgentChat(const LocalAgentBinding& binding) {
    QString name = binding.nickname;
    const AsyncValue<SessionPeer> peer = container().read(userPeerProvider(binding.userId));
    std::optional<SessionPeer> profile;
    if (peer.hasValue()) profile = peer.value();
    name = localAgentDisplayName(profile, binding);
    finishAndOpenChat(PageContext{this, this}, name, binding.userId, 0, container(), binding.conversationId);
}

void LocalAgentsDesktopPage::openActivityLog() {
    fireAndForget(openLocalAgentActivityLog(container(), this, std::nullopt), QStringLiteral("board.activity"));
}

void LocalAgentsDesktopPage::deleteLocalAgent(const QString& agentId) {
    fireAndForget(runDelete(this, &container(), agentId), QStringLiteral("board.delete"));
}

namespace {

QCoro::Task<bool> confirmBoardDelete(QWidget* context, const QString& name, const QString& body) {
    const AppLocalizations& texts = activeAppLocalizations();
    AppConfirmDialogOptions options;
    options.title = texts.localAgentsDeleteTitle(name);
    options.message = body;
    options.confirmLabel = texts.commonDelete();
    options.destructive = true;
    auto asking = showAppConfirmDialog(context, std::move(options));
    co_return co_await std::move(asking);
}

void boardDeleteFailedSnack(ProviderContainer* container, QWidget* page, std::exception_ptr failure) {
    // Logged before the checks, so the failure leaves a trace even when the page it would be shown
    // on is gone.
    boardLog.w(QStringLiteral("deleting a local agent failed"), failure);
    if (!page || container->isDisposed()) return;
    if (const std::shared_ptr<AppSnackService> snacks = *container->read(appSnackServiceProvider))
        snacks->showAppSnack(page, activeAppLocalizations().localAgentsDeleteFailed(humanError(failure)),
                             AppSnackType::error);
}

/// Stops and forgets every binding of the agent here.
std::function<QCoro::Task<void>()> boardStopBindingsOf(ProviderContainer* container, QString agentId) {
    // Gives back a function and starts nothing. The caller can thus build all the steps of a
    // deletion before the user has confirmed it, and cancelling just drops them.
    return [container, agentId]() -> QCoro::Task<void> {
        const std::shared_ptr<LocalAgentRuntime> runtime = *container->read(localAgentRuntimeProvider);
        // Without a runtime there is nothing to stop, and this counts as success, so the deletion
        // goes on.
        if (!runtime) co_return;
        auto stopping = runtime->stop(agentId);
        co_await std::move(stopping);
    };
}

std::function<QCoro::Task<void>()> boardRemoveBindingsOf(ProviderContainer* container, QString agentId) {
    // The captures belong to the function object and not to the coroutine's frame. Code added
    // after the wait must not use them unless the caller keeps that object alive until the task
    // ends.
    return [container, agentId]() -> QCoro::Task<void> {
        auto removing = container->read(localAgentsProvider).remove(agentId);
        co_await std::move(removing);
    };
}

}  // namespace

// Collects what a deletion needs for a local agent and hands it to runConfirmedDelete(). An agent
// without a binding in the loaded list is left alone, so nothing happens while the bindings are
// still loading.
QCoro::Task<void> LocalAgentsDesktopPage::runDelete(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                                   QString agentId) {
    if (!page || page->m_deleting || container->isDisposed()) co_return;
    const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList();
    std::optional<LocalAgentBinding> binding;
    if (bindings)
        for (const LocalAgentBinding& each : *bindings)
            if (each.agentId == agentId) binding = each;
    if (!binding) co_return;
    // A machine agent's own binding goes with the machine agent.
    for (const MachineAgentView& view : *container->read(machineChannelAgentsProvider)) {
        if (view.creds.agentId != agentId) continue;
        const QString name = view.creds.nickname.isEmpty() ? view.label : view.creds.nickname;
        auto deleting = runDeleteMachine(page, container, view.label, agentId, name);
        co_await std::move(deleting);
        // Returns straight after the wait. The deletion may have changed the list of machine
        // agents, so the loop must not go on over it.
        co_return;
    }
    const AsyncValue<SessionPeer> peer = container->read(userPeerProvider(binding->userId));
    std::optional<SessionPeer> profile;
    if (peer.hasValue()) profile = peer.value();
    const QString name = localAgentDisplayName(profile, *binding);
    // An agent the service keeps after all runs again.
    std::function<void()> restart = [container, agentId] { reconnectLocalAgent(*container, agentId); };
    // The stop step is passed twice: once to run before the account is deleted, so the turns can
    // still end in their chats, and once for the teardown that goes with the deletion. An agent
    // may have been started again in between.
    auto deleting = runConfirmedDelete(page, container, name, activeAppLocalizations().localAgentsDeleteBody(),
                                       agentId, boardStopBindingsOf(container, agentId),
                                       boardRemoveBindingsOf(container, agentId), boardStopBindingsOf(container, agentId),
                                       std::move(restart));
    co_await std::move(deleting);
}

// The common path of the deletions: ask, stop if the caller wants that first, delete the account
// together with the local teardown, then report a failure. Callers pass their own stop and remove
// steps. Machine agents and pipes leave out the last two arguments, so for them nothing is stopped
// before the request and nothing restarted after a failure.
QCoro::Task<void> LocalAgentsDesktopPage::runConfirmedDelete(QPointer<LocalAgentsDesktopPage> page,
                                                            ProviderContainer* container, QString name, QString body,
                                                            QString accountId, std::function<QCoro::Task<void>()> stop,
                                                            std::function<QCoro::Task<void>()> remove,
                                                            std::function<QCoro::Task<void>()> stopFirst,
                                                            std::function<void()> restartAfterRefusal) {
    auto asking = confirmBoardDelete(page, name, body);
    const bool confirmed = co_await std::move(asking);
    // Callers have checked the same things, but the dialog may have been open for long. Another
    // deletion can have started meanwhile, or the page or the container can be gone.
    if (!confirmed || !page || page->m_deleting || container->isDisposed()) co_return;
    // Set after the confirmation and not before the dialog, so a cancelled question does not block
    // other deletions.
    page->m_deleting = true;
    std::exception_ptr failure;
    if (stopFirst) {
        // Its running turns end while its account can still say so in their chats.
        try {
            auto stopping = stopFirst();
            co_await std::move(stopping);
        } catch (...) {
            // Failing to stop is no reason to keep the agent: it is logged, and the deletion goes
            // on. The teardown tries to stop it once more.
            boardLog.w(QStringLiteral("stopping a local agent before its deletion failed"), std::current_exception());
        }
        if (container->isDisposed()) co_return;
    }
    try {
        const std::shared_ptr<AgentRepository> agents = *container->read(agentRepositoryProvider);
        // Thrown so that a missing client takes the same way as a refused request: the agent is
        // restarted and the user sees the message.
        if (!agents) throw AppException(QStringLiteral("no agent client"));
        auto deleting = deleteAccountAndTeardown(agents, accountId, std::move(stop), std::move(remove));
        co_await std::move(deleting);
    } catch (...) {
        // The exception is kept and dealt with after the block, so the flag is cleared on success
        // and failure alike.
        failure = std::current_exception();
    }
    if (page) page->m_deleting = false;
    // By now the agent has been stopped although it still exists, so it is connected again. The
    // container is checked first, because the restart reads from it.
    if (failure && restartAfterRefusal && !container->isDisposed()) restartAfterRefusal();
    if (failure) boardDeleteFailedSnack(container, page, failure);
}

// Deletes a machine agent. The channel's own record goes in the stop step together with the
// running bindings, and the stored bindings go in the remove step.
QCoro::Task<void> LocalAgentsDesktopPage::runDeleteMachine(QPointer<LocalAgentsDesktopPage> page,
                                                          ProviderContainer* container, QString label, QString agentId,
                                                          QString name) {
    if (!page || page->m_deleting || container->isDisposed()) co_return;
    std::function<QCoro::Task<void>()> stop = [container, label, agentId]() -> QCoro::Task<void> {
        // Holds an error from the channel until the bindings have been stopped too. Thrown at
        // once, it would leave them running; dropped, the caller would take the step for a
        // success.
        std::exception_ptr first;
        if (const std::shared_ptr<MachineChannelRuntime> machine = *container->read(machineChannelRuntimeProvider)) {
            try {
                auto forgetting = machine->deleteAgent(label);
                co_await std::move(forgetting);
            } catch (...) {
                first = std::current_exception();
            }
        }
        auto stopping = boardStopBindingsOf(container, agentId)();
        co_await std::move(stopping);
        if (first) std::rethrow_exception(first);
    };
    auto deleting = runConfirmedDelete(page, container, name, activeAppLocalizations().machineChannelDeleteBody(),
                                       agentId, std::move(stop), boardRemoveBindingsOf(container, agentId));
    co_await std::move(deleting);
}

QCoro::Task<void> LocalAgentsDesktopPage::runDeletePipe(QPointer<LocalAgentsDesktopPage> page,
                                                       ProviderContainer* container, QString pipeId, QString name) {
    if (!page || page->m_deleting || container->isDisposed()) co_return;
    // A pipe has nothing to stop from here, but the teardown expects both steps. The pipe itself
    // is forgotten in the remove step below; without a machine channel runtime that step does
    // nothing.
    std::function<QCoro::Task<void>()> stop = []() -> QCoro::Task<void> { co_return; };
    std::function<QCoro::Task<void>()> remove = [container, pipeId]() -> QCoro::Task<void> {
        if (const std::shared_ptr<MachineChannelRuntime> machine = *container->read(machineChannelRuntimeProvider)) {
            auto forgetting = machine->deletePipe(pipeId);
            co_await std::move(forgetting);
        }
    };
    auto deleting = runConfirmedDelete(page, container, name, activeAppLocalizations().machinePipeDeleteBody(), pipeId,
                                       std::move(stop), std::move(remove));
    co_await std::move(deleting);
}

void LocalAgentsDesktopPage::setMasterSwitch(bool on) {
    fireAndForget(runMasterSwitch(this, &container(), on), QStringLiteral("board.switch"));
}

// Uses two providers. The released flag changes at once and tells what the user wants; the enabled
// state, which render() shows, follows when the switch has taken effect. For switching on the two
// happen together, for switching off the agents are stopped in between.
QCoro::Task<void> LocalAgentsDesktopPage::runMasterSwitch(QPointer<LocalAgentsDesktopPage> page,
                                                         ProviderContainer* container, bool on) {
    if (!page || container->isDisposed()) co_return;
    if (!on) {
        const std::optional<LocalAgentBindings> bindings = container->read(localAgentsProvider).currentList();
        // Asks only if there are agents to lose. With no bindings, or with the list not loaded
        // yet, the switch goes off without a question.
        if (bindings && !bindings->isEmpty()) {
            const AppLocalizations& texts = activeAppLocalizations();
            AppConfirmDialogOptions options;
            options.title = texts.localAgentsDisableTitle();
            options.message = texts.localAgentsDisableBody();
            options.confirmLabel = texts.localAgentsDisableConfirm();
            options.destructive = true;
            auto asking = showAppConfirmDialog(page, std::move(options));
            const bool confirmed = co_await std::move(asking);
            if (!confirmed || !page || container->isDisposed()) {
                // The user kept the agents, but the switch widget already shows off. No provider
                // has changed, so the page has to be rendered by hand to put the switch back.
                if (page) page->renderNow();
                co_return;
            }
        }
    }
    container->set(localAgentsReleasedProvider, on);
    if (!on) {
        // The switch reads off once nothing of the agents runs any more.
        if (const std::shared_ptr<LocalAgentRuntime> runtime = *container->read(localAgentRuntimeProvider)) {
            auto stopping = runtime->stopAll();
            co_await std::move(stopping);
        }
        // The user may have switched on again while the agents were stopping. That second run has
        // set the released flag and the enabled state to true, and writing off now would undo it,
        // so this run ends here.
        if (container->isDisposed() || *container->read(localAgentsReleasedProvider)) co_return;
    }
    container->read(localAgentsEnabledProvider).setEnabled(on);
    if (on) {
        // Results from before the agents were switched on may be out of date, so the capabilities
        // are checked again, a step after the state was set.
        postMicrotask(page, [container] {
            if (!container->isDisposed())
                fireAndForget(container->read(localAgentHostProbeProvider).refresh(), QStringLiteral("board.probe"));
        });
    }
}

// Lists the capabilities on which a new agent can be created now: those the catalogue picks from
// the added ones and their readiness, less the channel capabilities that are taken. Without a
// catalogue the list is empty. Everything is read once, so call it again after any wait.
LocalAgentHostList localAgentsReadyHosts(ProviderContainer& container) {
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *container.read(localAgentHostCatalogProvider);
    if (!catalog) return {};
    QHash<QString, QString> names;
    for (const auto& [id, config] : container.read(apiServiceConfigProvider).state().configs)
        names.insert(id, config.displayName);
    const LocalAgentHostList ready =
        catalog->readyServices(container.read(addedLocalAgentServicesProvider).state(), names,
                               container.read(localAgentHostProbeProvider).state().readiness());
    // If the bindings or the declarations are not loaded, the tests below find nothing: a channel
    // capability then counts as unused and as having no command.
    const std::optional<LocalAgentBindings> bindings = container.read(localAgentsProvider).currentList();
    const AsyncValue<QMap<QString, MachineServiceDeclaration>> declared = container.read(machineServiceDeclarationsProvider);
    LocalAgentHostList hosts;
    for (const std::shared_ptr<LocalAgentHost>& host : ready) {
        if (adapterIdOf(host->id()) == QLatin1String("machine-channel")) {
            // A channel capability serves one agent, unless a live session declares a command to run.
            bool declaredCommand = false;
            if (declared.hasValue())
                for (const MachineServiceDeclaration& declaration : declared.value())
                    if (declaration.serviceId == host->id() && !declaration.runCommand.isEmpty()) declaredCommand = true;
            bool used = false;
            if (bindings)
                for (const LocalAgentBinding& binding : *bindings)
                    if (binding.hostId == host->id()) used = true;
            // Leaves out just one of the four cases: in use and without a command. An unused
            // capability stays with or without a command, and one with a declared command can
            // serve further agents.
            if (!declaredCommand && used) continue;
        }
        hosts.append(host);
    }
    return hosts;
}

void LocalAgentsDesktopPage::startCreate() {
    fireAndForget(runCreate(this, &container(), std::nullopt), QStringLiteral("board.create"));
}

void LocalAgentsDesktopPage::addCapability() {
    fireAndForget(runAddCapability(this, &container()), QStringLiteral("board.add"));
}

QCoro::Task<void> LocalAgentsDesktopPage::runCreate(QPointer<LocalAgentsDesktopPage> page, ProviderContainer* container,
                                                   std::optional<QString> preselected) {
    if (!page || container->isDisposed()) co_return;
    const LocalAgentHostList hosts = localAgentsReadyHosts(*container);
    // The create tile goes by the probe results alone, while this list also leaves out channel
    // capabilities in use. It can therefore be empty after a click, and then no page opens.
    if (hosts.isEmpty()) co_return;
    std::shared_ptr<LocalAgentHost> host;
    // A preselected capability that is not in the list, for instance because it is not ready yet,
    // leaves host null. The page then opens with no choice made.
    if (preselected)
        for (const std::shared_ptr<LocalAgentHost>& each : hosts)
            if (each->id() == *preselected) host = each;
    auto creating = openCreateLocalAgentPage(*container, page, hosts, host);
    co_await std::move(creating);
}

// Lets the user add a capability and then offers to create an agent on it at once. Cancelling the
// sheet gives no id and ends the flow; declining the question keeps the new capability and just
// skips the agent.
QCoro::Task<void> LocalAgentsDesktopPage::runAddCapability(QPointer<LocalAgentsDesktopPage> page,
                                                          ProviderContainer* container) {
    if (!page || container->isDisposed()) co_return;
    auto adding = openAddLocalAgentServiceSheet(*container, page);
    const std::optional<QString> added = co_await std::move(adding);
    if (!added || !page || container->isDisposed()) co_return;
    QString name = *added;
    if (const std::shared_ptr<LocalAgentHostCatalog> catalog = *container->read(localAgentHostCatalogProvider))
        if (const std::shared_ptr<LocalAgentHost> host = catalog->localAgentServiceById(*added, {})) name = host->displayName();
    const AppLocalizations& texts = activeAppLocalizations();
    AppConfirmDialogOptions options;
    options.title = texts.localAgentsServiceAddedTitle(name);
    options.message = texts.localAgentsServiceAddedBody();
    options.confirmLabel = texts.localAgentsCreateTitle();
    auto asking = showAppConfirmDialog(page, std::move(options));
    const bool create = co_await std::move(asking);
    if (!create || !page || container->isDisposed()) co_return;
    // Awaited as a part of this flow, not started on its own. runCreate() reads the ready
    // capabilities afresh, so what was added a moment ago is included once it is ready.
    auto creating = runCreate(page, container, *added);
    co_await std::move(creating);
}

// The page comes back without a parent, so the caller has to put it into a widget tree or delete
// it. The container must outlive the page.
QWidget* createLocalAgentsDesktopPage(ProviderContainer& container) { return new LocalAgentsDesktopPage(container); }

}  // namespace ostrel
