// This installation's device id, its registration with the service, and the coordinator that
// waiters use.
#include "app/core/models/format_exception.h"
#include "app/core/services/device/device_api.h"
#include "app/core/services/device/device_identity.h"
#include "app/core/services/device/device_registration_coordinator.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "tests/support/canned_http_server.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

TEST(DeviceId, is_created_once_stored_and_stable) {
    TempRoots roots;
    FakeScheduler scheduler;
    const QString path = roots.path() + "/preferences.json";
    QString first;
    {
        // This store and its provider are gone before the file is opened again, so the check after
        // the block reads what reached the disk, not an object still in memory.
        auto preferences = std::make_shared<Preferences>(path, scheduler);
        PreferencesDeviceIdProvider ids(preferences);
        first = runTask(ids.getDeviceId());
        EXPECT_EQ(runTask(ids.getDeviceId()), first);
        EXPECT_EQ(QUuid(first).version(), QUuid::Random);
        // If the write were still pending, a crash just after the id was handed out could lose it,
        // and the next start would make a different one.
        EXPECT_FALSE(preferences->hasPendingWrite()) << "stored before it is used";
    }
    auto reopened = std::make_shared<Preferences>(path, scheduler);
    EXPECT_EQ(PreferencesDeviceIdProvider(reopened).deviceId(), first);
}

TEST(DeviceListItem, parses_the_service_entries) {
    // The entry leaves out platform and is_current, which fall back to unknown and false, and its
    // empty registered_at reads as no time at all.
    const auto item = DeviceListItem::fromJson(Json::parse(R"({"device_id":"d1","registered_at":"",
        "last_seen_at":"2026-03-05T07:05:09.123Z","app_version":"1.0","e2ee":{"registered":true,"ik_fingerprint":"ab"}})"));
    EXPECT_EQ(item.deviceId, "d1");
    EXPECT_EQ(item.platform, "unknown");
    EXPECT_EQ(item.registeredAtMs, std::nullopt);
    // 2026-03-05T07:05:09.123Z in milliseconds since the Unix epoch; the last three digits are the
    // fraction, so it must not be cut to whole seconds.
    EXPECT_EQ(item.lastSeenAtMs, 1'772'694'309'123);
    EXPECT_FALSE(item.isCurrent);
    EXPECT_TRUE(item.e2eeRegistered);
    EXPECT_EQ(item.ikFingerprint, "ab");
    // A time that cannot be parsed counts as absent and does not reject the entry, unlike the
    // wrong types below.
    EXPECT_EQ(DeviceListItem::fromJson(Json::parse(R"({"device_id":"d","registered_at":"soon"})")).registeredAtMs,
              std::nullopt);

    // A missing device_id, a field of the wrong JSON type, also inside e2ee, and a top level that
    // is not an object each throw. Values are not converted: the string "yes" is no boolean, and
    // neither is the number 1.
    for (const char* wrong : {R"({"platform":"ios"})", R"({"device_id":1})", R"({"device_id":"d","platform":3})",
                              R"({"device_id":"d","app_version":1})", R"({"device_id":"d","is_current":"yes"})",
                              R"({"device_id":"d","e2ee":[]})", R"({"device_id":"d","e2ee":{"registered":1}})",
                              R"({"device_id":"d","e2ee":{"ik_fingerprint":false}})", R"([1])"})
        EXPECT_THROW(DeviceListItem::fromJson(Json::parse(wrong)), FormatException) << wrong;
}

TEST(DevicePlatformLabel, names_the_five_platforms_and_passes_others_through) {
    const std::pair<const char*, const char*> cases[] = {{"android", "Android"}, {"ios", "iOS"},     {"macos", "macOS"},
                                                         {"windows", "Windows"}, {"linux", "Linux"}, {"fuchsia", "fuchsia"},
                                                         {"", ""}};
    // A name outside the five known ones comes back unchanged, the empty string included.
    for (const auto& [platform, label] : cases) EXPECT_EQ(devicePlatformLabel(platform), label);
}

TEST(RegistrationCoordinator, waiters_follow_the_reported_outcome_or_give_up_after_10_s) {
    // The fake clock lets the ten-second limit pass without real waiting and makes the elapsed
    // time exact.
    auto scheduler = std::make_shared<FakeScheduler>();
    RegistrationCoordinator coordinator(scheduler);

    // A failure releases the current waiters with its error; the next wait starts afresh.
    auto failing = coordinator.ensureRegistered();
    coordinator.reportFailure(std::make_exception_ptr(AppException("registration refused")));
    EXPECT_THROW(runTaskOnFakeTime(std::move(failing), *scheduler), AppException);

    auto timingOut = coordinator.ensureRegistered();
    const qint64 start = scheduler->nowMs();
    EXPECT_THROW(runTaskOnFakeTime(std::move(timingOut), *scheduler), TimeoutException);
    // The earlier failure is not replayed to this waiter: with no report at all it gets a timeout,
    // exactly 10000 ms after it began.
    EXPECT_EQ(scheduler->nowMs() - start, 10'000);

    auto first = coordinator.ensureRegistered();
    auto second = coordinator.ensureRegistered();
    // Nine seconds is one short of the limit, so both waiters are still pending when the single
    // report below releases them.
    scheduler->advance(9s);
    coordinator.reportRegistered();
    EXPECT_NO_THROW(runTaskOnFakeTime(std::move(first), *scheduler));
    EXPECT_NO_THROW(runTaskOnFakeTime(std::move(second), *scheduler));
    EXPECT_TRUE(coordinator.isRegistered());
    // Success is remembered, unlike a failure: a wait begun after the report completes without a
    // new one.
    EXPECT_NO_THROW(runTaskOnFakeTime(coordinator.ensureRegistered(), *scheduler, 0ms));
}

TEST(RestDeviceApi, registration_body_leaves_out_what_is_unknown) {
    RestTestEnv env;
    // The server gives the same success reply to each request and keeps what it received, so the
    // bodies can be checked below.
    CannedHttpServer canned([](const CannedRequest&) { return CannedReply{200, {}, R"({"code":0,"data":{}})"}; });
    auto client = env.makeClient(canned.origin());
    const QString id = env.deviceIds->deviceId();

    RestDeviceApi withVersion(client, env.deviceIds, "1.4.0");
    // The reply's data is empty, yet the result carries this installation's id, so that id does
    // not depend on the reply. A null push token counts as unknown and is left out of the body.
    EXPECT_EQ(env.run(withVersion.registerDevice(QString())).deviceId, id);
    env.run(withVersion.registerDevice(QStringLiteral("push-1")));
    RestDeviceApi withoutVersion(client, env.deviceIds, {});
    env.run(withoutVersion.registerDevice());

    // Fatal on a mismatch, because the loop below indexes three requests.
    ASSERT_EQ(canned.requests().size(), 3);
    // The bodies are compared byte for byte, so the key order counts too: device_id, platform,
    // app_version, push_token.
    const QByteArray expected[] = {
        R"({"device_id":")" + id.toUtf8() + R"(","platform":"linux","app_version":"1.4.0"})",
        R"({"device_id":")" + id.toUtf8() + R"(","platform":"linux","app_version":"1.4.0","push_token":"push-1"})",
        R"({"device_id":")" + id.toUtf8() + R"(","platform":"linux"})",
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(canned.requests()[i].target, "/v1/devices");
        EXPECT_EQ(canned.requests()[i].body, expected[i]);
    }
}

TEST(RestDeviceApi, registers_lists_and_removes_devices_on_the_service) {
    RestTestEnv env;
    env.signIn();
    RestDeviceApi devices(env.client, env.deviceIds, "1.4.0");
    env.run(devices.registerDevice());

    const QList<DeviceListItem> listed = env.run(devices.listMyDevices());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].deviceId, env.deviceIds->deviceId());
    EXPECT_EQ(listed[0].platform, "linux");
    EXPECT_TRUE(listed[0].isCurrent);
    ASSERT_TRUE(listed[0].registeredAtMs);
    // The exact time is not known here, so it is bounded: no later than the environment's clock
    // and less than 1000 ms behind it.
    EXPECT_LE(*listed[0].registeredAtMs, env.scheduler->nowMs());
    EXPECT_GT(*listed[0].registeredAtMs, env.scheduler->nowMs() - 1000);

    // The same foreign id goes through both calls: removeDevice passes the refusal on as an
    // ApiException, while unregister completes normally.
    EXPECT_THROW(env.run(devices.removeDevice("someone-else")), ApiException);
    EXPECT_NO_THROW(env.run(devices.unregister("someone-else"))) << "unregistering swallows failures";
    // This has to follow the other calls, which need the session that it ends.
    env.run(devices.removeDevice(env.deviceIds->deviceId()));
    // The removed device's own session is refused from then on, so it cannot even list.
    EXPECT_ANY_THROW(env.run(devices.listMyDevices()));
}

}  // namespace
}  // namespace ostrel::test
