#pragma once

// One signed-in installation wired as the running app wires it: the real inbound handlers, the
// real chat list behind the same sinks the application entry installs (app/main's
// realtimeSinkOverrides and chatListSinkOverrides), its own per-user database file, preferences
// and secrets, the real REST client and a real socket to the in-process stand-in service. A
// restart is a new container over the same files, the database opened afresh.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/network/session_tokens.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/device/device_identity.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/main/app_overrides.h"
#include "tests/core/db/db_test_support.h"
#include "tests/e2e/realtime/realtime_device.h"

namespace ostrel::test {

class LiveDevice {
public:
    LiveDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : userId(std::move(userId)), deviceId(std::move(deviceId)), m_fixture(fixture) {
        account->device = this->deviceId;
        account->token = m_fixture.accessToken(this->userId, this->deviceId);
    }
    LiveDevice(const LiveDevice&) = delete;
    LiveDevice& operator=(const LiveDevice&) = delete;
    ~LiveDevice() { stop(); }

    /// The app starts signed in and connects.
    void start() {
        stop();
        preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("preferences.json")), m_fixture.scheduler());
        // The installation's device id, as the first start stored it.
        preferences->setString(PreferencesDeviceIdProvider::prefsKey, deviceId);
        db = databaseIn(m_dir.filePath(QStringLiteral("db")));
        auto scheduler = borrowedScheduler(m_fixture);
        auto secureStore = fileSecureStore(preferences, scheduler, m_dir.filePath(QStringLiteral("secrets.json")));
        std::vector<Override> overrides =
            connectionOverrides(scheduler, [this] { return openChannel(); }, account, preferences);
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(secureStoreProvider.overrideWithValue(secureStore));
        overrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(m_fixture.baseUrl())));
        overrides.push_back(appDatabaseProvider.overrideWithValue(db));
        overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
            [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
        for (Override& o : chatListSinkOverrides()) overrides.push_back(std::move(o));
        for (Override& o : realtimeSinkOverrides()) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        runTask(secureStore->open());
        runTask((*container->read(sessionTokensProvider))->setAccessToken(*account->token));
        setCurrentUserId(*container, userId);
        (void)ws();
    }
    /// The app quits; its files stay for the next start.
    void stop() {
        container.reset();
        if (preferences) preferences->flush();
        preferences.reset();
        if (db) closeNow(*db);
        db.reset();
    }

    WsNotifier& ws() { return container->read(wsProvider); }
    bool connected() { return ws().state().status == WsConnStatus::connected; }
    ChatListNotifier& list() { return container->read(chatListProvider); }
    /// The chat's row in the list, when it has one.
    std::optional<Chat> row(const QString& chatId) { return list().state().row(chatId); }
    /// The chat as its page holds it open.
    MessageNotifier& open(const QString& chatId) { return container->read(messageProvider(chatId)); }
    QList<Envelope> received(const QString& event) const { return receivedOver(logs, event); }

    const QString userId;
    const QString deviceId;
    std::shared_ptr<FakeAccountHooks> account = std::make_shared<FakeAccountHooks>();
    std::shared_ptr<Preferences> preferences;
    DatabaseHandle db;
    QList<std::shared_ptr<ChannelLog>> logs;
    std::unique_ptr<ProviderContainer> container;

private:
    QCoro::Task<std::unique_ptr<WsChannelAdapter>> openChannel() {
        co_return openTappedChannel(m_fixture, logs, std::make_shared<QSet<QString>>());
    }

    ServiceFixture& m_fixture;
    QTemporaryDir m_dir;
};

}  // namespace ostrel::test
