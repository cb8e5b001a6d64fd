#pragma once

// The application's root widget: owns the provider container, shows the router, follows the
// theme, locale and font-scale preferences, and keeps the app-wide listeners and the exit request
// handler for as long as the process runs.
#include "app/framework/async/shared_completion.h"
#include "app/framework/state/provider.h"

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
class Router;
class RouterView;

/// Holds the realtime socket's set-up (and the TLS back end's first load that comes with it) until
/// the first page after the splash has been on screen for a moment, so that neither that page nor
/// a first click on it waits for the set-up. Open unless a root window shuts it: a container
/// without a window opens its sockets at once.
class FirstPageGate final {
public:
    /// Shut until open(); nothing once it has been opened.
    void shut() {
        if (!m_opened.isDone()) m_shut = true;
    }
    void open() {
        m_shut = false;
        m_opened.resolve();
    }
    bool isOpen() const { return !m_shut; }
    /// Done once open() was called.
    const SharedCompletion<void>& opened() const { return m_opened; }

private:
    bool m_shut = false;
    SharedCompletion<void> m_opened;
};

/// The container's gate; the root shuts it when it is built and opens it as the gate says.
extern const Provider<std::shared_ptr<FirstPageGate>> firstPageGateProvider;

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
    /// How long the first page after the splash is on screen before the realtime socket opens, and
    /// the most the socket waits for that page's first paint (a window never painted) or, from the
    /// root's start, for such a page at all.
    static constexpr std::chrono::milliseconds kSocketAfterFirstPage{250};
    static constexpr std::chrono::milliseconds kSocketGateBound{10'000};

private:
    void startListeners();
    void openGateAfterFirstPage(RouterView& view, Router& router);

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
