#pragma once

// The single owner of the user's session: sign-in by code or QR result, restore at start,
// re-reading the user, sign-out. The tokens live in the secure store (SessionTokens); the user and
// the last credential in the preferences. Every per-user store keys itself on the signed-in
// user's id, which this notifier keeps in currentUserIdProvider.
#include "app/core/providers/auth_state.h"
#include "app/features/auth/data/auth_credential.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;
class DeviceApi;
class DeviceIdProvider;
class EmailApi;
class JsonValue;
class Preferences;
class PushDispatcher;
class SessionTokens;
class SmsApi;
class WebviewAuthCookie;

/// What the notifier works with. The cookie and push services may be null (skipped).
struct AuthDependencies {
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<SmsApi> sms;
    std::shared_ptr<EmailApi> email;
    std::shared_ptr<DeviceApi> devices;
    std::shared_ptr<DeviceIdProvider> deviceIds;
    std::shared_ptr<SessionTokens> tokens;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<WebviewAuthCookie> cookie;
    std::shared_ptr<PushDispatcher> push;
};

class AuthNotifier : public Notifier<AuthState> {
    Q_OBJECT

public:
    static inline const QString userJsonKey = QStringLiteral("user_json");
    static inline const QString credentialKindKey = QStringLiteral("last_login_credential_kind");
    static inline const QString credentialValueKey = QStringLiteral("last_login_credential_value");
    static inline const QString legacyPhoneKey = QStringLiteral("last_login_phone");

    AuthNotifier(Ref ref, AuthDependencies dependencies);

    /// The start-up fast path: signs in from the stored user and token without the network.
    /// False when either is missing or unreadable (the state is left as it was).
    QCoro::Task<bool> restoreAuthLocal();
    /// Signs in by asking the service for the user, falling back to the stored user. Without a
    /// token nothing happens; an unreadable stored user clears the session.
    QCoro::Task<void> restoreAuth();
    /// The credential of the last code sign-in (or an older installation's phone number).
    std::optional<AuthCredential> lastLoginCredential() const;
    /// Requests a one-time code; failures end in the state, never as exceptions.
    QCoro::Task<void> sendCode(AuthCredential credential);
    /// Signs in with the code; failures end in the state, never as exceptions.
    QCoro::Task<void> verifyAndSignIn(AuthCredential credential, QString code);
    /// Signs in with a QR sign-in result {"user", "access_token", "refresh_token"}; sets the
    /// error and rethrows on failure.
    QCoro::Task<void> signInWithQrResult(JsonValue result);
    /// Re-reads the signed-in user; every failure is ignored.
    QCoro::Task<void> refreshUser();
    /// Signs out; the service is told (unless `serverRevoke` is false) without waiting for it.
    QCoro::Task<void> logout(bool serverRevoke = true);

    /// The text shown for a failed sign-in request, `fallback` when nothing better is known.
    static QString formatError(std::exception_ptr error, const QString& fallback);
    /// An ApiException of code 400, or an HTTP failure whose JSON body has "code" 400.
    static bool isBadRequest(std::exception_ptr error);
    /// The wait a code-10011 ApiException asks for (fractions cut); absent for anything else.
    static std::optional<int> retryAfterOf(std::exception_ptr error);

private:
    void publish(AuthState next);
    QCoro::Task<void> adopt(JsonValue result, std::optional<AuthCredential> credential);
    QCoro::Task<void> clearSession();
    void writeUserJson(const User& user);
    void startLocaleSync(std::optional<QString> serverLocale);

    AuthDependencies m_deps;
};

/// The session owner, rebuilt (signed out) whenever the REST client changes.
extern const NotifierProvider<AuthNotifier> authProvider;

}  // namespace ostrel
