// Agents' permission requests: reading the wire payload, and the application's holder that keeps
// them on permissionRequestProvider in arrival order.
#include "app/core/models/format_exception.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Keeps the order of the list, so comparing the result checks arrival order as well as content.
QStringList requestIds(const QList<PermissionRequest>& requests) {
    QStringList ids;
    for (const PermissionRequest& request : requests) ids << request.requestId;
    return ids;
}

TEST(PermissionRequestPayload, reads_every_field_and_tolerates_what_may_be_missing) {
    // The expiry is written as 1.7e12, which JSON holds as a floating-point number, to show that
    // such a value is accepted beside plain integers.
    const Json full{{"request_id", "prq_1"},
                    {"agent_id", "agt_1"},
                    {"operation", "friend.add"},
                    {"target", {{"label", "Ann"}, {"hint", "met at the fair"}}},
                    {"expires_at", 1.7e12}};
    const PermissionRequest request = PermissionRequest::fromPayload("cnv_1", full);
    EXPECT_EQ(request.requestId, "prq_1");
    EXPECT_EQ(request.agentId, "agt_1");
    EXPECT_EQ(request.chatId, "cnv_1");
    EXPECT_EQ(request.operation, "friend.add");
    EXPECT_EQ(request.label, "Ann");
    EXPECT_EQ(request.hint, "met at the fair");
    EXPECT_EQ(request.expiresAt, 1700000000000) << "a floating-point expiry is truncated";
    // The whole payload is kept beside the parsed fields, unchanged.
    EXPECT_EQ(*request.raw, full);

    const PermissionRequest bare =
        PermissionRequest::fromPayload("", Json{{"request_id", "prq_2"}, {"agent_id", nullptr}, {"target", nullptr}});
    // A null counts as a missing field: the texts become empty and the expiry 0. The hint alone
    // stays distinguishable as absent, being optional.
    EXPECT_EQ(bare.agentId, "");
    EXPECT_EQ(bare.label, "");
    EXPECT_EQ(bare.hint, std::nullopt);
    EXPECT_EQ(bare.expiresAt, 0);
}

TEST(PermissionRequestPayload, a_field_of_another_type_fails_the_parse) {
    // One field per payload has the wrong type and the others are missing, which the parser
    // tolerates. The exception can thus only come from that field, or in the last case from the
    // payload being an array.
    const Json bad[] = {Json{{"request_id", 7}},
                        Json{{"agent_id", true}},
                        Json{{"operation", Json::array()}},
                        Json{{"target", "Ann"}},
                        Json{{"target", {{"label", 3}}}},
                        Json{{"target", {{"hint", Json::object()}}}},
                        Json{{"expires_at", "tomorrow"}},
                        Json::array()};
    for (const Json& payload : bad)
        EXPECT_THROW(PermissionRequest::fromPayload("cnv_1", payload), FormatException) << payload.dump();
}

class PermissionRequestHolderTest : public ::testing::Test {
protected:
    // Returns a copy, so a list taken before a change keeps its content.
    QList<PermissionRequest> list() { return *container.read(permissionRequestProvider); }
    // Wraps the JSON as a message from the wire would bring it, so parsing and its failures happen
    // inside the holder.
    void arrive(const QString& chatId, Json payload) { holder->applyRequestFromWire(chatId, JsonValue(std::move(payload))); }

    ProviderContainer container{{permissionRequestSinkOverride()}};
    // The sink provider holds a function, and calling it yields the holder. The pointer is not
    // owned here, so the container is declared first and outlives its use.
    PermissionRequestNotifier* holder = (*container.read(permissionRequestSinkProvider))();
    int changes = 0;
    // Declared after the container and the counter it increments, so the subscription ends before
    // either of them is destroyed.
    ProviderSubscription counting = container.listen(permissionRequestProvider, [this](const auto&) { ++changes; });
};

TEST_F(PermissionRequestHolderTest, a_repeated_id_replaces_the_request_in_its_place) {
    ASSERT_NE(holder, nullptr);
    arrive("cnv_1", {{"request_id", "prq_1"}, {"operation", "friend.add"}});
    arrive("cnv_1", {{"request_id", "prq_2"}, {"operation", "moment.publish"}});
    // `prq_1` arrives again with another operation. It keeps its first place with the new content,
    // where removing and appending would give `prq_2`, `prq_1`.
    arrive("cnv_1", {{"request_id", "prq_1"}, {"operation", "group.manage"}});
    EXPECT_EQ(requestIds(list()), (QStringList{"prq_1", "prq_2"}));
    EXPECT_EQ(list().front().operation, "group.manage");
    EXPECT_EQ(holder->requests(), list()) << "the holder and the provider are one list";
}

TEST_F(PermissionRequestHolderTest, resolving_drops_one_and_an_unknown_id_or_a_bad_payload_changes_nothing) {
    arrive("cnv_1", {{"request_id", "prq_1"}});
    arrive("cnv_1", {{"request_id", "prq_2"}});
    // Compared with the later count instead of with zero, since the two arrivals above have
    // already changed the list.
    const int before = changes;
    holder->resolve("prq_unknown");
    // The text in `target` makes the parse throw a `FormatException`. The holder has to absorb it:
    // an exception leaving `arrive` would fail this test.
    arrive("cnv_1", {{"request_id", "prq_3"}, {"target", "not an object"}});
    EXPECT_EQ(changes, before);
    holder->resolve("prq_1");
    EXPECT_EQ(requestIds(list()), QStringList{"prq_2"});
    // Exactly one more notification, so neither the unknown ID nor the bad payload caused one
    // earlier.
    EXPECT_EQ(changes, before + 1);
}

TEST_F(PermissionRequestHolderTest, pending_for_chat_lists_that_chats_requests_only) {
    arrive("cnv_1", {{"request_id", "prq_1"}});
    arrive("cnv_2", {{"request_id", "prq_2"}});
    // This request has no chat. It is held like the others, but asking for the empty chat must not
    // bring it up.
    arrive("", {{"request_id", "prq_nowhere"}});
    arrive("cnv_1", {{"request_id", "prq_3"}});
    EXPECT_EQ(requestIds(holder->pendingForChat("cnv_1")), (QStringList{"prq_1", "prq_3"}));
    EXPECT_TRUE(holder->pendingForChat("cnv_9").isEmpty());
    EXPECT_TRUE(holder->pendingForChat("").isEmpty()) << "a request without a chat is shown nowhere";

    // A change of user empties the holder, including requests that were not resolved.
    setCurrentUserId(container, "usr_other");
    EXPECT_TRUE(holder->requests().isEmpty()) << "another user starts without the last one's questions";
}

}  // namespace
}  // namespace ostrel
