/*
 * Shows the settings as a card over the main window and keeps its state: door, section, opened
 * groups and chosen tool. Opening it reuses a card already on the overlay stack or pushes a new
 * route. User actions make a changed copy of the state and pass it to setState, which renders the
 * sidebar and then exchanges the pane if its key differs. The selected agent and service live in
 * providers outside the window and are set before the state, so the render that follows sees both.
 * Logout and agent creation run as coroutines that can outlast the window.
 */
#include "app/features/settings/presentation/settings_window.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/snack_host.h"
#include "app/core/widgets/window_dots.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/features/agent/presentation/create_agent_page.h"
#include "app/features/settings/presentation/settings_section_pages.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// Set as the route's object name and looked for when opening, which is how an open card is found
// again.
const char* const kRouteName = "desktopSettingsRoute";

/// The card's route: the barrier over the main window, the card centred at the window's size.
class SettingsWindowRoute final : public OverlayRoute {
public:
    SettingsWindowRoute()
        : OverlayRoute(OverlayRouteOptions{.barrier = ThemeContext::instance().palette().modalBarrier,
                                           .barrierDismissible = true,
                                           .escapeDismisses = true}) {
        setObjectName(QString::fromLatin1(kRouteName));
        // The route was given the barrier's colour as a value, so a theme change has to set it
        // anew.
        connect(&ThemeContext::instance(), &ThemeContext::changed, this,
                [this] { setBarrier(ThemeContext::instance().palette().modalBarrier); });
    }

protected:
    // In an area of 1000 by 700 the card is 820 by 560 and starts at 90, 70.
    QRect contentGeometry(const QRect& area) const override {
        QRect box(QPoint(), SettingsWindow::sizeFor(area.size()));
        box.moveCenter(area.center());
        return box;
    }
};

/// The pane's first page: holds the section's page and swaps it when the section changes.
class PaneHost final : public QWidget {
public:
    explicit PaneHost(QWidget* parent = nullptr) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 20, 0, 0);
        layout->setSpacing(0);
    }
    // Empties the layout before adding the new page, so one page is held at a time. Old pages are
    // deleted later, since the change may have been started from within one of them.
    void replace(QWidget* page) {
        while (QLayoutItem* item = layout()->takeAt(0)) {
            if (QWidget* old = item->widget()) {
                old->hide();
                old->deleteLater();
            }
            // takeAt hands over the layout item, and deleting it does not delete its widget; both
            // need their own cleanup.
            delete item;
        }
        layout()->addWidget(page);
    }
};

// Plain digits, so these keys cannot collide with named ones such as "tools.landing".
QString sectionKey(SettingsSection section) { return QString::number(int(section)); }

/// A request for the capabilities while a configured service is selected comes from that
/// service's card: the group opens so its pane shows rather than the landing.
bool opensOnSelectedService(ProviderContainer& container, SettingsSection section) {
    if (section != SettingsSection::capabilities) return false;
    const std::optional<QString> selected = *container.read(selectedSettingsServiceIdProvider);
    // A selected id that is no longer among the configured services does not count, so the group
    // stays as it was.
    return selected && configuredServiceIds(container).contains(*selected);
}

}  // namespace

SettingsWindow::SettingsWindow(ProviderContainer& container, SettingsDoor door, SettingsSection section,
                               std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_container(container), m_close(std::move(close)) {
    setObjectName(QStringLiteral("settingsWindow"));
    m_state.door = door;
    m_state.section = section;
    // Written straight into the state: setState would render a sidebar and a pane that do not
    // exist yet.
    m_state.capabilitiesExpanded = opensOnSelectedService(container, section);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new SettingsSidebar(container, this);
    m_sidebar->setFixedWidth(kSidebarWidth);
    row->addWidget(m_sidebar);
    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("settingsDivider"));
    divider->setFixedWidth(1);
    // Without this the divider would not be filled with the palette colour that applyTheme sets.
    divider->setAutoFillBackground(true);
    row->addWidget(divider);
    m_paneHost = new PaneHost;
    m_navigator = new NestedNavigator(m_paneHost, this);
    row->addWidget(m_navigator, 1);

    // Not part of the row layout; resizeEvent places it over the sidebar's top left corner.
    auto* dot = new MacTrafficLightClose([this] { closeWindow(); }, 12, this);
    dot->setObjectName(QStringLiteral("settingsCloseDot"));
    m_closeDot = dot;
    new SnackHost(this);

    // The divider holds its own copy of the palette, so it is rewritten on a theme change; the
    // card's surface just needs the repaint.
    const auto applyTheme = [this, divider] {
        QPalette colours = divider->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().divider);
        divider->setPalette(colours);
        update();
    };
    applyTheme();
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, applyTheme);

    // The window's sizes follow the main window through its route; the pane re-renders with the
    // selections that live outside the window.
    m_sidebar->setWindow(this);
    // Comes last, once the state, navigator and pane host it uses are in place.
    syncPane();
}

// Runs before QWidget deletes the children, while the navigator and its pages still exist.
SettingsWindow::~SettingsWindow() { m_navigator->abandon(); }

// Follows the main window between fixed limits: 750 by 500 stays as it is, 1400 by 900 becomes 820
// by 560, and 600 by 400 becomes 680 by 440.
QSize SettingsWindow::sizeFor(const QSize& mainWindow) {
    return {std::clamp(mainWindow.width(), 680, 820), std::clamp(mainWindow.height(), 440, 560)};
}

// Climbs from the widget itself through its parents, so a settings page at any depth finds its
// window; null for a null widget or one outside a settings window.
SettingsWindow* SettingsWindow::of(const QWidget* widget) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* window = qobject_cast<SettingsWindow*>(const_cast<QWidget*>(at))) return window;
    }
    return nullptr;
}

// Groups opened earlier and the chosen tool are kept. The capabilities group may be opened here
// but is not closed.
void SettingsWindow::reopen(SettingsDoor door, SettingsSection section) {
    SettingsWindowState next = m_state;
    next.door = door;
    next.section = section;
    if (opensOnSelectedService(m_container, section)) next.capabilitiesExpanded = true;
    setState(next);
}

void SettingsWindow::selectSection(SettingsSection section) {
    if (section == m_state.section) return;
    SettingsWindowState next = m_state;
    next.section = section;
    setState(next);
}

// Selects the section and flips its group in one step, so tapping the open header of another
// section goes there and closes the group.
void SettingsWindow::tapGroupHeader(SettingsSection section) {
    SettingsWindowState next = m_state;
    next.section = section;
    switch (section) {
    case SettingsSection::agents: {
        next.agentsExpanded = !m_state.agentsExpanded;
        const MyAgentsState agents = m_container.read(myAgentsProvider).state();
        const auto list = agents.valueOrNull();
        // An opened group should have an entry to show: if nothing is selected, the first agent is
        // taken, while an existing selection is kept. A list that is not loaded or is empty
        // selects nothing.
        if (next.agentsExpanded && !m_container.read(selectedAgentIdProvider)->has_value() && list && !list->isEmpty())
            m_container.set(selectedAgentIdProvider, std::optional<QString>(list->first().id));
        break;
    }
    case SettingsSection::capabilities: {
        next.capabilitiesExpanded = !m_state.capabilitiesExpanded;
        const QStringList services = configuredServiceIds(m_container);
        // Same rule as for the agents, applied to the services that name a known host.
        if (next.capabilitiesExpanded && !m_container.read(selectedSettingsServiceIdProvider)->has_value() &&
            !services.isEmpty())
            m_container.set(selectedSettingsServiceIdProvider, std::optional<QString>(services.first()));
        break;
    }
    // The tool is part of the window's state and has a value from the start, so no default has to
    // be picked.
    case SettingsSection::agentTools: next.toolsExpanded = !m_state.toolsExpanded; break;
    // The remaining sections have no group to open; just the section changes.
    default: break;
    }
    setState(next);
}

// When the agents section is already shown, setState finds no difference and returns; the change
// then reaches the sidebar through the provider it watches.
void SettingsWindow::tapAgent(const QString& agentId) {
    m_container.set(selectedAgentIdProvider, std::optional<QString>(agentId));
    SettingsWindowState next = m_state;
    next.section = SettingsSection::agents;
    setState(next);
}

void SettingsWindow::tapService(const QString& serviceId) {
    m_container.set(selectedSettingsServiceIdProvider, std::optional<QString>(serviceId));
    SettingsWindowState next = m_state;
    next.section = SettingsSection::capabilities;
    setState(next);
}

// The tool is held in the state and not in a provider, so setState alone updates both sidebar and
// pane.
void SettingsWindow::tapTool(AgentTool tool) {
    SettingsWindowState next = m_state;
    next.section = SettingsSection::agentTools;
    next.tool = tool;
    setState(next);
}

namespace {

// The window may close while the dialog is open, hence the guarded pointer. The container is a
// plain pointer and must outlive the task, since isDisposed is asked on it.
QCoro::Task<void> confirmLogout(QPointer<SettingsWindow> window, ProviderContainer* container) {
    const AppLocalizations& l10n = activeAppLocalizations();
    QCoro::Task<bool> asking = showAppConfirmDialog(window, AppConfirmDialogOptions{.title = l10n.settingsLogoutDialogTitle(),
                                                                                  .message = l10n.settingsLogoutDialogContent(),
                                                                                  .confirmLabel = l10n.settingsLogoutConfirm(),
                                                                                  .destructive = true});
    const bool confirmed = co_await std::move(asking);
    // Checked again after the wait, because the window or container may have ended meanwhile;
    // without a window the confirmation is dropped.
    if (!confirmed || !window || container->isDisposed()) co_return;
    // The window goes first: nothing of the signed-out account may stay on screen.
    window->closeWindow();
    // From here on the window is not touched, as closing it may already have destroyed it.
    QCoro::Task<void> leaving = container->read(authProvider).logout();
    co_await std::move(leaving);
}

QCoro::Task<void> createAgentThenReload(QPointer<SettingsWindow> window, ProviderContainer* container) {
    auto* page = new CreateAgentPage(*container);
    QCoro::Task<QVariant> opening =
        pushAsModal(*container, window, page, activeAppLocalizations().agentRegister());
    // The result is ignored, so the list is loaded again even if the page was closed without
    // creating an agent.
    co_await std::move(opening);
    // The reload needs the container alone, so it goes ahead even when the window has closed.
    if (container->isDisposed()) co_return;
    QCoro::Task<void> loading = container->read(myAgentsProvider).load();
    co_await std::move(loading);
}

}  // namespace

void SettingsWindow::requestLogout() {
    fireAndForget(confirmLogout(QPointer<SettingsWindow>(this), &m_container), QStringLiteral("settings.logout"));
}

void SettingsWindow::openCreateAgent() {
    fireAndForget(createAgentThenReload(QPointer<SettingsWindow>(this), &m_container),
                  QStringLiteral("settings.createAgent"));
}

// Leaves the closing to the callback given at construction, which closes the route; with an empty
// callback nothing happens.
void SettingsWindow::closeWindow() {
    if (m_close) m_close();
}

// The one way to change the state after construction. It is stored first because the sidebar reads
// it back from the window while rendering, and an equal state stops here without any work.
void SettingsWindow::setState(SettingsWindowState state) {
    if (state == m_state) return;
    m_state = state;
    m_sidebar->renderNow();
    syncPane();
}

// Names the page to show; the pane is rebuilt when the name changes. Tapping the agents header
// while in that section keeps the pane, since neither the expansion nor the selected agent is part
// of the name.
QString SettingsWindow::paneKey() const {
    switch (m_state.section) {
    case SettingsSection::capabilities:
        return m_state.capabilitiesExpanded ? QStringLiteral("capabilities") : QStringLiteral("capabilities.landing");
    case SettingsSection::agentTools:
        if (!m_state.toolsExpanded) return QStringLiteral("tools.landing");
        return m_state.tool == AgentTool::screenshot ? QStringLiteral("tools.screenshot") : QStringLiteral("tools.browser");
    default: return sectionKey(m_state.section);
    }
}

void SettingsWindow::syncPane() {
    const QString key = paneKey();
    // The second test covers the first call, when no page has been built yet.
    if (key == m_shownKey && m_sectionPage) return;
    m_shownKey = key;
    // A sub-page belongs to the section it was opened from.
    while (m_navigator->canPop()) m_navigator->pop();
    QWidget* page = buildSettingsPane(m_container, m_state);
    m_sectionPage = page;
    // The cast holds because the constructor stores a PaneHost here.
    static_cast<PaneHost*>(m_paneHost)->replace(page);
}

void SettingsWindow::changeEvent(QEvent* event) {
    // Section pages write many of their texts when built, so a new language builds the shown
    // section again (a sub-page opened from it closes, as on any change of section).
    if (event->type() == QEvent::LanguageChange) {
        // No pane has an empty key, so clearing it makes the comparison in syncPane fail and
        // forces a new page.
        m_shownKey.clear();
        syncPane();
    }
    QWidget::changeEvent(event);
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(palette.surface);
    // Shifting the outline by half a pixel puts the 1-pixel border onto whole pixels instead of
    // spreading it over two.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}

void SettingsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Centres the button on a 12-pixel dot placed at 12, 12: a button 20 wide moves to 8, so its
    // middle 12 pixels start at 12.
    m_closeDot->move(12 - (m_closeDot->width() - 12) / 2, 12 - (m_closeDot->height() - 12) / 2);
    m_closeDot->raise();
    // Child widgets paint square corners, so the mask cuts them to the card's rounding. It depends
    // on the size and is made again on each resize.
    QPainterPath outline;
    outline.addRoundedRect(rect(), kCornerRadius, kCornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

// Returns the route of the card, whether found or new, or null if the context has no overlay
// stack.
OverlayRoute* showDesktopSettingsWindow(ProviderContainer& container, QWidget* context,
                                        std::optional<SettingsDoor> door, std::optional<SettingsSection> initialSection) {
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) return nullptr;
    // The door is settled first, because the section is resolved for that door.
    const SettingsDoor resolvedDoor = resolveSettingsDoor(door, initialSection);
    const SettingsSection section = resolveSettingsSection(resolvedDoor, initialSection);
    // An open card is pointed at the requested section instead of stacking a second one above it.
    for (OverlayRoute* route : stack->routes()) {
        if (route->objectName() != QLatin1String(kRouteName)) continue;
        if (auto* window = qobject_cast<SettingsWindow*>(route->content())) window->reopen(resolvedDoor, section);
        return route;
    }
    auto* route = new SettingsWindowRoute;
    // The window is given a callback and so needs to know nothing about the route that holds it.
    auto* window = new SettingsWindow(container, resolvedDoor, section, [route] { route->close(); });
    route->setContent(window);
    route->setInitialFocus(window->closeDot());
    fireAndForget(stack->push(route), QStringLiteral("settings.window"));
    return route;
}

namespace {

class OverlaySettingsWindow final : public DesktopSettingsWindow {
public:
    explicit OverlaySettingsWindow(ProviderContainer& container) : m_container(&container) {}
    void showDesktopSettingsWindow(QWidget* context, std::optional<SettingsDoor> door,
                                   std::optional<SettingsSection> initialSection) override {
        // The qualified name is needed, as the member of the same name hides the free function.
        // After the container is disposed, requests are ignored.
        if (!m_container->isDisposed()) ostrel::showDesktopSettingsWindow(*m_container, context, door, initialSection);
    }

private:
    // Not owned; the container has to outlive this object, which calls it even to ask whether it
    // is disposed.
    ProviderContainer* m_container;
};

}  // namespace

std::shared_ptr<DesktopSettingsWindow> makeDesktopSettingsWindow(ProviderContainer& container) {
    return std::make_shared<OverlaySettingsWindow>(container);
}

}  // namespace ostrel
