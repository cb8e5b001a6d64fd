// A catch-up that survives kills: the app as its own process receives a backlog from the stand-in
// service and is killed with SIGKILL in many rounds, at seeded points (at a stored count, inside a
// commit, right after one), each start finding its database opened a little after the connection
// came up, in both acknowledgement modes; the start that lives on must then acknowledge
// everything, so the service holds nothing for it. A catch-up that arrives before the user's
// database has opened is stored and acknowledged to the end. A v1 start whose stored mark covers
// frames the service sends again acknowledges them at once. And a catch-up of sealed messages killed inside the commit of a batch that stores the
// messages with the sessions that read them, then right after such a commit.
#include "app/core/crypto/session_manager.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "bench/bench_keys.h"
#include "service/realtime/realtime_hub.h"
#include "tests/core/db/db_test_support.h"
#include "tests/e2e/kill_client/kill_client_keys.h"
#include "tests/e2e/kill_client/kill_client_process.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <random>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// The highest "stored <n>" the process has printed so far; -1 before the first.
qint64 lastStored(const QStringList& lines) {
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].startsWith(QLatin1String("stored "))) return lines[i].mid(7).toLongLong();
    }
    return -1;
}

/// Queues `count` plain messages of usr_a in `chat` for the device; their ids, in order.
QStringList queueBacklog(service::RealtimeHub& hub, const QString& chat, const QString& receiver, const QString& device,
                         int count) {
    QStringList ids;
    QList<Envelope> frames;
    for (int i = 0; i < count; ++i) {
        ids.push_back(QStringLiteral("msg-%1").arg(i, 4, 10, QLatin1Char('0')));
        frames.push_back(chatMessage(chat, QStringLiteral("usr_a"), ids.back()));
    }
    hub.enqueue(receiver, device, frames);
    return ids;
}

/// Whether the running process took every frame the service held for the device within `boundMs`.
::testing::AssertionResult drains(KillClientProcess& client, service::RealtimeHub& hub, const QString& receiver,
                                  const QString& device, qint64 boundMs = 20'000) {
    if (client.waitFor([&](const QStringList&) { return hub.queuedCount(receiver, device) == 0; }, boundMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << hub.queuedCount(receiver, device) << " frames still queued; stored "
                                         << lastStored(client.lines());
}

/// The "message …" lines a report of the folder's database prints for `chat`, each split at its blanks.
QList<QStringList> reportedMessages(KillClientProcess& client, ServiceFixture& fixture, const QString& folder,
                                    const QString& receiver, const QString& device, const QString& chat) {
    client.start(fixture, folder, QStringLiteral("report"), receiver, device, {QStringLiteral("--chat"), chat});
    EXPECT_TRUE(client.waitForLine(QStringLiteral("done")));
    client.kill();
    QList<QStringList> reported;
    for (const QString& line : client.lines())
        if (line.startsWith(QLatin1String("message "))) reported.push_back(line.split(QLatin1Char(' ')));
    return reported;
}

/// The ids of the messages stored for `chat`, sorted.
QStringList storedIds(KillClientProcess& client, ServiceFixture& fixture, const QString& folder, const QString& receiver,
                      const QString& device, const QString& chat) {
    QStringList ids;
    for (const QStringList& parts : reportedMessages(client, fixture, folder, receiver, device, chat))
        ids.push_back(parts.value(1));
    ids.sort();
    return ids;
}

/// How a round of the kill test ends the process.
enum class KillKind {
    /// SIGKILL from outside once it printed a stored count at or above the round's point.
    atStoredCount,
    /// It kills itself inside its Nth commit that stores messages: that commit is lost.
    insideCommit,
    /// It kills itself right after its Nth such commit is on disk, before it acknowledged the
    /// commit's frames: they come again on the next start, to a device that holds them.
    afterCommit,
};

TEST(CatchUpKillE2e, a_receiver_killed_at_varied_points_of_a_catch_up_acknowledges_to_the_end_in_both_modes) {
    constexpr int kMessages = 1200;
    constexpr int kRounds = 8;
    const QString receiver = QStringLiteral("usr_b");
    const QString device = QStringLiteral("dev-b");
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "v1" : "dseq");
        // Seeded: the same kill points on every run, varied between rounds and modes.
        std::mt19937 random(v1 ? 7 : 3);
        QtScheduler realTime;
        ServiceFixture fixture(ServiceFixture::Options{
            .configure =
                [v1](service::ServiceSettings& settings) {
                    settings.realtimeV1Acks = v1;
                    settings.realtimeOfflineBatchSize = 25;
                },
            .scheduler = &realTime});
        service::RealtimeHub& hub = fixture.service().realtime();
        const QString chat = hub.ensureDirectChat(QStringLiteral("usr_a"), receiver);
        const QStringList ids = queueBacklog(hub, chat, receiver, device, kMessages);

        QTemporaryDir clientDir;
        KillClientProcess client;
        qint64 stored = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto kind = KillKind(std::uniform_int_distribution<int>(0, 2)(random));
            const int commit = std::uniform_int_distribution<int>(1, 4)(random);
            // Somewhere in the next quarter of what is left.
            const qint64 point = stored + std::uniform_int_distribution<qint64>(1, std::max<qint64>(1, (kMessages - stored) / 4))(random);
            SCOPED_TRACE(QStringLiteral("round %1 kind %2 commit %3 point %4").arg(round).arg(int(kind)).arg(commit).arg(point).toStdString());
            // Each start opens its database as the app does, on its own time: the catch-up may
            // be coming in before it is open.
            QStringList options{QStringLiteral("--db-opens-after"),
                                QString::number(std::uniform_int_distribution<int>(0, 3)(random) * 100)};
            if (kind == KillKind::insideCommit) options += {QStringLiteral("--die-at-commit"), QString::number(commit)};
            if (kind == KillKind::afterCommit) options += {QStringLiteral("--die-after-commit"), QString::number(commit)};
            client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device, options);
            const bool ended = client.waitFor([&](const QStringList& lines) {
                if (hub.queuedCount(receiver, device) == 0) return true;
                if (kind == KillKind::atStoredCount) return lastStored(lines) >= point;
                return !lines.isEmpty() && lines.back().startsWith(QLatin1String("dying"));
            });
            ASSERT_TRUE(ended) << "no progress; stored " << lastStored(client.lines()) << ", "
                               << hub.queuedCount(receiver, device) << " queued";
            if (kind != KillKind::atStoredCount) client.waitForEnd();
            client.kill();
            stored = std::max(stored, lastStored(client.lines()));
        }
        // A start that lives on must take every acknowledgement it owes, also for frames it had
        // stored before a kill and is sent again, and for those that came before its database
        // was open; well before the 30 s re-send could make up for one it failed to give.
        client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device,
                     {QStringLiteral("--db-opens-after"), QStringLiteral("200")});
        ASSERT_TRUE(drains(client, hub, receiver, device));
        client.kill();

        EXPECT_EQ(storedIds(client, fixture, clientDir.path(), receiver, device, chat), ids)
            << "every message stored exactly once";
    }
}

TEST(CatchUpKillE2e, a_catch_up_that_arrives_before_the_users_database_is_open_is_stored_and_acknowledged_in_both_modes) {
    // The connection is up, and the backlog coming in, well before the database has opened (a slow
    // disk, a loaded machine). A frame found no store then and was left unacknowledged, and with it
    // every later one, for as long as the connection lasted.
    constexpr int kMessages = 600;
    const QString receiver = QStringLiteral("usr_b");
    const QString device = QStringLiteral("dev-b");
    for (const bool v1 : {false, true}) {
        SCOPED_TRACE(v1 ? "v1" : "dseq");
        QtScheduler realTime;
        ServiceFixture fixture(ServiceFixture::Options{
            .configure = [v1](service::ServiceSettings& settings) { settings.realtimeV1Acks = v1; }, .scheduler = &realTime});
        service::RealtimeHub& hub = fixture.service().realtime();
        const QString chat = hub.ensureDirectChat(QStringLiteral("usr_a"), receiver);
        const QStringList ids = queueBacklog(hub, chat, receiver, device, kMessages);

        QTemporaryDir clientDir;
        KillClientProcess client;
        client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device,
                     {QStringLiteral("--db-opens-after"), QStringLiteral("400")});
        // Well before the 30 s re-send, which repeats only what was acknowledged already.
        ASSERT_TRUE(drains(client, hub, receiver, device));
        client.kill();

        EXPECT_EQ(storedIds(client, fixture, clientDir.path(), receiver, device, chat), ids)
            << "every message stored exactly once";
    }
}

TEST(CatchUpKillE2e, v1_frames_the_stored_mark_covers_are_acknowledged_again_when_the_service_sends_them) {
    // A process acknowledged everything and saved its mark, and was killed before the service read
    // that acknowledgement: the service still holds the frames and sends them at the next start.
    constexpr int kMessages = 300;
    const QString receiver = QStringLiteral("usr_b");
    const QString device = QStringLiteral("dev-b");
    QtScheduler realTime;
    ServiceFixture fixture(ServiceFixture::Options{
        .configure =
            [](service::ServiceSettings& settings) {
                settings.realtimeV1Acks = true;
                settings.realtimeOfflineBatchSize = 25;
            },
        .scheduler = &realTime});
    service::RealtimeHub& hub = fixture.service().realtime();
    const QString chat = hub.ensureDirectChat(QStringLiteral("usr_a"), receiver);
    queueBacklog(hub, chat, receiver, device, kMessages);

    QTemporaryDir clientDir;
    {
        // The device's numbers start at 1: the mark covers every queued frame.
        Preferences preferences(clientDir.filePath(QStringLiteral("preferences.json")), realTime);
        preferences.setInt(V1AckHighWaterStore::key(receiver, device), kMessages);
        ASSERT_TRUE(preferences.flush());
    }
    KillClientProcess client;
    client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device);
    // The periodic re-send would take them after 30 s; the frames' arrival says the service lacks
    // the acknowledgement, which goes at once.
    EXPECT_TRUE(drains(client, hub, receiver, device));
    client.kill();
}

TEST(CatchUpKillE2e, a_receiver_killed_inside_a_batched_session_save_loses_no_acknowledged_message_and_reads_on) {
    constexpr int kMessages = 600;
    const QString sender = QStringLiteral("usr_a");
    const QString receiver = QStringLiteral("usr_b");
    const QString device = QStringLiteral("dev-b");
    QtScheduler realTime;
    ServiceFixture fixture(ServiceFixture::Options{
        .configure = [](service::ServiceSettings& settings) { settings.realtimeOfflineBatchSize = 25; },
        .scheduler = &realTime});
    service::RealtimeHub& hub = fixture.service().realtime();
    const QString chat = hub.ensureDirectChat(sender, receiver);

    // The receiving device's keys live in its data folder, where each start of the process finds
    // them; its bundle goes to the sending device, which seals every message through its own
    // session layer, as the app sends them.
    QTemporaryDir clientDir;
    const auto clock = std::make_shared<SystemClock>();
    const PrekeyBundle bundle = bench::publishBundle(
        std::make_shared<KillClientKeyStore>(clientDir.filePath(QStringLiteral("keys.json"))), clock, device, true);
    // Off the disk where there is memory for it: sealing is not what is tested.
    QTemporaryDir senderDir(QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/ostrel-sender-XXXXXX")
                                                                         : QDir::tempPath() + QStringLiteral("/ostrel-sender-XXXXXX"));
    const std::shared_ptr<AppDatabase> senderDb = databaseIn(senderDir.path());
    SessionManager sealing(senderDb, std::make_shared<bench::MemoryKeyStore>(), clock);
    QStringList expected;
    QList<Envelope> frames;
    for (int i = 0; i < kMessages; ++i) {
        const QString id = QStringLiteral("msg-%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString text = QStringLiteral("sealed-%1").arg(i);
        expected.push_back(id + QLatin1Char(' ') + text);
        const Json payload{{"message_id", id},
                           {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}}}};
        const CiphertextFragment fragment = runTask(sealing.encryptFor(receiver, device, bundle, dumpJson(payload)));
        Envelope frame = chatMessage(chat, sender, id);
        frame.originDeviceId = QStringLiteral("dev-a");
        frame.payload = JsonValue(Json{{"message_id", id}, {"kind", "text"}, {"body", "This device can't display it"}});
        frame.ciphertextFragments = QList<CiphertextFragmentWire>{fragment.toWire()};
        frames.push_back(std::move(frame));
    }
    runTask(senderDb->close());
    hub.enqueue(receiver, device, frames);

    const QStringList e2ee{QStringLiteral("--e2ee"), QStringLiteral("1")};
    KillClientProcess client;
    client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device,
                 e2ee + QStringList{QStringLiteral("--die-at-commit"), QStringLiteral("3")});
    ASSERT_TRUE(client.waitForLine(QStringLiteral("dying 3"))) << "no third batch committed; stored "
                                                                << lastStored(client.lines());
    ASSERT_TRUE(client.waitForEnd());
    EXPECT_GT(hub.queuedCount(receiver, device), 0) << "the kill came before the end of the catch-up";

    // Killed again as soon as the first batch of the next start is on disk: none of its
    // acknowledgements left, so its messages come once more, to sessions that are past them.
    client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device,
                 e2ee + QStringList{QStringLiteral("--die-after-commit"), QStringLiteral("1")});
    ASSERT_TRUE(client.waitForLine(QStringLiteral("dying after 1"))) << "no batch committed after the restart; stored "
                                                                      << lastStored(client.lines());
    ASSERT_TRUE(client.waitForEnd());

    client.start(fixture, clientDir.path(), QStringLiteral("receive"), receiver, device, e2ee);
    ASSERT_TRUE(drains(client, hub, receiver, device, 60'000));
    client.kill();

    QStringList stored;
    for (const QStringList& parts : reportedMessages(client, fixture, clientDir.path(), receiver, device, chat))
        stored.push_back(parts.value(1) + QLatin1Char(' ') + parts.value(3));
    stored.sort();
    // A message acknowledged before a kill and not stored would be missing: the service kept
    // only what was not acknowledged. Each one read means the sessions went on from what was
    // committed, past the batch the kill cut short, and that the copies delivered again after the
    // second kill left the stored messages as they were.
    EXPECT_EQ(stored, expected) << "every message stored once, and read";
}

}  // namespace
}  // namespace ostrel::test
