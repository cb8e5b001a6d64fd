// "history.transit" records of the user's own devices reach the history-sync role of their kind;
// every frame is acknowledged, whether it was routed, skipped, unreadable or foreign.
#include "app/core/services/history_sync/history_sync_roles.h"
#include "tests/core/network/inbound_routing/routing_rig.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

#include <coroutine>

namespace ostrel::test {
namespace {

// Stands in for the device that answers a sync request. What it has noted shows how far a call
// got: an origin is recorded on entry, the request itself after the optional hold, so a suspended
// push has an entry in origins and none yet in requests.
class NotedPusher final : public HistorySyncPusherRole {
public:
    // The request comes by reference and is read again after the suspension, so the caller has to
    // keep it alive until the returned task ends. A missing origin is noted as an empty string,
    // which keeps origins at one entry per call.
    QCoro::Task<void> onRequest(const HistorySyncRequest& request, std::optional<QString> originDeviceId) override {
        origins.push_back(originDeviceId.value_or(QString()));
        // A push runs for a while: hold it until the test lets it finish, then read the request.
        if (holdPushes) {
            // A minimal awaiter: await_ready answers false, so the coroutine does suspend, and its
            // handle is parked in the pusher for release() to resume. There is one slot, so a
            // second held push would overwrite the handle of the first.
            struct Hold {
                NotedPusher* self;
                bool await_ready() const noexcept { return false; }
                void await_suspend(std::coroutine_handle<> handle) { self->held = handle; }
                void await_resume() const noexcept {}
            };
            co_await Hold{this};
        }
        requests.push_back(request);
    }
    void cancel() override { ++cancels; }
    // Empties the slot before resuming, so a second call finds no handle and does nothing. The
    // resume comes last because the finished push may give up the last reference to this object;
    // no member may be touched after it.
    void release() {
        if (auto handle = std::exchange(held, {})) handle.resume();
    }

    bool holdPushes = false;
    std::coroutine_handle<> held;
    QList<HistorySyncRequest> requests;
    QStringList origins;
    int cancels = 0;
};

// Collects messages together with the set of chats they belong to. Being a set, touched holds a
// chat once however many messages arrive for it.
class NotedReceiver final : public HistorySyncReceiverRole {
public:
    QCoro::Task<void> onMessage(const HistorySyncMessage& message) override {
        messages.push_back(message);
        touched.insert(message.chatId);
        co_return;
    }
    // Hands the set over and leaves an empty one behind, so chats taken at the end of one sync are
    // not reported again at the next.
    QSet<QString> takeTouchedChatIds() override { return std::exchange(touched, {}); }
    QList<HistorySyncMessage> messages;
    QSet<QString> touched;
};

class NotedController final : public HistorySyncControllerRole {
public:
    // The parameter hides the member of the same name, hence the explicit this->; the same goes
    // for onDone.
    void onProgress(const HistorySyncProgress& progress) override { this->progress.push_back(progress); }
    void onDone(const HistorySyncDone& done) override { this->done.push_back(done); }
    QList<HistorySyncProgress> progress;
    QList<HistorySyncDone> done;
};

Json messageRecord(const char* chatId, const char* messageId) {
    return {{"kind", "history_sync_message"}, {"chat_id", chatId}, {"message_id", messageId}, {"sender_id", "u-peer"},
            {"emitted_at", 1000}, {"body", Json::array()}};
}

// Sends one frame of each kind plus two bad ones through a single connection, then checks what
// each role noted. The roles are installed before the first frame, since a frame that finds no
// role is skipped.
TEST(HistoryTransitRouting, each_kind_reaches_its_role_and_every_frame_is_acknowledged) {
    RoutingRig rig;
    auto pusher = std::make_shared<NotedPusher>();
    auto receiver = std::make_shared<NotedReceiver>();
    auto controller = std::make_shared<NotedController>();
    rig.ws().updateHistorySync(pusher, receiver, controller);
    MessageCapture log;

    struct Case {
        const char* name;
        Json payload;
    };
    // The order counts: both messages stand before "done", so that the touched set already holds
    // c-1 and c-2 when the end of the sync takes it.
    const Case cases[] = {
        {"request", {{"kind", "history_sync_request"}, {"requester_device_id", "dev-2"}, {"since_message_id", nullptr},
                     {"since_emitted_at", nullptr}}},
        {"message", messageRecord("c-1", "m-1")},
        {"message of a second chat", messageRecord("c-2", "m-2")},
        {"progress", {{"kind", "history_sync_progress"}, {"pushed", 20}, {"total", 45}, {"current_chat_id", "c-1"}}},
        {"done", {{"kind", "history_sync_done"}, {"total_pushed", 45}, {"end_reason", "complete"}}},
        {"cancel", {{"kind", "history_sync_cancel"}}},
        {"unknown kind", {{"kind", "history_sync_bogus"}}},
        {"unreadable message", {{"kind", "history_sync_message"}, {"message_id", "m-3"}}},
    };
    for (const Case& c : cases) rig.pushOwn(QStringLiteral("history.transit"), c.payload);

    ASSERT_EQ(pusher->requests.size(), 1);
    EXPECT_EQ(pusher->requests[0].requesterDeviceId, "dev-2");
    // The request names dev-2 in its payload while pushOwn stamps the frame with dev-other;
    // finding dev-other here proves that the origin is taken from the frame and not from the
    // payload.
    EXPECT_EQ(pusher->origins, QStringList{QStringLiteral("dev-other")}) << "the service's stamp reaches the pusher";
    EXPECT_EQ(pusher->cancels, 1);
    ASSERT_EQ(receiver->messages.size(), 2) << "the unreadable record reaches nobody";
    EXPECT_EQ(receiver->messages[1].messageId, "m-2");
    ASSERT_EQ(controller->progress.size(), 1);
    EXPECT_EQ(controller->progress[0], (HistorySyncProgress{20, 45, QStringLiteral("c-1")}));
    ASSERT_EQ(controller->done.size(), 1);
    EXPECT_EQ(controller->done[0].totalPushed, 45);
    // The end of the sync reloads exactly the chats it touched, once.
    for (const char* chat : {"c-1", "c-2"}) {
        // The rig creates a timeline when the connection first asks for that chat, so a non-null
        // pointer means the chat was looked up. The assertion also guards the dereference below.
        ASSERT_NE(rig.timeline(QString::fromLatin1(chat)), nullptr) << chat;
        EXPECT_EQ(rig.timeline(QString::fromLatin1(chat))->events, QStringList{QStringLiteral("refresh")}) << chat;
    }
    // Empty because the end of the sync took the set through takeTouchedChatIds; both chats were
    // in it before.
    EXPECT_TRUE(receiver->touched.isEmpty());
    EXPECT_TRUE(log.text().contains(QStringLiteral("history.transit: unknown kind=history_sync_bogus — ignoring")))
        << log.text().toStdString();
    // Frames are numbered from 1, so the eight cases end at 8. The unknown kind and the unreadable
    // message count as well, otherwise the number would stop short.
    EXPECT_EQ(rig.acknowledgedThrough(), qint64(std::size(cases)));
}

// Runs the same five records twice: first from an own device with no roles installed, then from a
// stranger with the roles in place. The account check is therefore tested apart from the
// missing-role check.
TEST(HistoryTransitRouting, without_roles_or_from_another_account_nothing_is_routed_but_all_is_acknowledged) {
    RoutingRig rig;
    const Json records[] = {
        {{"kind", "history_sync_request"}, {"requester_device_id", "dev-2"}},
        messageRecord("c-1", "m-1"),
        {{"kind", "history_sync_progress"}, {"pushed", 1}, {"total", 2}},
        {{"kind", "history_sync_done"}, {"total_pushed", 2}},
        {{"kind", "history_sync_cancel"}},
    };
    // Nothing supplied yet: each kind is skipped.
    for (const Json& record : records) rig.pushOwn(QStringLiteral("history.transit"), record);
    EXPECT_EQ(rig.acknowledgedThrough(), 5);

    auto pusher = std::make_shared<NotedPusher>();
    auto receiver = std::make_shared<NotedReceiver>();
    auto controller = std::make_shared<NotedController>();
    rig.ws().updateHistorySync(pusher, receiver, controller);
    // Seeds a touched chat, so that a "done" wrongly let through would take the set and look up
    // c-9. Without the seed the timeline check below would pass even if the frame were routed.
    receiver->touched.insert(QStringLiteral("c-9"));
    for (const Json& record : records)
        rig.push(QStringLiteral("history.transit"), record, {{"sender", {{"id", "u-stranger"}}}, {"origin_device_id", "dev-x"}});
    EXPECT_TRUE(pusher->requests.isEmpty());
    EXPECT_EQ(pusher->cancels, 0);
    EXPECT_TRUE(receiver->messages.isEmpty());
    EXPECT_TRUE(controller->progress.isEmpty() && controller->done.isEmpty());
    EXPECT_EQ(rig.timeline(QStringLiteral("c-9")), nullptr) << "a forged done refreshes nothing";
    // Five frames of the first round and five of the second: foreign frames move the
    // acknowledgement on just as skipped ones do.
    EXPECT_EQ(rig.acknowledgedThrough(), 10);
}

// Holds a push open, swaps the roles underneath it, and checks both the acknowledgement and the
// lifetime of the old pusher before and after it finishes.
TEST(HistoryTransitRouting, a_request_is_acknowledged_once_its_pusher_returns_and_the_pusher_outlives_a_replacement) {
    RoutingRig rig;
    auto pusher = std::make_shared<NotedPusher>();
    pusher->holdPushes = true;
    rig.ws().updateHistorySync(pusher, nullptr, nullptr);
    rig.pushOwn(QStringLiteral("history.transit"), {{"kind", "history_sync_request"}, {"requester_device_id", "dev-2"}});
    rig.pushOwn(QStringLiteral("history.transit"), {{"kind", "history_sync_progress"}, {"pushed", 1}, {"total", 2}});
    ASSERT_TRUE(pusher->held);
    // The progress frame behind the request has arrived too, yet the number stays at 0: a later
    // frame must not be acknowledged over an unfinished earlier one.
    EXPECT_EQ(rig.acknowledgedThrough(), 0) << "the pusher has not taken the request yet";

    // The feature hands over new roles while the push runs: the running one must stay valid.
    const std::weak_ptr<NotedPusher> running = pusher;
    rig.ws().updateHistorySync(nullptr, nullptr, nullptr);
    // With the test's own reference dropped, whatever runs the push is the remaining owner. The
    // raw pointer is usable just as long as that owner exists, which the assertion on running
    // confirms before release() is called through it.
    NotedPusher* raw = pusher.get();
    pusher.reset();
    ASSERT_FALSE(running.expired());
    raw->release();
    // Lets the work that waited on the push go on: the reference to the pusher is dropped and the
    // second frame gets its turn.
    rig.scheduler->flush();
    EXPECT_TRUE(running.expired()) << "released once it returned";
    // Both frames are now through; the progress frame had no controller to go to and is
    // acknowledged all the same.
    EXPECT_EQ(rig.acknowledgedThrough(), 2);
}

}  // namespace
}  // namespace ostrel::test
