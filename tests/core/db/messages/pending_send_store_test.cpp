/*
 * Checks how outgoing messages are remembered until they are answered. A send enters as bare ids
 * (insert) or with its whole message (save), may be marked failed, and leaves by trace, by client
 * message id, through gcResolved once its message is stored, or through complete, which also
 * writes the message to the message table. The store and the message repository share one
 * database, so the tests change it through one and can look at the result through the other. Time
 * comes from the fixture's clock, which moves only when a test moves it.
 */
#include "app/core/db/pending_send_store.h"
#include "tests/core/db/messages/message_test_support.h"

namespace ostrel {
namespace {

using namespace test;

class PendingSendStoreTest : public MessageDbTest {
protected:
    PendingSendStore sends{db, clock};
};

TEST_F(PendingSendStoreTest, a_trace_finds_its_chat_and_bubble_until_it_is_answered) {
    runTask(sends.insert("cnv_a", "cm-1", "tr-1"));
    // Moves the clock so that the time of the second insert can be told from that of the first.
    clock->advanceMs(1000);
    runTask(sends.insert("cnv_b", "cm-2", "tr-1"));  // the same trace again: replaced
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-1")), "cm-2");
    EXPECT_EQ(runTask(sends.chatIdForTrace("tr-1")), "cnv_b");
    // A list of exactly one time shows two things: the second insert left no second row behind,
    // and it stamped the row anew. An update through save keeps the first time instead.
    EXPECT_EQ(sql([](Conn& c) {
                  return c.select(QStringLiteral("SELECT created_at FROM optimistic_sends"), {},
                                  [](const SqlRow& r) { return r.integer(0); });
              }),
              QList<qint64>{clock->nowMs()});

    // The result is the number of rows removed, so deleting the same trace again is no error and
    // simply gives 0.
    EXPECT_EQ(runTask(sends.deleteByTrace("tr-1")), 1);
    EXPECT_EQ(runTask(sends.deleteByTrace("tr-1")), 0);
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-1")), std::nullopt);
    EXPECT_EQ(runTask(sends.chatIdForTrace("tr-1")), std::nullopt);
}

TEST_F(PendingSendStoreTest, gc_forgets_only_sends_whose_message_is_stored_in_that_chat) {
    // Three sends for three outcomes: tr-1 has its message stored in its own chat, tr-2 has none
    // stored, and the client id of tr-3 is stored, but under cnv_a while the send belongs to
    // cnv_b.
    runTask(sends.insert("cnv_a", "cm-arrived", "tr-1"));
    runTask(sends.insert("cnv_a", "cm-waiting", "tr-2"));
    runTask(sends.insert("cnv_b", "cm-arrived-elsewhere", "tr-3"));
    Message arrived = textMessage("msg-1", "cnv_a", "usr_me", 1);
    arrived.clientMsgId = QStringLiteral("cm-arrived");
    // Same client id, but stored in another chat than its send.
    Message elsewhere = textMessage("msg-2", "cnv_a", "usr_me", 2);
    elsewhere.clientMsgId = QStringLiteral("cm-arrived-elsewhere");
    store({arrived, elsewhere, textMessage("msg-3", "cnv_a", "usr_b", 3)});

    // A send is resolved only if both chat and client id match. In cnv_a that holds for cm-arrived
    // alone, hence 1. The later pass over cnv_b gives 0, because cm-arrived-elsewhere sits in
    // cnv_a; matching by client id alone would lose tr-3.
    EXPECT_EQ(runTask(sends.gcResolved("cnv_a")), 1);
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-1")), std::nullopt);
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-2")), "cm-waiting");
    EXPECT_EQ(runTask(sends.gcResolved("cnv_b")), 0);
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-3")), "cm-arrived-elsewhere");
}

/// An outgoing message with everything a restart must get back: a reply, a mention, metadata and
/// an image that exists only as a local file so far.
Message outgoingWithEverything(const QString& clientId) {
    MediaFragment image{QStringLiteral("image"), QString()};
    image.localPath = QStringLiteral("/home/u/pics/cat.png");
    image.name = QStringLiteral("cat.png");
    image.width = 640;
    Message m = Message::draft(QStringLiteral("cnv_a"), QStringLiteral("usr_me"), clientId, 1700,
                               {TextFragment{QStringLiteral("look")}, image},
                               {MentionFragment{QStringLiteral("usr_b"), QStringLiteral("Bea")}},
                               ReplyRef{QStringLiteral("msg-q"), QStringLiteral("usr_b"), std::nullopt, {}});
    m.metadata = JsonValue(Json{{"e2ee_encrypted", true}});
    return m;
}

TEST_F(PendingSendStoreTest, the_outgoing_message_comes_back_whole_with_its_addressee) {
    const Message sent = outgoingWithEverything(QStringLiteral("cm-1"));
    runTask(sends.save("tr-1", sent, "usr_b", "direct"));
    // Written second but expected first below: the clock has not moved between the two writes, and
    // tr-0 sorts before tr-1.
    runTask(sends.insert("cnv_a", "cm-ids-only", "tr-0"));

    const QList<PendingSend> rows = runTask(sends.forChat("cnv_a"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0].message) << "a row of ids only stays one";
    const PendingSend& row = rows[1];
    EXPECT_EQ(row.traceId, "tr-1");
    EXPECT_EQ(row.clientMsgId, "cm-1");
    EXPECT_EQ(row.toId, "usr_b");
    EXPECT_EQ(row.toType, "direct");
    EXPECT_FALSE(row.failed);
    // Has to stop the test when the message is missing, since the next check dereferences it.
    ASSERT_TRUE(row.message);
    EXPECT_EQ(*row.message, sent) << "proposed id, local path, mention, reply and metadata all kept";
    // Rows of bare ids count as pending just like rows that carry a message.
    EXPECT_EQ(runTask(sends.pending()).size(), 2);
    EXPECT_TRUE(runTask(sends.forChat("cnv_b")).isEmpty());
}

TEST_F(PendingSendStoreTest, a_failed_send_is_no_longer_pending_and_stays_until_resent_or_deleted) {
    runTask(sends.save("tr-1", outgoingWithEverything(QStringLiteral("cm-1")), "usr_b", "direct"));
    runTask(sends.save("tr-2", outgoingWithEverything(QStringLiteral("cm-2")), "usr_b", "direct"));
    // Only a send that is not yet failed is changed, so the first call reports 1 row and the
    // repeat reports 0.
    EXPECT_EQ(runTask(sends.markFailed("tr-1")), 1);
    EXPECT_EQ(runTask(sends.markFailed("tr-1")), 0);

    EXPECT_EQ(runTask(sends.lookupByTrace("tr-1")), std::nullopt) << "a late answer finds nothing pending";
    EXPECT_EQ(runTask(sends.chatIdForTrace("tr-1")), std::nullopt);
    // A failed row cannot be completed either. Otherwise a late acknowledgement would store a
    // message for a send already shown as failed, and a resend would then produce a second copy.
    EXPECT_EQ(runTask(sends.complete("tr-1", "msg-late")), std::nullopt);
    QList<PendingSend> rows = runTask(sends.forChat("cnv_a"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].failed);
    // The failed state is also put on the message handed back, so code that sees only the message
    // can tell.
    EXPECT_EQ(rows[0].message->localStatus, LocalStatus::failed);
    EXPECT_EQ(runTask(sends.pending()).size(), 1);

    // The resend replaces the failed row in one step; deleting removes the other one.
    Message again = outgoingWithEverything(QStringLiteral("cm-3"));
    // The last argument is the client id of the row to replace. With cm-1 replaced by cm-3 and
    // cm-2 deleted next, one row is left; if the old row survived, the size below would be 2.
    runTask(sends.save("tr-3", again, "usr_b", "direct", QStringLiteral("cm-1")));
    EXPECT_EQ(runTask(sends.deleteByClientMsgId("cnv_a", "cm-2")), 1);
    rows = runTask(sends.forChat("cnv_a"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].clientMsgId, "cm-3");
}

TEST_F(PendingSendStoreTest, completing_stores_the_senders_copy_and_forgets_the_send_in_one_step) {
    const Message sent = outgoingWithEverything(QStringLiteral("cm-1"));
    clock->advanceMs(5);
    runTask(sends.save("tr-1", sent, "usr_b", "direct"));
    // An update of the same trace (the upload finished) keeps the row's time.
    const qint64 storedAt = clock->nowMs();
    clock->advanceMs(1000);
    runTask(sends.save("tr-1", sent, "usr_b", "direct"));
    // value(0) gives a default row when the list is empty, so a lost row fails the comparison
    // instead of reading out of bounds.
    EXPECT_EQ(runTask(sends.forChat("cnv_a")).value(0).createdAt, storedAt);

    // Completing swaps the proposed id for the acknowledged one and marks the message as sent. The
    // client id stays the same, which lets the stored message still be matched to the bubble it
    // came from.
    const std::optional<PendingSend> done = runTask(sends.complete("tr-1", "msg-srv"));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->chatId, "cnv_a");
    EXPECT_EQ(done->clientMsgId, "cm-1");
    ASSERT_TRUE(done->message);
    EXPECT_EQ(done->message->id, "msg-srv");
    EXPECT_EQ(done->message->localStatus, LocalStatus::sent);
    // Both halves are checked: the send is gone, and the page holds exactly one message with the
    // new id, the old client id and both fragments. Doing only one half would lose the message or
    // show it twice.
    EXPECT_TRUE(runTask(sends.forChat("cnv_a")).isEmpty());
    const QList<Message> page = runTask(repo.loadPage("cnv_a"));
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page[0].id, "msg-srv");
    EXPECT_EQ(page[0].clientMsgId, "cm-1");
    EXPECT_EQ(page[0].fragments.size(), 2);
    EXPECT_EQ(runTask(sends.complete("tr-1", "msg-srv")), std::nullopt) << "a repeated acknowledgement finds nothing";
}

}  // namespace
}  // namespace ostrel
