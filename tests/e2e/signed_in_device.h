#pragma once

// What every signed-in installation of the end-to-end tests shares: a folder of its own for the
// preferences and secrets files, the account with a token the running stand-in service issued,
// real sockets to that service tapped into logs, the container the app side is built in, and the
// ways to sign it in. Each test folder's device adds what it wires on top.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/network/session_tokens.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/device/device_identity.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/support/service_fixture.h"

#include <QSet>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <optional>

namespace ostrel::test {

/// Wraps the real socket: records sent frames into `log` and swallows inbound frames whose event
/// is in `hidden` (a lost answer, as far as the client can tell).
class TappedChannel final : public WsChannelAdapter {
public:
    TappedChannel(std::unique_ptr<WsChannelAdapter> inner, std::shared_ptr<ChannelLog> log,
                  std::shared_ptr<QSet<QString>> hidden)
        : m_inner(std::move(inner)), m_log(std::move(log)), m_hidden(std::move(hidden)) {
        QObject::connect(m_inner.get(), &WsChannelAdapter::textReceived, this, [this](const QString& text) {
            if (!m_hidden->isEmpty()) {
                const std::optional<Json> json = parseJsonObject(text.toUtf8());
                if (json && m_hidden->contains(jsonString(*json, "event"))) return;
            }
            m_log->receivedText.push_back(text);
            Q_EMIT textReceived(text);
        });
        QObject::connect(m_inner.get(), &WsChannelAdapter::bytesReceived, this, &WsChannelAdapter::bytesReceived);
        QObject::connect(m_inner.get(), &WsChannelAdapter::streamError, this, &WsChannelAdapter::streamError);
        QObject::connect(m_inner.get(), &WsChannelAdapter::streamDone, this, &WsChannelAdapter::streamDone);
    }
    bool send(const QString& text) override {
        const bool sent = m_inner->send(text);
        if (sent) m_log->sentText.push_back(text);
        return sent;
    }
    void flush() override { m_inner->flush(); }
    void close() override {
        m_log->closed = true;
        m_inner->close();
    }
    std::optional<int> closeCode() const override { return m_inner->closeCode(); }
    std::optional<QString> closeReason() const override { return m_inner->closeReason(); }

private:
    std::unique_ptr<WsChannelAdapter> m_inner;
    std::shared_ptr<ChannelLog> m_log;
    std::shared_ptr<QSet<QString>> m_hidden;
};

/// The fixture's scheduler for the app side, not owned: the fixture outlives every device.
inline std::shared_ptr<Scheduler> borrowedScheduler(ServiceFixture& fixture) {
    return std::shared_ptr<Scheduler>(&fixture.scheduler(), [](Scheduler*) {});
}

/// The secure store as it is where no keyring answers: an owner-only file at `path`. Not opened yet.
inline std::shared_ptr<SecureStore> fileSecureStore(std::shared_ptr<Preferences> preferences,
                                                    std::shared_ptr<Scheduler> scheduler, const QString& path) {
    SecureStore::Options secrets;
    secrets.backend = SecretBackendKind::file;
    secrets.filePath = path;
    return std::make_shared<SecureStore>(std::move(preferences), std::move(scheduler), secrets);
}

/// A real socket to the service for one connection attempt, tapped into a new log kept in `logs`.
/// The service's address is read per attempt: a restarted service listens on a new port.
inline std::unique_ptr<WsChannelAdapter> openTappedChannel(ServiceFixture& fixture, QList<std::shared_ptr<ChannelLog>>& logs,
                                                           std::shared_ptr<QSet<QString>> hidden) {
    auto log = std::make_shared<ChannelLog>();
    logs.push_back(log);
    return std::make_unique<TappedChannel>(WsChannelAdapter::open(QUrl(fixture.wsUrl())), log, std::move(hidden));
}

/// Every frame of `event` the client sent, over all the connections in `logs`.
inline QList<Envelope> sentOver(const QList<std::shared_ptr<ChannelLog>>& logs, const QString& event) {
    QList<Envelope> result;
    for (const auto& log : logs) result += log->sent(event);
    return result;
}

/// Every frame of `event` that reached the client, over all the connections in `logs`.
inline QList<Envelope> receivedOver(const QList<std::shared_ptr<ChannelLog>>& logs, const QString& event) {
    QList<Envelope> result;
    for (const auto& log : logs) result += log->received(event);
    return result;
}

/// What every signed-in installation of these tests replaces to reach the service: the clock and
/// timers, the socket per attempt, the account, no reconnect jitter, and the v1 acknowledgement
/// mark kept in `preferences`.
inline std::vector<Override> connectionOverrides(std::shared_ptr<Scheduler> scheduler, WsV2Client::ChannelFactory channels,
                                                 std::shared_ptr<WsAccountHooks> account,
                                                 std::shared_ptr<Preferences> preferences) {
    std::vector<Override> overrides;
    overrides.push_back(schedulerProvider.overrideWithValue(std::move(scheduler)));
    overrides.push_back(wsChannelFactoryProvider.overrideWithValue(std::move(channels)));
    overrides.push_back(wsAccountHooksProvider.overrideWithValue(std::move(account)));
    overrides.push_back(wsJitterSourceProvider.overrideWithValue([] { return 0.0; }));
    overrides.push_back(v1AckHighWaterStoreProvider.overrideWithValue(
        std::make_shared<V1AckHighWaterStore>([preferences] { return preferences; })));
    return overrides;
}

/// Advances the service's fake time in small steps until `done` holds; false after `bound`.
inline bool waitUntil(ServiceFixture& fixture, const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    using namespace std::chrono_literals;
    FakeScheduler& scheduler = fixture.fakeScheduler();
    const qint64 deadline = scheduler.nowMs() + bound.count();
    while (!done()) {
        if (scheduler.nowMs() >= deadline) return false;
        scheduler.advance(10ms);
    }
    return true;
}

/// Lets fake time run in small steps, with the real sockets carrying the traffic, until `task`
/// finishes.
template <typename T>
inline T runAgainst(ServiceFixture& fixture, QCoro::Task<T> task,
                    std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::capture(std::move(task), outcome);
    if (!waitUntil(fixture, [&] { return outcome->done; }, bound))
        throw TimeoutException(QStringLiteral("task still running after the fake-time bound"));
    return detail::finish(*outcome);
}

/// The headers of a REST call as `userId` on `deviceId`, bypassing the app's client.
inline ServiceFixture::Headers deviceHeaders(ServiceFixture& fixture, const QString& userId, const QString& deviceId) {
    ServiceFixture::Headers headers = ServiceFixture::bearer(fixture.accessToken(userId, deviceId));
    headers.append({QByteArrayLiteral("X-Device-Id"), deviceId.toUtf8()});
    return headers;
}

class SignedInDevice {
public:
    SignedInDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : fixture(fixture), userId(std::move(userId)), deviceId(std::move(deviceId)) {
        account->device = this->deviceId;
        account->token = token();
    }
    SignedInDevice(const SignedInDevice&) = delete;
    SignedInDevice& operator=(const SignedInDevice&) = delete;

    WsNotifier& ws() { return container->read(wsProvider); }
    bool connected() { return container && ws().state().status == WsConnStatus::connected; }
    /// Every frame of `event` this device sent, over all its connections.
    QList<Envelope> sent(const QString& event) const { return sentOver(logs, event); }
    /// Every frame of `event` that reached this device's client, over all its connections.
    QList<Envelope> received(const QString& event) const { return receivedOver(logs, event); }
    /// A file in the installation's own folder.
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    /// A token of the running service for this user and device (a restarted service issues new ones).
    QString token() const { return fixture.accessToken(userId, deviceId); }

protected:
    /// The device has stopped its app before; the container goes before the files it wrote.
    ~SignedInDevice() { container.reset(); }

    /// Declared first, so the files outlive everything that writes them.
    QTemporaryDir m_dir;

public:
    ServiceFixture& fixture;
    const QString userId;
    const QString deviceId;
    std::shared_ptr<FakeAccountHooks> account = std::make_shared<FakeAccountHooks>();
    std::shared_ptr<Preferences> preferences;
    /// Inbound events the tap swallows (none unless a test adds some).
    std::shared_ptr<QSet<QString>> hidden = std::make_shared<QSet<QString>>();
    QList<std::shared_ptr<ChannelLog>> logs;
    std::unique_ptr<ProviderContainer> container;

protected:
    /// Reads the preferences file afresh, as a new process does. `withDeviceId`: the file holds
    /// the installation's device id, as the first start stored it (the REST client names it).
    void openPreferences(bool withDeviceId) {
        preferences.reset();
        preferences =
            std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("preferences.json")), fixture.scheduler());
        if (withDeviceId) preferences->setString(PreferencesDeviceIdProvider::prefsKey, deviceId);
    }
    /// connectionOverrides of this device: its sockets tapped into `logs`, its account and preferences.
    std::vector<Override> serviceConnection() {
        return connectionOverrides(borrowedScheduler(fixture), [this] { return openChannel(); }, account, preferences);
    }
    /// The installation's secrets file, not opened yet.
    std::shared_ptr<SecureStore> secretsFile() {
        return fileSecureStore(preferences, borrowedScheduler(fixture), m_dir.filePath(QStringLiteral("secrets.json")));
    }
    /// What the app's REST client reads: the preferences, `secrets` and the service's address
    /// (`origin` in its place when given: a dead one is offline).
    std::vector<Override> restOverrides(std::shared_ptr<SecureStore> secrets,
                                        const std::optional<QString>& origin = std::nullopt) {
        std::vector<Override> overrides;
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(secureStoreProvider.overrideWithValue(std::move(secrets)));
        overrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(origin.value_or(fixture.baseUrl()))));
        return overrides;
    }
    /// Signs the built container in: `secrets` opened, the account's token handed to the session,
    /// the user made current.
    void signIn(const std::shared_ptr<SecureStore>& secrets) {
        runTask(secrets->open());
        runTask((*container->read(sessionTokensProvider))->setAccessToken(*account->token));
        setCurrentUserId(*container, userId);
    }
    /// Signs the built container in as the app's start-up does, the session loaded from the
    /// secrets first, with the sockets carrying traffic meanwhile.
    void signInAsStartupDoes() {
        const std::shared_ptr<SessionTokens> tokens = *container->read(sessionTokensProvider);
        runAgainst(fixture, tokens->load());
        runAgainst(fixture, tokens->setAccessToken(token()));
        setCurrentUserId(*container, userId);
    }

private:
    QCoro::Task<std::unique_ptr<WsChannelAdapter>> openChannel() { co_return openTappedChannel(fixture, logs, hidden); }
};

}  // namespace ostrel::test
