/*
 * Holds the sign-in state and moves it between signed out and signed in. Each route to a signed-in
 * state has a token in the token store first, then syncs the web cookie, and ends in publish,
 * which also sets the current user id that other providers follow. The coroutines can outlive the
 * notifier, so after a suspension they work on copied dependencies and check an alive token before
 * using the state. Sign-out goes the other way: it clears the stored session first and publishes
 * the empty state last.
 */
#include "app/core/providers/auth_notifier.h"

#include "app/core/models/json_fields.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/push/push_services.h"
#include "app/core/services/web/web_services.h"
#include "app/core/network/human_error.h"
#include "app/framework/logging/logger.h"
#include "app/features/auth/data/auth_apis.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

const Logger authNotifierLog(QStringLiteral("auth"));

// Written to the preferences and read back by storedUser, so the keys must stay ones
// User::fromJson understands. The user's locale is not among them.
Json userJson(const User& user) {
    return Json{{"id", user.id},         {"username", user.username}, {"phone", user.phone},
                {"email", user.email},   {"avatar_url", user.avatarUrl}, {"type", user.type},
                {"nickname", user.nickname}};
}

/// The user of a "/users/me" answer; FormatException when "data" is no user object.
User userOfEnvelope(const JsonValue& envelope) { return User::fromJson(requireEnvelopeData(*envelope, u"user")); }

User storedUser(const QString& text) {
    const std::optional<Json> parsed = parseJsonObject(text.toUtf8());
    if (!parsed) throw FormatException(QStringLiteral("the stored user is not a JSON object"));
    return User::fromJson(*parsed);
}

// Rethrowing is how the type behind an exception_ptr is found. Only an ApiException gives a code;
// a transport failure gives nothing, even when its body holds one.
std::optional<int> apiCodeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        return api.code();
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<void> syncCookie(std::shared_ptr<WebviewAuthCookie> cookie, std::optional<QString> token) {
    if (cookie) co_await cookie->sync(token);
}

/// Tells the service to forget this device; sent with the token of the moment it starts.
QCoro::Task<void> unregisterDevice(std::shared_ptr<DeviceIdProvider> deviceIds, std::shared_ptr<DeviceApi> devices) {
    try {
        const QString deviceId = co_await deviceIds->getDeviceId();
        co_await devices->unregister(deviceId);
    } catch (...) {
        // Signing out never waits for or depends on the service.
    }
}

QCoro::Task<void> revokeRefreshToken(std::shared_ptr<ApiClient> api, QString refreshToken) {
    try {
        Json body{{"refresh_token", refreshToken}};
        co_await api->post(QStringLiteral("/auth/logout"), std::move(body));
    } catch (...) {
        // As above: the local sign-out stands on its own.
    }
}

QCoro::Task<void> pushLocalLanguage(std::shared_ptr<ApiClient> api, QString tag) {
    try {
        Json body{{"locale", tag}};
        co_await api->patch(QStringLiteral("/users/me"), std::move(body));
    } catch (...) {
        authNotifierLog.w(QStringLiteral("could not report the language to the service"));
    }
}

}  // namespace

AuthNotifier::AuthNotifier(Ref ref, AuthDependencies dependencies)
    : Notifier(std::move(ref), AuthState{}), m_deps(std::move(dependencies)) {}

// The id is taken before next is moved away, and is empty unless the state is authenticated and
// has a user; appDatabaseProvider takes an empty id as nobody signed in. The state is set before
// the id, so code reacting to the new id already finds the new state.
void AuthNotifier::publish(AuthState next) {
    const QString userId = next.isAuthenticated && next.user ? next.user->id : QString();
    setState(std::move(next));
    if (ref().mounted()) setCurrentUserId(ref().container(), userId);
}

void AuthNotifier::writeUserJson(const User& user) {
    m_deps.preferences->setString(userJsonKey, dumpJsonString(userJson(user)));
}

// Signs in from the stored token and user alone, without asking the service whether they still
// hold. True only when the state was published: a missing token or user, unreadable JSON, a
// failing load or cookie sync, or a notifier gone meanwhile gives false.
QCoro::Task<bool> AuthNotifier::restoreAuthLocal() {
    const AliveToken alive = aliveToken();
    const AuthDependencies deps = m_deps;
    try {
        co_await deps.tokens->load();
        if (!alive) co_return false;
        const std::optional<QString> token = deps.tokens->accessToken();
        const std::optional<QString> stored = deps.preferences->getString(userJsonKey);
        if (!token || !stored) co_return false;
        const User user = storedUser(*stored);
        co_await syncCookie(deps.cookie, token);
        if (!alive) co_return false;
        publish(AuthState::signedIn(user));
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// Asks the service first and falls back to the stored user when that fails, so being offline does
// not by itself end a session. Without a token nothing happens. With a token but no stored user
// the cookie is cleared and the state stays; a stored user that cannot be read ends the session.
QCoro::Task<void> AuthNotifier::restoreAuth() {
    const AliveToken alive = aliveToken();
    const AuthDependencies deps = m_deps;
    co_await deps.tokens->load();
    if (!alive || !deps.tokens->accessToken()) co_return;

    try {
        const JsonValue envelope = co_await deps.api->get(QStringLiteral("/users/me"));
        if (!alive) co_return;
        const User user = userOfEnvelope(envelope);
        writeUserJson(user);
        co_await syncCookie(deps.cookie, deps.tokens->accessToken());
        if (!alive) co_return;
        publish(AuthState::signedIn(user));
        co_return;
    } catch (...) {
        authNotifierLog.w(QStringLiteral("restoring the session from the service failed; using the stored user"),
               std::current_exception());
    }
    // A co_await is not allowed inside a catch handler, so the fallback starts after it; the
    // successful path has already returned.
    if (!alive) co_return;

    const std::optional<QString> stored = deps.preferences->getString(userJsonKey);
    if (!stored) {
        if (deps.cookie) co_await deps.cookie->clear();
        co_return;
    }
    std::optional<User> user;
    try {
        user = storedUser(*stored);
    } catch (...) {
        authNotifierLog.w(QStringLiteral("the stored user is unreadable; signing out"), std::current_exception());
    }
    if (!user) {
        co_await clearSession();
        if (alive) publish(AuthState{});
        co_return;
    }
    co_await syncCookie(deps.cookie, deps.tokens->accessToken());
    if (alive) publish(AuthState::signedIn(*user));
}

// The stored pair counts only when both keys are there and the value is not empty. An unknown kind
// falls through to the legacy key: kind "fax" with some value gives the legacy phone number if
// there is one, otherwise nothing.
std::optional<AuthCredential> AuthNotifier::lastLoginCredential() const {
    const Preferences& preferences = *m_deps.preferences;
    const std::optional<QString> kind = preferences.getString(credentialKindKey);
    const std::optional<QString> value = preferences.getString(credentialValueKey);
    if (kind && value && !value->isEmpty()) {
        if (*kind == toWire(AuthCredentialKind::phone)) return AuthCredential::phone(*value);
        if (*kind == toWire(AuthCredentialKind::email)) return AuthCredential::email(*value);
    }
    const std::optional<QString> phone = preferences.getString(legacyPhoneKey);
    if (phone && !phone->isEmpty()) return AuthCredential::phone(*phone);
    return std::nullopt;
}

// Loading is published before the request and ended on both outcomes unless the notifier is gone.
// A failed request goes into the state and not to the caller, with the wait that retryAfterOf
// finds.
QCoro::Task<void> AuthNotifier::sendCode(AuthCredential credential) {
    const AliveToken alive = aliveToken();
    const AuthDependencies deps = m_deps;
    publish(state().copyWith({.isLoading = true}));
    std::exception_ptr failure;
    try {
        if (credential.kind == AuthCredentialKind::email) co_await deps.email->send(credential.value);
        else co_await deps.sms->send(credential.value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    if (!failure) {
        publish(state().copyWith({.isLoading = false}));
        co_return;
    }
    publish(state().copyWith({.isLoading = false,
                              .error = formatError(failure, activeAppLocalizations().authSendFailed()),
                              .errorCode = apiCodeOf(failure),
                              .retryAfterSeconds = retryAfterOf(failure)}));
}

QCoro::Task<void> AuthNotifier::verifyAndSignIn(AuthCredential credential, QString code) {
    const AliveToken alive = aliveToken();
    const AuthDependencies deps = m_deps;
    publish(state().copyWith({.isLoading = true}));
    std::exception_ptr failure;
    try {
        JsonValue result;
        if (credential.kind == AuthCredentialKind::email) result = co_await deps.email->verify(credential.value, code);
        else result = co_await deps.sms->verify(credential.value, code);
        if (!alive) co_return;
        co_await adopt(result, credential);
    } catch (...) {
        failure = std::current_exception();
    }
    // On success adopt has already published the signed-in state, so only a failure is left to
    // publish.
    if (!alive || !failure) co_return;
    const AppLocalizations& l10n = activeAppLocalizations();
    // Code 400 is taken as a wrong verification code, for email as for SMS, and gets a fixed text
    // and code. Everything else, including a malformed result refused by adopt, goes through
    // formatError.
    if (isBadRequest(failure)) {
        publish(state().copyWith({.isLoading = false, .error = l10n.authSmsWrongCode(), .errorCode = 10012}));
    } else {
        publish(state().copyWith({.isLoading = false,
                                  .error = formatError(failure, l10n.authLoginFailed()),
                                  .errorCode = apiCodeOf(failure)}));
    }
}

// Adopts the result without a credential, so lastLoginCredential keeps its former answer. Unlike
// verifyAndSignIn it also rethrows the failure, even when the notifier is gone, so callers must
// expect an exception besides the published error.
QCoro::Task<void> AuthNotifier::signInWithQrResult(JsonValue result) {
    const AliveToken alive = aliveToken();
    publish(state().copyWith({.isLoading = true}));
    std::exception_ptr failure;
    try {
        co_await adopt(result, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (alive) {
        publish(state().copyWith(
            {.isLoading = false, .error = formatError(failure, activeAppLocalizations().authLoginFailed())}));
    }
    std::rethrow_exception(failure);
}

// The order matters. The fields are parsed first, so a malformed result throws before anything is
// stored. Then come the tokens, the user and credential, the cookie, and last the state: whoever
// reacts to the signed-in state finds the tokens and the stored user in place.
QCoro::Task<void> AuthNotifier::adopt(JsonValue result, std::optional<AuthCredential> credential) {
    const AliveToken alive = aliveToken();
    const AuthDependencies deps = m_deps;
    const Json& data = jsonfields::requireObject(*result, "sign-in result");
    const Json* userObject = jsonfields::present(data, "user");
    if (!userObject) throw FormatException(QStringLiteral("the sign-in result has no user"));
    const User user = User::fromJson(*userObject);
    const QString accessToken = jsonfields::requireString(data, "access_token", "sign-in result");
    const QString refreshToken = jsonfields::requireString(data, "refresh_token", "sign-in result");

    co_await deps.tokens->setAccessToken(accessToken);
    co_await deps.tokens->setRefreshToken(refreshToken);
    if (!alive) co_return;
    writeUserJson(user);
    if (credential) {
        deps.preferences->setString(credentialKindKey, toWire(credential->kind));
        deps.preferences->setString(credentialValueKey, credential->value);
    }
    co_await syncCookie(deps.cookie, accessToken);
    if (!alive) co_return;
    publish(AuthState::signedIn(user));
    startLocaleSync(user.locale);
}

void AuthNotifier::startLocaleSync(std::optional<QString> serverLocale) {
    const QString localTag = languageTagOf(activeLocale());
    const LocaleSyncDecision decision = decideLocaleSync(localTag, serverLocale);
    switch (decision.action) {
    case LocaleSyncDecision::Action::keepLocal: return;
    case LocaleSyncDecision::Action::applyRemote:
        // Caught here because the exception would otherwise pass through adopt into its caller,
        // which would report a sign-in that already succeeded as failed.
        try {
            if (ref().mounted()) ref().read(localeProvider).setLocale(localePrefForNormalizedTag(decision.remote));
        } catch (...) {
            authNotifierLog.w(QStringLiteral("could not apply the account's language"), std::current_exception());
        }
        return;
    case LocaleSyncDecision::Action::pushLocal:
        fireAndForget(pushLocalLanguage(m_deps.api, localTag), QStringLiteral("auth.locale"));
        return;
    }
}

QCoro::Task<void> AuthNotifier::refreshUser() {
    if (!state().isAuthenticated || !state().user) co_return;
    const AliveToken alive = aliveToken();
    const AuthDependencies deps = m_deps;
    const QString userId = state().user->id;
    try {
        const JsonValue envelope = co_await deps.api->get(QStringLiteral("/users/me"));
        // A sign-out or another sign-in meanwhile makes this answer stale: it must not be stored
        // as the current user.
        if (!alive || !state().isAuthenticated || !state().user || state().user->id != userId) co_return;
        const User user = userOfEnvelope(envelope);
        writeUserJson(user);
        co_await syncCookie(deps.cookie, deps.tokens->accessToken());
        // The cookie sync suspended, so the user may have changed once more. From here to publish
        // nothing suspends, and copying the present state keeps its other fields.
        if (!alive || !state().isAuthenticated || !state().user || state().user->id != userId) co_return;
        AuthState next = state();
        next.user = user;
        publish(std::move(next));
    } catch (...) {
        // The state stays as it was.
    }
}

// Signs out locally whatever the service answers. With serverRevoke false no token is read and
// neither request is sent. The push state is cleared even when the notifier is gone by then, and a
// failure there does not keep the signed-out state from being published.
QCoro::Task<void> AuthNotifier::logout(bool serverRevoke) {
    const AliveToken alive = aliveToken();
    const AuthDependencies deps = m_deps;
    const std::optional<QString> accessToken = serverRevoke ? deps.tokens->accessToken() : std::nullopt;
    const std::optional<QString> refreshToken = serverRevoke ? deps.tokens->refreshToken() : std::nullopt;
    // Both requests start here and take the current token into their headers before the session
    // is cleared below; neither delays the sign-out.
    if (accessToken) fireAndForget(unregisterDevice(deps.deviceIds, deps.devices), QStringLiteral("auth.logout"));
    if (refreshToken) fireAndForget(revokeRefreshToken(deps.api, *refreshToken), QStringLiteral("auth.logout"));

    co_await clearSession();
    if (deps.push) {
        try {
            deps.push->clear();
        } catch (...) {
            authNotifierLog.w(QStringLiteral("could not clear the push state"), std::current_exception());
        }
    }
    if (alive) publish(AuthState{});
}

// Needs no alive check because it touches only the copied dependencies after suspending. A failing
// token store is logged and does not stop the removal of the stored user and the cookies. The
// credential keys stay, so lastLoginCredential still answers after a sign-out.
QCoro::Task<void> AuthNotifier::clearSession() {
    const AuthDependencies deps = m_deps;
    deps.api->invalidateSession();
    try {
        co_await deps.tokens->removeAccessToken();
        co_await deps.tokens->removeRefreshToken();
    } catch (...) {
        authNotifierLog.e(QStringLiteral("could not remove the stored tokens"), std::current_exception());
    }
    deps.preferences->remove(userJsonKey);
    if (deps.cookie) {
        co_await deps.cookie->clear();
        co_await deps.cookie->clearGlimlet();
    }
}

// Goes from the most specific text to the least. Timeouts, connection errors and failures without
// an HTTP status get humanError; otherwise the body decides. A 502 with an HTML body gives
// authServerError(502), while a 500 with {"code":7,"msg":"busy"} gives the localized text for 7 if
// there is one, otherwise "busy".
QString AuthNotifier::formatError(std::exception_ptr error, const QString& fallback) {
    const AppLocalizations& l10n = activeAppLocalizations();
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        if (auto text = localizedApiError(l10n, api)) return *text;
        if (!api.message().isEmpty()) return api.message();
        return fallback;
    } catch (const TransportException& transport) {
        switch (transport.kind()) {
        case TransportFailureKind::connectionTimeout:
        case TransportFailureKind::sendTimeout:
        case TransportFailureKind::receiveTimeout:
        case TransportFailureKind::connectionError: return humanError(std::current_exception(), l10n);
        default: break;
        }
        if (!transport.httpStatus()) return humanError(std::current_exception(), l10n);
        const qint64 status = *transport.httpStatus();
        const std::optional<Json> body = parseJsonObject(transport.responseBody());
        if (!body) return l10n.authServerError(status);
        const auto code = body->find("code");
        if (code != body->end() && code->is_number_integer()) {
            std::optional<JsonValue> data;
            if (const Json* object = envelopeDataObject(*body)) data = JsonValue(*object);
            const ApiException fromBody(int(code->get<qint64>()), jsonString(*body, "msg"), std::nullopt, data);
            if (auto text = localizedApiError(l10n, fromBody)) return *text;
        }
        if (const auto msg = jsonOptString(*body, "msg")) return *msg;
        return l10n.authServerReturnedError(status);
    } catch (...) {
        return fallback;
    }
}

// Looks for the code 400 in an ApiException or in the JSON body of a transport failure. The HTTP
// status itself is not consulted: a 400 answer with the body {"code":7}, or with no JSON object,
// gives false. Comparing as a double accepts 400.0 too.
bool AuthNotifier::isBadRequest(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        return api.code() == 400;
    } catch (const TransportException& transport) {
        const std::optional<Json> body = parseJsonObject(transport.responseBody());
        if (!body) return false;
        const auto code = body->find("code");
        return code != body->end() && code->is_number() && code->get<double>() == 400.0;
    } catch (...) {
        return false;
    }
}

// Gives a wait only for code 10011 with a usable number in its data. Whatever else is thrown on
// the way is caught and gives nothing, so reporting a failure does not itself fail.
std::optional<int> AuthNotifier::retryAfterOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        if (api.code() != 10011 || !api.data()) return std::nullopt;
        const Json* value = jsonfields::present(**api.data(), "retry_after_seconds");
        if (!value) return std::nullopt;
        const std::optional<qint64> seconds = jsonfields::truncatedNumber(*value);
        // The range is tested before the cast, which could not hold a larger number: 3000000000 is
        // above the int maximum of 2147483647 and gives nothing, while 60 gives 60.
        if (!seconds || *seconds > std::numeric_limits<int>::max() || *seconds < std::numeric_limits<int>::min())
            return std::nullopt;
        return int(*seconds);
    } catch (...) {
        return std::nullopt;
    }
}

// Only the API client is watched: a new client builds a new notifier, which starts from an empty
// state and sends its SMS and email requests through that client. The other services are read
// without following their changes.
const NotifierProvider<AuthNotifier> authProvider{QStringLiteral("authProvider"), [](Ref& ref) {
    AuthDependencies deps;
    deps.api = *ref.watch(apiClientProvider);
    deps.sms = std::make_shared<RestSmsApi>(deps.api);
    deps.email = std::make_shared<RestEmailApi>(std::make_shared<ApiClientAdapter>(deps.api));
    deps.devices = *ref.read(deviceApiProvider);
    deps.deviceIds = *ref.read(deviceIdentityProvider);
    deps.tokens = *ref.read(sessionTokensProvider);
    deps.preferences = *ref.read(preferencesStoreProvider);
    deps.cookie = *ref.read(webviewAuthCookieProvider);
    deps.push = *ref.read(pushDispatcherProvider);
    return std::make_unique<AuthNotifier>(ref, std::move(deps));
}};

}  // namespace ostrel
