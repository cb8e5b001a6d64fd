// The push set-up and this device's registration, on fake time with fake push and device services.
#include "app/framework/async/shared_completion.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/push_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/push/desktop_push_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// A push client whose registration answers with `token`, at once or when the test releases it.
class FakePushService final : public PushService {
public:
    // Counted so that tests can tell one set-up from a repeated one.
    QCoro::Task<void> init() override {
        ++inits;
        co_return;
    }
    QCoro::Task<std::optional<QString>> registerForPush() override {
        // While held, the answer comes from whatever the test resolves pending with, and token is
        // ignored.
        if (hold) {
            auto waiting = pending.wait();
            std::optional<QString> late = co_await waiting;
            co_return late;
        }
        // An unset token gives null, which is how a client without push support looks to the
        // caller.
        co_return std::optional<QString>(token);
    }
    void dispose() override {}

    std::optional<QString> token;
    bool hold = false;
    SharedCompletion<std::optional<QString>> pending;
    int inits = 0;
};

// Records each envelope within the call itself, without suspending, so a test can look at handled
// as soon as a message has been passed on.
class FakePushDispatcher final : public PushDispatcher {
public:
    QCoro::Task<void> handle(const QVariantMap& data) override {
        handled.push_back(data);
        co_return;
    }
    void clear() override {}
    QList<QVariantMap> handled;
};

// Holds one container with its fakes, so that a test can set the fakes up before anything is read
// from the providers. The constructor body may use the fakes because their member initialisers
// have already run. One override captures this to count feed reloads, so a Rig must stay where it
// was built.
struct Rig {
    Rig() {
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            pushServiceProvider.overrideWithValue(std::shared_ptr<PushService>(push)),
            pushDispatcherProvider.overrideWithValue(std::shared_ptr<PushDispatcher>(dispatcher)),
            deviceApiProvider.overrideWithValue(std::shared_ptr<DeviceApi>(devices)),
            appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)),
            momentsFeedReloaderProvider.overrideWithValue([this] { ++momentsReloads; }),
        });
    }
    /// Keeps the registration running, as the application root does, and settles pending work.
    void watchRegistration() {
        subscription = container->listen(deviceRegistrationProvider, [](const auto&) {});
        // Flushing runs what is ready without using up the token wait: the time-out test still has
        // to advance the whole limit after this call.
        scheduler->flush();
    }
    AsyncValue<std::optional<DeviceRegistrationResult>> registration() { return container->read(deviceRegistrationProvider); }
    // Looks the coordinator up again on each call, so after a change of user it answers the new
    // one. Keep the pointer to compare with or wait on an earlier coordinator.
    std::shared_ptr<DeviceRegistrationCoordinator> coordinator() { return *container->read(deviceRegistrationCoordinatorProvider); }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakePushService> push = std::make_shared<FakePushService>();
    std::shared_ptr<FakePushDispatcher> dispatcher = std::make_shared<FakePushDispatcher>();
    std::shared_ptr<fakes::FakeDeviceApi> devices = std::make_shared<fakes::FakeDeviceApi>();
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    int momentsReloads = 0;
    // Declared after the fakes and before the subscription: destruction runs in reverse, so the
    // subscription ends first, then the container, and the fakes' own references go last.
    std::unique_ptr<ProviderContainer> container;
    ProviderSubscription subscription;
};

TEST(DeviceRegistration, registers_per_signed_in_user_with_the_push_token_and_logs_no_secret) {
    Rig rig;
    rig.push->token = QStringLiteral("push-secret-1");
    MessageCapture log;
    rig.watchRegistration();
    // Tells a settled "no registration" from one still loading: the state has a value, and that
    // value is null.
    ASSERT_TRUE(rig.registration().hasValue());
    EXPECT_EQ(rig.registration().value(), std::nullopt) << "nobody is signed in";
    EXPECT_TRUE(rig.devices->registrations.isEmpty());

    setCurrentUserId(*rig.container, QStringLiteral("u-1"));
    rig.scheduler->flush();
    ASSERT_TRUE(rig.registration().hasValue());
    EXPECT_EQ(rig.registration().value(), (DeviceRegistrationResult{QStringLiteral("device-test-1")}));
    EXPECT_EQ(rig.devices->registrations, (QList<std::optional<QString>>{QStringLiteral("push-secret-1")}));
    // The registration has already succeeded, so asking the coordinator must finish without an
    // error.
    EXPECT_NO_THROW(runTaskOnFakeTime(rig.coordinator()->ensureRegistered(), *rig.scheduler));
    // The log says whether a token was sent, not what it was; the next check makes sure the text
    // itself stays out.
    EXPECT_TRUE(log.text().contains(QStringLiteral("[Device] registered device-test-1 (push_token=true)"))) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(QStringLiteral("push-secret-1"))) << "the token is a credential";

    // Another user: registered again, with a coordinator of its own, so nothing waiting for the
    // new account's registration is let through by the old one.
    const auto first = rig.coordinator();
    setCurrentUserId(*rig.container, QStringLiteral("u-2"));
    // Since first still owns the old coordinator, its address cannot be reused, and unequal
    // pointers do mean a new object.
    EXPECT_NE(rig.coordinator(), first);
    rig.scheduler->flush();
    EXPECT_EQ(rig.devices->registrations.size(), 2);
    // An empty id signs the user out, which turns the registration back to null while the count of
    // requests stays at two.
    setCurrentUserId(*rig.container, QString());
    rig.scheduler->flush();
    EXPECT_EQ(rig.registration().value(), std::nullopt);
    EXPECT_EQ(rig.devices->registrations.size(), 2) << "signing out registers nothing";
    EXPECT_EQ(rig.push->inits, 1) << "the push set-up runs once, not per user";
}

TEST(DeviceRegistration, goes_on_without_a_token_after_8s_and_again_when_the_push_set_up_answers) {
    Rig rig;
    rig.push->hold = true;
    setCurrentUserId(*rig.container, QStringLiteral("u-1"));
    rig.watchRegistration();
    // One millisecond short of the limit nothing may be sent; the last millisecond then triggers a
    // registration with a null token. Together the two steps pin the limit exactly.
    rig.scheduler->advance(pushTokenWaitLimit - 1ms);
    EXPECT_TRUE(rig.devices->registrations.isEmpty());
    rig.scheduler->advance(1ms);
    EXPECT_EQ(rig.devices->registrations, (QList<std::optional<QString>>{std::nullopt}));
    ASSERT_TRUE(rig.registration().hasValue());
    EXPECT_TRUE(rig.registration().value().has_value());

    // The set-up was not abandoned at the time-out. Its late answer causes a second registration
    // that carries the token, while the first one stays in the list.
    rig.push->pending.resolve(std::optional<QString>(QStringLiteral("late-token")));
    rig.scheduler->flush();
    EXPECT_EQ(rig.devices->registrations,
              (QList<std::optional<QString>>{std::nullopt, QStringLiteral("late-token")}));
}

TEST(DeviceRegistration, a_refused_registration_releases_the_waiters_with_its_error) {
    Rig rig;
    rig.devices->failure = std::make_exception_ptr(AppException(QStringLiteral("service said no")));
    setCurrentUserId(*rig.container, QStringLiteral("u-1"));
    const auto coordinator = rig.coordinator();
    // Started before the registration runs, so this waiter is pending when the refusal comes and
    // has to be released by it.
    auto waiting = coordinator->ensureRegistered();
    MessageCapture log;
    rig.watchRegistration();
    // The refusal shows up as a null value and not as an error state; the error itself goes to the
    // log and to the waiters.
    ASSERT_TRUE(rig.registration().hasValue());
    EXPECT_EQ(rig.registration().value(), std::nullopt);
    EXPECT_TRUE(log.text().contains(QStringLiteral("[Device] register failed: "))) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(QStringLiteral("service said no")));
    try {
        // Reaching the line after this one means the waiter ended normally, which counts as a
        // failure of the test.
        runTaskOnFakeTime(std::move(waiting), *rig.scheduler);
        ADD_FAILURE() << "the waiter must fail";
    } catch (const TimeoutException&) {
        ADD_FAILURE() << "released by the failure, not by its own time-out";
    } catch (const AppException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("service said no"));
    }
}

// Builds a complete envelope that differs just in its type and in the id derived from it:
// "friend.added" gets the id "e-friend.added". The payload stays empty, so the route has to follow
// from the type.
QVariantMap tapEnvelope(const QString& eventType) {
    return QVariantMap{{QStringLiteral("v"), QVariant(1)},
                       {QStringLiteral("event_id"), QVariant(QStringLiteral("e-") + eventType)},
                       {QStringLiteral("event_type"), QVariant(eventType)},
                       {QStringLiteral("recipient_user_id"), QVariant(QStringLiteral("u-1"))},
                       {QStringLiteral("occurred_at"), QVariant(QStringLiteral("2026-01-01T00:00:00Z"))},
                       {QStringLiteral("payload"), QVariant(QVariantMap{})}};
}

TEST(PushBootstrap, routes_messages_and_taps_until_disposed) {
    Rig rig;
    // Waiting for the set-up first matters: messages emitted before its handlers are connected
    // would be lost. The null result is the fake's unset token.
    EXPECT_EQ(runTaskOnFakeTime(rig.container->future(pushBootstrapProvider), *rig.scheduler), std::nullopt);

    Q_EMIT rig.push->message(PushMessage{.data = {{QStringLiteral("event_id"), QStringLiteral("e-1")}}});
    rig.scheduler->flush();
    ASSERT_EQ(rig.dispatcher->handled.size(), 1);

    struct Tap {
        QVariantMap data;
        QString route;
        // A running total, not a count for this tap: the second tap raises it to 1, and the later
        // ones must leave it there.
        int reloads;
    };
    const Tap taps[] = {
        {tapEnvelope(QStringLiteral("friend.added")), QStringLiteral("/contacts"), 0},
        {tapEnvelope(QStringLiteral("moment.comment.replied")), QStringLiteral("/moments"), 1},
        {tapEnvelope(QStringLiteral("message.new")), QStringLiteral("/chat"), 1},
        {{{QStringLiteral("garbage"), 1}}, QStringLiteral("/chat"), 1},
    };
    for (const Tap& tap : taps) {
        // The route is checked straight after the signal, without a flush, so a tap has to
        // navigate within the emit. The last entry has none of the envelope's fields and still
        // must open the chat.
        Q_EMIT rig.push->notificationTap(PushMessage{.data = tap.data});
        EXPECT_EQ(rig.router->locations.back(), tap.route);
        EXPECT_EQ(rig.momentsReloads, tap.reloads) << tap.route.toStdString();
    }

    // Invalidating the provider has to disconnect both signals, so the message and the tap that
    // follow must leave no trace.
    rig.container->invalidate(pushBootstrapProvider);
    Q_EMIT rig.push->message(PushMessage{.data = {{QStringLiteral("event_id"), QStringLiteral("e-2")}}});
    Q_EMIT rig.push->notificationTap(PushMessage{});
    rig.scheduler->flush();
    EXPECT_EQ(rig.dispatcher->handled.size(), 1) << "the old subscription ended with its provider";
    // Four taps gave four routes; a fifth would come from a handler that is still connected.
    EXPECT_EQ(rig.router->locations.size(), qsizetype(std::size(taps)));
}

// Builds its own container because it needs the set-up service's override, which Rig does not
// install. Nothing here listens to the bootstrap provider, so the service alone has to keep it
// alive.
TEST(PushBootstrap, the_roots_app_wide_service_starts_the_set_up_and_keeps_it_running) {
    auto scheduler = std::make_shared<FakeScheduler>();
    auto push = std::make_shared<FakePushService>();
    auto dispatcher = std::make_shared<FakePushDispatcher>();
    ProviderContainer container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
                                 pushServiceProvider.overrideWithValue(std::shared_ptr<PushService>(push)),
                                 pushDispatcherProvider.overrideWithValue(std::shared_ptr<PushDispatcher>(dispatcher)),
                                 pushSetupServiceOverride()});
    const auto service = *container.read(pushSetupServiceProvider);
    ASSERT_NE(service, nullptr);
    service->start();
    // A second start must have no effect; the set-up still runs once.
    service->start();
    scheduler->flush();
    EXPECT_EQ(push->inits, 1);
    Q_EMIT push->message(PushMessage{.data = {{QStringLiteral("event_id"), QStringLiteral("e-1")}}});
    EXPECT_EQ(dispatcher->handled.size(), 1);
}

TEST(PushBootstrap, the_desktop_client_yields_no_token_so_registration_sends_none) {
    auto scheduler = std::make_shared<FakeScheduler>();
    auto devices = std::make_shared<fakes::FakeDeviceApi>();
    auto container = std::make_unique<ProviderContainer>(
        std::vector<Override>{schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
                              deviceApiProvider.overrideWithValue(std::shared_ptr<DeviceApi>(devices))});
    // The push service is deliberately not overridden, so the cast confirms that the default is
    // the desktop client. The pointer also keeps the client alive for the check after the
    // container is gone.
    const auto desktop = std::dynamic_pointer_cast<DesktopPushService>(*container->read(pushServiceProvider));
    ASSERT_NE(desktop, nullptr);
    setCurrentUserId(*container, QStringLiteral("u-1"));
    const auto registered = runTaskOnFakeTime(container->future(deviceRegistrationProvider), *scheduler);
    EXPECT_TRUE(registered.has_value());
    EXPECT_EQ(devices->registrations, (QList<std::optional<QString>>{std::nullopt}));
    // A new fake scheduler gives the starting time, so equality means the clock did not move: a
    // null token is an answer at once and does not use the wait limit.
    EXPECT_EQ(scheduler->nowMs(), FakeScheduler().nowMs()) << "nothing waited for the token";
    // The container is held by pointer so that it can be destroyed here, in the middle of the
    // test.
    container.reset();
    EXPECT_TRUE(desktop->isDisposed()) << "the client is disposed with its provider";
}

}  // namespace
}  // namespace ostrel::test
