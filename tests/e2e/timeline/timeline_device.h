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

class TimelineDevice final : public InboundInstallation {
public:
    using InboundInstallation::InboundInstallation;
    ~TimelineDevice() { stop(); }

    void start() {
        stop();
        auto scheduler = borrowedScheduler(m_fixture);
        // The real REST client, signed in: receipts in a group fetch the member list.
        auto secureStore = fileSecureStore(preferences, scheduler, m_dir.filePath(QStringLiteral("secrets.json")));
        std::vector<Override> overrides =
            inboundOverrides(scheduler, chatMessageSinkResolverProvider.overrideWith([](Ref& ref) {
                return ChatMessageSinkResolver([ref](const QString& chatId) -> ChatTimelineSink* {
                    return &ref.container().read(messageProvider(chatId));
                });
            }));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(secureStoreProvider.overrideWithValue(secureStore));
        overrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(m_fixture.baseUrl())));
        for (const Override& o : extraOverrides) overrides.push_back(o);
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        runTask(secureStore->open());
        runTask((*container->read(sessionTokensProvider))->setAccessToken(*account->token));
        setCurrentUserId(*container, userId);
        (void)ws();
    }
    void stop() { container.reset(); }

    bool connected() { return ws().state().status == WsConnStatus::connected; }
    MessageNotifier& timeline(const QString& chatId) { return container->read(messageProvider(chatId)); }
    /// Every frame this device sent, over all its connections.
    QList<Envelope> sent(const QString& event) const { return sentOver(logs, event); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    /// Replace collaborators (the encryption policy and builder, say) when set before start().
    std::vector<Override> extraOverrides;
};

}  // namespace ostrel::test
