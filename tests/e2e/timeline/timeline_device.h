#pragma once

// One signed-in installation whose chats open real timelines: the full inbound handlers, its own
// per-user database, and the real messageProvider behind the sink resolver. The chat list and the
// ask inbox are the recording stand-ins of the inbound tests. Sends go through the real pipeline:
// real REST uploads and the real connection.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/features/chat/logic/message_notifier.h"
#include "tests/e2e/inbound/inbound_device.h"

namespace ostrel::test {

class TimelineDevice {
public:
    TimelineDevice(ServiceFixture& fixture, QString userId, QString deviceId)
        : m_fixture(fixture), userId(std::move(userId)), deviceId(std::move(deviceId)) {
        account->device = this->deviceId;
        account->token = m_fixture.accessToken(this->userId, this->deviceId);
        preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("preferences.json")), fixture.scheduler());
        db = databaseIn(m_dir.path());
        users = UserCache::create(nullptr, nullptr, std::make_shared<SystemClock>());
    }
    ~TimelineDevice() {
        stop();
        closeNow(*db);
    }

    void start() {
        stop();
        auto prefs = preferences;
        auto scheduler = std::shared_ptr<Scheduler>(&m_fixture.scheduler(), [](Scheduler*) {});
        // The real REST client, signed in: receipts in a group fetch the member list.
        SecureStore::Options secrets;
        secrets.backend = SecretBackendKind::file;
        secrets.filePath = m_dir.filePath(QStringLiteral("secrets.json"));
        auto secureStore = std::make_shared<SecureStore>(preferences, scheduler, secrets);
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(scheduler));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(secureStoreProvider.overrideWithValue(secureStore));
        overrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(m_fixture.baseUrl())));
        overrides.push_back(wsChannelFactoryProvider.overrideWithValue([this] { return openChannel(); }));
        overrides.push_back(wsAccountHooksProvider.overrideWithValue(account));
        overrides.push_back(wsJitterSourceProvider.overrideWithValue([] { return 0.0; }));
        overrides.push_back(v1AckHighWaterStoreProvider.overrideWithValue(
            std::make_shared<V1AckHighWaterStore>([prefs] { return prefs; })));
        overrides.push_back(appDatabaseProvider.overrideWithValue(db));
        overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
            [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
        overrides.push_back(chatListInboundSinkProvider.overrideWithValue(chatList));
        overrides.push_back(deviceIdentityProvider.overrideWithValue(std::make_shared<FixedDeviceId>(deviceId)));
        overrides.push_back(userCacheProvider.overrideWithValue(users));
        overrides.push_back(agentAskSinkProvider.overrideWithValue([this] { return asks.get(); }));
        overrides.push_back(chatMessageSinkResolverProvider.overrideWith([](Ref& ref) {
            return ChatMessageSinkResolver([ref](const QString& chatId) -> ChatTimelineSink* {
                return &ref.container().read(messageProvider(chatId));
            });
        }));
        for (const Override& o : extraOverrides) overrides.push_back(o);
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        runTask(secureStore->open());
        runTask((*container->read(sessionTokensProvider))->setAccessToken(*account->token));
        setCurrentUserId(*container, userId);
        (void)ws();
    }
    void stop() { container.reset(); }

    WsNotifier& ws() { return container->read(wsProvider); }
    bool connected() { return ws().state().status == WsConnStatus::connected; }
    MessageNotifier& timeline(const QString& chatId) { return container->read(messageProvider(chatId)); }
    QList<Envelope> received(const QString& event) const {
        QList<Envelope> result;
        for (const auto& log : logs) result += log->received(event);
        return result;
    }
    /// Every frame this device sent, over all its connections.
    QList<Envelope> sent(const QString& event) const {
        QList<Envelope> result;
        for (const auto& log : logs) result += log->sent(event);
        return result;
    }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    ServiceFixture& m_fixture;
    const QString userId;
    const QString deviceId;
    std::shared_ptr<FakeAccountHooks> account = std::make_shared<FakeAccountHooks>();
    std::shared_ptr<Preferences> preferences;
    DatabaseHandle db;
    std::shared_ptr<UserCache> users;
    std::shared_ptr<RecordingChatList> chatList = std::make_shared<RecordingChatList>();
    std::shared_ptr<RecordingAskInbox> asks = std::make_shared<RecordingAskInbox>();
    QList<std::shared_ptr<ChannelLog>> logs;
    std::unique_ptr<ProviderContainer> container;
    /// Replace collaborators (the encryption policy and builder, say) when set before start().
    std::vector<Override> extraOverrides;

private:
    QCoro::Task<std::unique_ptr<WsChannelAdapter>> openChannel() {
        auto log = std::make_shared<ChannelLog>();
        logs.push_back(log);
        co_return std::make_unique<TappedChannel>(WsChannelAdapter::open(QUrl(m_fixture.wsUrl())), log,
                                                  std::make_shared<QSet<QString>>());
    }

    QTemporaryDir m_dir;
};

}  // namespace ostrel::test
