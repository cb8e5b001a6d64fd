#pragma once

// The application's root widget: owns the provider container, shows the router, follows the
// theme, locale and font-scale preferences, and keeps the app-wide listeners and the exit request
// handler for as long as the process runs.
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class AppAppearance;
class AppWideListeners;
class DesktopMenuBar;
class ExitRequestFilter;
class ProviderContainer;
class ProviderSubscription;

class KestrinApp final : public QWidget {
    Q_OBJECT

public:
    /// Takes the container the entry built; `quit` is what the exit request finally calls (empty:
    /// QCoreApplication::exit(0)).
    KestrinApp(std::unique_ptr<ProviderContainer> container, std::function<void()> quit, QWidget* parent = nullptr);
    ~KestrinApp() override;

    ProviderContainer& container() { return *m_container; }
    AppWideListeners& listeners() { return *m_listeners; }
    ExitRequestFilter& exitRequests() { return *m_exit; }
    /// Shown while a user is signed in.
    DesktopMenuBar* menuBar() const { return m_menuBar; }
    /// Whether the app-wide listeners have started: on the turn after the first frame, or at
    /// most kListenersStartBound after the root was built.
    bool listenersStarted() const { return m_listenersStarted; }
    static constexpr std::chrono::milliseconds kListenersStartBound{300};

private:
    void startListeners();

    std::unique_ptr<ProviderContainer> m_container;
    std::unique_ptr<AppWideListeners> m_listeners;
    std::unique_ptr<ExitRequestFilter> m_exit;
    std::vector<ProviderSubscription> m_subscriptions;
    AppAppearance* m_appearance = nullptr;
    DesktopMenuBar* m_menuBar = nullptr;
    QWidget* m_routerView = nullptr;
    bool m_listenersStarted = false;
};

}  // namespace ostrel
