// History sync between two devices of one account over loopback against the stand-in service, each
// device with its own database and the real history-sync providers.
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/services/e2ee/e2ee_toggle.h"
#include "app/core/services/history_sync/history_sync_pusher.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/device/device_identity.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/shell/app_wide_listeners.h"
#include "app/framework/channels/method_channel.h"
#include "tests/e2e/inbound/inbound_device.h"
#include "tests/main/shell_fakes.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/ui_helpers.h"

#include <QDirIterator>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The user both devices of a test sign in as; the last test also switches one device to a second
// user and back.
const QString kUser = QStringLiteral("usr_h");

/// Hands the device's history-sync roles to its connection, as the app's root does.
void wireHistorySync(InboundInstallation& device) {
    // Needs a started device, since it reads from the container. The roles are read once, so a
    // connection or role rebuilt afterwards is not rewired; RootedSyncDevice leaves that to the
    // root's listeners.
    ProviderContainer& c = *device.container;
    device.ws().updateHistorySync(*c.read(historySyncPusherProvider), *c.read(historySyncReceiverProvider),
                                  historySyncControllerRole(c.read(historySyncControllerProvider)));
}

/// A device that signs in with the app's own REST client, key stores and encryption switch, on top
/// of the full inbound handlers and its own database.
class EncryptedSyncDevice final : public InboundInstallation {
public:
    // The preferences get the same id that inboundOverrides fixes through FixedDeviceId, so a
    // lookup by either route names the same device.
    EncryptedSyncDevice(ServiceFixture& fixture, QString user, QString device) : InboundInstallation(fixture, user, device) {
        preferences->setString(PreferencesDeviceIdProvider::prefsKey, deviceId);
    }
    // The container must go before the base destructor runs, because that one closes the database
    // the container's providers use.
    ~EncryptedSyncDevice() { container.reset(); }

    /// Signs in, registers the device and turns encryption on.
    bool startEncrypted() {
        // No chat has a timeline on this device: the resolver answers null for each id, and the
        // test checks the database instead.
        std::vector<Override> overrides = inboundOverrides(
            chatMessageSinkResolverProvider.overrideWithValue([](const QString&) -> ChatTimelineSink* { return nullptr; }));
        for (Override& o : restOverrides(secretsFile())) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // The order matters from here: sign in, build the connection, register the device, report
        // the registration, and then switch encryption on for a device the service already knows.
        signInAsStartupDoes();
        (void)ws();
        runAgainst(fixture, (*container->read(deviceApiProvider))->registerDevice());
        (*container->read(deviceRegistrationCoordinatorProvider))->reportRegistered();
        // The result is checked with EXPECT and also returned, because a GoogleTest ASSERT cannot
        // be used in a function that returns a value. The caller asserts on the result to end the
        // test.
        const E2eeToggleResult toggled = runAgainst(fixture, setE2eeEnabled(*container, true));
        EXPECT_EQ(toggled.status, E2eeToggleStatus::enabled) << describeException(toggled.error).toStdString();
        return toggled.status == E2eeToggleStatus::enabled;
    }
    // Gives the first column of each row as text; an SQL NULL becomes an empty string. The query
    // text is captured by value, so the database job does not depend on the caller's string.
    QStringList column(const QString& sql) {
        return runTask(db->run([sql](Conn& conn) { return conn.select(sql, {}, [](const SqlRow& row) { return row.value(0).toString(); }); }));
    }
};

// Wraps a handle that is already open in the task type the database provider's override returns.
// The handle is taken by value so that it lives in the coroutine's own frame.
QCoro::Task<DatabaseHandle> openedDatabase(DatabaseHandle db) { co_return db; }

/// A device as the app runs it: its database follows the signed-in user, and the root's
/// listeners hand the history-sync roles to the connection whenever either is rebuilt.
class RootedSyncDevice final : public InboundInstallation {
public:
    using InboundInstallation::InboundInstallation;
    // Tears down from the users to the used: the listeners refer to the container, and the
    // container's providers use the databases. The base destructor then closes this device's own
    // database.
    ~RootedSyncDevice() {
        listeners.reset();
        container.reset();
        for (const DatabaseHandle& other : m_otherDatabases) closeNow(*other);
    }

    // Builds the container from the inbound overrides, swaps the fixed database for one that
    // follows the user, puts fakes in for the shell, and starts the root's listeners last.
    void start() {
        std::vector<Override> overrides;
        for (Override& o : inboundOverrides(chatMessageSinkResolverProvider.overrideWithValue(
                 [](const QString&) -> ChatTimelineSink* { return nullptr; }))) {
            // Overrides are told apart by the address of the provider they target. The fixed
            // database is left out so that it does not compete with the one added below.
            if (o.target() != &appDatabaseProvider) overrides.push_back(std::move(o));
        }
        // Watching the user id is what rebuilds the database when signInAs changes it. An empty id
        // gives a null handle, as databaseOf decides.
        overrides.push_back(appDatabaseProvider.overrideWith([this](Ref ref) {
            return openedDatabase(databaseOf(*ref.watch(currentUserIdProvider)));
        }));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        // The listeners expect the ports, router, window, tray and link targets of a real shell.
        // The casts give the provider the interface type instead of the fake's own type.
        overrides.push_back(shellPortsProvider.overrideWithValue(std::static_pointer_cast<ShellPorts>(std::make_shared<FakeShellPorts>())));
        overrides.push_back(appRouterProvider.overrideWithValue(std::static_pointer_cast<AppRouter>(std::make_shared<FakeRouter>())));
        overrides.push_back(windowServiceProvider.overrideWithValue(
            std::static_pointer_cast<WindowService>(std::make_shared<fakes::FakeWindowService>())));
        overrides.push_back(trayServiceProvider.overrideWithValue(std::static_pointer_cast<TrayService>(std::make_shared<RecordingTray>())));
        overrides.push_back(
            deepLinkTargetsProvider.overrideWithValue(std::static_pointer_cast<DeepLinkTargets>(std::make_shared<RecordingTargets>())));
        // The bus is passed as a plain pointer to a member. That holds because the destructor body
        // drops the container before the members are destroyed.
        overrides.push_back(methodChannelBusProvider.overrideWithValue(&m_bus));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // Set before the listeners are created, so they start with a signed-in user and not with
        // the null database of an empty id.
        setCurrentUserId(*container, userId);
        listeners = std::make_unique<AppWideListeners>(*container);
        listeners->start();
    }

    /// Signs `user` in on this machine, as a sign-out and sign-in do.
    void signInAs(const QString& user) {
        // The token is replaced first, because the change of user id sets off the rebuild, and the
        // new connection has to find the new user's token. The device id stays the same.
        account->token = fixture.accessToken(user, deviceId);
        setCurrentUserId(*container, user);
    }
    // Being connected is not enough after a switch: the user id rules out the previous user's
    // connection, and the receiver check rules out a moment when the sync roles are not there yet.
    bool connectedAs(const QString& user) {
        return ws().userId() == user && ws().state().status == WsConnStatus::connected &&
               *container->read(historySyncReceiverProvider) != nullptr;
    }
    // Queries the database of the user the device was created with, even while another user is
    // signed in.
    QStringList column(const QString& sql) {
        return runTask(db->run([sql](Conn& conn) { return conn.select(sql, {}, [](const SqlRow& row) { return row.value(0).toString(); }); }));
    }

    std::unique_ptr<AppWideListeners> listeners;

private:
    // An empty id has no database, the device's own user gets the one the base class opened, and
    // another user gets one in a subfolder named after the id. A second call for that other user
    // opens and keeps a further handle.
    DatabaseHandle databaseOf(const QString& user) {
        if (user.isEmpty()) return nullptr;
        if (user == userId) return db;
        QDir(m_dir.path()).mkpath(user);
        m_otherDatabases.push_back(databaseIn(m_dir.filePath(user)));
        return m_otherDatabases.back();
    }

    MethodChannelBus m_bus;
    // Handles opened by databaseOf, which this class must close itself; the base class closes just
    // its own.
    QList<DatabaseHandle> m_otherDatabases;
};

/// `counts` messages per chat, one second apart; ids "<chat>-m<nnnn>".
void seedHistory(InboundInstallation& device, const QList<std::pair<QString, int>>& counts) {
    // Writes the rows straight into the database, past the inbound handlers, in a single job. The
    // tests do this before the devices start, so the history is already there when they connect.
    runTask(device.db->run([counts](Conn& conn) {
        for (const auto& [chat, count] : counts) {
            conn.exec(QStringLiteral("INSERT INTO chats (chat_id, cached_at) VALUES (?, 0)"), {chat});
            // Numbering restarts in each chat. For "c-2" and i = 7 the row gets id "c-2-m0007",
            // time 1'700'000'007'000 and text "secret history 7". The zero padding makes ids sort
            // as text in numeric order.
            for (int i = 0; i < count; ++i)
                conn.exec(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json) VALUES (?, ?, 'usr_p', ?, ?)"),
                          {QString(chat + QStringLiteral("-m%1").arg(i, 4, 10, QChar('0'))), chat, qint64(1'700'000'000'000) + i * 1000,
                           QStringLiteral(R"([{"kind":"text","text":"secret history %1"}])").arg(i)});
        }
    }));
}

// Member order is part of the design: the subscription is declared last and so ends first, then
// the status list, then the devices, and the fixture they refer to goes last. The listener holds a
// pointer to this object, so it must stay where it was created.
struct SyncPair {
    ServiceFixture fixture;
    InboundDevice a{fixture, kUser, QStringLiteral("dev-a")};
    InboundDevice b{fixture, kUser, QStringLiteral("dev-b")};
    QList<HistorySyncStatus> statuses;
    ProviderSubscription watching;

    // Seed before calling this. The roles are wired once both connections are up, and the status
    // listener is added last, so it records what the test itself sets off.
    bool start() {
        a.start();
        b.start();
        if (!waitUntil(fixture, [&] { return connected(a) && connected(b); })) return false;
        wireHistorySync(a);
        wireHistorySync(b);
        // A notification that leaves the status unchanged adds nothing, so the list shows
        // transitions and not the number of notifications.
        watching = b.container->listen(historySyncControllerProvider, [this](HistorySyncController& controller) {
            if (statuses.isEmpty() || statuses.back() != controller.state().status) statuses.push_back(controller.state().status);
        });
        return true;
    }
    static bool connected(InboundDevice& device) { return device.ws().state().status == WsConnStatus::connected; }
    HistorySyncController& controllerOfB() { return b.container->read(historySyncControllerProvider); }
    // Device b asks and device a is the source. The requester is a parameter so that a test can
    // name a device other than the one that really sends.
    void request(const QString& requester = QStringLiteral("dev-b")) {
        runTask(controllerOfB().beginRequest(requester, a.deviceId));
    }
    // Collects from the source's log of sent frames, so it shows what left device a and not what
    // device b accepted. Each matching frame adds one entry, which lets callers use the size as a
    // frame count.
    QStringList historySent(const char* kind) const {
        QStringList out;
        for (const Envelope& e : sentOver(a.logs, QStringLiteral("history.transit")))
            if (jsonString(e.payload.get(), "kind") == QLatin1String(kind)) out.push_back(jsonString(e.payload.get(), "message_id"));
        return out;
    }
};

TEST(HistorySyncE2e, the_new_device_receives_every_message_but_the_recalled_one) {
    SyncPair pair;
    seedHistory(pair.a, {{"c-1", 20}, {"c-2", 15}, {"c-3", 10}});
    ASSERT_TRUE(pair.start());
    // The message row stays in the source's table; the tombstone alone marks it as recalled. The
    // push therefore has to consult the tombstones to leave it out.
    runTask((*pair.a.container->read(recallTombstoneRepositoryProvider))->insert(QStringLiteral("c-2-m0007"), QStringLiteral("c-2")));

    pair.request();
    // The push is awaited in real time because it depends on database threads. The wait for idle
    // goes through the fixture, which has the fake scheduler.
    ASSERT_TRUE(waitUntil([&] { return pair.controllerOfB().state().status == HistorySyncStatus::done; }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil(pair.fixture, [&] { return pair.controllerOfB().state().status == HistorySyncStatus::idle; }));
    // The whole path is compared, so a skipped, repeated or misplaced status fails the test.
    EXPECT_EQ(pair.statuses, (QList<HistorySyncStatus>{HistorySyncStatus::requested, HistorySyncStatus::inProgress,
                                                       HistorySyncStatus::done, HistorySyncStatus::idle}));
    // 20 + 15 + 10 seeded messages less the recalled one leave 44. Comparing sorted id lists
    // catches a missing record as well as an extra one.
    QStringList expected = pair.a.column(QStringLiteral("SELECT id FROM messages WHERE id != 'c-2-m0007' ORDER BY id"));
    ASSERT_EQ(expected.size(), 44);
    EXPECT_EQ(pair.b.column(QStringLiteral("SELECT id FROM messages ORDER BY id")), expected);
    // SQLite reads a JSON true as 1, and a row without the field gives NULL and is not counted. So
    // 44 means that each row on the new device carries the mark.
    EXPECT_EQ(pair.b.column(QStringLiteral("SELECT COUNT(*) FROM messages WHERE json_extract(metadata_json, '$.from_history_sync') = 1")),
              QStringList{QStringLiteral("44")});
    // A timeline comes into being when a handler resolves its chat, so a non-null one shows that
    // the sync reached out to that chat's timeline.
    for (const QString chat : {"c-1", "c-2", "c-3"}) EXPECT_NE(pair.b.timeline(chat), nullptr) << "refreshed: " << chat.toStdString();
    // The source keeps one cursor per chat for this target, hence three entries.
    EXPECT_EQ(pair.a.column(QStringLiteral("SELECT state FROM history_sync_cursors WHERE target_device_id = 'dev-b'")),
              (QStringList{"done", "done", "done"}));
}

TEST(HistorySyncE2e, a_cancel_stops_the_source_and_a_request_for_another_device_pushes_nothing) {
    SyncPair pair;
    // Large enough for the cancel to land while the push is still under way.
    seedHistory(pair.a, {{"c-big", 1500}});
    ASSERT_TRUE(pair.start());

    pair.request(QStringLiteral("dev-c"));
    // The condition never holds, so this simply lets two seconds pass for a wrongly started push
    // to show itself. The result is ignored on purpose.
    waitUntil(pair.fixture, [] { return false; }, std::chrono::seconds(2));
    EXPECT_TRUE(pair.historySent("history_sync_message").isEmpty()) << "the request came from dev-b, not dev-c";
    EXPECT_TRUE(pair.historySent("history_sync_done").isEmpty());

    // Real time: the push waits on database threads, which fake time does not speed up.
    pair.request();
    ASSERT_TRUE(waitUntil([&] { return pair.controllerOfB().state().status == HistorySyncStatus::inProgress; }, std::chrono::seconds(60)));
    // Sent after the in-progress status was seen, so there is a running push to stop.
    runTask(pair.controllerOfB().cancel());
    ASSERT_TRUE(waitUntil([&] { return pair.controllerOfB().state().status == HistorySyncStatus::cancelled; }, std::chrono::seconds(60)));
    // The count is taken once the cancel has gone through. Being below 1500 shows the push was cut
    // short, and the same count two seconds later shows it did not go on.
    const qint64 sent = pair.historySent("history_sync_message").size();
    EXPECT_LT(sent, 1500);
    waitUntil(pair.fixture, [] { return false; }, std::chrono::seconds(2));
    EXPECT_EQ(pair.historySent("history_sync_message").size(), sent) << "the source stopped";
    // The cursor is left at "pushing" because the chat was not finished. The query has no device
    // filter, so the single row also shows that the request for dev-c left no cursor.
    EXPECT_EQ(pair.a.column(QStringLiteral("SELECT state FROM history_sync_cursors")), QStringList{QStringLiteral("pushing")});
}

TEST(HistorySyncE2e, with_encryption_on_the_records_travel_sealed_for_the_new_device) {
    ServiceFixture fixture;
    EncryptedSyncDevice a(fixture, kUser, QStringLiteral("dev-a"));
    EncryptedSyncDevice b(fixture, kUser, QStringLiteral("dev-b"));
    seedHistory(a, {{"c-1", 20}, {"c-2", 15}, {"c-3", 10}});
    // One message that came encrypted: its lock goes along with it.
    runTask(a.db->run([](Conn& conn) {
        // Gives one seeded message the flag of an encrypted one; the check on c-1-m0004 further
        // down looks for it on the new device.
        conn.exec(QStringLiteral("UPDATE messages SET metadata_json = '{\"e2ee_encrypted\":true}' WHERE id = 'c-1-m0004'"));
    }));
    ASSERT_TRUE(a.startEncrypted());
    ASSERT_TRUE(b.startEncrypted());
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected(); }));
    runTask((*a.container->read(recallTombstoneRepositoryProvider))->insert(QStringLiteral("c-2-m0007"), QStringLiteral("c-2")));
    wireHistorySync(a);
    wireHistorySync(b);

    HistorySyncController& controller = b.container->read(historySyncControllerProvider);
    runAgainst(fixture, controller.beginRequest(b.deviceId, a.deviceId));
    ASSERT_TRUE(waitUntil([&] { return controller.state().status == HistorySyncStatus::done; }, std::chrono::seconds(60)));
    // The row count is awaited separately, so the checks below do not rely on the done status
    // meaning that each row is already written.
    ASSERT_TRUE(waitUntil([&] { return b.column(QStringLiteral("SELECT COUNT(*) FROM messages")) == QStringList{"44"}; },
                          std::chrono::seconds(60)));
    // The stored body equals the seeded plain text, so the new device did open what it received.
    EXPECT_EQ(b.column(QStringLiteral("SELECT body_json FROM messages WHERE id = 'c-1-m0003'")),
              QStringList{QStringLiteral(R"([{"kind":"text","text":"secret history 3"}])")});
    // Both flags are joined into one value: 1 and 1 give "11". If either were missing, the SQL
    // concatenation would be NULL and the column would come back empty.
    EXPECT_EQ(b.column(QStringLiteral("SELECT json_extract(metadata_json, '$.e2ee_encrypted') || json_extract(metadata_json, "
                                      "'$.from_history_sync') FROM messages WHERE id = 'c-1-m0004'")),
              QStringList{QStringLiteral("11")})
        << "the new device shows the lock of a message that travelled encrypted";
    const QList<Envelope> sealed = sentOver(a.logs, QStringLiteral("history.transit"));
    // Without this, an empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(sealed.isEmpty());
    for (const Envelope& frame : sealed) {
        // One fragment fits one recipient device. The clear part of the frame is searched too,
        // since sealing is pointless if the text also travels beside it.
        EXPECT_TRUE(frame.ciphertextFragments && frame.ciphertextFragments->size() == 1);
        EXPECT_FALSE(dumpJsonString(frame.payload.get()).contains(QStringLiteral("secret history")));
    }
    // Looks through what the fixture's data directory holds on disk. The seeded texts share the
    // words "secret history", so one search covers them all. The devices' own databases keep the
    // text readable and must therefore lie outside this directory.
    for (QDirIterator files(fixture.dataDir(), QDir::Files, QDirIterator::Subdirectories); files.hasNext();) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains("secret history")) << file.fileName().toStdString();
    }
}

TEST(HistorySyncE2e, after_signing_in_as_another_user_and_back_a_sync_still_works) {
    ServiceFixture fixture;
    InboundDevice a(fixture, kUser, QStringLiteral("dev-a"));
    RootedSyncDevice b(fixture, kUser, QStringLiteral("dev-b"));
    seedHistory(a, {{"c-1", 25}, {"c-2", 5}});
    a.start();
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.ws().state().status == WsConnStatus::connected && b.connectedAs(kUser); }));
    // Device a is wired by hand, while device b gets its roles from its root listeners, which is
    // the part under test.
    wireHistorySync(a);

    // The connection, the database and the roles are rebuilt at each switch.
    b.signInAs(QStringLiteral("usr_other"));
    // The switch has to complete before the way back starts; otherwise the second user's
    // connection and roles might never be built.
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.connectedAs(QStringLiteral("usr_other")); }));
    b.signInAs(kUser);
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.connectedAs(kUser); }));

    // Read after the last switch, so the reference belongs to the controller in force now and not
    // to one from before a rebuild.
    HistorySyncController& controller = b.container->read(historySyncControllerProvider);
    runAgainst(fixture, controller.beginRequest(b.deviceId, a.deviceId));
    ASSERT_TRUE(waitUntil([&] { return controller.state().status == HistorySyncStatus::done; }, std::chrono::seconds(60)));
    // 25 + 5 seeded messages, with none recalled.
    EXPECT_EQ(controller.state().pushed, 30);
    // Device b's query goes to the first user's database, so this also shows that the records
    // landed there and not in the other user's.
    EXPECT_EQ(b.column(QStringLiteral("SELECT id FROM messages ORDER BY id")),
              a.column(QStringLiteral("SELECT id FROM messages ORDER BY id")));
}

}  // namespace
}  // namespace ostrel::test
