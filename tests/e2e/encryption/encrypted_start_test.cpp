// The application's own start path with encryption on: a stored sign-in, keys in the key store, an
// encrypted message waiting in the stand-in service, and a user database that opens only after
// the realtime connection was made.
#include "app/core/db/user_database_opener.h"
#include "app/core/network/service_endpoints.h"
#include "app/framework/async/shared_completion.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/framework/channels/method_channel.h"
#include "app/main/app_entry.h"
#include "app/main/kestrin_app.h"
#include "service/realtime/realtime_hub.h"
#include "service/store/service_store.h"
#include "tests/e2e/encryption/encrypted_device.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// The real opener, started only once `gate` opens: the database comes later than the connection.
QCoro::Task<DatabaseHandle> openUserDatabaseAfter(SharedCompletion<void> gate, Ref ref) {
    const QString userId = *ref.watch(currentUserIdProvider);
    // With no user signed in there is no database to wait for, so an empty handle comes back
    // without touching the gate.
    if (userId.isEmpty()) co_return DatabaseHandle();
    auto opener = UserDatabaseOpener::create(userId, *ref.watch(schedulerProvider));
    // Registered before the wait, so the opener is also disposed of when the provider goes away
    // while the gate is still closed.
    ref.onDispose([opener] { opener->dispose(); });
    auto waiting = gate.wait();
    co_await waiting;
    auto opening = opener->open();
    co_return co_await std::move(opening);
}

class EncryptedStartTest : public ::testing::Test {
protected:
    // The variable applies to the whole process, so TearDown() clears it again for the tests that
    // follow.
    void SetUp() override { qputenv("OSTREL_SECURE_STORE", "file"); }
    void TearDown() override { qunsetenv("OSTREL_SECURE_STORE"); }

    TempRoots roots;
    // Handed to the app by pointer. As a fixture member it outlives the widget, which is local to
    // the test body.
    MethodChannelBus bus;
};

TEST_F(EncryptedStartTest, a_message_waiting_before_the_database_opened_is_decrypted_and_stored) {
    // Real time instead of the fake clock, which is why the waits here take no fixture to advance.
    // It is declared first because the service keeps a pointer to it.
    QtScheduler realTime;
    ServiceFixture service(ServiceFixture::Options{
        .configure = [](service::ServiceSettings& settings) { settings.fixedSignInCode = QStringLiteral("246810"); },
        .scheduler = &realTime});
    ASSERT_TRUE(leaveStoredSession(service.baseUrl(), QStringLiteral("ada@example.com"), QStringLiteral("246810")));
    // The device id was settled during sign-in, so it is read back from the stored token. The keys
    // below must be published under that very id, or Bob's message would be meant for a device the
    // app is not.
    const QList<QVariantMap> signedIn = service.service().store().query(
        QStringLiteral("SELECT r.user_id, r.device_id FROM refresh_tokens r JOIN users u ON u.id = r.user_id WHERE u.email = ?"),
        {QStringLiteral("ada@example.com")});
    ASSERT_EQ(signedIn.size(), 1);
    const QString adaId = signedIn.first().value(QStringLiteral("user_id")).toString();
    const QString adaDevice = signedIn.first().value(QStringLiteral("device_id")).toString();
    ASSERT_FALSE(adaDevice.isEmpty());

    // In an earlier run Ada's device published its keys, switched encryption on and connected.
    EncryptedDevice ada{service, adaId, adaDevice};
    // Ada's helper device publishes keys but is never started. It therefore holds no connection
    // that could collect the message before the app does.
    ada.publishKeys();
    service::ServiceStore& store = service.service().store();
    store.exec(QStringLiteral("INSERT OR REPLACE INTO user_e2ee (user_id, enabled) VALUES (?, 1)"), {adaId});
    store.exec(QStringLiteral("INSERT OR IGNORE INTO ws_devices (user_id, device_id, first_seen_at, last_seen_at) "
                              "VALUES (?, ?, 0, 0)"),
               {adaId, adaDevice});

    // Bob writes while Ada's app is closed.
    EncryptedDevice bob{service, QStringLiteral("usr_bob"), QStringLiteral("dev-bob")};
    bob.publishKeys();
    bob.start();
    ASSERT_TRUE(waitUntil([&] { return bob.connected(); }));
    // The chat has to exist first, because its id goes into Bob's message.
    const QString chat = service.service().realtime().ensureDirectChat(adaId, bob.userId);
    ASSERT_EQ(bob.sendText(chat, adaId, QStringLiteral("hello while you were away"), QStringLiteral("t1")), UplinkOutcome::sent);
    // A sent frame has only left Bob's side. The queue count of one shows that the service now
    // holds the message for Ada's device, so the app really starts with it waiting.
    ASSERT_TRUE(waitUntil([&] { return service.service().realtime().queuedCount(adaId, adaDevice) == 1; }));

    // The provider's lambda takes a copy, so the test relies on copies sharing one state:
    // resolving this one releases the opener waiting on the other.
    SharedCompletion<void> gate;
    QWidget engineView;
    AppStartOptions options;
    // The app gets the key store that holds the private halves of the keys published above; with
    // any other it could not decrypt the message. Ada's own test database is not passed on, as the
    // app opens its own.
    options.extraOverrides = {
        serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(service.baseUrl())),
        e2eeSecureStorageProvider.overrideWithValue(ada.keys.storage()),
        appDatabaseProvider.overrideWith([gate](Ref ref) { return openUserDatabaseAfter(gate, std::move(ref)); }),
    };
    runApp(&engineView, &bus, std::move(options));
    // Pages mount, and the chat list connects, only once shown.
    engineView.show();
    ASSERT_TRUE(waitUntil([&] { return engineView.findChild<KestrinApp*>() != nullptr; }));
    ProviderContainer& container = engineView.findChild<KestrinApp*>()->container();

    // The connection is up before the database is.
    ASSERT_TRUE(waitUntil([&] {
        // Asking exists() first keeps the poll from creating the connection itself, so the app has
        // to have made it.
        return container.exists(wsProvider) && container.read(wsProvider).state().status == WsConnStatus::connected;
    }));
    // Shows that the gate still holds, so the connection did come first. Without this check the
    // test could pass in the ordinary order.
    EXPECT_TRUE(container.read(appDatabaseProvider).isLoading());
    gate.resolve();

    // Gives nothing both while the database is still opening and while the message has not been
    // stored, so it can be polled from the moment the gate opens.
    const auto storedMessage = [&]() -> std::optional<std::pair<QString, QString>> {
        const DatabaseHandle db = currentDatabase(container.read(appDatabaseProvider));
        if (!db) return std::nullopt;
        return runJob(*db, [chat](Conn& c) {
            return c.selectOne(QStringLiteral("SELECT body_json, metadata_json FROM messages WHERE chat_id = ?"), {chat},
                               [](const SqlRow& row) { return std::make_pair(row.text(0), row.text(1)); });
        });
    };
    ASSERT_TRUE(waitUntil([&] { return storedMessage().has_value(); }));
    const auto [body, metadata] = *storedMessage();
    // Readable text in the stored body shows that decryption took place, and the metadata still
    // records that the message came in encrypted.
    EXPECT_TRUE(body.contains(QStringLiteral("hello while you were away"))) << body.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("e2ee_encrypted"))) << metadata.toStdString();
}

}  // namespace
}  // namespace ostrel::test
