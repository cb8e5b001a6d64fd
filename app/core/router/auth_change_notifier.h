#pragma once

// The router's refresh trigger: notifies when the signed-in flag changes, and switches the native
// window between its login and main modes at the same moment.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The native window's two layouts: the narrow sign-in window and the main window.
class WindowModeSwitch {
public:
    virtual ~WindowModeSwitch() = default;
    virtual QCoro::Task<void> setMainMode() = 0;
    virtual QCoro::Task<void> setLoginMode() = 0;
};

/// Null until the entry installs the host's window bridge; the switch is then skipped.
extern const Provider<std::shared_ptr<WindowModeSwitch>> windowModeSwitchProvider;

/// Its state is the signed-in flag last seen (none before the first change of the auth state);
/// changed() fires only when that flag changes.
class AuthChangeNotifier : public Notifier<std::optional<bool>> {
    Q_OBJECT

public:
    explicit AuthChangeNotifier(Ref ref);

    /// Feeds one state of the sign-in owner (done by the notifier's own listener).
    void onAuthState(bool signedIn);
};

extern const NotifierProvider<AuthChangeNotifier> authChangeNotifierProvider;

}  // namespace ostrel
