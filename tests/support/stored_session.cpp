/*
 * Signs in through a short-lived provider container pointed at the given service. The container is
 * gone on return, so a later one finds only what reached the stores.
 */
#include "tests/support/stored_session.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"

namespace ostrel::test {

bool leaveStoredSession(const QString& serviceBaseUrl, const QString& email, const QString& code) {
    ProviderContainer earlier({serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(serviceBaseUrl))});
    AuthNotifier& auth = earlier.read(authProvider);
    const AuthCredential credential = AuthCredential::email(email);
    runTask(auth.sendCode(credential));
    runTask(auth.verifyAndSignIn(credential, code));
    // The preferences are flushed only after a successful sign-in, and a failed flush also makes
    // the result false.
    return auth.state().isAuthenticated && (*earlier.read(preferencesStoreProvider))->flush();
}

}  // namespace ostrel::test
