// A burst of messages (a catch-up read from the socket in one go) through the full inbound
// handlers and a real per-user database: stored in one transaction, acknowledged once, and shown
// to each open timeline and the chat list once.
#include "app/core/db/app_database.h"
#include "tests/core/db/db_test_support.h"
#include "tests/core/network/inbound_routing/routing_rig.h"
#include "tests/support/message_capture.h"
#include "tests/support/ui_helpers.h"

#include <QTemporaryDir>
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

}  // namespace
}  // namespace ostrel::test
