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
    clock->advanceMs(1000);
    runTask(sends.insert("cnv_b", "cm-2", "tr-1"));  // the same trace again: replaced
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-1")), "cm-2");
    EXPECT_EQ(runTask(sends.chatIdForTrace("tr-1")), "cnv_b");
    EXPECT_EQ(sql([](Conn& c) {
                  return c.select(QStringLiteral("SELECT created_at FROM optimistic_sends"), {},
                                  [](const SqlRow& r) { return r.integer(0); });
              }),
              QList<qint64>{clock->nowMs()});

    EXPECT_EQ(runTask(sends.deleteByTrace("tr-1")), 1);
    EXPECT_EQ(runTask(sends.deleteByTrace("tr-1")), 0);
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-1")), std::nullopt);
    EXPECT_EQ(runTask(sends.chatIdForTrace("tr-1")), std::nullopt);
}

TEST_F(PendingSendStoreTest, gc_forgets_only_sends_whose_message_is_stored_in_that_chat) {
    runTask(sends.insert("cnv_a", "cm-arrived", "tr-1"));
    runTask(sends.insert("cnv_a", "cm-waiting", "tr-2"));
    runTask(sends.insert("cnv_b", "cm-arrived-elsewhere", "tr-3"));
    Message arrived = textMessage("msg-1", "cnv_a", "usr_me", 1);
    arrived.clientMsgId = QStringLiteral("cm-arrived");
    // Same client id, but stored in another chat than its send.
    Message elsewhere = textMessage("msg-2", "cnv_a", "usr_me", 2);
    elsewhere.clientMsgId = QStringLiteral("cm-arrived-elsewhere");
    store({arrived, elsewhere, textMessage("msg-3", "cnv_a", "usr_b", 3)});

    EXPECT_EQ(runTask(sends.gcResolved("cnv_a")), 1);
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-1")), std::nullopt);
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-2")), "cm-waiting");
    EXPECT_EQ(runTask(sends.gcResolved("cnv_b")), 0);
    EXPECT_EQ(runTask(sends.lookupByTrace("tr-3")), "cm-arrived-elsewhere");
}

}  // namespace
}  // namespace ostrel
