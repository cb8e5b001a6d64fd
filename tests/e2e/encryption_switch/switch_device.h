#pragma once

// One signed-in installation against the stand-in service, with the app's own REST client, key
// stores, policy and realtime connection; only the socket is tapped to read the handshakes.
#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/crypto/preference_e2ee_policy.h"
#include "app/core/network/api_key_service_client.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/device/device_identity.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/e2ee/e2ee_toggle.h"
#include "app/framework/async/run_task.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {

using namespace std::chrono_literals;

/// Lets fake time run in small steps, with the real sockets carrying the traffic, until `task`
/// finishes.
template <typename T>
inline T runAgainst(ServiceFixture& fixture, QCoro::Task<T> task, std::chrono::milliseconds bound = 60s) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::capture(std::move(task), outcome);
    if (!waitUntil(fixture, [&] { return outcome->done; }, bound))
        throw TimeoutException(QStringLiteral("task still running after the fake-time bound"));
    return detail::finish(*outcome);
}

/// The app's key client, with the key upload held back for `delay` before it is sent: a
/// publication that hangs past the switch's limit and lands later.
class SlowKeyUpload final : public KeyServiceClient {
public:
    SlowKeyUpload(std::shared_ptr<KeyServiceClient> inner, Scheduler& scheduler, std::chrono::milliseconds delay)
        : m_inner(std::move(inner)), m_scheduler(scheduler), m_delay(delay) {}
    QCoro::Task<JsonValue> get(QString path) override { return m_inner->get(std::move(path)); }
    QCoro::Task<JsonValue> post(QString path, Json body) override { return m_inner->post(std::move(path), std::move(body)); }
    QCoro::Task<JsonValue> put(QString path, Json body) override {
        if (path == QLatin1String("/devices/me/keys")) {
            auto held = m_scheduler.sleep(m_delay);
            co_await std::move(held);
        }
        auto sent = m_inner->put(std::move(path), std::move(body));
        co_return co_await std::move(sent);
    }

private:
    std::shared_ptr<KeyServiceClient> m_inner;
    Scheduler& m_scheduler;
    std::chrono::milliseconds m_delay;
};

/// One signed-in installation: preferences and secrets in its own folder, signed in with a token
/// of the running service, its realtime connection up.
class SwitchDevice {
public:
    SwitchDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : fixture(fixture), userId(std::move(userId)), deviceId(std::move(deviceId)) {
        preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("preferences.json")), fixture.scheduler());
        preferences->setString(PreferencesDeviceIdProvider::prefsKey, this->deviceId);
        account->device = this->deviceId;
        account->token = token();
    }
    ~SwitchDevice() { container.reset(); }

    /// `keyUploadDelay`: hold the key upload back this long; `extra` joins the container's overrides.
    void start(std::optional<std::chrono::milliseconds> keyUploadDelay = std::nullopt, std::vector<Override> extra = {}) {
        auto prefs = preferences;
        std::shared_ptr<Scheduler> scheduler = borrowedScheduler(fixture);
        std::vector<Override> overrides = connectionOverrides(scheduler, [this] { return openChannel(); }, account, prefs);
        overrides.push_back(preferencesStoreProvider.overrideWithValue(prefs));
        overrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(fixture.baseUrl())));
        overrides.push_back(secureStoreProvider.overrideWithValue(
            fileSecureStore(prefs, scheduler, m_dir.filePath(QStringLiteral("secrets.json")))));
        overrides.push_back(inboundFrameStoreProvider.overrideWithValue(inbound));
        if (keyUploadDelay) {
            Scheduler* clock = &fixture.scheduler();
            const std::chrono::milliseconds delay = *keyUploadDelay;
            overrides.push_back(keyServiceClientProvider.overrideWith([clock, delay](Ref& ref) -> std::shared_ptr<KeyServiceClient> {
                return std::make_shared<SlowKeyUpload>(std::make_shared<ApiKeyServiceClient>(*ref.watch(apiClientProvider)),
                                                       *clock, delay);
            }));
        }
        for (Override& o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        const std::shared_ptr<SessionTokens> tokens = *container->read(sessionTokensProvider);
        runAgainst(fixture, tokens->load());
        runAgainst(fixture, tokens->setAccessToken(token()));
        setCurrentUserId(*container, userId);
        (void)container->read(wsProvider);
    }

    /// What the app's registration step does once it has registered the device with the service.
    void registerDevice() {
        const std::shared_ptr<DeviceApi> devices = *container->read(deviceApiProvider);
        runAgainst(fixture, devices->registerDevice());
        (*container->read(deviceRegistrationCoordinatorProvider))->reportRegistered();
    }

    E2eeToggleResult toggle(bool on) { return runAgainst(fixture, setE2eeEnabled(*container, on)); }

    bool connected() { return container->read(wsProvider).state().status == WsConnStatus::connected; }
    /// Whether each handshake so far announced the "e2ee" capability, in order.
    QList<bool> handshakes() const {
        QList<bool> announced;
        for (const auto& log : logs) {
            for (const Envelope& hello : log->sent(QStringLiteral("connect"))) {
                const Json* caps = jsonObject(hello.payload.get(), "capabilities");
                announced.push_back(caps && jsonBool(*caps, "e2ee"));
            }
        }
        return announced;
    }
    bool localSwitch() const { return preferences->getBool(PreferenceE2EEPolicy::preferenceKey).value_or(false); }
    bool remoteSwitch() {
        const HttpResult reply = fixture.get(QStringLiteral("/v1/users/me/e2ee"), ServiceFixture::bearer(token()));
        EXPECT_EQ(reply.code(), 0) << reply.body.toStdString();
        return jsonBool(reply.data(), "enabled");
    }
    qint64 onetimeStock() {
        ServiceFixture::Headers headers = ServiceFixture::bearer(token());
        headers.append({QByteArrayLiteral("X-Device-Id"), deviceId.toUtf8()});
        const HttpResult reply = fixture.get(QStringLiteral("/v1/devices/me/keys/onetime/count"), headers);
        return jsonIntOr(reply.data(), "count", -1);
    }
    QByteArray identityPublicKey() {
        const IdentityKey identity(*container->read(e2eeSecureStorageProvider));
        return runAgainst(fixture, identity.getOrGenerate()).publicKey;
    }

    ServiceFixture& fixture;
    const QString userId;
    const QString deviceId;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<FakeAccountHooks> account = std::make_shared<FakeAccountHooks>();
    QList<std::shared_ptr<ChannelLog>> logs;
    /// Where received frames go; set before start().
    std::shared_ptr<InboundFrameStore> inbound = std::make_shared<RecordingStore>();
    std::unique_ptr<ProviderContainer> container;

private:
    QString token() const { return fixture.accessToken(userId, deviceId); }
    QCoro::Task<std::unique_ptr<WsChannelAdapter>> openChannel() {
        co_return openTappedChannel(fixture, logs, std::make_shared<QSet<QString>>());
    }

    QTemporaryDir m_dir;
};

}  // namespace ostrel::test
