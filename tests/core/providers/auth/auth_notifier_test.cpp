// The session owner against the stand-in service: code sign-in, restore at start (online and
// offline), sign-out, session loss, the error texts of failed requests, and the language
// reconciliation after a sign-in.
#include "app/core/network/api_client.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/device/device_api.h"
#include "app/core/services/web/web_services.h"
#include "app/core/network/human_error.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "service/store/service_store.h"
#include "tests/support/canned_http_server.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Stands in for the webview cookie service and writes down its calls in order, so a test can
// compare the whole sequence. An absent token is logged as -, which keeps it apart from an empty
// one.
class RecordingCookie final : public WebviewAuthCookie {
public:
    QCoro::Task<void> sync(const std::optional<QString>& token) override {
        calls.append(QStringLiteral("sync:") + token.value_or(QStringLiteral("-")));
        co_return;
    }
    QCoro::Task<void> syncGlimlet(const std::optional<QString>& token) override {
        calls.append(QStringLiteral("glimlet:") + token.value_or(QStringLiteral("-")));
        co_return;
    }
    QCoro::Task<void> clear() override {
        calls.append(QStringLiteral("clear"));
        co_return;
    }
    QCoro::Task<void> clearGlimlet() override {
        calls.append(QStringLiteral("clearGlimlet"));
        co_return;
    }
    QStringList calls;
};

/// One application run: a container over the environment's files and service.
class AppRun {
public:
    // Runs over one RestTestEnv share its preferences, files and service, so a later run sees what
    // an earlier one stored. By default the secure store object is shared too; freshSecureStore
    // builds a new one, so tokens have to come from disk and not from memory. An origin other than
    // the service's lets a run play being offline.
    AppRun(RestTestEnv& env, const QString& origin, bool freshSecureStore = false)
        : m_env(env),
          cookie(std::make_shared<RecordingCookie>()),
          store(freshSecureStore ? std::make_shared<SecureStore>(env.preferences, env.scheduler, fileOptions(env))
                                 : env.store),
          container({
              schedulerProvider.overrideWithValue(env.scheduler),
              preferencesStoreProvider.overrideWithValue(env.preferences),
              secureStoreProvider.overrideWithValue(store),
              serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(origin)),
              webviewAuthCookieProvider.overrideWithValue(cookie),
          }) {}

    // The path has to be the file the environment's own store writes, or a fresh store would find
    // no tokens.
    static SecureStore::Options fileOptions(RestTestEnv& env) {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = env.roots.path() + QStringLiteral("/secrets.json");
        return options;
    }

    AuthNotifier& auth() { return container.read(authProvider); }
    SessionTokens& tokens() { return **container.read(sessionTokensProvider); }
    QString currentUserId() { return *container.read(currentUserIdProvider); }
    template <typename T>
    T run(QCoro::Task<T> task) {
        return m_env.run(std::move(task));
    }

    RestTestEnv& m_env;
    std::shared_ptr<RecordingCookie> cookie;
    std::shared_ptr<SecureStore> store;
    // Stays the last member: members are initialised in declaration order, and the container's
    // overrides take cookie and store, so both must exist first. It is also destroyed before them.
    ProviderContainer container;
};

const AuthCredential kPhone = AuthCredential::phone("+8613800000002");

/// Requests a code (a minute after any earlier one) and signs in with it.
void signIn(AppRun& app, const AuthCredential& credential = kPhone) {
    // 61 seconds passes the 60-second wait between two codes, so signing in twice in one test is
    // not refused.
    app.m_env.scheduler->advance(61s);
    app.run(app.auth().sendCode(credential));
    app.run(app.auth().verifyAndSignIn(credential, RestTestEnv::kCode));
    // ASSERT_TRUE leaves just this helper; the calling test goes on after a failed sign-in.
    ASSERT_TRUE(app.auth().state().isAuthenticated) << app.auth().state().error.value_or("").toStdString();
}

TEST(AuthNotifier, code_sign_in_keeps_tokens_secret_and_sign_out_keeps_only_the_credential) {
    RestTestEnv env;
    AppRun app(env, env.service.baseUrl());
    AuthNotifier& auth = app.auth();

    app.run(auth.sendCode(kPhone));
    EXPECT_FALSE(auth.state().isLoading);
    EXPECT_EQ(auth.state().error, std::nullopt);
    app.run(auth.verifyAndSignIn(kPhone, RestTestEnv::kCode));

    const AuthState& signedIn = auth.state();
    ASSERT_TRUE(signedIn.isAuthenticated) << signedIn.error.value_or("").toStdString();
    EXPECT_FALSE(signedIn.isLoading);
    EXPECT_EQ(signedIn.user->phone, kPhone.value);
    EXPECT_EQ(app.currentUserId(), signedIn.user->id);
    // Both tokens are copied now, because sign-out empties them and the refresh token is needed
    // again at the end.
    const QString access = *app.tokens().accessToken();
    const QString refresh = *app.tokens().refreshToken();
    EXPECT_EQ(app.cookie->calls, QStringList{"sync:" + access});

    // Puts pending changes on disk, so the file read next holds what the sign-in stored.
    env.preferences->flush();
    QFile prefsFile(env.preferences->filePath());
    ASSERT_TRUE(prefsFile.open(QIODevice::ReadOnly));
    const QByteArray prefsText = prefsFile.readAll();
    EXPECT_FALSE(prefsText.contains(access.toUtf8()) || prefsText.contains(refresh.toUtf8()))
        << "tokens never reach the preferences file";
    EXPECT_FALSE(env.preferences->contains("access_token"));
    const Json stored = *parseJson(env.preferences->getString(AuthNotifier::userJsonKey)->toUtf8());
    // The stored user is compared in full, so an extra field such as a token would fail here as
    // well. Fields the account lacks are kept as empty strings.
    EXPECT_EQ(dumpJson(stored), dumpJson(Json{{"id", signedIn.user->id}, {"username", ""}, {"phone", kPhone.value},
                                              {"email", ""}, {"avatar_url", ""}, {"type", "human"},
                                              {"nickname", signedIn.user->nickname}}));

    // This device is registered, so sign-out has something to unregister.
    auto devices = *app.container.read(deviceApiProvider);
    app.run(devices->registerDevice());
    // Drops the sync entry, so that the list checked after sign-out holds sign-out's own calls.
    app.cookie->calls.clear();

    app.run(auth.logout());
    EXPECT_FALSE(auth.state().isAuthenticated);
    EXPECT_EQ(app.currentUserId(), "");
    EXPECT_FALSE(app.tokens().accessToken());
    EXPECT_FALSE(env.preferences->contains(AuthNotifier::userJsonKey));
    EXPECT_EQ(app.cookie->calls, (QStringList{"clear", "clearGlimlet"}));
    EXPECT_EQ(auth.lastLoginCredential(), kPhone) << "the last credential survives sign-out";

    // The service hears of it without sign-out waiting: the device is gone, the refresh token revoked.
    EXPECT_TRUE(env.waitFor([&] { return env.service.service().store().query("SELECT * FROM devices").isEmpty(); }));
    EXPECT_TRUE(env.waitFor([&] {
        return env.service.service().store().query("SELECT * FROM refresh_tokens WHERE revoked = 0").isEmpty();
    }));
    // Asks the service directly with the copied token: 10004 shows that it is refused there, not
    // just forgotten here.
    EXPECT_EQ(env.service.post("/v1/auth/refresh", Json{{"refresh_token", refresh}}).code(), 10004);
}

// The blocks build on one another through the shared files and have to stay in this order: sign
// in, restore online, restore offline, then with the stored user removed, then with it broken.
// Each block makes new runs, so nothing restored in memory can help the next one.
TEST(AuthNotifier, restore_at_start_works_online_and_offline) {
    RestTestEnv env;
    {
        AppRun first(env, env.service.baseUrl());
        signIn(first);
    }
    // Changed directly in the service's store: the user saved by the first run still has the old
    // nickname, so renamed has to come from the service.
    env.service.service().store().exec("UPDATE users SET nickname = 'renamed'");

    {  // A new run: the secrets come from disk, the user from the service.
        AppRun online(env, env.service.baseUrl(), true);
        online.run(online.auth().restoreAuth());
        ASSERT_TRUE(online.auth().state().isAuthenticated);
        // Restoring online also has to rewrite the stored user, since the offline block below
        // expects renamed without reaching the service.
        EXPECT_EQ(online.auth().state().user->nickname, "renamed");
        EXPECT_NE(online.currentUserId(), "");
    }

    // Port 0 lets the system pick a free port; closing the listener again leaves an address where
    // nothing answers.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    {  // Offline: the stored user stands in, without an error.
        AppRun offline(env, nowhere, true);
        EXPECT_TRUE(offline.run(offline.auth().restoreAuthLocal()));
        // A second run, because the first has already restored its state through restoreAuthLocal.
        AppRun offlineFull(env, nowhere, true);
        offlineFull.run(offlineFull.auth().restoreAuth());
        EXPECT_TRUE(offlineFull.auth().state().isAuthenticated);
        EXPECT_EQ(offlineFull.auth().state().user->nickname, "renamed");
        EXPECT_EQ(offlineFull.auth().state().error, std::nullopt);
    }
    {  // Offline without a stored user: signed out, and the token is kept for later.
        // With a token but no user there is nobody to show, so the run counts as signed out. The
        // token may still work once the service can be reached, so the cookie is cleared but the
        // token is not.
        env.preferences->remove(AuthNotifier::userJsonKey);
        AppRun offline(env, nowhere, true);
        EXPECT_FALSE(offline.run(offline.auth().restoreAuthLocal()));
        offline.run(offline.auth().restoreAuth());
        EXPECT_FALSE(offline.auth().state().isAuthenticated);
        EXPECT_TRUE(offline.tokens().accessToken());
        EXPECT_EQ(offline.cookie->calls, QStringList{"clear"});
    }
    {  // An unreadable stored user signs out and clears the session.
        // This goes last: unlike the missing user above, a broken one also costs the tokens, and
        // no later block could restore from them.
        env.preferences->setString(AuthNotifier::userJsonKey, "{broken");
        AppRun offline(env, nowhere, true);
        offline.run(offline.auth().restoreAuth());
        EXPECT_FALSE(offline.auth().state().isAuthenticated);
        EXPECT_FALSE(offline.tokens().accessToken());
        EXPECT_FALSE(env.preferences->contains(AuthNotifier::userJsonKey));
    }
}

TEST(AuthNotifier, a_session_lost_on_refresh_signs_the_user_out) {
    RestTestEnv env;
    AppRun app(env, env.service.baseUrl());
    signIn(app);

    // Revokes the refresh token at the service without going through the application, which still
    // holds its session.
    env.service.post("/v1/auth/logout", Json{{"refresh_token", *app.tokens().refreshToken()}});
    // Time has to pass for refreshUser to need a new access token; the refresh then meets the
    // revoked token and ends the session.
    env.scheduler->advance(16min);
    app.run(app.auth().refreshUser());

    EXPECT_FALSE(app.auth().state().isAuthenticated);
    EXPECT_EQ(app.currentUserId(), "");
    EXPECT_FALSE(app.tokens().refreshToken());
}

TEST(AuthNotifier, failed_requests_end_in_the_state_with_their_texts) {
    setActiveLocale(QLocale(QLocale::English));
    RestTestEnv env;
    AppRun app(env, env.service.baseUrl());
    AuthNotifier& auth = app.auth();

    // No code has been sent yet, and the service reports that as expired, 10013. After a code is
    // sent, the same wrong digits give 10012 instead, so the order of these calls decides the
    // expected text.
    app.run(auth.verifyAndSignIn(kPhone, "000000"));
    EXPECT_EQ(auth.state().error, "Verification code expired. Please request a new one.");
    EXPECT_EQ(auth.state().errorCode, 10013);
    app.run(auth.sendCode(kPhone));
    app.run(auth.verifyAndSignIn(kPhone, "000000"));
    EXPECT_EQ(auth.state().error, "Incorrect verification code");
    EXPECT_EQ(auth.state().errorCode, 10012);
    EXPECT_FALSE(auth.state().isLoading);

    // The clock has not been advanced since the last code, so the full 60 seconds remain and
    // appear in both the field and the text.
    app.run(auth.sendCode(kPhone));
    EXPECT_EQ(auth.state().errorCode, 10011);
    EXPECT_EQ(auth.state().retryAfterSeconds, 60);
    EXPECT_EQ(auth.state().error, "Sending too frequently. Please try again in 60s.");

    app.run(auth.sendCode(AuthCredential::email("not-an-address")));
    EXPECT_EQ(auth.state().error, "Invalid email address");
    // A failure of another kind must also clear the waiting time left by the one before.
    EXPECT_EQ(auth.state().retryAfterSeconds, std::nullopt);
}

TEST(AuthNotifier, error_texts_follow_the_failure_kind) {
    setActiveLocale(QLocale(QLocale::English));
    const QString fallback = QStringLiteral("Couldn't sign in");
    // Taking error as auto keeps its concrete type, so the exception pointer holds an
    // ApiException, a TransportException or a runtime_error and formatError can tell them apart.
    const auto text = [&](auto error) { return AuthNotifier::formatError(std::make_exception_ptr(error), fallback); };
    using K = TransportFailureKind;

    EXPECT_EQ(text(ApiException(10013, "x")), "Verification code expired. Please request a new one.");
    EXPECT_EQ(text(ApiException(77777, "the service's words")), "the service's words");
    EXPECT_EQ(text(ApiException(77777, "")), fallback);
    // The expected text is built with an empty message, which shows that the word refused is not
    // passed on to the user.
    EXPECT_EQ(text(TransportException(K::connectionError, "refused")),
              humanError(std::make_exception_ptr(TransportException(K::connectionError, ""))));
    // For a bad response the body is tried first: a numeric code is treated as in an ApiException,
    // so 10011 gets its own text even at status 429. JSON without a usable code gives a sentence
    // with the status, and a body that is not JSON gives the shorter server error.
    EXPECT_EQ(text(TransportException(K::badResponse, "", 429, R"({"code":10011,"msg":"m"})")),
              "Sending too frequently. Please try again later.");
    EXPECT_EQ(text(TransportException(K::badResponse, "", 503, R"({"code":77777,"msg":"down"})")), "down");
    EXPECT_EQ(text(TransportException(K::badResponse, "", 503, R"({"code":"x"})")), "Server returned an error (503)");
    EXPECT_EQ(text(TransportException(K::badResponse, "", 502, "<html>")), "Server error (502)");
    EXPECT_EQ(text(std::runtime_error("odd")), fallback);

    EXPECT_TRUE(AuthNotifier::isBadRequest(std::make_exception_ptr(ApiException(400, ""))));
    EXPECT_TRUE(AuthNotifier::isBadRequest(
        std::make_exception_ptr(TransportException(K::badResponse, "", 400, R"({"code":400})"))));
    // Status 400 alone is not enough: the more precise code 10012 in the body takes precedence.
    EXPECT_FALSE(AuthNotifier::isBadRequest(
        std::make_exception_ptr(TransportException(K::badResponse, "", 400, R"({"code":10012})"))));

    const auto retry = [](const char* data) {
        return AuthNotifier::retryAfterOf(
            std::make_exception_ptr(ApiException(10011, "", std::nullopt, JsonValue(Json::parse(data)))));
    };
    // 42.7 loses its fraction and becomes 42, while the string "42" is not converted. The last
    // check has a valid number but code 10012, and gives no wait.
    EXPECT_EQ(retry(R"({"retry_after_seconds":42.7})"), 42);
    EXPECT_EQ(retry(R"({"retry_after_seconds":42})"), 42);
    EXPECT_EQ(retry(R"({"retry_after_seconds":"42"})"), std::nullopt);
    EXPECT_EQ(AuthNotifier::retryAfterOf(std::make_exception_ptr(
                  ApiException(10012, "", std::nullopt, JsonValue(Json::parse(R"({"retry_after_seconds":5})"))))),
              std::nullopt);
}

TEST(AuthNotifier, verify_failing_with_http_400_reads_as_a_wrong_code) {
    setActiveLocale(QLocale(QLocale::English));
    RestTestEnv env;
    CannedHttpServer canned([](const CannedRequest&) {
        return CannedReply{400, {}, R"({"code":400,"msg":"bad request"})"};
    });
    AppRun app(env, canned.origin());
    app.run(app.auth().verifyAndSignIn(AuthCredential::email("a@b.cd"), "123456"));
    // The canned reply carries just the general code 400; verifyAndSignIn replaces it with 10012
    // in both code and text, so the user gets a hint to act on.
    EXPECT_EQ(app.auth().state().error, "Incorrect verification code");
    EXPECT_EQ(app.auth().state().errorCode, 10012);
    EXPECT_EQ(canned.requests().first().target, "/v1/auth/email/verify");
    EXPECT_EQ(canned.requests().first().body, R"({"email":"a@b.cd","code":"123456"})");
}

TEST(AuthNotifier, the_account_language_is_reconciled_after_sign_in) {
    setActiveLocale(QLocale(QLocale::English));
    RestTestEnv env;
    AppRun app(env, env.service.baseUrl());
    LocaleNotifier& locale = app.container.read(localeProvider);

    // The account has no language yet: ours is pushed.
    signIn(app);
    // Waits, because the push may still be under way when signIn returns.
    EXPECT_TRUE(env.waitFor(
        [&] { return env.service.service().store().query("SELECT locale FROM users").first().value("locale") == "en"; }));

    // The account's language differs: it is applied and stored here.
    env.service.service().store().exec("UPDATE users SET locale = 'ja_JP'");
    // Reconciliation follows a sign-in, so the changed account is picked up by signing out and in
    // again. ja_JP becomes the preference ja: the region is dropped, and the active locale and the
    // stored key follow.
    app.run(app.auth().logout());
    signIn(app);
    EXPECT_EQ(locale.state(), LocalePref::ja);
    EXPECT_EQ(activeLocale().language(), QLocale::Japanese);
    EXPECT_EQ(env.preferences->getString(LocaleNotifier::prefsKey), "ja");
    // The active locale outlives this test, and the Japanese applied above would change texts that
    // others expect.
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel::test
