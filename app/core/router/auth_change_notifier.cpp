#include "app/core/router/auth_change_notifier.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/platform/platform_services.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

AuthChangeNotifier::AuthChangeNotifier(Ref ref) : Notifier(ref, std::nullopt) {
    ref.listen(authProvider, [this](AuthNotifier& auth) { onAuthState(auth.state().isAuthenticated); });
}

void AuthChangeNotifier::onAuthState(bool signedIn) {
    if (state() == signedIn) return;
    // Tell the router first, so the page matches the window mode it is shown in.
    setState(signedIn);
    if (!ref().mounted()) return;
    // Without a host (tests, tools) there is no window to switch.
    const std::shared_ptr<WindowService> window = *ref().read(windowServiceProvider);
    if (!window) return;
    if (signedIn) {
        fireAndForget(window->setMainMode(), QStringLiteral("window.set_main_mode"));
    } else {
        fireAndForget(window->setLoginMode(), QStringLiteral("window.set_login_mode"));
    }
}

const NotifierProvider<AuthChangeNotifier> authChangeNotifierProvider{
    QStringLiteral("authChangeNotifierProvider"), [](Ref& ref) { return std::make_unique<AuthChangeNotifier>(ref); }};

}  // namespace ostrel
