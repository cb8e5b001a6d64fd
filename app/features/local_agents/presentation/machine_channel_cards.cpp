/*
 * Builds the two kinds of card on the machine channel board and the words for the channel's
 * states. Shared helpers give both cards the same frame, heading, chips and border; names and
 * status texts are filled later by `render`, which watches the providers they depend on. Each card
 * keeps its own copy of the view and a set of caller callbacks, which taps and menu entries
 * invoke, while the agent card opens its settings editor itself. Menus are assembled when opened,
 * so they show the state of that moment. The agent card's footer also polls on a timer for its
 * session count.
 */
#include "app/features/local_agents/presentation/machine_channel_cards.h"

#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/presentation/machine_channel_settings_editor.h"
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

#include <tuple>
#include <utility>

namespace ostrel {

namespace {

constexpr int kCardAvatar = 40;
constexpr qreal kCardRadius = 12;

// Makes an empty label that follows the theme. `role` is a pointer to a palette member, so each
// theme change looks the colour up in the current palette instead of keeping an old one. `style`
// is captured by reference and must outlive the label.
QLabel* cardLabel(const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Names can hold characters that look like markup; plain text shows them literally instead of
    // letting Qt detect rich text.
    label->setTextFormat(Qt::PlainText);
    followTheme(label, [label, &style, role] {
        label->setFont(ThemeContext::instance().font(style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().*role);
        label->setPalette(colours);
    });
    return label;
}

/// A small rounded label on the chip colour.
/// The frame both cards of the page share: `width` wide, as tall as their rows, a pointing hand;
/// the column the rows go into.
QVBoxLayout* frameCard(QWidget* card, int width) {
    card->setFixedWidth(width);
    // `Maximum` lets the card shrink but never grow past its size hint, so spare height in the
    // board's layout does not stretch it.
    card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    card->setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 12, 12);
    column->setSpacing(10);
    return column;
}

QLabel* cardChip(const QString& text, QWidget* parent) {
    auto* chip = cardLabel(AppTextStyles::labelSmall(), &AppPalette::textSecondary, parent);
    chip->setText(text);
    chip->setContentsMargins(8, 2, 8, 2);
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A second theme follower on the same label: the one from `cardLabel` sets font and text
    // colour, this one the background. `HexArgb` keeps the chip colour's alpha, which the default
    // name format would drop.
    followTheme(chip, [chip] {
        chip->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; }")
                                .arg(ThemeContext::instance().palette().chip.name(QColor::HexArgb)));
    });
    return chip;
}

/// The account's avatar beside a name line and a second line; returns the two lines.
std::pair<QLabel*, QLabel*> addCardHeading(ProviderContainer& container, QHBoxLayout* top,
                                           const MachineChannelCreds& creds, const QString& fallbackName,
                                           const QString& nameObject, const QString& lineObject, QWidget* card) {
    // The name falls back to the label when the account has no nickname. Presence and tone are
    // both keyed by the user id, so neither depends on the name shown.
    auto* avatar = new UnifiedAvatar(container,
                                     {.name = creds.nickname.isEmpty() ? fallbackName : creds.nickname,
                                      .isAgent = true,
                                      .size = kCardAvatar,
                                      .presenceUserId = creds.userId,
                                      .toneKey = creds.userId},
                                     card);
    // Lets a click on the avatar reach the card, which opens the chat.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    top->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* name = cardLabel(AppTextStyles::titleMedium(), &AppPalette::textPrimary, card);
    name->setObjectName(nameObject);
    QLabel* line = cardLabel(AppTextStyles::bodySmall(), &AppPalette::textSecondary, card);
    line->setObjectName(lineObject);
    texts->addWidget(name);
    texts->addWidget(line);
    top->addLayout(texts, 1);
    // Both lines are returned empty; the card's `render` sets their text. The order is name first,
    // and the callers' `std::tie` relies on it.
    return {name, line};
}

void paintCardFrame(QWidget* card) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(card);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(palette.card);
    // Insetting by half a pixel puts the 1-wide pen on whole pixels and inside the widget: on a
    // 300-wide card the line's centre runs from 0.5 to 299.5, so its outer edge is not clipped.
    painter.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
}

// Reduces a provider's state to a peer or none. A value that is still loading or failed without
// one gives none, and the cards then fall back to the nickname or label.
std::optional<SessionPeer> peerOf(const AsyncValue<SessionPeer>& value) {
    if (value.hasValue()) return value.value();
    return std::nullopt;
}

// Shows the menu without waiting for it to close. Without a menu service the request is dropped,
// so the entries are never reached.
void showCardMenu(ProviderContainer& container, QWidget* card, QPointF at, QList<ContextMenuItem> items) {
    const std::shared_ptr<ContextMenuService> menus = *container.read(contextMenuServiceProvider);
    if (!menus) return;
    fireAndForget(menus->showDesktopContextMenu(card, at, std::move(items)), QStringLiteral("machine card menu"));
}

}  // namespace

QString MachineChannelStateChip::label(MachineChannelState state) {
    const AppLocalizations& texts = activeAppLocalizations();
    // There is no `default`, so a compiler can warn when a new state lacks a case; the empty
    // string after the switch covers values outside the enum.
    switch (state) {
    case MachineChannelState::unactivated: return texts.machineChannelStateUnactivated();
    case MachineChannelState::offline: return texts.machineChannelStateOffline();
    case MachineChannelState::online: return texts.historySyncOnline();
    }
    return {};
}

QString MachineChannelStateChip::chipLabel(MachineChannelState state) {
    return QStringLiteral("SKILL.md · ") + label(state);
}

// Keeps a copy of the view, so the state word is fixed for the life of the row; only the away flag
// and the session count vary.
MachineSessionsFooterRow::MachineSessionsFooterRow(ProviderContainer& container, MachineAgentView view, QWidget* parent)
    : ConsumerWidget(container, parent), m_view(std::move(view)) {
    setObjectName(QStringLiteral("machineSessionsFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_label = cardLabel(AppTextStyles::labelSmall(), &AppPalette::textSecondary, this);
    row->addWidget(m_label, 1);
    // Read before the timer is set up, so the first render has a real count instead of waiting 30
    // seconds for it.
    readCount();
    // `m_count` is an ordinary field that no watch notices, so each tick has to render explicitly
    // after reading it. The timer handle is a member and goes with the row.
    m_poll = (*container.read(schedulerProvider))->periodic(pollInterval, this, [this] {
        readCount();
        renderNow();
    });
}

// The provider yields a function, looked up afresh on each call; an empty one counts as no
// sessions. Sessions are counted by the view's label, not by its user id.
void MachineSessionsFooterRow::readCount() {
    const std::function<int(const QString&)> count = *container().read(machineChannelLiveSessionCountProvider);
    m_count = count ? count(m_view.label) : 0;
}

QString MachineSessionsFooterRow::text() const { return m_label->text(); }

// Away outranks the count: with the flag set and 3 live sessions, the row shows the away text and
// no number. Otherwise 0 gives the idle text and 3 gives the sessions text with 3.
void MachineSessionsFooterRow::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    QString tail;
    if (*watch(machineChannelAwayProvider))
        tail = texts.machineChannelAwayFooter();
    else if (m_count <= 0)
        tail = texts.machineChannelAgentCardIdle();
    else
        tail = texts.machineChannelAgentCardSessions(m_count);
    m_label->setText(MachineChannelStateChip::label(m_view.state) + QStringLiteral(" · ") + tail);
}

// The parameters are moved into the members first, so the body must use `m_view` and not the
// emptied `view`.
MachineChannelAgentCard::MachineChannelAgentCard(ProviderContainer& container, MachineAgentView view, int width,
                                                 MachineAgentCardActions actions, QWidget* parent)
    : ConsumerWidget(container, parent), m_view(std::move(view)), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("machineChannelAgentCard"));
    QVBoxLayout* column = frameCard(this, width);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    std::tie(m_name, m_subtitle) = addCardHeading(container, top, m_view.creds, m_view.label,
                                                  QStringLiteral("machineAgentName"),
                                                  QStringLiteral("machineAgentSubtitle"), this);
    // The buttons' callbacks hold a guarded pointer, which turns null when the card is destroyed,
    // so a late tap does nothing.
    const QPointer<MachineChannelAgentCard> self(this);
    auto* gear = new AppBarActionIcon(icons::kSettings, [self] {
        if (self) self->openSettings();
    }, {.tooltip = activeAppLocalizations().settingsTitle(), .quiet = true}, this);
    gear->setObjectName(QStringLiteral("machineAgentGear"));
    top->addWidget(gear, 0, Qt::AlignTop);
    auto* menuButton = new AppBarActionIcon(icons::kMoreHoriz, [self] {
        if (!self) return;
        // The button is found by object name at tap time, since the lambda is created before
        // `menuButton` has its value; the name set below must therefore match. The menu is
        // anchored at the button's bottom-left corner, or at the cursor if the lookup fails.
        QWidget* button = self->findChild<QWidget*>(QStringLiteral("machineAgentMore"));
        self->openMenu(button ? button->mapToGlobal(QPointF(0, button->height())) : QCursor::pos());
    }, {.quiet = true}, this);
    menuButton->setObjectName(QStringLiteral("machineAgentMore"));
    top->addWidget(menuButton, 0, Qt::AlignTop);
    column->addLayout(top);
    auto* chips = new QHBoxLayout;
    chips->addWidget(cardChip(QStringLiteral("SKILL.md"), this));
    chips->addStretch(1);
    column->addLayout(chips);
    m_footer = new MachineSessionsFooterRow(container, m_view, this);
    column->addWidget(m_footer);
}

QString MachineChannelAgentCard::displayName() const { return m_name->text(); }
QString MachineChannelAgentCard::subtitle() const { return m_subtitle->text(); }

// Refreshes the name and second line. An account without a user id is not watched at all;
// otherwise the card follows that peer, with the nickname, or else the label, as the fallback
// name.
void MachineChannelAgentCard::render() {
    const std::optional<SessionPeer> peer =
        m_view.creds.userId.isEmpty() ? std::nullopt : peerOf(watch(userPeerProvider(m_view.creds.userId)));
    const QString fallback = m_view.creds.nickname.isEmpty() ? m_view.label : m_view.creds.nickname;
    m_name->setText(localAgentDisplayNameOf(peer, fallback));
    m_subtitle->setText(MachineChannelStateChip::chipLabel(m_view.state));
    // Watched so the menu built later reads the away flag of the moment.
    watch(machineChannelAwayProvider);
}

// The single source of the menu: both `openMenu` and `menuLabels` use it, so they agree. While
// away it has four entries, starting with the one that ends the away state; otherwise three.
// Delete comes last and is the only destructive one.
QList<MachineChannelAgentCard::MenuEntry> MachineChannelAgentCard::menuEntries() const {
    const AppLocalizations& texts = activeAppLocalizations();
    QList<MenuEntry> entries;
    // The away entry captures the container instead of the card, so it still works if the card has
    // been rebuilt or removed by the time it is chosen.
    ProviderContainer* owner = &container();
    if (*container().read(machineChannelAwayProvider)) {
        entries.append({texts.machineChannelBackAction(), [owner] {
                            if (owner->isDisposed()) return;
                            // The runtime is passed as a coroutine parameter, which is copied into
                            // the coroutine's frame and keeps it alive across the await. A capture
                            // would live in the temporary lambda and be gone once that call
                            // returns.
                            if (const std::shared_ptr<MachineChannelRuntime> runtime = *owner->read(machineChannelRuntimeProvider))
                                fireAndForget([](std::shared_ptr<MachineChannelRuntime> kept) -> QCoro::Task<void> {
                                    auto leaving = kept->setAway(false);
                                    co_await std::move(leaving);
                                }(runtime),
                                              QStringLiteral("machine channel back"));
                        }});
    }
    entries.append({texts.localAgentsOpenChat(), m_actions.openChat});
    // The cast is needed because `openSettings` is not const, while building the list is.
    const QPointer<MachineChannelAgentCard> self(const_cast<MachineChannelAgentCard*>(this));
    entries.append({texts.settingsTitle(), [self] {
                        if (self) self->openSettings();
                    }});
    entries.append({texts.commonDelete(), m_actions.remove, true});
    return entries;
}

QStringList MachineChannelAgentCard::menuLabels() const {
    QStringList labels;
    for (const MenuEntry& entry : menuEntries()) labels.append(entry.label);
    return labels;
}

void MachineChannelAgentCard::openMenu(QPointF globalPosition) {
    QList<ContextMenuItem> items;
    for (const MenuEntry& entry : menuEntries()) {
        ContextMenuItem item;
        item.label = entry.label;
        item.onTap = entry.action;
        item.destructive = entry.destructive;
        items.append(item);
    }
    showCardMenu(container(), this, globalPosition, std::move(items));
}

// Starts the editor for this card's label and returns at once. The page context carries a guarded
// pointer to the card, as the card may disappear while the editor is open.
void MachineChannelAgentCard::openSettings() {
    fireAndForget(openMachineChannelSettingsEditor(container(), PageContext{this, QPointer<QObject>(this)}, m_view.label),
                  QStringLiteral("machine channel settings"));
}

void MachineChannelAgentCard::paintEvent(QPaintEvent*) { paintCardFrame(this); }

void MachineChannelAgentCard::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the bounds check lets a user cancel by dragging off the card. An unset callback makes the
    // click do nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_actions.openChat)
        m_actions.openChat();
}

void MachineChannelAgentCard::contextMenuEvent(QContextMenuEvent* event) { openMenu(event->globalPos()); }

// Laid out like the agent card, but with the owner chip in place of the fixed one and no footer.
// Its gear calls the caller's `manage` instead of opening the settings editor.
MachinePipeCard::MachinePipeCard(ProviderContainer& container, MachinePipeView view, int width,
                                 MachinePipeCardActions actions, QWidget* parent)
    : ConsumerWidget(container, parent), m_view(std::move(view)), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("machinePipeCard"));
    QVBoxLayout* column = frameCard(this, width);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    std::tie(m_name, m_status) = addCardHeading(container, top, m_view.pipe.creds, m_view.pipe.label,
                                                QStringLiteral("machinePipeName"),
                                                QStringLiteral("machinePipeStatus"), this);
    const QPointer<MachinePipeCard> self(this);
    auto* gear = new AppBarActionIcon(icons::kSettings, [self] {
        if (self && self->m_actions.manage) self->m_actions.manage();
    }, {.tooltip = activeAppLocalizations().agentManageTitle(), .quiet = true}, this);
    gear->setObjectName(QStringLiteral("machinePipeGear"));
    top->addWidget(gear, 0, Qt::AlignTop);
    auto* menuButton = new AppBarActionIcon(icons::kMoreHoriz, [self] {
        if (!self) return;
        QWidget* button = self->findChild<QWidget*>(QStringLiteral("machinePipeMore"));
        self->openMenu(button ? button->mapToGlobal(QPointF(0, button->height())) : QCursor::pos());
    }, {.quiet = true}, this);
    menuButton->setObjectName(QStringLiteral("machinePipeMore"));
    top->addWidget(menuButton, 0, Qt::AlignTop);
    column->addLayout(top);
    auto* chips = new QHBoxLayout;
    // Created empty because the owner's name depends on watched providers; `render` fills it in.
    m_owner = cardChip(QString(), this);
    m_owner->setObjectName(QStringLiteral("machinePipeOwner"));
    chips->addWidget(m_owner);
    chips->addStretch(1);
    column->addLayout(chips);
}

QString MachinePipeCard::displayName() const { return m_name->text(); }
QString MachinePipeCard::statusLine() const { return m_status->text(); }
QString MachinePipeCard::ownerChip() const { return m_owner->text(); }

// Fills all three texts from the stored view and the watched providers. The binding and online
// state come from the copied view, while the pipe's name and its owner's name follow their peers.
void MachinePipeCard::render() {
    const AppLocalizations& texts = activeAppLocalizations();
    const MachineChannelCreds& creds = m_view.pipe.creds;
    const std::optional<SessionPeer> peer = creds.userId.isEmpty() ? std::nullopt : peerOf(watch(userPeerProvider(creds.userId)));
    m_name->setText(localAgentDisplayNameOf(peer, creds.nickname.isEmpty() ? m_view.pipe.label : creds.nickname));
    // The session id alone decides whether the pipe counts as bound; the project name is then
    // taken from `affinityCwd`.
    const QString binding = m_view.pipe.boundSessionId.isEmpty()
                                ? texts.machinePipeCardIdle()
                                : texts.machinePipeCardBound(projectLabelOf(m_view.pipe.affinityCwd));
    m_status->setText(binding + QStringLiteral(" · ") +
                      MachineChannelStateChip::label(m_view.online ? MachineChannelState::online : MachineChannelState::offline));
    // The owner scope is matched against the agents' labels. A pipe with scope "desk" shows the
    // display name of the agent labelled "desk"; if there is none, the chip shows "desk" itself.
    QString ownerName = m_view.pipe.ownerScope;
    for (const MachineAgentView& agent : *watch(machineChannelAgentsProvider)) {
        if (agent.label != m_view.pipe.ownerScope) continue;
        const std::optional<SessionPeer> ownerPeer =
            agent.creds.userId.isEmpty() ? std::nullopt : peerOf(watch(userPeerProvider(agent.creds.userId)));
        ownerName = localAgentDisplayNameOf(ownerPeer, agent.creds.nickname.isEmpty() ? agent.label : agent.creds.nickname);
        // The first matching agent wins, so only that owner's peer is watched and not those of the
        // other agents.
        break;
    }
    m_owner->setText(texts.machinePipeChipOwner(ownerName));
}

QStringList MachinePipeCard::menuLabels() const {
    const AppLocalizations& texts = activeAppLocalizations();
    return {texts.localAgentsOpenChat(), texts.agentManageTitle(), texts.commonDelete()};
}

void MachinePipeCard::openMenu(QPointF globalPosition) {
    const QStringList labels = menuLabels();
    // Labels and actions are paired by position: 0 opens the chat, 1 manages, 2 removes. An entry
    // added to `menuLabels` needs its action at the same index here, or `at` would run past the
    // end. The last entry is marked destructive, so removal has to stay last.
    const QList<std::function<void()>> actions{m_actions.openChat, m_actions.manage, m_actions.remove};
    QList<ContextMenuItem> items;
    for (int index = 0; index < labels.size(); ++index) {
        ContextMenuItem item;
        item.label = labels.at(index);
        item.onTap = actions.at(index);
        item.destructive = index == labels.size() - 1;
        items.append(item);
    }
    showCardMenu(container(), this, globalPosition, std::move(items));
}

void MachinePipeCard::paintEvent(QPaintEvent*) { paintCardFrame(this); }

void MachinePipeCard::mouseReleaseEvent(QMouseEvent* event) {
    // The same rule as on the agent card: only a left-button release inside the card opens the
    // chat.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_actions.openChat)
        m_actions.openChat();
}

void MachinePipeCard::contextMenuEvent(QContextMenuEvent* event) { openMenu(event->globalPos()); }

}  // namespace ostrel
