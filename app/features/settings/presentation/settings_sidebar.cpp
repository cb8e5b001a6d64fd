/*
 * Draws the settings sidebar and turns clicks on its rows into calls on the window. A render first
 * sums up what decides the rows in one string; if that string is unchanged, the existing rows are
 * just marked selected or not by their keys, otherwise a new body replaces the old one with the
 * rows of the current door. Clicks change nothing here directly: they go to the window, which
 * updates its state and asks the sidebar to render again. The window must be handed over first,
 * since a render without it does nothing. Selection is worked out both when rows are built and
 * when they are re-marked, and the two must agree.
 */
#include "app/features/settings/presentation/settings_sidebar.h"

#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/avatars.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/settings/presentation/settings_section_pages.h"
#include "app/features/settings/presentation/settings_window.h"
#include "app/l10n/app_localizations.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Used both for the fixed height and for the size hint, so the two cannot drift apart.
constexpr int kRowHeight = 36;
// Width of the slot before the label; the row's layout and its painting both reserve it.
constexpr int kIconSize = 18;

/// The inline "+" of the My Agents header.
class HeaderAddButton final : public QAbstractButton {
public:
    // Sits inside the header row as its trailing widget and takes its own clicks, so pressing it
    // does not also fold or unfold the group.
    HeaderAddButton(const QString& tooltip, std::function<void()> onTap, QWidget* parent = nullptr)
        : QAbstractButton(parent) {
        setObjectName(QStringLiteral("settingsRegisterAgent"));
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(22, 22);
        connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette palette = ThemeContext::instance().palette();
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.hoverFill);
            painter.drawRoundedRect(rect(), 6, 6);
        }
        // 16 pixels inset by 3 on both sides fill the fixed 22, so the glyph is centred.
        AppIcons::paint(painter, QRectF(3, 3, 16, 16), icons::kAdd, palette.textSecondary);
    }
};

}  // namespace

// ---- row ----

SettingsSidebarRow::SettingsSidebarRow(Options options, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), m_options(std::move(options)) {
    // Child widgets are placed by the layout, while label, icon, dot and arrow are painted by hand
    // in paintEvent; the margins and spacing below must match the offsets used there.
    setObjectName(QStringLiteral("settingsSidebarRow"));
    setText(m_options.label);
    setAccessibleName(m_options.label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kRowHeight);
    auto* layout = new QHBoxLayout(this);
    // paintEvent starts from the same 12 plus indent: at an indent of 20, an avatar's left edge is
    // at 32 in both.
    layout->setContentsMargins(12 + m_options.indent, 0, 8, 0);
    layout->setSpacing(10);
    // The row becomes the Qt parent of the widget and deletes it with itself. Mouse events pass
    // through it, so a click on an avatar counts as a click on the row.
    if (m_options.leading) {
        m_options.leading->setParent(this);
        m_options.leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(m_options.leading);
    } else {
        // A status dot sits in the icon's slot, so every row's label starts at the same place.
        layout->addSpacing(kIconSize);
    }
    layout->addStretch(1);
    // Unlike the leading widget, this one keeps its mouse events, as it may be a button of its
    // own.
    if (m_options.trailing) {
        m_options.trailing->setParent(this);
        layout->addWidget(m_options.trailing);
    }
    // An empty callback leaves the row inert; calling an empty std::function would throw.
    if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
}

// Changes the mark without rebuilding, so the row that was just clicked survives its own click
// handler.
void SettingsSidebarRow::setSelected(bool selected) {
    if (selected == m_options.selected) return;
    m_options.selected = selected;
    update();
}

// Given explicitly because the label is painted: the layout knows just the child widgets and would
// report a width without the text.
QSize SettingsSidebarRow::sizeHint() const { return {SettingsWindow::kSidebarWidth, kRowHeight}; }

// The flag is kept here for paintEvent to read, and the repaint has to be requested since the
// background depends on it.
void SettingsSidebarRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SettingsSidebarRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Paints from left to right with x as the running edge, then from the right edge inwards, and
// gives the label what is left between. Colours and font are looked up at each paint, so a repaint
// is enough to follow the theme.
void SettingsSidebarRow::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Rows touch one another, so the 2 pixels taken off at top and bottom leave a gap of 4 between
    // neighbouring highlights; a 36-pixel row gets a 32-pixel box.
    const QRectF box = QRectF(rect()).adjusted(8, 2, -8, -2);
    // Selection wins over hover, so pointing at the selected row does not change its fill.
    if (m_options.selected || m_hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_options.selected ? palette.sidebarItemSelected : palette.hoverFill);
        painter.drawRoundedRect(box, 8, 8);
    }
    // Destructive is tested before muted, so a row with both flags is painted in the danger
    // colour.
    const QColor ink = m_options.destructive ? palette.danger
                       : m_options.muted     ? palette.textTertiary
                                             : palette.textPrimary;
    qreal x = 12 + m_options.indent;
    // The leading widget paints itself; here its width is just skipped. After it come the dot,
    // then the icon, and a row with none of them still skips the slot.
    if (m_options.leading) {
        x += m_options.leading->width();
    } else if (m_options.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*m_options.dot);
        // Centres a 5-pixel dot in the 18-pixel slot: 6.5 pixels in from x, and from 15.5 to 20.5
        // in a 36-pixel row.
        painter.drawEllipse(QRectF(x + (kIconSize - 5) / 2.0, height() / 2.0 - 2.5, 5, 5));
        x += kIconSize;
    } else if (m_options.icon != 0) {
        AppIcons::paint(painter, QRectF(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize), m_options.icon,
                        m_options.destructive ? palette.danger : palette.textSecondary);
        x += kIconSize;
    } else {
        x += kIconSize;
    }
    x += 10;
    qreal right = width() - 12;
    // The position comes from the layout, so the text and arrow end 6 pixels before the trailing
    // widget wherever it was placed.
    if (m_options.trailing) right = m_options.trailing->x() - 6;
    // Having a value decides whether there is an arrow, and the value itself its direction; a
    // collapsed header holds false, not an empty optional. In a 200-pixel header with the 22-pixel
    // add button at 170, right goes from 164 to 148 for the arrow and to 144 for the label.
    if (m_options.expanded) {
        right -= 16;
        painter.save();
        const QRectF arrow(right, (height() - 16) / 2.0, 16, 16);
        // Moving the origin to the arrow's centre makes the rotation turn it in place rather than
        // around the row's corner.
        painter.translate(arrow.center());
        painter.rotate(*m_options.expanded ? 90 : 0);
        AppIcons::paint(painter, QRectF(-8, -8, 16, 16), icons::kChevronRight, palette.textTertiary);
        painter.restore();
        right -= 4;
    }
    QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium());
    font.setWeight(m_options.selected ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(ink);
    // On a very narrow row the right edge can fall left of x; the clamp keeps the width from going
    // negative. Text that does not fit ends in an ellipsis.
    const QRectF textBox(x, 0, std::max<qreal>(0, right - x), height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(m_options.label, Qt::ElideRight, int(textBox.width())));
}

// ---- sidebar ----

SettingsSidebar::SettingsSidebar(ProviderContainer& container, QWidget* parent) : ConsumerWidget(container, parent) {
    setObjectName(QStringLiteral("settingsSidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The background is read from the palette at each paint, so a repaint picks up the new theme.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { update(); });
}

// Builds the first rows at once, so the window's state must already be filled in when this is
// called.
void SettingsSidebar::setWindow(SettingsWindow* window) {
    m_window = window;
    renderNow();
}

// Searches the current body alone: rows of a replaced body that still await deletion are not
// returned. Empty before the first render.
QList<SettingsSidebarRow*> SettingsSidebar::rows() const {
    return m_body ? m_body->findChildren<SettingsSidebarRow*>() : QList<SettingsSidebarRow*>();
}

// Labels need not be unique, as an agent's nickname can equal another label; the first match is
// returned, or null if there is none.
SettingsSidebarRow* SettingsSidebar::row(const QString& label) const {
    for (SettingsSidebarRow* candidate : rows()) {
        if (candidate->options().label == label) return candidate;
    }
    return nullptr;
}

void SettingsSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::instance().palette().sidebarBackground);
}

// Joins the values the rows are built from. Selection is left out on purpose, since including it
// would rebuild the rows on each click. Any new value that a row copies when built has to be added
// here, or the row goes stale. With just the toolbox open, the three expansion flags read 0|0|1.
QString SettingsSidebar::structureKey() {
    const SettingsWindowState state = m_window->state();
    QStringList parts{activeAppLocalizations().localeName(), QString::number(int(state.door))};
    // The general door's rows come from a fixed table, so language and door settle them.
    if (state.door == SettingsDoor::general) return parts.join(u'|');
    parts << QString::number(state.agentsExpanded) << QString::number(state.capabilitiesExpanded)
          << QString::number(state.toolsExpanded);
    // A collapsed group's entries are left out, so changes in its list do not rebuild rows that
    // are not shown.
    if (state.agentsExpanded) {
        const auto list = watch(myAgentsProvider).state().valueOrNull();
        // A list that has not loaded adds nothing, just like an empty one. Both show the same
        // placeholder row, so going from one to the other needs no rebuild.
        if (list) {
            for (const AgentInfo& agent : *list) parts << agent.id << agent.nickname << agent.avatarUrl;
        }
    }
    if (state.capabilitiesExpanded) {
        const LocalAgentHostProbes probes = watch(localAgentHostProbeProvider).state();
        const QStringList ids = watch(addedLocalAgentServicesProvider).state();
        const ApiServiceState api = watch(apiServiceConfigProvider).state();
        for (const ConfiguredService& service : configuredServices(container(), ids, api)) {
            const std::optional<HostProbe> probe = probes.forHost(service.id);
            // The dot has two colours, so the probe is reduced to ready or not; a missing probe
            // counts as not ready, and moving between other states keeps the rows.
            parts << service.id << service.name << QString::number(probe && probe->state == HostProbeState::ready);
        }
    }
    return parts.join(u'|');
}

// Answers for rows that already exist what the selected option answers when they are built; a
// change to one rule must be made to the other as well.
bool SettingsSidebar::rowSelected(const QString& key) {
    const SettingsWindowState state = m_window->state();
    using S = SettingsSection;
    // The prefix has 8 characters, so "section:3" leaves 3, compared with the section's number.
    if (key.startsWith(QLatin1String("section:"))) return key.mid(8).toInt() == int(state.section);
    // A header is marked just while its group is collapsed; once open, the mark belongs to one of
    // the entries below it.
    if (key == QLatin1String("header:agents")) return state.section == S::agents && !state.agentsExpanded;
    if (key == QLatin1String("header:capabilities")) return state.section == S::capabilities && !state.capabilitiesExpanded;
    if (key == QLatin1String("header:tools")) return state.section == S::agentTools && !state.toolsExpanded;
    // The provider holds an optional; with no agent selected it is empty and equals no id, so no
    // agent row is marked.
    if (key.startsWith(QLatin1String("agent:")))
        return state.section == S::agents && *watch(selectedAgentIdProvider) == key.mid(6);
    if (key.startsWith(QLatin1String("service:")))
        return state.section == S::capabilities && *watch(selectedSettingsServiceIdProvider) == key.mid(8);
    if (key.startsWith(QLatin1String("tool:"))) return state.section == S::agentTools && int(state.tool) == key.mid(5).toInt();
    // Rows without a key, such as logout and the placeholder, end here and stay unmarked.
    return false;
}

void SettingsSidebar::render() {
    if (!m_window) return;
    // Watched on every pass, so a change of either renders the selection again.
    (void)watch(selectedAgentIdProvider);
    (void)watch(selectedSettingsServiceIdProvider);
    // Computed before the comparison even when nothing changed, because it also watches the lists
    // shown, and those watches bring the next render.
    const QString structure = structureKey();
    if (m_body && structure == m_structure) {
        for (SettingsSidebarRow* row : rows()) row->setSelected(rowSelected(row->options().key));
        return;
    }
    m_structure = structure;
    // This can run inside the click of a row in the old body, as when a header is tapped, so
    // deletion waits for the event loop; deleting at once would destroy the button while it is
    // still emitting. Hiding keeps old and new rows from showing together until then.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    auto* layout = new QVBoxLayout(m_body);
    // Clear of the close dot at the top left.
    layout->setContentsMargins(0, 40, 0, 12);
    layout->setSpacing(0);
    if (m_window->state().door == SettingsDoor::general) renderGeneral(layout);
    else renderAgents(layout);
    // Takes up the spare height, so the rows stay at the top.
    layout->addStretch(1);
    static_cast<QVBoxLayout*>(this->layout())->addWidget(m_body);
}

void SettingsSidebar::renderGeneral(QVBoxLayout* layout) {
    const SettingsSection selected = m_window->state().section;
    // The callbacks hold a guarded pointer, so a click arriving after the window is gone does
    // nothing.
    QPointer<SettingsWindow> window = m_window;
    for (const SettingsSection section : generalDoorSections()) {
        const SettingsSectionEntry entry = settingsSectionEntry(section);
        layout->addWidget(new SettingsSidebarRow(
            {.label = entry.label,
             .icon = entry.icon,
             .selected = section == selected,
             .key = QStringLiteral("section:") + QString::number(int(section))},
            [window, section] {
                if (window) window->selectSection(section);
            }));
    }
    layout->addSpacing(12);
    // Has no key, as it stands for an action and not for a page; the window asks for confirmation
    // before signing out.
    layout->addWidget(new SettingsSidebarRow({.label = activeAppLocalizations().settingsLogoutConfirm(),
                                              .icon = icons::kLogout,
                                              .destructive = true},
                                             [window] {
                                                 if (window) window->requestLogout();
                                             }));
}

// Lays out three groups, each a header followed by its entries while expanded. The lists are read
// through the same providers as in structureKey, so the rows match the key just stored.
void SettingsSidebar::renderAgents(QVBoxLayout* layout) {
    const AppLocalizations& l10n = activeAppLocalizations();
    const SettingsWindowState state = m_window->state();
    QPointer<SettingsWindow> window = m_window;
    const std::optional<QString> selectedAgent = *watch(selectedAgentIdProvider);
    const std::optional<QString> selectedService = *watch(selectedSettingsServiceIdProvider);
    // Replaces the top margin of 40 set by render with 48 for this door.
    layout->setContentsMargins(0, 48, 0, 12);

    // My Agents.
    auto* add = new HeaderAddButton(l10n.agentRegister(), [window] {
        if (window) window->openCreateAgent();
    });
    layout->addWidget(new SettingsSidebarRow(
        {.label = l10n.meMyAgents(),
         .icon = settingsSectionEntry(SettingsSection::agents).icon,
         .trailing = add,
         .selected = state.section == SettingsSection::agents && !state.agentsExpanded,
         .expanded = state.agentsExpanded,
         .key = QStringLiteral("header:agents")},
        [window] {
            if (window) window->tapGroupHeader(SettingsSection::agents);
        }));
    if (state.agentsExpanded) {
        const MyAgentsState agents = watch(myAgentsProvider).state();
        const auto list = agents.valueOrNull();
        // Not loaded and empty look alike here. The placeholder gets an empty callback, so
        // clicking it does nothing.
        if (!list || list->isEmpty()) {
            layout->addWidget(new SettingsSidebarRow({.label = l10n.agentNoneShort(), .indent = 20, .muted = true}, {}));
        } else {
            for (const AgentInfo& agent : *list) {
                auto* avatar = new UnifiedAvatar(container(), UnifiedAvatarOptions{.name = agent.nickname,
                                                                                  .isAgent = true,
                                                                                  .size = 20,
                                                                                  .presenceUserId = agent.userId,
                                                                                  .avatarUrl = agent.avatarUrl,
                                                                                  .toneKey = agent.userId});
                // The row's painting reads this width to find where the label starts, so it is
                // fixed before the row is built: 12 + 20 + 20 + 10 puts the nickname at 62.
                avatar->setFixedSize(20, 20);
                // Copied for the callback, because the list it comes from is local to this block
                // and gone by the time of a click.
                const QString id = agent.id;
                layout->addWidget(new SettingsSidebarRow(
                    {.label = agent.nickname,
                     .leading = avatar,
                     .selected = state.section == SettingsSection::agents && selectedAgent == id,
                     .indent = 20,
                     .key = QStringLiteral("agent:") + id},
                    [window, id] {
                        if (window) window->tapAgent(id);
                    }));
            }
        }
    }

    // Capabilities.
    layout->addWidget(new SettingsSidebarRow(
        {.label = l10n.localAgentsServicesTitle(),
         .icon = settingsSectionEntry(SettingsSection::capabilities).icon,
         .selected = state.section == SettingsSection::capabilities && !state.capabilitiesExpanded,
         .expanded = state.capabilitiesExpanded,
         .key = QStringLiteral("header:capabilities")},
        [window] {
            if (window) window->tapGroupHeader(SettingsSection::capabilities);
        }));
    // With no configured service the group opens without entries; unlike the agents, it has no
    // placeholder row.
    if (state.capabilitiesExpanded) {
        const LocalAgentHostProbes probes = watch(localAgentHostProbeProvider).state();
        const AppPalette palette = ThemeContext::instance().palette();
        const QStringList ids = watch(addedLocalAgentServicesProvider).state();
        const ApiServiceState api = watch(apiServiceConfigProvider).state();
        for (const ConfiguredService& service : configuredServices(container(), ids, api)) {
            const std::optional<HostProbe> probe = probes.forHost(service.id);
            // A host without a probe result gets the neutral colour, the same as one that is not
            // ready.
            const QColor dot = probe && probe->state == HostProbeState::ready ? palette.success : palette.statusNeutral;
            const QString id = service.id;
            layout->addWidget(new SettingsSidebarRow(
                {.label = service.name,
                 .dot = dot,
                 .selected = state.section == SettingsSection::capabilities && selectedService == id,
                 .indent = 20,
                 .key = QStringLiteral("service:") + id},
                [window, id] {
                    if (window) window->tapService(id);
                }));
        }
    }

    // Toolbox.
    layout->addWidget(new SettingsSidebarRow(
        {.label = l10n.settingsAgentTools(),
         .icon = settingsSectionEntry(SettingsSection::agentTools).icon,
         .selected = state.section == SettingsSection::agentTools && !state.toolsExpanded,
         .expanded = state.toolsExpanded,
         .key = QStringLiteral("header:tools")},
        [window] {
            if (window) window->tapGroupHeader(SettingsSection::agentTools);
        }));
    if (state.toolsExpanded) {
        // These tools are fixed in code and not watched, so the expansion flag alone stands for
        // them in structureKey.
        for (const AgentTool tool : {AgentTool::screenshot, AgentTool::browser}) {
            layout->addWidget(new SettingsSidebarRow(
                {.label = agentToolLabel(tool),
                 .icon = agentToolIcon(tool),
                 .selected = state.section == SettingsSection::agentTools && state.tool == tool,
                 .indent = 20,
                 .key = QStringLiteral("tool:") + QString::number(int(tool))},
                [window, tool] {
                    if (window) window->tapTool(tool);
                }));
        }
    }
}

}  // namespace ostrel
