/*
 * Derives the device list, the signed-in flag and this device's registration from the device
 * service, the current user id and the push set-up. Registration is the long path: without a user
 * it ends at once, otherwise it waits a limited time for the push token, checks that its build is
 * still current, calls the service and tells the coordinator how that went. The coordinator
 * follows the same user id, so outcomes of two accounts do not mix. A failed registration ends as
 * a logged empty result, not as an error of the provider.
 */
#include "app/core/providers/device_providers.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/push_providers.h"
#include "app/core/services/device/device_registration_coordinator.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/time_providers.h"

#include <QDebug>
#include <algorithm>

namespace ostrel {

namespace {

/// The push token once the set-up settled: at once when it already has, else after waiting at
/// most pushTokenWaitLimit. A failed or hanging set-up means no token.
QCoro::Task<std::optional<QString>> awaitPushToken(Ref ref) {
    // The Ref belongs to the calling build, so this watch makes that build run again when the push
    // set-up changes, although the waiting happens in a helper.
    const AsyncValue<std::optional<QString>> now = ref.watch(pushBootstrapProvider);
    // A set-up that has failed is no longer loading and has no value, so it yields no token here
    // without using up the wait.
    if (!now.isLoading()) co_return now.hasValue() ? now.value() : std::nullopt;
    const std::shared_ptr<Scheduler> scheduler = *ref.read(schedulerProvider);
    try {
        auto settled = withTimeout(ref.container().future(pushBootstrapProvider), *scheduler, pushTokenWaitLimit);
        std::optional<QString> token = co_await std::move(settled);
        co_return token;
    } catch (...) {
        // Whatever goes wrong with push must not stop the registration, which continues without a
        // token.
        co_return std::nullopt;
    }
}

}  // namespace

QList<DeviceListItem> sortMyDevices(QList<DeviceListItem> devices) {
    // Being stable, the sort leaves devices with the same flag and time in the order received.
    // With the current device last seen at 5 and others at 9 and unknown, the result is 5, 9,
    // unknown.
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceListItem& a, const DeviceListItem& b) {
        if (a.isCurrent != b.isCurrent) return a.isCurrent;
        return a.lastSeenAtMs.value_or(0) > b.lastSeenAtMs.value_or(0);
    });
    return devices;
}

const FutureProvider<QList<DeviceListItem>> myDevicesProvider{
    QStringLiteral("myDevicesProvider"),
    [](Ref ref) -> QCoro::Task<QList<DeviceListItem>> {
        const std::shared_ptr<DeviceApi> api = *ref.watch(deviceApiProvider);
        // Without a service the list is empty rather than an error; a failing request below does
        // become the provider's error.
        if (!api) co_return QList<DeviceListItem>{};
        auto task = api->listMyDevices();
        QList<DeviceListItem> devices = co_await std::move(task);
        co_return sortMyDevices(std::move(devices));
    },
    ProviderOptions{.autoDispose = true}};

const Provider<std::shared_ptr<DeviceRegistrationCoordinator>> deviceRegistrationCoordinatorProvider{
    QStringLiteral("deviceRegistrationCoordinatorProvider"), [](Ref& ref) -> std::shared_ptr<DeviceRegistrationCoordinator> {
        (void)ref.watch(currentUserIdProvider);
        // The scheduler is read, not watched, so that only a change of user replaces the
        // coordinator and the outcome reported to it.
        return std::make_shared<RegistrationCoordinator>(*ref.read(schedulerProvider));
    }};

// An empty id stands for nobody signed in. Going straight from one account to another leaves this
// true, so code that depends on the account itself has to watch the id, as the registration below
// does.
const Provider<bool> isSignedInProvider{QStringLiteral("isSignedInProvider"),
                                        [](Ref& ref) { return !ref.watch(currentUserIdProvider)->isEmpty(); }};

const FutureProvider<std::optional<DeviceRegistrationResult>> deviceRegistrationProvider{
    QStringLiteral("deviceRegistrationProvider"), [](Ref ref) -> QCoro::Task<std::optional<DeviceRegistrationResult>> {
        if (ref.watch(currentUserIdProvider)->isEmpty()) co_return std::nullopt;
        std::optional<QString> token;
        {
            auto waiting = awaitPushToken(ref);
            token = co_await std::move(waiting);
        }
        // A newer build (another user, a changed push set-up) registers instead.
        if (!ref.mounted()) co_return std::nullopt;
        // Reading instead of watching keeps a replaced service or coordinator from registering the
        // device a second time.
        const std::shared_ptr<DeviceApi> api = *ref.read(deviceApiProvider);
        const std::shared_ptr<DeviceRegistrationCoordinator> coordinator = *ref.read(deviceRegistrationCoordinatorProvider);
        const bool withToken = token && !token->isEmpty();
        try {
            // Thrown inside the try so that a missing service takes the same way as a failed
            // request: reported, logged, empty result.
            if (!api) throw AppException(QStringLiteral("no device service"));
            auto registration = api->registerDevice(token);
            DeviceRegistrationResult result = co_await std::move(registration);
            // The coordinator was fetched before the request, so the outcome reaches the one this
            // build started with even if the user changes meanwhile.
            if (coordinator) coordinator->reportRegistered();
            // Whether a token went out, never the token itself: it is a credential.
            qDebug().noquote() << QStringLiteral("[Device] registered ") + result.deviceId +
                                      QStringLiteral(" (push_token=") + (withToken ? QStringLiteral("true")
                                                                                    : QStringLiteral("false")) +
                                      QLatin1Char(')');
            co_return result;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (coordinator) coordinator->reportFailure(error);
            qWarning().noquote() << QStringLiteral("[Device] register failed: ") + describeException(error);
            co_return std::nullopt;
        }
    }};

const FutureProvider<NoAppReport> deviceAppReportProvider{
    QStringLiteral("deviceAppReportProvider"), [](Ref ref) -> QCoro::Task<NoAppReport> {
        (void)ref.watch(isSignedInProvider);
        co_return NoAppReport{};
    }};

}  // namespace ostrel
