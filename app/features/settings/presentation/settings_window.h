#pragma once

// The desktop settings window: a card over the main window with the sidebar of the door it was
// opened at and the selected section in a nested navigator, so sub-pages open inside the pane.
#include "app/core/shell/desktop_settings_window.h"
#include "app/framework/state/provider_watcher.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class NestedNavigator;
class OverlayRoute;
class ProviderContainer;
class SettingsSidebar;

/// What the window shows; the selected agent and service are app-wide providers instead, so they
/// outlive the window.
struct SettingsWindowState {
    SettingsDoor door = SettingsDoor::general;
    SettingsSection section = SettingsSection::profile;
    bool agentsExpanded = false;
    bool capabilitiesExpanded = false;
    bool toolsExpanded = false;
    AgentTool tool = AgentTool::screenshot;

    friend bool operator==(const SettingsWindowState&, const SettingsWindowState&) = default;
};

class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSidebarWidth = 240;
    static constexpr int kCornerRadius = 20;

    /// `close` closes the window's route.
    SettingsWindow(ProviderContainer& container, SettingsDoor door, SettingsSection section, std::function<void()> close,
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    /// The window's size over a main window of `mainWindow`: its width clamped to 680..820 and
    /// its height to 440..560.
    static QSize sizeFor(const QSize& mainWindow);
    /// The window `widget` stands in, if any.
    static SettingsWindow* of(const QWidget* widget);

    const SettingsWindowState& state() const { return m_state; }
    /// Opens the window again at another door and section (the window was already open).
    void reopen(SettingsDoor door, SettingsSection section);

    // What the sidebar rows do.
    void selectSection(SettingsSection section);
    /// My Agents, Capabilities or Toolbox: selects its section and toggles its expansion.
    void tapGroupHeader(SettingsSection section);
    void tapAgent(const QString& agentId);
    void tapService(const QString& serviceId);
    void tapTool(AgentTool tool);
    /// Asks to confirm, then closes the window and signs out.
    void requestLogout();
    /// Opens the create-agent page over the window; the agents are reloaded once it closes.
    void openCreateAgent();

    /// Closes the window (its route) now.
    void closeWindow();

    NestedNavigator* detail() const { return m_navigator; }
    /// The page shown for the section (the first page of the detail navigator).
    QWidget* sectionPage() const { return m_sectionPage; }
    SettingsSidebar* sidebar() const { return m_sidebar; }
    QWidget* closeDot() const { return m_closeDot; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setState(SettingsWindowState state);
    /// Puts the section's page in the pane when what the pane should show changed.
    void syncPane();
    QString paneKey() const;

    ProviderContainer& m_container;
    SettingsWindowState m_state;
    std::function<void()> m_close;
    SettingsSidebar* m_sidebar = nullptr;
    NestedNavigator* m_navigator = nullptr;
    QWidget* m_paneHost = nullptr;
    QPointer<QWidget> m_sectionPage;
    QString m_shownKey;
    QWidget* m_closeDot = nullptr;
};

/// Opens the window over `context`'s window at the resolved door and section, or brings the open
/// one to them. Returns the route, for tests.
OverlayRoute* showDesktopSettingsWindow(ProviderContainer& container, QWidget* context,
                                        std::optional<SettingsDoor> door = std::nullopt,
                                        std::optional<SettingsSection> initialSection = std::nullopt);

/// What app/main installs into desktopSettingsWindowProvider.
std::shared_ptr<DesktopSettingsWindow> makeDesktopSettingsWindow(ProviderContainer& container);

}  // namespace ostrel
