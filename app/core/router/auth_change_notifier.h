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
