#pragma once

// One signed-in installation against the stand-in service, with the app's own REST client, key
// stores, policy and realtime connection; only the socket is tapped to read the handshakes.
#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/crypto/preference_e2ee_policy.h"
#include "app/core/network/api_key_service_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/e2ee/e2ee_toggle.h"
#include "app/framework/async/run_task.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <gtest/gtest.h>

namespace ostrel::test {

using namespace std::chrono_literals;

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
class SwitchDevice final : public SignedInDevice {
public:
    SwitchDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : SignedInDevice(fixture, std::move(userId), std::move(deviceId)) {
        openPreferences(true);
    }

    /// `keyUploadDelay`: hold the key upload back this long; `extra` joins the container's overrides.
    void start(std::optional<std::chrono::milliseconds> keyUploadDelay = std::nullopt, std::vector<Override> extra = {}) {
        std::vector<Override> overrides = serviceConnection();
        for (Override& o : restOverrides(secretsFile())) overrides.push_back(std::move(o));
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
        signInAsStartupDoes();
        (void)ws();
    }

    /// What the app's registration step does once it has registered the device with the service.
    void registerDevice() {
        const std::shared_ptr<DeviceApi> devices = *container->read(deviceApiProvider);
        runAgainst(fixture, devices->registerDevice());
        (*container->read(deviceRegistrationCoordinatorProvider))->reportRegistered();
    }

    E2eeToggleResult toggle(bool on) { return runAgainst(fixture, setE2eeEnabled(*container, on)); }

    /// Whether each handshake so far announced the "e2ee" capability, in order.
    QList<bool> handshakes() const {
        QList<bool> announced;
        for (const Envelope& hello : sent(QStringLiteral("connect"))) {
            const Json* caps = jsonObject(hello.payload.get(), "capabilities");
            announced.push_back(caps && jsonBool(*caps, "e2ee"));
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
        const HttpResult reply =
            fixture.get(QStringLiteral("/v1/devices/me/keys/onetime/count"), deviceHeaders(fixture, userId, deviceId));
        return jsonIntOr(reply.data(), "count", -1);
    }
    QByteArray identityPublicKey() {
        const IdentityKey identity(*container->read(e2eeSecureStorageProvider));
        return runAgainst(fixture, identity.getOrGenerate()).publicKey;
    }

    /// Where received frames go; set before start().
    std::shared_ptr<InboundFrameStore> inbound = std::make_shared<RecordingStore>();
};

}  // namespace ostrel::test
