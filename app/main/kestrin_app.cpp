#include "app/main/kestrin_app.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/error_reporting/crash_capture.h"
#include "app/core/shell/app_wide_listeners.h"
#include "app/core/shell/back_navigation.h"
#include "app/core/shell/desktop_menu_bar.h"
#include "app/core/shell/exit_request.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/downloads/presentation/shared/sticker_suggestion_prompt.h"
#include "app/framework/routing/router.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/after_first_paint.h"
#include "app/framework/widgets/router_view.h"
#include "app/main/app_appearance.h"
#include "app/main/startup_trace.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel {

namespace {

AppLifecycleState lifecycleOf(Qt::ApplicationState state) {
    switch (state) {
    case Qt::ApplicationActive: return AppLifecycleState::resumed;
    case Qt::ApplicationInactive: return AppLifecycleState::inactive;
    case Qt::ApplicationHidden: return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended: return AppLifecycleState::paused;
    }
    return AppLifecycleState::inactive;
}

}  // namespace

KestrinApp::KestrinApp(std::unique_ptr<ProviderContainer> container, std::function<void()> quit, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)) {
    setObjectName(QStringLiteral("appRoot"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_exit = std::make_unique<ExitRequestFilter>(*m_container, std::move(quit));
    m_listeners = std::make_unique<AppWideListeners>(*m_container);
    // The style, palette and theme come before any page or menu is built: each widget is then made
    // once in its final look instead of being polished again when they change, and the menu bar
    // takes the style's own overflow icon.
    m_appearance = new AppAppearance(*m_container, this);

    const std::shared_ptr<AppRouter> router = *m_container->read(appRouterProvider);
    if (router && router->urlRouter()) {
        Router& urlRouter = *router->urlRouter();
        // A crash report names the page it happened on.
        crash_capture::noteRoute(urlRouter.currentLocation());
        connect(&urlRouter, &Router::locationChanged, this, [](const QString& location) { crash_capture::noteRoute(location); });
        auto* view = new RouterView(*router->urlRouter(), this);
        traceFirstPage(*view, *router->urlRouter());
        m_routerView = view;
    } else {
        // Without a router (none installed in the container) an empty box stands in for the page.
        m_routerView = new QWidget(this);
    }
    m_routerView->setObjectName(QStringLiteral("appRouterView"));
    layout->addWidget(m_routerView);

    m_menuBar = new DesktopMenuBar(*m_container, [this] { m_exit->requestExit(); }, this);
    layout->setMenuBar(m_menuBar);
    const auto showMenusWhileSignedIn = [this](AuthNotifier& auth) { m_menuBar->setVisible(auth.state().isAuthenticated); };
    showMenusWhileSignedIn(m_container->read(authProvider));
    m_subscriptions.push_back(m_container->listen(authProvider, showMenusWhileSignedIn));
    // A back request from the platform leaves the application by minimising its window: a desktop
    // application is not ended by going back.
    m_listeners->setBackHandler([this] {
        handleBackFromPlatform(*m_container, [window = QPointer<QWidget>(window())] {
            if (window) window->showMinimized();
        });
    });

    // The start-up applied the stored language; every later choice moves dates and numbers with it,
    // and every window's widgets hear of it: the listeners hear of a choice before it becomes the
    // active language, so the event is posted and handled once it is. A widget passes it on to its
    // children, so sheets, cards and the settings window parented to a window hear it too.
    m_subscriptions.push_back(m_container->listen(localeProvider, [](LocaleNotifier& locale) {
        applyFormattingLocale(locale.locale());
        for (QWidget* window : QApplication::topLevelWidgets())
            QCoreApplication::postEvent(window, new QEvent(QEvent::LanguageChange));
    }));

    m_subscriptions.push_back(listenForStickerSuggestions(*m_container, this));

    // The app-wide services (push, tray, agents, the machine channel, notification taps) show
    // nothing in the first frame: they start on the turn after it, so building them does not hold
    // the window's first page back. A window that is not painted (started hidden) starts them
    // after a short while all the same.
    runAfterFirstPaint(this, kListenersStartBound, [this] { startListeners(); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { m_listeners->onLifecycleChanged(lifecycleOf(state)); });
}

void KestrinApp::startListeners() {
    if (m_listenersStarted) return;
    m_listenersStarted = true;
    m_listeners->start();
}

KestrinApp::~KestrinApp() {
    m_listeners->dispose();
    m_subscriptions.clear();
    delete m_appearance;
    m_appearance = nullptr;
    delete m_menuBar;
    m_menuBar = nullptr;
    // Pages use the container: they go before it.
    delete m_routerView;
    m_routerView = nullptr;
    m_exit.reset();
    m_listeners.reset();
    m_container->dispose();
}

}  // namespace ostrel
