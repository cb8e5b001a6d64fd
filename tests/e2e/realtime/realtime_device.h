#pragma once

// One signed-in installation of the app against the in-process stand-in service: its own provider
// container, preferences file and message store, a real socket to the service, and a tap on that
// socket that records every frame the client sends and can hide chosen inbound events from it.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/support/service_fixture.h"

#include <QSet>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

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

class RealtimeDevice {
public:
    RealtimeDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : m_fixture(fixture), userId(std::move(userId)), deviceId(std::move(deviceId)) {
        account->device = this->deviceId;
        account->token = m_fixture.accessToken(this->userId, this->deviceId);
        reopenPreferences();
    }
    ~RealtimeDevice() { stop(); }

    /// Builds the app side and lets it connect (signed in as `userId`).
    void start() {
        stop();
        std::vector<Override> overrides = connectionOverrides(
            borrowedScheduler(m_fixture), [this] { return openChannel(); }, account, preferences);
        overrides.push_back(inboundFrameStoreProvider.overrideWithValue(store));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, userId);
        (void)ws();
    }
    /// The app quits: its connection closes with it.
    void stop() { container.reset(); }
    /// A new process reads the preferences file afresh.
    void reopenPreferences() {
        preferences.reset();
        preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("preferences.json")),
                                                    m_fixture.scheduler());
    }

    WsNotifier& ws() { return container->read(wsProvider); }
    WsConnStatus status() { return ws().state().status; }
    /// Every frame this device sent, over all its connections.
    QList<Envelope> sent(const QString& event) const { return sentOver(logs, event); }
    /// Every frame that reached this device's client, over all its connections.
    QList<Envelope> received(const QString& event) const { return receivedOver(logs, event); }

    ServiceFixture& m_fixture;
    const QString userId;
    const QString deviceId;
    std::shared_ptr<FakeAccountHooks> account = std::make_shared<FakeAccountHooks>();
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    std::shared_ptr<QSet<QString>> hidden = std::make_shared<QSet<QString>>();
    std::shared_ptr<Preferences> preferences;
    QList<std::shared_ptr<ChannelLog>> logs;
    std::unique_ptr<ProviderContainer> container;

private:
    QCoro::Task<std::unique_ptr<WsChannelAdapter>> openChannel() {
        co_return openTappedChannel(m_fixture, logs, hidden);
    }

    QTemporaryDir m_dir;
};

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

/// A chat message from `senderId` as the service relays it into a queue.
inline Envelope chatMessage(const QString& chatId, const QString& senderId, const QString& messageId) {
    return frame(QStringLiteral("message.send"), {{"message_id", messageId}, {"message", {{"body", {{"fragments", Json::array()}}}}}},
                 {{"chat_id", chatId},
                  {"chat_type", "direct"},
                  {"to", {{"id", chatId}, {"type", "direct"}}},
                  {"sender", {{"id", senderId}, {"type", "user"}}}});
}

}  // namespace ostrel::test
