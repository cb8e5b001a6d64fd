/*
 * Starts push handling with the app and turns what the push client emits into dispatches and
 * navigation. The service installed by pushSetupServiceOverride() listens to three providers in
 * start(); listening to pushBootstrapProvider runs a coroutine that initialises the client,
 * registers it for a token and then connects the message and tap signals. The handlers look up
 * dispatcher and router when a signal arrives, not when they are connected.
 */
#include "app/core/providers/push_providers.h"

#include "app/core/providers/device_providers.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/push_tap.h"
#include "app/core/services/push/desktop_push_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"

#include <QObject>

namespace ostrel {

namespace {

/// Keeps the push set-up alive from the root's start on.
class PushSetupService final : public AppWideService {
public:
    explicit PushSetupService(Ref ref) : m_ref(std::move(ref)) {}
    void start() override {
        // A second call must not add a second set of subscriptions, and an unmounted ref has no
        // container to ask.
        if (m_started || !m_ref.mounted()) return;
        m_started = true;
        ProviderContainer& container = m_ref.container();
        // The callbacks are empty because the values are not needed here; listening alone makes
        // the providers run.
        m_subscriptions.push_back(container.listen(pushBootstrapProvider, [](const AsyncValue<std::optional<QString>>&) {}));
        // Device registration follows sign-in and the push token from here on.
        m_subscriptions.push_back(
            container.listen(deviceRegistrationProvider, [](const AsyncValue<std::optional<DeviceRegistrationResult>>&) {}));
        m_subscriptions.push_back(container.listen(deviceAppReportProvider, [](const AsyncValue<NoAppReport>&) {}));
    }

private:
    Ref m_ref;
    bool m_started = false;
    // Held as a member so that the handles outlive start().
    std::vector<ProviderSubscription> m_subscriptions;
};

// The message is copied into the frame: the dispatcher may read it after the signal returned.
QCoro::Task<void> dispatchPush(std::shared_ptr<PushDispatcher> dispatcher, QVariantMap data) {
    // The shared_ptr parameter lives in the frame too, so the dispatcher survives the suspension
    // even if its provider drops it.
    auto handling = dispatcher->handle(data);
    co_await std::move(handling);
}

}  // namespace

const Provider<std::shared_ptr<PushService>> pushServiceProvider{
    QStringLiteral("pushServiceProvider"), [](Ref& ref) -> std::shared_ptr<PushService> {
        std::shared_ptr<PushService> service = createPushService();
        ref.onDispose([service] { service->dispose(); });
        return service;
    }};

// The Ref is taken by value: a reference could dangle once the coroutine has suspended.
const FutureProvider<std::optional<QString>> pushBootstrapProvider{
    QStringLiteral("pushBootstrapProvider"), [](Ref ref) -> QCoro::Task<std::optional<QString>> {
        const std::shared_ptr<PushService> push = *ref.watch(pushServiceProvider);
        if (!push) co_return std::nullopt;
        {
            auto init = push->init();
            co_await std::move(init);
        }
        // The provider may have been disposed during the wait; registering would then serve
        // nobody.
        if (!ref.mounted()) co_return std::nullopt;
        std::optional<QString> token;
        {
            auto registration = push->registerForPush();
            token = co_await std::move(registration);
        }
        // The token is already known and still returned, but no handlers are connected for a
        // disposed provider.
        if (!ref.mounted()) co_return token;

        const QMetaObject::Connection messages =
            QObject::connect(push.get(), &PushService::message, push.get(), [ref](const PushMessage& message) {
                if (!ref.mounted()) return;
                if (const std::shared_ptr<PushDispatcher> dispatcher = *ref.read(pushDispatcherProvider))
                    fireAndForget(dispatchPush(dispatcher, message.data), QStringLiteral("push.message"));
            });
        const QMetaObject::Connection taps =
            QObject::connect(push.get(), &PushService::notificationTap, push.get(),
                             [ref](const PushMessage& message) { openPushTap(ref, message.data); });
        // The client can outlive this run of the provider. Without the disconnects, a rerun would
        // add a second pair of handlers and each message would be handled twice.
        ref.onDispose([messages, taps] {
            QObject::disconnect(messages);
            QObject::disconnect(taps);
        });
        co_return token;
    }};

Override pushSetupServiceOverride() {
    return pushSetupServiceProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<AppWideService> { return std::make_shared<PushSetupService>(ref); });
}

}  // namespace ostrel
