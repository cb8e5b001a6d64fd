/*
 * Checks how service JSON becomes chats, users, profiles, friendships, presence and reactions.
 * Each test reads a small literal with a record's fromJson, then looks at the defaults, the
 * cleaned names and the fallbacks between keys. Two kinds of bad input are kept apart: a value of
 * the wrong type throws FormatException, while a time string that cannot be parsed is tolerated.
 * The last test folds a list of reactions into one summary per emoji.
 */
#include "app/core/models/chat.h"
#include "app/core/models/format_exception.h"
#include "app/core/models/friendship.h"
#include "app/core/models/message_reaction.h"
#include "app/core/models/presence.h"
#include "app/core/models/user.h"
#include "app/framework/json/json.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
using test::parse;
}  // namespace

TEST(ChatRecord, reads_service_json_with_defaults) {
    const Chat chat = Chat::fromJson(parse(R"({"id":"cnv_1","title":" \u200bTeam\u202e ","updated_at":"yesterday",
        "created_at":"2024-03-05T07:05:09.123789+08:00","peer":{"id":"usr_2","nickname":"Ann"}})"));
    EXPECT_EQ(chat.type, "direct");
    EXPECT_TRUE(chat.isDirect());
    EXPECT_EQ(chat.title, "Team");
    // A time that is text but not a date reads as 0 and its text is kept beside it. A number in
    // the same place is refused, as the next test shows with 17.
    EXPECT_EQ(chat.updatedAt, 0);
    EXPECT_EQ(chat.updatedAtRaw, "yesterday");
    EXPECT_EQ(chat.createdAt, 1709593509123);  // 2024-03-04T23:05:09.123Z, microseconds dropped
    ASSERT_TRUE(chat.peer);
    EXPECT_EQ(chat.peer->type, "user");
    EXPECT_FALSE(chat.peer->avatarUrl);
    EXPECT_EQ(chat.avatarUrl, "");

    // Members left out of the patch, here the creation time and the peer, carry over from the
    // original.
    const Chat renamed = chat.copyWith({.title = "New", .unreadCount = 3});
    EXPECT_EQ(renamed.title, "New");
    EXPECT_EQ(renamed.unreadCount, 3);
    EXPECT_EQ(renamed.createdAt, chat.createdAt);
    EXPECT_EQ(renamed.peer, chat.peer);
}

TEST(ChatRecord, wrong_types_are_format_errors) {
    // The wrong types are tried at the top level and inside the peer, whose own id is required
    // once the peer is given.
    for (const char* bad : {R"({"title":"no id"})", R"({"id":5})", R"({"id":"c","title":3})", R"({"id":"c","peer":"p"})",
                            R"({"id":"c","peer":{"nickname":"x"}})", R"({"id":"c","updated_at":17})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Chat::fromJson(parse(bad)), FormatException);
    }
    // Nulls are absent values, not wrong types.
    const Chat nulls = Chat::fromJson(parse(R"({"id":"c","title":null,"peer":null})"));
    EXPECT_EQ(nulls.id, "c");
    EXPECT_TRUE(nulls.title.isEmpty());
    EXPECT_FALSE(nulls.peer);
}

TEST(ChatListPage, has_more_needs_a_non_empty_cursor) {
    EXPECT_FALSE(ChatListPage{}.hasMore());
    // A cursor that is present but empty means the same as no cursor: there is no next page to ask
    // for.
    EXPECT_FALSE((ChatListPage{{}, QString()}).hasMore());
    EXPECT_TRUE((ChatListPage{{}, QString("c2")}).hasMore());
}

TEST(UserRecords, ids_in_text_form_and_name_fallbacks) {
    // A numeric id is turned into text, and the control character in front of the name is removed.
    const User user = User::fromJson(parse(R"({"user_id":12345,"username":"\u0007zed","locale":"ja"})"));
    EXPECT_EQ(user.id, "12345");
    EXPECT_EQ(user.username, "zed");
    EXPECT_EQ(user.type, "human");
    EXPECT_EQ(user.locale, "ja");
    // When both keys are present, "id" wins over "user_id".
    EXPECT_EQ(User::fromJson(parse(R"({"id":"a","user_id":"b"})")).id, "a");

    struct Case {
        const char* json;
        const char* nickname;
    };
    // The nickname is taken from "nickname", then "name", then "username", and ends as an empty
    // string when none is given.
    for (const Case& c : {Case{R"({"name":"N","username":"U"})", "N"}, Case{R"({"username":"U"})", "U"},
                          Case{R"({"nickname":"K","name":"N"})", "K"}, Case{R"({})", ""}}) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(UserProfile::fromJson(parse(c.json)).nickname, c.nickname);
    }

    const UserProfile agent =
        UserProfile::fromJson(parse(R"({"id":7,"type":"agent","owner_id":42,"agent_id":9,"third_party_agent_id":null})"));
    EXPECT_EQ(agent.source, "self");
    EXPECT_EQ(agent.agentId, "9");
    EXPECT_EQ(agent.thirdPartyAgentId, "");
    EXPECT_TRUE(agent.isMyAgent("42"));
    EXPECT_FALSE(agent.isMyAgent("43"));
    // With no owner in the record and an empty user id, two empty strings would compare equal;
    // that must not make the agent mine.
    EXPECT_FALSE(UserProfile::fromJson(parse(R"({"type":"agent"})")).isMyAgent(""));
    // The profile has no id of its own, so the id passed beside it is used.
    EXPECT_EQ(SessionPeer::fromProfile(UserProfile::fromJson(parse(R"({"nickname":"x"})")), "usr_9").id, "usr_9");
}

TEST(Friendship, display_name_prefers_a_non_empty_remark) {
    // The remark is present but empty, so the test must be for content and not for presence.
    const Friendship plain = Friendship::fromJson(parse(R"({"id":1,"nickname":"Nick","remark":""})"));
    EXPECT_EQ(plain.displayName(), "Nick");
    EXPECT_EQ(plain.status, "offline");
    EXPECT_EQ(Friendship::fromJson(parse(R"({"nickname":"Nick","remark":" Boss "})")).displayName(), "Boss");
}

TEST(Presence, online_must_be_boolean_and_bad_times_stay_absent) {
    EXPECT_THROW(Presence::fromJson(parse(R"({"online":"true"})")), FormatException);
    const Presence missing = Presence::fromJson(parse(R"({"last_seen_at":"soon"})"));
    EXPECT_FALSE(missing.online);
    EXPECT_FALSE(missing.lastSeenAt);
    // Known stays true even though neither field held usable data, since a record was read. The
    // value built by unknown() is what reports false.
    EXPECT_TRUE(missing.known);
    // One second after the epoch is 1000, so the time is held in milliseconds.
    EXPECT_EQ(Presence::fromJson(parse(R"({"online":true,"last_seen_at":"1970-01-01T00:00:01Z"})")).lastSeenAt, 1000);
    EXPECT_FALSE(Presence::unknown().known);
}

TEST(MessageReaction, aggregate_counts_distinct_reactors_in_first_appearance_order) {
    // The heart is sent by u1 twice and by u2 once, which makes two reactors. The thumbs-up of u2
    // has its flag set and is left out, so just "me" remains. The entry with an empty emoji makes
    // no summary.
    const QList<MessageReaction> reactions = {
        {"m", "u1", "c", "❤️", false, 1}, {"m", "me", "c", "👍", false, 2}, {"m", "u1", "c", "❤️", false, 3},
        {"m", "u2", "c", "👍", true, 4},  {"m", "u3", "c", "", false, 5},   {"m", "u2", "c", "❤️", false, 6},
    };
    const auto summaries = aggregateReactions(reactions, "me");
    ASSERT_EQ(summaries.size(), 2);
    EXPECT_EQ(summaries[0], (ReactionSummary{"❤️", 2, false, {"u1", "u2"}}));
    // The third member is true because the user id passed in, "me", is among the reactors.
    EXPECT_EQ(summaries[1], (ReactionSummary{"👍", 1, true, {"me"}}));
}
