// The application's router over the real sign-in owner against the stand-in service: refresh on
// sign-in and sign-out, the window modes, the splash's routing and the error page's way home.
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/auth_change_notifier.h"
#include "app/core/router/desktop_router.h"
#include "app/core/shell/route_error_page.h"
#include "app/features/auth/presentation/splash_page.h"
#include "app/framework/routing/router.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/framework/state/providers.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/router_view.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QLabel>
#include <algorithm>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;
using namespace std::chrono_literals;

/// One application run against the stand-in service, with the real router.
class AppRun {
public:
    // The stores, the scheduler and the service address come from the environment, so two runs
    // over one environment share whatever was saved there. The environment must outlive the run,
    // which keeps only a reference to it.
    explicit AppRun(RestTestEnv& env)
        : m_env(env),
          window(std::make_shared<fakes::FakeWindowService>()),
          container({
              schedulerProvider.overrideWithValue(env.scheduler),
              preferencesStoreProvider.overrideWithValue(env.preferences),
              secureStoreProvider.overrideWithValue(env.store),
              serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(env.service.baseUrl())),
              windowServiceProvider.overrideWithValue(std::static_pointer_cast<WindowService>(window)),
              appRouterProvider.overrideWith(buildDesktopRouter),
          }) {}

    AuthNotifier& auth() { return container.read(authProvider); }
    AppRouter& router() { return **container.read(appRouterProvider); }
    template <typename T>
    T run(QCoro::Task<T> task) {
        return m_env.run(std::move(task));
    }
    void signIn() {
        const AuthCredential phone = AuthCredential::phone("+8613800000002");
        // Moves the fake time past a full minute, so a wait of up to a minute after an earlier
        // code request is over when the next code is asked for.
        m_env.scheduler->advance(61s);
        run(auth().sendCode(phone));
        run(auth().verifyAndSignIn(phone, RestTestEnv::kCode));
        // A failure here returns only from signIn; the calling test continues.
        ASSERT_TRUE(auth().state().isAuthenticated);
    }

    RestTestEnv& m_env;
    // Has to stay above the container: members are initialised in declaration order, and the
    // container's overrides take a copy of this pointer.
    std::shared_ptr<fakes::FakeWindowService> window;
    ProviderContainer container;
};

TEST(DesktopRouter, sign_in_and_sign_out_refresh_the_location_and_switch_the_window) {
    RestTestEnv env;
    AppRun app(env);
    AppRouter& router = app.router();
    EXPECT_EQ(router.currentLocation(), "/splash") << "the router starts at the splash";
    int refreshes = 0;
    // Connected before the first navigation, so that every later change of the sign-in flag is
    // counted.
    QObject::connect(&app.container.read(authChangeNotifierProvider), &AuthChangeNotifier::changed,
                     [&refreshes] { ++refreshes; });

    router.go("/chat");
    EXPECT_EQ(router.currentLocation(), "/welcome");
    // Back to the splash before signing in, so the refresh that sign-in triggers happens while the
    // splash is showing.
    router.go("/splash");
    app.signIn();
    EXPECT_EQ(router.currentLocation(), "/splash") << "the splash is never redirected, also on refresh";
    EXPECT_EQ(app.window->calls.back(), "setMainMode");
    // The exact count up to here is left open; the checks that follow compare against this number
    // instead.
    const int afterSignIn = refreshes;
    EXPECT_GE(afterSignIn, 1);

    // Entry pages make no sense with a session, so each of them ends at the chat page.
    for (const QString location : {"/welcome", "/auth/phone", "/"}) {
        router.go(location);
        EXPECT_EQ(router.currentLocation(), "/chat") << location.toStdString();
    }
    app.run(app.auth().refreshUser());
    EXPECT_EQ(refreshes, afterSignIn) << "a new state with the same flag notifies nobody";

    // Pushed on top of /chat, so signing out meets a stack of two pages and has to replace it
    // whole, not just its top.
    router.push("/chat/cnv_a?name=A");
    EXPECT_EQ(router.stackedPaths(), (QStringList{"/chat", "/chat/cnv_a"}));
    app.run(app.auth().logout(false));
    EXPECT_EQ(router.currentLocation(), "/welcome") << "signing out anywhere leads to the welcome page";
    EXPECT_FALSE(router.canPop());
    EXPECT_EQ(app.window->calls.back(), "setLoginMode");
    // Signing out flips the flag once and so adds exactly one notification.
    EXPECT_EQ(refreshes, afterSignIn + 1);
}

TEST(DesktopRouter, the_splash_routes_to_welcome_or_to_a_restored_session) {
    RestTestEnv env;
    {
        // The inner scope ends the first run before the second starts; only what the environment's
        // stores hold carries over.
        AppRun first(env);
        // Declared after the run, so the view goes away before the router it shows.
        RouterView view(*first.router().urlRouter());
        view.resize(900, 640);
        ASSERT_NE(qobject_cast<SplashPage*>(view.currentPage()), nullptr);
        saveSnapshot(view, "router_splash");
        EXPECT_TRUE(env.waitFor([&] { return first.router().currentLocation() == "/welcome"; }));
        ASSERT_NE(view.currentPage(), nullptr);
        // The location alone would not tell: an error page could be showing under the same path.
        EXPECT_EQ(qobject_cast<RouteErrorPage*>(view.currentPage()), nullptr) << "the welcome step is a real page";
        saveSnapshot(view, "router_welcome");
        first.signIn();
        EXPECT_EQ(first.router().currentLocation(), "/chat") << "a refresh after sign-in leaves the welcome page";
    }
    // This run never signs in. It reaches /chat only because the first run's session is restored
    // from the shared stores.
    AppRun second(env);
    RouterView view(*second.router().urlRouter());
    EXPECT_TRUE(second.router().hasNavigator());
    EXPECT_TRUE(env.waitFor([&] { return second.router().currentLocation() == "/chat"; }));
    // Guards the call to back() below, which must not be made on an empty list.
    ASSERT_FALSE(second.window->calls.isEmpty());
    EXPECT_EQ(second.window->calls.back(), "setMainMode");
}

TEST(RouteErrorPage, shows_page_not_found_and_goes_back_home) {
    RestTestEnv env;
    AppRun app(env);
    // Signed in first, because without a session the redirect would send the unknown path to the
    // welcome page and no error page would appear.
    app.signIn();
    RouterView view(*app.router().urlRouter());
    app.router().go("/no/such/page");
    auto* page = qobject_cast<RouteErrorPage*>(view.currentPage());
    ASSERT_NE(page, nullptr);
    const auto labels = page->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](const QLabel* label) { return label->text() == "Page not found"; }));
    // Takes the first button found on the page; its text is checked before it is pressed.
    auto* home = page->findChild<QAbstractButton*>();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->text(), "Back to home");
    // The click runs its handler at once, so the new location can be read without waiting.
    home->click();
    EXPECT_EQ(app.router().currentLocation(), "/chat");
}

}  // namespace
}  // namespace ostrel
