#pragma once

// One signed-in installation whose chat list runs against the in-process stand-in service: its
// own provider container, preferences and secrets files and per-user database under temporary
// folders, the real REST client and a real socket. Inbound chat messages are stored in the
// database and handed to the chat list, as the realtime layer does.
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/message_repository.h"
#include "app/core/network/ws/inbound_message_mapper.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/text/preview_for_message.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/services/prefs/chat_local_prefs.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "tests/e2e/realtime/realtime_device.h"
#include "tests/support/temp_roots.h"

#include <gtest/gtest.h>

namespace ostrel::test {

/// Keeps inbound chat messages in the user's database, then tells the chat list.
class DatabaseInboundStore final : public InboundFrameStore {
public:
    QCoro::Task<bool> store(const Envelope& envelope) override {
        if (!container) co_return false;
        const std::shared_ptr<ChatMessageRepository> messages = *container->read(chatMessageRepositoryProvider);
        if (!messages) co_return false;
        const Message message = fromWire(envelope);
        auto storing = messages->upsertFinalized(message);
        co_await std::move(storing);
        if (!container) co_return true;
        const std::shared_ptr<ChatListInboundSink> chatList = *container->read(chatListInboundSinkProvider);
        fireAndForget(chatList->onIncomingMessage(message.chatId, message.emittedAt,
                                                  previewForMessage(message.fragments, message.metadata),
                                                  message.senderId, message.mentions, envelope.chatType),
                      QStringLiteral("test_inbound_chat_list"));
        co_return true;
    }
    ProviderContainer* container = nullptr;
};

class ChatListClient final : public SignedInDevice {
public:
    using SignedInDevice::SignedInDevice;
    ~ChatListClient() { stop(); }

    /// The app starts, signed in; `origin` replaces the service's address (a dead one: offline).
    void start(const std::optional<QString>& origin = std::nullopt) {
        stop();
        openPreferences(true);
        auto secrets = secretsFile();
        std::vector<Override> overrides = serviceConnection();
        for (Override& o : restOverrides(secrets, origin)) overrides.push_back(std::move(o));
        overrides.push_back(inboundFrameStoreProvider.overrideWithValue(std::shared_ptr<InboundFrameStore>(inbound)));
        for (Override& o : chatListSinkOverrides()) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        inbound->container = container.get();
        signIn(secrets);
    }
    void stop() {
        inbound->container = nullptr;
        container.reset();
        // The next start reads the file afresh, as a new process would.
        if (preferences) preferences->flush();
        preferences.reset();
    }

    /// The chat list once the user's database is open and its start-up hydration finished.
    ChatListNotifier& list() {
        EXPECT_TRUE(waitUntil(fixture, [this] {
            return *container->read(chatCursorRepositoryProvider) != nullptr && !container->read(chatListProvider).hydrating();
        }));
        return container->read(chatListProvider);
    }
    /// Connects the realtime socket (the read marks need it).
    void connect() {
        (void)ws();
        EXPECT_TRUE(waitUntil(fixture, [this] { return ws().isConnected(); }));
    }
    std::shared_ptr<ChatMessageRepository> messages() { return *container->read(chatMessageRepositoryProvider); }

    std::shared_ptr<DatabaseInboundStore> inbound = std::make_shared<DatabaseInboundStore>();
};

}  // namespace ostrel::test
