// A burst of messages (a catch-up read from the socket in one go) through the full inbound
// handlers and a real per-user database: stored in one transaction, acknowledged once, and shown
// to each open timeline and the chat list once; a blocked person's message among them goes
// nowhere but to the acknowledgement.
#include "app/core/crypto/e2ee_decrypt_pipeline.h"
#include "app/core/db/app_database.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/framework/async/pass_budget.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/crypto/sessions/session_test_support.h"
#include "tests/core/db/db_test_support.h"
#include "tests/core/network/inbound_routing/routing_rig.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/message_capture.h"
#include "tests/support/ui_helpers.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <limits>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

Json textPayload(const QString& id) {
    return {{"message_id", id},
            {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", id}}})}}}}}};
}

Json fromPeer(const QString& chatId, qint64 at) {
    return {{"chat_id", chatId}, {"emitted_at", at}, {"sender", {{"id", "u-peer"}}}, {"to", {{"id", chatId}, {"type", "direct"}}}};
}

QStringList columnOf(AppDatabase& db, const QString& sql) {
    return runTask(db.run([sql](Conn& conn) {
        return conn.select(sql, {}, [](const SqlRow& row) { return row.text(0); });
    }));
}

/// Lets the handlers run until `stored` ids are in the database. The stores run on the database
/// thread in real time, so a turn of the fake clock alone does not see them done; once a read queued
/// behind them returns, their continuations on this thread have run too.
bool handledUntilStored(RoutingRig& rig, AppDatabase& db, qsizetype stored) {
    return waitUntil([&] {
        rig.scheduler->flush();
        return columnOf(db, QStringLiteral("SELECT id FROM messages")).size() == stored;
    });
}

/// What is committed, seen from a connection of its own at the moment each "message.sync_ack"
/// leaves: pairs of the acknowledged dseq and the rows committed then. Frame n of a test carries
/// its message n, so an acknowledgement of n needs n committed rows.
class CommittedAtAck {
public:
    CommittedAtAck(RoutingRig& rig, const QString& databasePath, const QString& connection)
        : m_rig(rig), m_previousOnSend(rig.channels.last().onSend), m_connection(connection) {
        m_view = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        m_view.setDatabaseName(databasePath);
        m_open = m_view.open();
        rig.channels.last().onSend = [this](const Envelope& sent) {
            if (m_previousOnSend) m_previousOnSend(sent);
            if (sent.event == QLatin1String("message.delivered")) {
                QSqlQuery row(m_view);
                row.prepare(QStringLiteral("SELECT COUNT(*) FROM messages WHERE id = ?"));
                row.addBindValue(jsonString(*sent.payload, "message_id"));
                if (!row.exec() || !row.next() || row.value(0).toLongLong() != 1)
                    receiptsAhead.push_back(jsonString(*sent.payload, "message_id"));
                return;
            }
            if (sent.event != QLatin1String("message.sync_ack")) return;
            QSqlQuery count(QStringLiteral("SELECT COUNT(*) FROM messages"), m_view);
            seen.push_back({jsonIntOr(*sent.payload, "dseq", 0), count.next() ? count.value(0).toLongLong() : -1});
        };
    }
    ~CommittedAtAck() {
        m_rig.channels.last().onSend = m_previousOnSend;
        m_view.close();
        m_view = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
    bool open() const { return m_open; }

    QList<std::pair<qint64, qint64>> seen;
    /// Receipts that left before their message was committed.
    QStringList receiptsAhead;

private:
    RoutingRig& m_rig;
    std::function<void(const Envelope&)> m_previousOnSend;
    QString m_connection;
    QSqlDatabase m_view;
    bool m_open = false;
};

TEST(CatchUpBatch, a_burst_is_stored_in_one_transaction_acknowledged_once_and_shown_once_per_view) {
    QTemporaryDir dir;
    const DatabaseHandle db = databaseIn(dir.path());
    // One message of the burst cannot be written; the others must not share its fate.
    runTask(db->run([](Conn& conn) {
        conn.exec(QStringLiteral("CREATE TRIGGER refuse_poison BEFORE INSERT ON messages WHEN NEW.id = 'm-poison' "
                                 "BEGIN SELECT RAISE(ABORT, 'poisoned row'); END"));
    }));
    RoutingRig rig(std::make_shared<FakeScheduler>(), {}, db);

    // A first message opens the tombstone set and the timelines, so the burst runs without waits.
    rig.push(QStringLiteral("message.send"), textPayload(QStringLiteral("m-00")), fromPeer(QStringLiteral("c1"), 1000));
    ASSERT_TRUE(handledUntilStored(rig, *db, 1));
    ASSERT_EQ(rig.acknowledgedThrough(), 1);
    const qsizetype acksBefore = rig.channels.lastLog().sent(QStringLiteral("message.sync_ack")).size();

    MessageCapture log;
    // The whole burst is handed on in one pass here (a slow build would slice it over several, and
    // each pass's frames may start a batch); the ordering tests below run it sliced.
    const PassBudget::ScopedSlices wholeBurst(std::numeric_limits<qint64>::max());
    for (int i = 1; i <= 40; ++i) {
        const QString id = i == 20 ? QStringLiteral("m-poison") : QStringLiteral("m-%1").arg(i, 2, 10, QLatin1Char('0'));
        rig.pushUnhandled(QStringLiteral("message.send"), textPayload(id), fromPeer(i % 2 ? "c1" : "c2", 1000 + i));
    }
    ASSERT_TRUE(handledUntilStored(rig, *db, 40));
    rig.scheduler->flush();

    const QStringList stored = columnOf(*db, QStringLiteral("SELECT id FROM messages ORDER BY id"));
    EXPECT_EQ(stored.size(), 40);
    EXPECT_FALSE(stored.contains(QStringLiteral("m-poison")));
    // The refused frame is set aside, so the acknowledgement can pass it.
    EXPECT_EQ(columnOf(*db, QStringLiteral("SELECT message_id FROM quarantined_frames")), QStringList{"m-poison"});
    EXPECT_TRUE(log.text().contains(QStringLiteral("db upsert failed id=m-poison"))) << log.text().toStdString();

    EXPECT_EQ(rig.acknowledgedThrough(), 41);
    EXPECT_EQ(rig.channels.lastLog().sent(QStringLiteral("message.sync_ack")).size(), acksBefore + 1)
        << "one acknowledgement for the whole burst";
    ASSERT_NE(rig.timeline(QStringLiteral("c2")), nullptr);
    EXPECT_EQ(rig.timeline(QStringLiteral("c1"))->receiveBatches, 2);
    EXPECT_EQ(rig.timeline(QStringLiteral("c1"))->events.count(QStringLiteral("receive")), 21);
    EXPECT_EQ(rig.timeline(QStringLiteral("c2"))->receiveBatches, 1);
    EXPECT_EQ(rig.timeline(QStringLiteral("c2"))->events.count(QStringLiteral("receive")), 20);
    EXPECT_EQ(rig.chatList->incomingBatches, 2);
    EXPECT_EQ(rig.chatList->incoming, 41);
    runTask(db->close());
}


/// The ordering tests run with the app's slices per pass, and with one piece per pass (every piece
/// of the decoding, the chain, a batch's finishing and its handlers' resumption on a pass of its own).
const bool kOnePiecePerPass[] = {false, true};

void backToBackBatches(bool onePiecePerPass) {
    SCOPED_TRACE(onePiecePerPass ? "one piece per pass" : "the app's slices");
    std::optional<PassBudget::ScopedSlices> slices;
    if (onePiecePerPass) slices.emplace(0);
    QTemporaryDir dir;
    const DatabaseHandle db = databaseIn(dir.path());
    RoutingRig rig(std::make_shared<FakeScheduler>(), {}, db);
    rig.push(QStringLiteral("message.send"), textPayload(QStringLiteral("m-0000")), fromPeer(QStringLiteral("c1"), 1000));
    ASSERT_TRUE(handledUntilStored(rig, *db, 1));

    CommittedAtAck committed(rig, dir.filePath(QStringLiteral("messages.sqlite")), QStringLiteral("committed-batches"));
    ASSERT_TRUE(committed.open());

    // More than two batches arrive at once, so one is stored while the one before it is finished.
    const int burst = int(InboundDispatcher::maxBatch) * 2 + 40;
    for (int i = 1; i <= burst; ++i)
        rig.pushUnhandled(QStringLiteral("message.send"), textPayload(QStringLiteral("m-%1").arg(i, 4, 10, QLatin1Char('0'))),
                          fromPeer(i % 2 ? "c1" : "c2", 1000 + i));
    ASSERT_TRUE(handledUntilStored(rig, *db, burst + 1));
    rig.scheduler->flush();

    EXPECT_EQ(rig.acknowledgedThrough(), burst + 1);
    ASSERT_GE(committed.seen.size(), 3) << "one acknowledgement per batch";
    qint64 previous = 0;
    for (const auto& [acked, rows] : committed.seen) {
        EXPECT_GT(acked, previous) << "acknowledgements out of order";
        EXPECT_GE(rows, acked) << "acknowledged before its batch committed";
        previous = acked;
    }
    EXPECT_EQ(committed.receiptsAhead, QStringList()) << "receipts ahead of their commit";
    // One receipt per message of the burst, in the frames' order, each the text its envelope encodes to.
    QStringList receiptIds;
    for (const QString& text : rig.channels.lastLog().sentText) {
        const Envelope sent = Envelope::decode(text.toUtf8());
        if (sent.event != QLatin1String("message.delivered")) continue;
        const QString id = jsonString(*sent.payload, "message_id");
        receiptIds.push_back(id);
        EXPECT_EQ(text.toUtf8(), sent.encode());
        EXPECT_EQ(sent.traceId, QStringLiteral("delivered-") + id);
        EXPECT_EQ(sent.to, (ChatRef{QStringLiteral("u-peer"), QStringLiteral("direct")}));
        EXPECT_EQ(jsonIntOr(*sent.payload, "delivered_at", -1), sent.emittedAt);
    }
    ASSERT_EQ(receiptIds.size(), burst + 1);
    for (int i = 0; i <= burst; ++i) EXPECT_EQ(receiptIds[i], QStringLiteral("m-%1").arg(i, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(rig.chatList->incoming, burst + 1);
    runTask(db->close());
}

TEST(CatchUpBatch, batches_stored_back_to_back_are_acknowledged_in_order_each_after_its_commit) {
    for (const bool onePiece : kOnePiecePerPass) backToBackBatches(onePiece);
}


TEST(CatchUpBatch, frames_read_ahead_of_replay_done_stay_part_of_the_catch_up) {
    QTemporaryDir dir;
    const DatabaseHandle db = databaseIn(dir.path());
    auto sound = std::make_shared<fakes::FakeNotificationSoundService>();
    auto desktop = std::make_shared<fakes::FakeDesktopMessageNotificationService>();
    RoutingRig rig(std::make_shared<FakeScheduler>(),
                   {notificationSoundServiceProvider.overrideWithValue(sound),
                    desktopMessageNotificationServiceProvider.overrideWithValue(desktop)},
                   db);

    // "replay.done" comes in the same read as the catch-up's last frames, so it is handled while
    // their batch is still being stored.
    for (int i = 1; i <= 10; ++i)
        rig.pushUnhandled(QStringLiteral("message.send"), textPayload(QStringLiteral("m-%1").arg(i, 2, 10, QLatin1Char('0'))),
                          fromPeer(QStringLiteral("c1"), 1000 + i));
    rig.pushUnhandled(QStringLiteral("replay.done"), Json::object());
    ASSERT_TRUE(handledUntilStored(rig, *db, 10));
    rig.scheduler->flush();
    EXPECT_FALSE(rig.ws().isReplayWindowOpen());
    EXPECT_EQ(sound->played, 0) << "a caught-up message rang";
    EXPECT_EQ(desktop->shown.size(), 0) << "a caught-up message was announced";

    // The first message after the catch-up is news.
    rig.push(QStringLiteral("message.send"), textPayload(QStringLiteral("m-live")), fromPeer(QStringLiteral("c1"), 2000));
    ASSERT_TRUE(handledUntilStored(rig, *db, 11));
    ASSERT_TRUE(waitUntil([&] {
        rig.scheduler->flush();
        return desktop->shown.size() == 1;
    }));
    EXPECT_EQ(sound->played, 1);
    EXPECT_EQ(desktop->shown.front().chatId, QStringLiteral("c1"));

    // The same message once more (a repeat the service sent) is no news: its store found it.
    rig.push(QStringLiteral("message.send"), textPayload(QStringLiteral("m-live")), fromPeer(QStringLiteral("c1"), 2000));
    rig.push(QStringLiteral("message.send"), textPayload(QStringLiteral("m-next")), fromPeer(QStringLiteral("c1"), 2001));
    ASSERT_TRUE(handledUntilStored(rig, *db, 12));
    ASSERT_TRUE(waitUntil([&] {
        rig.scheduler->flush();
        return !desktop->shown.isEmpty() && desktop->shown.last().preview.contains(QStringLiteral("m-next"));
    }));
    EXPECT_EQ(desktop->shown.size(), 2) << "the repeat was announced";
    EXPECT_EQ(sound->played, 2) << "the repeat rang";
    runTask(db->close());
}

void v1Batch(bool onePiecePerPass) {
    SCOPED_TRACE(onePiecePerPass ? "one piece per pass" : "the app's slices");
    std::optional<PassBudget::ScopedSlices> slices;
    if (onePiecePerPass) slices.emplace(0);
    QTemporaryDir dir;
    const DatabaseHandle db = databaseIn(dir.path());
    RoutingRig rig(std::make_shared<FakeScheduler>(), {}, db, ChannelBank::Hello{QStringLiteral("v1"), QString()});
    CommittedAtAck committed(rig, dir.filePath(QStringLiteral("messages.sqlite")), QStringLiteral("committed-v1"));
    ASSERT_TRUE(committed.open());

    Json items = Json::array();
    for (int i = 1; i <= 30; ++i) {
        Json item = fromPeer(QStringLiteral("c1"), 1000 + i);
        item["event"] = "message.send";
        item["seq"] = i;
        item["payload"] = textPayload(QStringLiteral("m-%1").arg(i, 2, 10, QLatin1Char('0')));
        items.push_back(std::move(item));
    }
    rig.channels.last().push(frame(QStringLiteral("offline.batch"), {{"batch_id", 7}, {"items", items}, {"remaining", 0}}));
    ASSERT_TRUE(handledUntilStored(rig, *db, 30));
    rig.scheduler->flush();

    QStringList order;
    for (const Envelope& sent : rig.channels.lastLog().sent()) {
        if (sent.event == QLatin1String("offline.ack") || sent.event == QLatin1String("message.delivered"))
            order.push_back(sent.event);
    }
    ASSERT_EQ(order.size(), 31);
    EXPECT_EQ(order.first(), QStringLiteral("offline.ack")) << "the service paces the next batch on it";
    EXPECT_EQ(committed.receiptsAhead, QStringList()) << "receipts ahead of their commit";
    runTask(db->close());
}

TEST(CatchUpBatch, a_v1_batch_is_acknowledged_ahead_of_its_receipts_and_each_receipt_follows_the_commit) {
    for (const bool onePiece : kOnePiecePerPass) v1Batch(onePiece);
}

/// What a sealed message carries in the clear: its id, its body being in the ciphertext.
Json sealedPayload(const QString& id) { return {{"message_id", id}}; }

/// A message as its sender's device encrypts it for this device, relayed as the service does.
Json sealedExtra(const QString& chatId, qint64 at, const SessionDevice& from, const CiphertextFragment& fragment) {
    Json extra = fromPeer(chatId, at);
    extra["sender"] = {{"id", from.userId}};
    extra["origin_device_id"] = from.deviceId;
    extra["ciphertext_fragments"] = Json::array({fragment.toWire().toJson()});
    return extra;
}

/// This device and two peers whose sealed messages reach it through the routing chain, over one
/// database.
class SealedCatchUpBatch : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const DatabaseHandle db = databaseIn(dir.path());
    SessionDevice mine{RoutingRig::me, QStringLiteral("dev-me")};
    SessionDevice alice{QStringLiteral("u-alice"), QStringLiteral("dev-alice")};
    SessionDevice carol{QStringLiteral("u-carol"), QStringLiteral("dev-carol")};
    std::shared_ptr<SessionManager> sessions = std::make_shared<SessionManager>(db, mine.keys.storage(), mine.clock);
    std::shared_ptr<E2eeDecryptPipeline> pipeline =
        std::make_shared<E2eeDecryptPipeline>(RoutingRig::me, [] { return ready(QStringLiteral("dev-me")); });
    RoutingRig rig{std::make_shared<FakeScheduler>(),
                   {sessionManagerProvider.overrideWithValue(sessions), decryptPipelineProvider.overrideWithValue(pipeline)},
                   db};
};

TEST_F(SealedCatchUpBatch, an_encrypted_burst_is_read_in_its_transaction_and_a_frame_that_fails_changes_nothing) {

    // Both sessions start with a first message, so the burst runs on sessions this device stored.
    const PrekeyBundle myBundle = mine.bundle();
    rig.push(QStringLiteral("message.send"), textPayload(QStringLiteral("a-00")),
             sealedExtra(QStringLiteral("c1"), 1000, alice, alice.encryptTo(mine, dumpJson(textPayload("a-00")), myBundle)));
    rig.push(QStringLiteral("message.send"), textPayload(QStringLiteral("c-00")),
             sealedExtra(QStringLiteral("c2"), 1001, carol, carol.encryptTo(mine, dumpJson(textPayload("c-00")), mine.bundle())));
    ASSERT_TRUE(handledUntilStored(rig, *db, 2));

    runTask(db->run([](Conn& conn) {
        conn.exec(QStringLiteral("CREATE TABLE state_writes (peer TEXT)"));
        conn.exec(QStringLiteral("CREATE TRIGGER count_state_writes AFTER UPDATE OF state ON sessions "
                                 "BEGIN INSERT INTO state_writes VALUES (NEW.peer_user_id); END"));
    }));

    CommittedAtAck committed(rig, dir.filePath(QStringLiteral("messages.sqlite")), QStringLiteral("committed-view"));
    ASSERT_TRUE(committed.open());

    // The burst, sealed before any of it arrives: alice's third message is tampered with on the way.
    CiphertextFragment genuine;
    QList<std::pair<QString, Json>> burst;
    for (int i = 1; i <= 6; ++i) {
        const bool fromAlice = i % 2 == 1 || i == 4;
        const QString id = QStringLiteral("%1-%2").arg(fromAlice ? "a" : "c").arg(i, 2, 10, QLatin1Char('0'));
        SessionDevice& sender = fromAlice ? alice : carol;
        CiphertextFragment fragment = sender.encryptTo(mine, dumpJson(textPayload(id)));
        if (id == QLatin1String("a-03")) {
            genuine = fragment;
            fragment.ciphertext[0] = char(fragment.ciphertext[0] ^ 1);
        }
        burst.push_back({id, sealedExtra(fromAlice ? "c1" : "c2", 1001 + i, sender, fragment)});
    }
    // One batch for the burst, as above: a slow build could hand it on over several passes.
    const PassBudget::ScopedSlices wholeBurst(std::numeric_limits<qint64>::max());
    for (const auto& [id, extra] : burst) rig.pushUnhandled(QStringLiteral("message.send"), textPayload(id), extra);
    ASSERT_TRUE(handledUntilStored(rig, *db, 8));
    EXPECT_EQ(rig.acknowledgedThrough(), 8);

    // Every message is stored, readable but the tampered one, which shows the placeholder.
    const QStringList bodies = columnOf(*db, QStringLiteral("SELECT id || '=' || body_json FROM messages ORDER BY id"));
    ASSERT_EQ(bodies.size(), 8);
    for (const QString& row : bodies) {
        const QString id = row.section(QLatin1Char('='), 0, 0);
        if (id == QLatin1String("a-03"))
            EXPECT_FALSE(row.contains(QStringLiteral("\"a-03\""))) << row.toStdString();
        else
            EXPECT_TRUE(row.contains(QLatin1Char('"') + id + QLatin1Char('"'))) << row.toStdString();
    }
    EXPECT_EQ(columnOf(*db, QStringLiteral("SELECT peer FROM state_writes ORDER BY peer")),
              QStringList({"u-alice", "u-carol"}))
        << "each session written once for the burst";
    ASSERT_FALSE(committed.seen.isEmpty());
    for (const auto& [acked, rows] : committed.seen) EXPECT_GE(rows, acked) << "acknowledged before its batch committed";

    // The failed frame left alice's session where it was: the messages after it stored its key,
    // so the genuine copy, delivered again, still reads.
    EXPECT_EQ(runTask(sessions->decryptFromFragment(genuine, alice.deviceId, alice.userId)), dumpJson(textPayload("a-03")));
    runTask(db->close());
}

TEST_F(SealedCatchUpBatch, a_session_that_starts_inside_a_burst_reads_its_prekeys_beside_the_running_ones) {
    rig.push(QStringLiteral("message.send"), textPayload(QStringLiteral("a-00")),
             sealedExtra(QStringLiteral("c1"), 1000, alice, alice.encryptTo(mine, dumpJson(textPayload("a-00")), mine.bundle())));
    ASSERT_TRUE(handledUntilStored(rig, *db, 1));

    // One batch: alice's running session around carol's first message, which carries its prekeys.
    const QList<std::pair<QString, Json>> burst = {
        {"a-01", sealedExtra("c1", 1001, alice, alice.encryptTo(mine, dumpJson(textPayload("a-01"))))},
        {"c-00", sealedExtra("c2", 1002, carol, carol.encryptTo(mine, dumpJson(textPayload("c-00")), mine.bundle()))},
        {"a-02", sealedExtra("c1", 1003, alice, alice.encryptTo(mine, dumpJson(textPayload("a-02"))))},
        {"c-01", sealedExtra("c2", 1004, carol, carol.encryptTo(mine, dumpJson(textPayload("c-01"))))},
    };
    const PassBudget::ScopedSlices wholeBurst(std::numeric_limits<qint64>::max());
    for (const auto& [id, extra] : burst) rig.pushUnhandled(QStringLiteral("message.send"), textPayload(id), extra);
    ASSERT_TRUE(handledUntilStored(rig, *db, 5));

    const QStringList bodies = columnOf(*db, QStringLiteral("SELECT id || '=' || body_json FROM messages ORDER BY id"));
    ASSERT_EQ(bodies.size(), 5);
    for (const QString& row : bodies) {
        const QString id = row.section(QLatin1Char('='), 0, 0);
        EXPECT_TRUE(row.contains(QLatin1Char('"') + id + QLatin1Char('"'))) << row.toStdString();
    }
    runTask(db->close());
}

TEST(CatchUpBatch, sealed_frames_delivered_again_after_their_commit_leave_every_message_readable) {
    // A device killed after a batch committed and before its acknowledgement left gets the batch
    // again on its next connection. Its sessions are past those messages, so the copies read as
    // placeholders: they must not take the place of the stored messages, nor reach the views.
    QTemporaryDir dir;
    const DatabaseHandle db = databaseIn(dir.path());
    SessionDevice mine(RoutingRig::me, QStringLiteral("dev-me"));
    SessionDevice alice(QStringLiteral("u-alice"), QStringLiteral("dev-alice"));
    auto sessions = std::make_shared<SessionManager>(db, mine.keys.storage(), mine.clock);
    auto pipeline = std::make_shared<E2eeDecryptPipeline>(RoutingRig::me, [] { return ready(QStringLiteral("dev-me")); });
    RoutingRig rig(std::make_shared<FakeScheduler>(),
                   {sessionManagerProvider.overrideWithValue(sessions), decryptPipelineProvider.overrideWithValue(pipeline)},
                   db);

    // a-03 is tampered with on its first way, so it is stored as a placeholder; its genuine copy
    // comes with the repeated ones.
    const PrekeyBundle myBundle = mine.bundle();
    QList<std::pair<QString, Json>> first;
    CiphertextFragment genuine;
    for (int i = 0; i <= 4; ++i) {
        const QString id = QStringLiteral("a-%1").arg(i, 2, 10, QLatin1Char('0'));
        CiphertextFragment fragment = i == 0 ? alice.encryptTo(mine, dumpJson(textPayload(id)), myBundle)
                                             : alice.encryptTo(mine, dumpJson(textPayload(id)));
        if (i == 3) {
            genuine = fragment;
            fragment.ciphertext[0] = char(fragment.ciphertext[0] ^ 1);
        }
        first.push_back({id, sealedExtra(QStringLiteral("c1"), 1000 + i, alice, fragment)});
    }
    for (const auto& [id, extra] : first) rig.pushUnhandled(QStringLiteral("message.send"), sealedPayload(id), extra);
    ASSERT_TRUE(handledUntilStored(rig, *db, 5));
    const QString placeholder = activeAppLocalizations().decryptFailed();
    const auto bodyOf = [&](const QString& id) {
        return runTask(db->run([id](Conn& conn) {
            return conn.selectOne(QStringLiteral("SELECT body_json FROM messages WHERE id = ?"), {id},
                                  [](const SqlRow& row) { return row.text(0); }).value_or(QString());
        }));
    };
    ASSERT_FALSE(bodyOf(QStringLiteral("a-03")).contains(QStringLiteral("\"a-03\""))) << "stored as the placeholder";
    NotedTimeline* timeline = rig.timeline(QStringLiteral("c1"));
    ASSERT_NE(timeline, nullptr);
    timeline->received.clear();
    rig.chatList->previews.clear();

    // Delivered again, the genuine a-03 in its place, and a new message after them.
    QList<std::pair<QString, Json>> again = first;
    again[3].second = sealedExtra(QStringLiteral("c1"), 1003, alice, genuine);
    again.push_back({QStringLiteral("a-05"),
                     sealedExtra(QStringLiteral("c1"), 1005, alice, alice.encryptTo(mine, dumpJson(textPayload("a-05"))))});
    for (const auto& [id, extra] : again) rig.pushUnhandled(QStringLiteral("message.send"), sealedPayload(id), extra);
    ASSERT_TRUE(handledUntilStored(rig, *db, 6));
    EXPECT_EQ(rig.acknowledgedThrough(), 11) << "every copy is acknowledged";

    for (int i = 0; i <= 5; ++i) {
        const QString id = QStringLiteral("a-%1").arg(i, 2, 10, QLatin1Char('0'));
        EXPECT_TRUE(bodyOf(id).contains(QLatin1Char('"') + id + QLatin1Char('"'))) << id.toStdString() << " reads "
                                                                                 << bodyOf(id).toStdString();
    }
    QStringList shown;
    for (const Envelope& envelope : timeline->received) {
        const Json& payload = envelope.payload.get();
        shown.push_back(jsonString(payload, "message_id") +
                        (jsonString(payload, "body") == placeholder ? QStringLiteral(" placeholder") : QString()));
    }
    EXPECT_EQ(shown, QStringList({"a-03", "a-05"})) << "the views get what is new, readable";
    // The chat list's lines are each its own message's, the copies left out between them.
    EXPECT_EQ(rig.chatList->previews, QStringList({"a-03", "a-05"}));
    runTask(db->close());
}

// A message from someone the user blocked that still reaches the connection (sent before the
// block reached the service) is acknowledged, and goes nowhere else: not into the database, not
// into the chat's open timeline, not into the chat list, and no delivery receipt leaves for it.
const QString kBlockedPeer = QStringLiteral("u-blocked");

Json arrivingFrom(const QString& senderId, const QString& chatId, const QString& chatType, qint64 at) {
    return {{"chat_id", chatId},
            {"chat_type", chatType},
            {"emitted_at", at},
            {"sender", {{"id", senderId}}},
            {"to", {{"id", chatId}, {"type", chatType}}}};
}

QStringList storedMessageIds(AppDatabase& db) {
    return runTask(db.run([](Conn& conn) {
        return conn.select(QStringLiteral("SELECT id FROM messages ORDER BY id"), {}, [](const SqlRow& row) { return row.text(0); });
    }));
}

QStringList receiptIdsSent(RoutingRig& rig) {
    QStringList ids;
    for (const Envelope& receipt : rig.channels.lastLog().sent(QStringLiteral("message.delivered")))
        ids.append(jsonString(*receipt.payload, "message_id"));
    return ids;
}

TEST(BlockedSender, a_blocked_persons_message_in_a_direct_chat_is_acknowledged_and_goes_nowhere) {
    QTemporaryDir dir;
    const DatabaseHandle db = databaseIn(dir.path());
    RoutingRig rig(std::make_shared<FakeScheduler>(), {blockedUserIdsProvider.overrideWithValue(QSet<QString>{kBlockedPeer})}, db);

    struct Case {
        const char* event;
        const char* id;
        QString sender;
        const char* chat;
        const char* chatType;
        bool kept;
    };
    const Case cases[] = {
        {"message.send", "m-1-blocked", kBlockedPeer, "c-blocked", "direct", false},
        {"message.reply", "m-2-blocked-reply", kBlockedPeer, "c-blocked", "direct", false},
        {"message.send", "m-3-friend", QStringLiteral("u-friend"), "c-friend", "direct", true},
        // A group is shared with others: its messages keep coming, as its notifications do.
        {"message.send", "m-4-group", kBlockedPeer, "g-1", "group", true},
    };
    QStringList kept;
    for (const Case& c : cases) {
        rig.push(QString::fromLatin1(c.event), textPayload(QString::fromLatin1(c.id)),
                 arrivingFrom(c.sender, QString::fromLatin1(c.chat), QString::fromLatin1(c.chatType), 1000 + rig.lastDseq));
        if (c.kept) kept.append(QString::fromLatin1(c.id));
    }
    ASSERT_TRUE(waitUntil([&] {
        rig.scheduler->flush();
        return storedMessageIds(*db).size() == kept.size();
    }));
    rig.scheduler->flush();

    EXPECT_EQ(storedMessageIds(*db), kept);
    EXPECT_EQ(rig.acknowledgedThrough(), qint64(std::size(cases))) << "every frame is acknowledged, dropped or not";
    const NotedTimeline* open = rig.timeline(QStringLiteral("c-blocked"));
    EXPECT_TRUE(!open || open->events.isEmpty()) << "the blocked person's open chat shows nothing new";
    ASSERT_NE(rig.timeline(QStringLiteral("c-friend")), nullptr);
    EXPECT_EQ(rig.timeline(QStringLiteral("c-friend"))->events.count(QStringLiteral("receive")), 1);
    EXPECT_EQ(rig.chatList->incoming, 2) << "only the kept messages reach the chat list";
    EXPECT_EQ(receiptIdsSent(rig), (QStringList{QStringLiteral("m-3-friend"), QStringLiteral("m-4-group")}))
        << "no receipt tells the blocked person the message arrived";
    runTask(db->close());
}

}  // namespace
}  // namespace ostrel::test
