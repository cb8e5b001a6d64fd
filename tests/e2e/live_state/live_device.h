#pragma once

// One signed-in installation wired as the running app wires it: the real inbound handlers, the
// real chat list behind the same sinks the application entry installs (app/main's
// realtimeSinkOverrides and chatListSinkOverrides), its own per-user database file, preferences
// and secrets, the real REST client and a real socket to the in-process stand-in service. A
// restart is a new container over the same files, the database opened afresh.
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/main/app_overrides.h"
#include "tests/core/db/db_test_support.h"
#include "tests/e2e/realtime/realtime_device.h"

namespace ostrel::test {

class LiveDevice final : public SignedInDevice {
public:
    using SignedInDevice::SignedInDevice;
    ~LiveDevice() { stop(); }

    /// The app starts signed in and connects.
    void start() {
        stop();
        openPreferences(true);
        db = databaseIn(m_dir.filePath(QStringLiteral("db")));
        auto secrets = secretsFile();
        std::vector<Override> overrides = serviceConnection();
        for (Override& o : restOverrides(secrets)) overrides.push_back(std::move(o));
        overrides.push_back(appDatabaseProvider.overrideWithValue(db));
        overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
            [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
        for (Override& o : chatListSinkOverrides()) overrides.push_back(std::move(o));
        for (Override& o : realtimeSinkOverrides()) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        signIn(secrets);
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

    ChatListNotifier& list() { return container->read(chatListProvider); }
    /// The chat's row in the list, when it has one.
    std::optional<Chat> row(const QString& chatId) { return list().state().row(chatId); }
    /// The chat as its page holds it open.
    MessageNotifier& open(const QString& chatId) { return container->read(messageProvider(chatId)); }

    DatabaseHandle db;
};

}  // namespace ostrel::test
