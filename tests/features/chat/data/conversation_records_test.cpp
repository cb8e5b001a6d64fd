// Reading the conversation records and the rules built on them, from the service's JSON.
#include "app/features/chat/data/agent_group_settings.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/data/conv_prefs_sync_repository.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/group_announcement.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// An absent or wrongly typed field must leave its default in place and never fail the read, so one
// malformed field does not cost the whole conversation. Ids may come as numbers and are held as
// text.
TEST(ConversationRecords, details_fall_back_to_defaults_and_read_ids_in_text_form) {
    // Here participants is a string where a list is expected, which reads as an empty list.
    const ConversationDetails sparse = ConversationDetails::fromJson(Json{{"id", 42}, {"participants", "nope"}});
    EXPECT_EQ(sparse.id, "42");
    EXPECT_EQ(sparse.memberAddPolicy, "all_members");
    EXPECT_EQ(sparse.announcementRevision, 0);
    EXPECT_TRUE(sparse.participants.isEmpty());

    const ConversationDetails full = ConversationDetails::fromJson(Json::parse(R"({
        "id": "cnv_1", "type": "group", "title": "  Team\u0007 ", "creator_id": 7,
        "participants": [{"user_id": "usr_a", "role": "owner", "group_nickname": "Boss"}, {"user_id": 9}, 5],
        "member_add_policy": "owner_only", "announcement_revision": 3.9})"));
    EXPECT_EQ(full.creatorId, "7");
    // The bare 5 is no object, yet it keeps its place as a default participant, so three entries
    // give a size of 3.
    ASSERT_EQ(full.participants.size(), 3);
    EXPECT_EQ(full.participants[1].userId, "9");
    EXPECT_EQ(full.participants[1].role, "member");
    EXPECT_EQ(full.participants[2], ConversationParticipant());
    EXPECT_EQ(full.memberAddPolicy, "owner_only");
    // A fractional revision is cut, not rounded: 3.9 gives 3.
    EXPECT_EQ(full.announcementRevision, 3);
    // participant() returns a pointer, null for an unknown id, so callers must check it unless
    // membership is certain.
    EXPECT_EQ(full.participant(QStringLiteral("usr_a"))->groupNickname, "Boss");
    EXPECT_EQ(full.participant(QStringLiteral("usr_x")), nullptr);
}

TEST(ConversationRecords, participants_sort_owners_then_admins_keeping_input_order) {
    const auto p = [](const char* id, const char* role) {
        return ConversationParticipant{.userId = QLatin1String(id), .role = QLatin1String(role), .groupNickname = {}};
    };
    const QList<ConversationParticipant> sorted = sortParticipantsByRole(
        {p("A", "member"), p("B", "owner"), p("C", "admin"), p("D", "member"), p("E", "owner"), p("F", "guest")});
    QStringList order;
    for (const auto& participant : sorted) order.append(participant.userId);
    // Owners B and E come first, then admin C. The unknown role "guest" ranks with "member", so A,
    // D and F stay in input order.
    EXPECT_EQ(order, QStringList({"B", "E", "C", "A", "D", "F"}));

    // The nickname is trimmed and wins if anything is left. A blank one gives way to the second
    // argument, which comes back with its spaces.
    EXPECT_EQ(effectiveGroupName(QStringLiteral("  Boss "), QStringLiteral("Alice")), "Boss");
    EXPECT_EQ(effectiveGroupName(QStringLiteral("   "), QStringLiteral(" Alice ")), " Alice ");
}

TEST(ConversationRecords, agent_settings_and_announcements_read_leniently) {
    const AgentGroupSettings settings =
        AgentGroupSettings::fromJson(Json{{"muted", "yes"}, {"batch_delay_seconds", 2.9}, {"version", 4}});
    // The text "yes" is not taken as a boolean, so muted keeps its default, and the delay of 2.9
    // is cut to 2.
    EXPECT_FALSE(settings.muted);
    EXPECT_EQ(settings.replyMode, "all");
    EXPECT_EQ(settings.batchDelaySeconds, 2);
    // Only the fields named in the changes are replaced; version 4 is carried over.
    const AgentGroupSettings changed = settings.copyWith({.muted = true, .replyMode = QStringLiteral("mention")});
    EXPECT_TRUE(changed.muted);
    EXPECT_EQ(changed.version, 4);

    const OwnerAgentSettings agent = OwnerAgentSettings::fromJson(Json{{"agent_id", 12}, {"settings", 3}});
    EXPECT_EQ(agent.agentId, "12");
    EXPECT_EQ(agent.settings, AgentGroupSettings());

    struct Case {
        Json createdAt;
        std::optional<qint64> expected;
    };
    // Times are milliseconds since the epoch, so 1.5 seconds gives 1500. Unlike an id, a time is
    // not accepted as a number: 17 gives no value.
    const Case cases[] = {{Json("1970-01-01T00:00:01.5Z"), 1500}, {Json(""), std::nullopt}, {Json(17), std::nullopt},
                          {Json("yesterday"), std::nullopt}, {Json(nullptr), std::nullopt}};
    for (const Case& c : cases) {
        const GroupAnnouncement a = GroupAnnouncement::fromJson(Json{{"id", 1}, {"created_at", c.createdAt}});
        EXPECT_EQ(a.createdAt, c.expected) << c.createdAt.dump();
        EXPECT_EQ(a.id, "1");
    }
}

TEST(ConversationRecords, a_direct_chat_without_peer_is_repaired_from_its_participants) {
    struct Case {
        const char* name;
        Json conversation;
        QString me;
        QString type;
        std::optional<QString> peerId;
    };
    const Json noPeer = Json::parse(R"({"id": "c", "type": "direct"})");
    // Works on a copy of noPeer, so no case sees the participants of another.
    const auto with = [&](const char* participants) {
        Json json = noPeer;
        json["participants"] = Json::parse(participants);
        return json;
    };
    // In the second case "me", the non-object 3 and the empty id are passed over, which makes "b"
    // the peer. Without a signed-in id nobody can be told apart from the reader, so "b" is not
    // taken. The last case has no type and reads as "direct", and its own peer "p" wins over
    // participant "b".
    const Case cases[] = {
        {"only me: a note to self", with(R"([{"user_id": "me"}])"), "me", "self", std::nullopt},
        {"two others: the first", with(R"([{"user_id": "me"}, 3, {"user_id": ""}, {"user_id": "b"}, {"user_id": "c"}])"),
         "me", "direct", "b"},
        {"numeric id", with(R"([{"user_id": 77}])"), "me", "direct", "77"},
        {"no participants", noPeer, "me", "direct", std::nullopt},
        {"empty participants", with("[]"), "me", "direct", std::nullopt},
        {"signed out", with(R"([{"user_id": "b"}])"), "", "direct", std::nullopt},
        {"group", Json::parse(R"({"id": "c", "type": "group", "participants": [{"user_id": "b"}]})"), "me", "group",
         std::nullopt},
        {"peer kept", Json::parse(R"({"id": "c", "peer": {"id": "p", "nickname": "P"}, "participants": [{"user_id": "b"}]})"),
         "me", "direct", "p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Chat> chat = chatFromConversationJson(c.conversation, c.me);
        ASSERT_TRUE(chat);
        EXPECT_EQ(chat->type, c.type);
        EXPECT_EQ(chat->peer ? std::optional<QString>(chat->peer->id) : std::nullopt, c.peerId);
        // A peer built from a participant has only an id and the type "user"; "p" is left out
        // because its nickname came with the JSON.
        if (chat->peer && c.peerId != "p") {
            EXPECT_EQ(chat->peer->type, "user");
            EXPECT_TRUE(chat->peer->nickname.isEmpty());
        }
    }
}

TEST(ConversationRecords, an_id_set_takes_text_forms_and_drops_empty_ones) {
    // Of five entries two remain: 5 becomes "5", the empty text and null are dropped, and the
    // second "a" merges with the first.
    EXPECT_EQ(RestConvPrefsSyncRepository::idSetFrom(Json::parse(R"({"ids": ["a", 5, "", null, "a"]})")),
              QSet<QString>({"a", "5"}));
    // Both wrong shapes, a text under "ids" and a bare array without the key, give an empty set.
    EXPECT_TRUE(RestConvPrefsSyncRepository::idSetFrom(Json::parse(R"({"ids": "a"})")).isEmpty());
    EXPECT_TRUE(RestConvPrefsSyncRepository::idSetFrom(Json::array({"a"})).isEmpty());
}

}  // namespace
}  // namespace ostrel
