// The source's push and the requester's store, each on a real per-user SQLite file.
#include "app/core/db/history_sync_dao.h"
#include "app/core/db/message_repository.h"
#include "app/core/db/message_row.h"
#include "app/core/db/reaction_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/models/message.h"
#include "app/core/services/history_sync/history_sync_pusher.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "tests/core/db/db_test_support.h"
#include "tests/support/message_capture.h"
#include "tests/support/ui_helpers.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Tests both ends of the history sync. PushRig seeds a database, lets HistorySyncPusher walk
// through it and keeps the JSON records that leave, which the tests compare with the seeded rows
// and the stored cursors. The receive tests parse such records, hand them to a HistorySyncReceiver
// over a database of its own and read back what was stored; one of them feeds in the records of a
// real push. Work on a database goes through runJob() or the repositories, and each database is
// closed before its temporary folder is removed.
const QString kTarget = QStringLiteral("dev-b");

struct SeedRow {
    QString chatId;
    QString id;
    qint64 emittedAt;
    QString bodyJson = QStringLiteral(R"([{"kind":"text","text":"hi"}])");
};

/// One device's database with its history-sync stores, and a transport that records what left.
struct PushRig {
    // Declared first and so destroyed last: the folder must outlive the database whose file lies
    // in it.
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db = databaseIn(dir.path());
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<HistorySyncDao> cursors = std::make_shared<HistorySyncDao>(db, clock);
    std::shared_ptr<RecallTombstoneRepository> tombstones = std::make_shared<RecallTombstoneRepository>(db, clock);
    QList<Json> sent;
    /// Called with each record before it counts as sent; false makes the send fail.
    std::function<bool(const Json&)> onSend = [](const Json&) { return true; };
    // A record is added to `sent` only after onSend has accepted it, so `sent` holds what the
    // pusher may count as delivered. The lambda captures `this`, which ties the pusher to this rig
    // object.
    HistorySyncPusher pusher{db, cursors, tombstones, [this](Json payload, QString target) -> QCoro::Task<bool> {
                                 EXPECT_EQ(target, kTarget);
                                 if (!onSend(payload)) co_return false;
                                 sent.push_back(std::move(payload));
                                 co_return true;
                             }};

    // The destructor body runs before the members are destroyed, so the database is closed while
    // its folder still exists.
    ~PushRig() { closeNow(*db); }

    void seed(const QList<SeedRow>& rows) {
        // The rows are captured by value, so the job does not depend on the caller's list.
        runJob(*db, [rows](Conn& c) {
            for (const SeedRow& row : rows) {
                // Several rows may name the same chat; OR IGNORE lets the first one create it and
                // the others pass.
                c.exec(QStringLiteral("INSERT OR IGNORE INTO chats (chat_id, cached_at) VALUES (?, 0)"), {row.chatId});
                c.exec(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json) VALUES (?, ?, 'u-1', ?, ?)"),
                       {row.id, row.chatId, row.emittedAt, row.bodyJson});
            }
        });
    }
    /// `counts` messages per chat, ids "<chat>-m<nn>", one second apart.
    void seedChats(const QList<std::pair<QString, int>>& counts) {
        // The number is padded to three digits, as in "c-1-m007", so sorting ids as text gives the
        // same order as sorting by time.
        QList<SeedRow> rows;
        for (const auto& [chat, count] : counts)
            for (int i = 0; i < count; ++i)
                rows.push_back({chat, chat + QStringLiteral("-m%1").arg(i, 3, 10, QChar('0')), 1'000'000 + i * 1000});
        seed(rows);
    }

    QList<Json> ofKind(const char* kind) const {
        QList<Json> out;
        for (const Json& record : sent)
            if (jsonString(record, "kind") == QLatin1String(kind)) out.push_back(record);
        return out;
    }
    QStringList sentIds() const {
        QStringList ids;
        for (const Json& record : ofKind("history_sync_message")) ids.push_back(jsonString(record, "message_id"));
        return ids;
    }
    // Expects exactly one done record, so calling it also checks that none is missing or repeated.
    // With none it returns a default value, and the test goes on to report its own mismatch.
    HistorySyncDone done() const {
        const QList<Json> records = ofKind("history_sync_done");
        EXPECT_EQ(records.size(), 1);
        return records.isEmpty() ? HistorySyncDone{} : HistorySyncDone::fromJson(records.back());
    }
    // One row of the cursor table for a chat; the total and the last message id may be null there.
    struct Cursor {
        QString state;
        qint64 pushed;
        std::optional<qint64> total;
        std::optional<QString> lastId;
        friend bool operator==(const Cursor&, const Cursor&) = default;
    };
    QHash<QString, Cursor> cursorRows() {
        return runJob(*db, [](Conn& c) {
            QHash<QString, Cursor> out;
            c.forEach(QStringLiteral("SELECT chat_id, state, pushed_count, total_count, last_pushed_message_id "
                                     "FROM history_sync_cursors WHERE target_device_id = ?"),
                      {kTarget}, [&](const SqlRow& row) {
                          out.insert(row.text(0), {row.text(1), row.integer(2), row.optInteger(3), row.optText(4)});
                      });
            return out;
        });
    }
};

TEST(HistorySyncPush, sends_every_message_in_time_then_id_order_with_progress_and_done) {
    PushRig rig;
    // That makes 20 + 16 + 10 = 46 rows, and the tie added below makes 47. One of them is
    // recalled, so 46 messages leave while the total still says 47.
    rig.seedChats({{"c-1", 20}, {"c-2", 16}, {"c-3", 10}});
    // A recalled message is counted, not sent; ties in time go by id.
    runTask(rig.tombstones->insert(QStringLiteral("c-2-m003"), QStringLiteral("c-2")));
    // It has the same time as c-3-m000, and "a" sorts before "m", so the id decides that it comes
    // first.
    rig.seed({{"c-3", "c-3-a-tie", 1'000'000}});
    runTask(rig.pusher.pushHistory(kTarget));

    // Chats go in the order the table yields them; within a chat, by time and then id.
    const QStringList ids = rig.sentIds();
    ASSERT_EQ(ids.size(), 46);
    EXPECT_FALSE(ids.contains("c-2-m003"));
    QStringList chatsInOrder;
    QHash<QString, QStringList> perChat;
    for (const QString& id : ids) {
        const QString chat = id.left(3);
        // A chat is noted whenever it differs from the one before. If the push returned to an
        // earlier chat, that chat would be noted twice and the list would be longer than three.
        if (chatsInOrder.isEmpty() || chatsInOrder.back() != chat) chatsInOrder.push_back(chat);
        perChat[chat].push_back(id);
    }
    EXPECT_EQ(chatsInOrder.size(), 3) << "each chat is pushed in one piece";
    EXPECT_EQ(perChat.value("c-3").mid(0, 3), (QStringList{"c-3-a-tie", "c-3-m000", "c-3-m001"}));
    for (const auto& [chat, chatIds] : perChat.asKeyValueRange()) {
        QStringList sorted = chatIds;
        sorted.sort();
        if (chat != "c-3") EXPECT_EQ(chatIds, sorted) << chat.toStdString();
    }
    const QList<Json> progress = rig.ofKind("history_sync_progress");
    // Progress goes out after every 20 messages sent, so 46 messages give two records, at 20 and
    // 40, and the last six are covered by the done record.
    ASSERT_EQ(progress.size(), 2);
    // The chat is that of the 20th message, read from the sent ids because the test does not fix
    // which chat comes first.
    EXPECT_EQ(HistorySyncProgress::fromJson(progress[0]), (HistorySyncProgress{20, 47, ids[19].left(3)}));
    EXPECT_EQ(HistorySyncProgress::fromJson(progress[1]), (HistorySyncProgress{40, 47, ids[39].left(3)}));
    // The 20 messages hold the indexes 0 to 19, which puts the first progress at index 20.
    EXPECT_EQ(rig.sent.indexOf(progress[0]), 20) << "the progress follows the 20th message";
    EXPECT_EQ(rig.done(), (HistorySyncDone{46, HistorySyncEndReason::complete, std::nullopt}));
    EXPECT_EQ(jsonString(rig.sent.back(), "kind"), "history_sync_done");

    const auto cursors = rig.cursorRows();
    EXPECT_EQ(cursors.value("c-1"), (PushRig::Cursor{"done", 20, 20, QStringLiteral("c-1-m019")}));
    // The cursor counts what was sent, 15, against the 16 rows of the chat, and is done all the
    // same: the recalled message does not hold it open.
    EXPECT_EQ(cursors.value("c-2"), (PushRig::Cursor{"done", 15, 16, QStringLiteral("c-2-m015")}));
    EXPECT_EQ(cursors.value("c-3"), (PushRig::Cursor{"done", 11, 11, QStringLiteral("c-3-m009")}));
}

TEST(HistorySyncPush, a_chat_longer_than_a_page_is_read_in_order_across_pages) {
    PushRig rig;
    // Equal times straddle the page boundary, where a cursor on time alone would lose or repeat rows.
    QList<SeedRow> rows;
    // Two full pages and 7 more rows, so the reading crosses two page boundaries and ends on a
    // page that is not full.
    const int count = HistorySyncPusher::pageSize * 2 + 7;
    // Integer division gives three neighbouring rows the same time: rows 0 to 2 get 5000, rows 3
    // to 5 get 5001. The ids rise with i and settle the order within such a group.
    for (int i = 0; i < count; ++i) rows.push_back({"c-long", QStringLiteral("m%1").arg(i, 4, 10, QChar('0')), 5'000 + i / 3});
    rig.seed(rows);
    runTask(rig.pusher.pushHistory(kTarget));
    QStringList expected;
    for (const SeedRow& row : rows) expected.push_back(row.id);
    // Comparing the whole lists catches a lost, a repeated and a misplaced row alike.
    EXPECT_EQ(rig.sentIds(), expected);
    EXPECT_EQ(rig.done().totalPushed, count);
}

TEST(HistorySyncPush, an_empty_source_sends_only_done) {
    PushRig rig;
    runTask(rig.pusher.pushHistory(kTarget));
    // No progress record either: with nothing pushed, the done record with a total of 0 is all the
    // requester hears.
    ASSERT_EQ(rig.sent.size(), 1);
    EXPECT_EQ(rig.done(), (HistorySyncDone{0, HistorySyncEndReason::complete, std::nullopt}));
}

TEST(HistorySyncPush, ends_early_on_cancel_an_unmappable_row_or_a_transport_that_stops) {
    struct Case {
        const char* name;
        /// Acts on the n-th message record (1-based) before it leaves.
        std::function<bool(PushRig&, int)> atMessage;
        QStringList unmappable;
        qint64 totalPushed;
        HistorySyncEndReason reason;
        /// The chats' cursor states, sorted: which chat comes first is the table's choice.
        QStringList cursorStates;
    };
    // Two chats of 15 make 30 messages. The cancel comes while the 25th is being sent, so that one
    // still counts and the second chat stays at "pushing". Skipping one unmappable row leaves 29.
    // The transport refuses the 12th, so 11 are delivered, and the second chat never gets a
    // cursor.
    const Case cases[] = {
        {"cancel in the second chat",
         [](PushRig& rig, int n) {
             if (n == 25) rig.pusher.cancel();
             return true;
         },
         {}, 25, HistorySyncEndReason::cancelled, {"done", "pushing"}},
        {"an unmappable row is skipped", [](PushRig&, int) { return true; }, {"c-1-m004"}, 29,
         HistorySyncEndReason::complete, {"done", "done"}},
        {"the transport stops taking records", [](PushRig&, int n) { return n < 12; }, {}, 11,
         HistorySyncEndReason::error, {"pushing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushRig rig;
        rig.seedChats({{"c-1", 15}, {"c-2", 15}});
        // The body becomes a JSON object where a list is needed, so the row can be read from the
        // table but not turned into a message.
        for (const QString& id : c.unmappable)
            runJob(*rig.db, [id](Conn& conn) {
                conn.exec(QStringLiteral(R"(UPDATE messages SET body_json = '{"not":"a list"}' WHERE id = ?)"), {id});
            });
        int messages = 0;
        rig.onSend = [&](const Json& record) {
            // Other records pass without being counted. In the transport case this lets the done
            // record through, which tells the requester about the error.
            if (jsonString(record, "kind") != QLatin1String("history_sync_message")) return true;
            return c.atMessage(rig, ++messages);
        };
        // Must exist before the push, since the warning about a skipped message is logged while it
        // runs.
        MessageCapture log;
        runTask(rig.pusher.pushHistory(kTarget));

        const HistorySyncDone done = rig.done();
        EXPECT_EQ(done.totalPushed, c.totalPushed);
        EXPECT_EQ(done.endReason, c.reason);
        EXPECT_EQ(done.errorMessage.has_value(), c.reason == HistorySyncEndReason::error);
        EXPECT_EQ(rig.sentIds().size(), c.totalPushed);
        for (const QString& id : c.unmappable) {
            EXPECT_FALSE(rig.sentIds().contains(id));
            EXPECT_TRUE(log.text().contains(QStringLiteral("skipping unreadable message ") + id)) << log.text().toStdString();
        }
        QStringList states;
        for (const PushRig::Cursor& cursor : rig.cursorRows()) states.push_back(cursor.state);
        // The test does not fix which chat goes first, so the states are compared sorted.
        states.sort();
        EXPECT_EQ(states, c.cursorStates);
    }
}

TEST(HistorySyncPush, serves_only_its_requesters_own_device_and_one_push_at_a_time) {
    PushRig rig;
    rig.seedChats({{"c-1", 30}});
    // The request names dev-b as the requester. What decides is whether the device that sent it,
    // passed separately to onRequest(), is the same one.
    const HistorySyncRequest request{kTarget, std::nullopt, std::nullopt};

    MessageCapture log;
    // The second origin is empty: a request whose sender is not known is refused just like one
    // from another device.
    for (const std::optional<QString>& origin : {std::optional<QString>(QStringLiteral("dev-x")), std::optional<QString>()})
        runTask(rig.pusher.onRequest(request, origin));
    EXPECT_TRUE(rig.sent.isEmpty()) << "a request naming another device than its sender pushes nothing";
    EXPECT_TRUE(log.text().contains(QStringLiteral("sent by device dev-x — ignoring"))) << log.text().toStdString();

    // A second request in the middle of a push: the first stops before its next message and sends
    // no done record; the second pushes everything once.
    int messages = 0;
    // The count goes up for message records alone, and it passes 5 only once, so the second push
    // does not start a third. The new request comes in while the fifth message is still being
    // sent, and that message is recorded afterwards.
    rig.onSend = [&](const Json& record) {
        if (jsonString(record, "kind") == QLatin1String("history_sync_message") && ++messages == 5)
            fireAndForget(rig.pusher.onRequest(request, kTarget), QStringLiteral("second request"));
        return true;
    };
    runTask(rig.pusher.onRequest(request, kTarget));
    EXPECT_TRUE(rig.ofKind("history_sync_done").isEmpty()) << "the request is taken when its push starts";
    // The first onRequest() has returned, but the second push was started without anyone awaiting
    // it, so the test has to wait for its done record.
    ASSERT_TRUE(waitUntil([&] { return !rig.ofKind("history_sync_done").isEmpty(); }));
    const QStringList ids = rig.sentIds();
    // Five messages from the push that was replaced and all 30 from the second one.
    ASSERT_EQ(ids.size(), 35);
    EXPECT_EQ(ids.mid(0, 5), ids.mid(5, 5)) << "the second push starts from the beginning";
    EXPECT_EQ(rig.done(), (HistorySyncDone{30, HistorySyncEndReason::complete, std::nullopt}));
}

// Looks the message up by its id alone, whatever chat it is in, so a test can see which chat kept
// it.
std::optional<Message> storedMessage(AppDatabase& db, const QString& id) {
    const std::optional<MessageRow> row = runJob(db, [id](Conn& c) {
        return c.selectOne(QStringLiteral("SELECT ") + messageRowColumns() + QStringLiteral(" FROM messages WHERE id = ?"), {id},
                           MessageRow::read);
    });
    if (!row) return std::nullopt;
    return fromRow(*row);
}

TEST(HistorySyncReceive, stores_records_as_synced_messages_within_the_keep_out_rules) {
    QTemporaryDir dir;
    const auto db = databaseIn(dir.path());
    const auto clock = std::make_shared<SystemClock>();
    const auto messages = std::make_shared<ChatMessageRepository>(db);
    const auto tombstones = std::make_shared<RecallTombstoneRepository>(db, clock);
    HistorySyncReceiver receiver(messages, tombstones);

    // The tombstone has to be there before the record arrives, since the receiver checks for it
    // when storing.
    runTask(tombstones->insert(QStringLiteral("m-recalled"), QStringLiteral("c-1")));
    Message elsewhere;
    elsewhere.id = QStringLiteral("m-taken");
    elsewhere.chatId = QStringLiteral("c-9");
    elsewhere.senderId = QStringLiteral("u-1");
    elsewhere.emittedAt = 10;
    // Takes the id m-taken for chat c-9 before a record claims it for c-2.
    runTask(messages->upsertFinalized(elsewhere));

    const Json full = {{"kind", "history_sync_message"},
                       {"chat_id", "c-1"},
                       {"message_id", "m-full"},
                       {"sender_id", "u-2"},
                       {"sender_display_name", "Bo"},
                       {"emitted_at", 2000},
                       {"mode", "thinking"},
                       {"body", Json::array({{{"kind", "text"}, {"text", "hello"}}})},
                       {"mentions", Json::array({{{"kind", "mention"}, {"user_id", "u-1"}}, {{"kind", "text"}, {"text", "x"}}})},
                       {"metadata", {{"kind", "note"}}}};
    // Both variants are copies of the full record that differ only in their ids, so nothing but
    // the keep-out rules can explain why they are not stored.
    Json recalled = full;
    recalled["message_id"] = "m-recalled";
    Json taken = full;
    taken["message_id"] = "m-taken";
    taken["chat_id"] = "c-2";
    for (const Json& record : {full, recalled, taken}) runTask(receiver.onMessage(HistorySyncMessage::fromJson(record)));

    const std::optional<Message> stored = storedMessage(*db, QStringLiteral("m-full"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mode, MessageMode::thinking);
    EXPECT_EQ(stored->senderDisplayName, "Bo");
    ASSERT_EQ(stored->mentions.size(), 1) << "only mention fragments count";
    EXPECT_EQ(stored->mentions[0].userId, "u-1");
    ASSERT_TRUE(stored->metadata);
    // The metadata sent along is kept and the sync flag is added to it, not put in its place.
    EXPECT_EQ(stored->metadata->get(), (Json{{"kind", "note"}, {"from_history_sync", true}}));
    EXPECT_FALSE(storedMessage(*db, QStringLiteral("m-recalled"))) << "a recalled message is not stored";
    const std::optional<Message> kept = storedMessage(*db, QStringLiteral("m-taken"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->chatId, "c-9") << "an id stored in another chat is kept out";
    // c-2 is listed although its one record was kept out: a chat counts as touched when a record
    // for it arrives. Taking the set also empties it, as the next line shows.
    EXPECT_EQ(receiver.takeTouchedChatIds(), (QSet<QString>{"c-1", "c-2"}));
    EXPECT_TRUE(receiver.takeTouchedChatIds().isEmpty());
    closeNow(*db);
}

TEST(HistorySyncReceive, a_messages_reactions_travel_with_it_and_a_newer_one_here_stays) {
    PushRig source;
    // The times set the push order, so the first record is m-liked and the second is m-plain,
    // which has no reactions.
    source.seed({{"c-1", "m-liked", 1000}, {"c-1", "m-plain", 2000}});
    ReactionRepository sourceReactions(source.db);
    runTask(sourceReactions.upsert({"m-liked", "u-2", "c-1", QStringLiteral("👍"), false, 10}));
    // A reaction taken back is a row of its own with an empty emoji. It has to travel too, or the
    // other device could not learn of the removal.
    runTask(sourceReactions.upsert({"m-liked", "u-3", "c-1", QString(), true, 12}));  // taken back
    runTask(sourceReactions.upsert({"m-liked", "u-4", "c-1", QStringLiteral("🎉"), false, 11}));
    runTask(source.pusher.pushHistory(kTarget));
    const QList<Json> records = source.ofKind("history_sync_message");
    ASSERT_EQ(records.size(), 2);
    EXPECT_FALSE(records[1].contains("reactions")) << "a message without reactions carries no key";

    QTemporaryDir dir;
    const auto db = databaseIn(dir.path());
    const auto reactions = std::make_shared<ReactionRepository>(db);
    HistorySyncReceiver receiver(std::make_shared<ChatMessageRepository>(db),
                                 std::make_shared<RecallTombstoneRepository>(db, std::make_shared<SystemClock>()), reactions);
    // This device saw u-4 change their reaction later than the source knows.
    runTask(reactions->upsert({"m-liked", "u-4", "c-1", QStringLiteral("❤️"), false, 50}));
    // The source's reaction by u-4 carries time 11 and the one stored here carries 50, so the
    // record must not replace it.
    for (const Json& record : records) runTask(receiver.onMessage(HistorySyncMessage::fromJson(record)));

    QList<MessageReaction> stored = runTask(reactions->forChat(QStringLiteral("c-1")));
    // Sorted by user because the test does not rely on the order in which forChat() returns the
    // rows.
    std::sort(stored.begin(), stored.end(),
              [](const MessageReaction& a, const MessageReaction& b) { return a.reactorUserId < b.reactorUserId; });
    const QList<MessageReaction> expected{{"m-liked", "u-2", "c-1", QStringLiteral("👍"), false, 10},
                                          {"m-liked", "u-3", "c-1", QString(), true, 12},
                                          {"m-liked", "u-4", "c-1", QStringLiteral("❤️"), false, 50}};
    EXPECT_EQ(stored, expected);
    closeNow(*db);
}

// The record is taken by value and the counter is shared, because the coroutine lives on after the
// loop pass that started it. The receiver is only a reference and must outlive all of these tasks.
QCoro::Task<void> receiveCounted(HistorySyncReceiver& receiver, HistorySyncMessage record, std::shared_ptr<int> completed) {
    // The call already starts the storing; the co_await then waits for its end. The counter
    // therefore counts finished records, including one that was not stored.
    auto storing = receiver.onMessage(record);
    co_await std::move(storing);
    ++*completed;
}

TEST(HistorySyncReceive, records_arriving_together_are_stored_ahead_of_the_refresh_after_done) {
    QTemporaryDir dir;
    const auto db = databaseIn(dir.path());
    const auto clock = std::make_shared<SystemClock>();
    const auto messages = std::make_shared<ChatMessageRepository>(db);
    const auto tombstones = std::make_shared<RecallTombstoneRepository>(db, clock);
    HistorySyncReceiver receiver(messages, tombstones);
    runTask(tombstones->insert(QStringLiteral("c-1-m07"), QStringLiteral("c-1")));
    // Makes sure the tombstone is in place, so that the missing row at the end can be put down to
    // it.
    ASSERT_TRUE(runTask(tombstones->contains(QStringLiteral("c-1-m07"))));

    // One burst of frames, as a socket read hands them over: the first write is under way while
    // the rest wait for theirs.
    auto completed = std::make_shared<int>(0);
    // Records 0 to 29 go to c-1 and 30 to 45 to c-2, with the number running on: the first id in
    // c-2 is c-2-m30. The recalled c-1-m07 is among them.
    for (int i = 0; i < 46; ++i) {
        const QString chat = i < 30 ? QStringLiteral("c-1") : QStringLiteral("c-2");
        const Json record = {{"kind", "history_sync_message"},
                             {"chat_id", chat},
                             {"message_id", QString(chat + QStringLiteral("-m%1").arg(i, 2, 10, QChar('0')))},
                             {"sender_id", "u-2"},
                             {"emitted_at", 1000 + i},
                             {"body", Json::array({{{"kind", "text"}, {"text", "hi"}}})}};
        // The loop waits for nothing, so all 46 records are handed over before the event loop gets
        // a turn from this test.
        fireAndForget(receiveCounted(receiver, HistorySyncMessage::fromJson(record), completed), QStringLiteral("test.receive"));
    }
    // Taken straight after the loop, without waiting for the records to finish. Both chats must
    // already be listed, so they are noted as the records arrive and not once they are written.
    EXPECT_EQ(receiver.takeTouchedChatIds(), (QSet<QString>{"c-1", "c-2"}));
    const auto countRows = [&db] {
        return runJob(*db, [](Conn& c) {
            return c.selectOne(QStringLiteral("SELECT COUNT(*) FROM messages WHERE json_extract(metadata_json, '$.from_history_sync') = 1"),
                               {}, [](const SqlRow& row) { return row.integer(0); });
        });
    };
    // 46 records less the recalled one. The read is queued behind the writes, so it sees them all
    // even though the tasks may not have resumed yet.
    EXPECT_EQ(countRows(), 45) << "a read after the refresh's hand-over sees every queued message but the recalled one";
    // The tasks use the receiver and the database, so all 46 must have ended before the database
    // is closed and the locals are destroyed.
    ASSERT_TRUE(waitUntil([&] { return *completed == 46; }));
    EXPECT_FALSE(storedMessage(*db, QStringLiteral("c-1-m07")));
    closeNow(*db);
}

}  // namespace
}  // namespace ostrel::test
