// QR sign-in end to end: the controller over the real REST client against the stand-in service,
// whose development route plays the phone that scans and confirms.
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/features/auth/data/qr_login_api.h"
#include "app/features/auth/logic/qr_login_controller.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "service/accounts/dev_accounts.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Signs a desktop in within one process: a container points the providers at the test service, its
// scheduler and its stores, and a controller built by hand passes its result to AuthNotifier
// through a callback. Control swings between two sides: the test posts a phone action over HTTP,
// then waits until the controller has picked it up and moved to the next phase. Each post
// therefore depends on the wait before it, scan first and confirm second.
TEST(QrLoginWithService, a_code_confirmed_on_the_phone_signs_the_desktop_in) {
    RestTestEnv env([](service::ServiceSettings& settings) { settings.devQrSignIn = true; });
    const QString ann = service::createDevUser(env.service.service(), QStringLiteral("Ann")).userId;
    ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(env.scheduler)),
                                 preferencesStoreProvider.overrideWithValue(env.preferences),
                                 secureStoreProvider.overrideWithValue(env.store),
                                 serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(env.service.baseUrl()))});
    AuthNotifier& auth = container.read(authProvider);
    QrLoginController controller(
        *container.read(qrLoginApiProvider), [&auth](JsonValue result) { return auth.signInWithQrResult(std::move(result)); },
        QStringLiteral("1.0.0"), env.scheduler, nullptr);

    fireAndForget(controller.start(), QStringLiteral("test.qr_login"));
    ASSERT_TRUE(env.waitFor([&] { return controller.state().phase == QrLoginPhase::waiting; }));
    // The session's code is carried inside the URL that the QR image shows, so it is read back as
    // a query item. qrContent holds a value by now because the wait above ended in the waiting
    // phase.
    const QString code = QUrlQuery(QUrl(*controller.state().qrContent)).queryItemValue(QStringLiteral("code"));
    const auto phone = [&](const char* action) {
        return env.service.post("/v1/dev/qr/" + code + "/" + action, Json{{"user_id", ann}}).code();
    };

    EXPECT_EQ(phone("scan"), 0);
    ASSERT_TRUE(env.waitFor([&] { return controller.state().phase == QrLoginPhase::scanned; }));
    EXPECT_EQ(controller.state().nickname, "Ann");
    EXPECT_EQ(phone("confirm"), 0);
    ASSERT_TRUE(env.waitFor([&] { return auth.state().isAuthenticated; })) << auth.state().error.value_or("").toStdString();
    EXPECT_EQ(auth.state().user->id, ann);
    // A scan with the same code and user returned 0 earlier; after the confirm it is refused with
    // 27003.
    EXPECT_EQ(phone("scan"), 27003) << "the code is spent";
}

}  // namespace
}  // namespace ostrel::test
