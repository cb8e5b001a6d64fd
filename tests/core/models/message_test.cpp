/*
 * Checks how message content and its state go to and from JSON: fragments, reply references,
 * streaming state, and whole messages with their uplink payload and metadata. Most tests parse a
 * literal, read it into a value, and compare either the fields or the text written back. Comparing
 * dumped text makes key order part of the contract, since the JSON type keeps the order in which
 * keys were inserted. The tests also fix where reading is lenient and where it throws
 * FormatException, and what the copyWith patches keep, replace or clear.
 */
#include "app/core/models/format_exception.h"
#include "app/core/models/message.h"
#include "app/framework/json/json.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

using test::parse;

// Text is compared rather than JSON values so that a change in key order fails the test.
std::string dumped(const Json& json) { return json.dump(); }

}  // namespace

TEST(FragmentJson, round_trips_every_kind_in_key_order) {
    struct Case {
        const char* in;
        const char* out;
    };
    // What the pairs pin down: text without "text" is written with an empty one, a size of 12.9
    // becomes 12, and a width of the wrong type is dropped without an error. Known kinds are
    // written in a fixed order whatever the input order, while the unknown kind keeps all its keys
    // in the order they came, "zeta" before "alpha".
    const Case cases[] = {
        {R"({"kind":"text","text":"hi"})", R"({"kind":"text","text":"hi"})"},
        {R"({"kind":"text"})", R"({"kind":"text","text":""})"},
        {R"({"kind":"mention","user_id":"all","display":"Everyone"})",
         R"({"kind":"mention","user_id":"all","display":"Everyone"})"},
        {R"({"kind":"mention","display":"\u200ebob\u200f "})", R"({"kind":"mention","display":"bob"})"},
        {R"({"duration":3000,"url":"u","kind":"audio","size":12.9,"width":"wide"})",
         R"({"kind":"audio","url":"u","size":12,"duration":3000})"},
        {R"({"kind":"image","url":"https://x/a.png","name":"a.png","mime":"image/png","size":10,"width":4,"height":3})",
         R"({"kind":"image","url":"https://x/a.png","name":"a.png","mime":"image/png","size":10,"width":4,"height":3})"},
        {R"({"kind":"sticker_v9","zeta":1,"alpha":{"b":[1,2]}})", R"({"kind":"sticker_v9","zeta":1,"alpha":{"b":[1,2]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The expected text goes through the parser too, so both sides are printed by the same
        // writer and differ only in content or key order.
        EXPECT_EQ(dumped(Fragment::fromJson(parse(c.in)).toJson()), dumped(parse(c.out)));
    }
}

TEST(FragmentJson, link_preview_metadata_travels_inside_text) {
    // The third member is left empty, and the metadata written below has no key for it.
    LinkPreviewFragment preview{"https://a.example", "Title", std::nullopt, "https://a.example/i.png", "Site"};
    const Json json = Fragment(preview).toJson();
    // The metadata is a JSON document stored as a string, hence the escaped quotes: a reader has
    // to parse "text" a second time to get at the title.
    EXPECT_EQ(json.dump(),
              R"({"kind":"link_preview","url":"https://a.example","text":"{\"title\":\"Title\",\"image_url\":\"https://a.example/i.png\",\"site_name\":\"Site\"}"})");
    EXPECT_EQ(*Fragment::fromJson(json).as<LinkPreviewFragment>(), preview);

    // Metadata that is not an object is dropped silently; the url survives.
    for (const char* text : {R"(not json)", R"([1,2])", R"("")"}) {
        SCOPED_TRACE(text);
        // The three texts fail in different ways: the first does not parse, the second is an
        // array, and the third is two quote characters, which is valid JSON but a string.
        Json in{{"kind", "link_preview"}, {"url", "https://b"}, {"text", text}};
        EXPECT_EQ(*Fragment::fromJson(in).as<LinkPreviewFragment>(), LinkPreviewFragment{"https://b"});
    }
}

TEST(FragmentJson, strict_points_raise_format_errors) {
    // In order: no kind, a kind that is not a string, a media fragment without its url, a url of
    // the wrong type, and a document that is not an object.
    for (const char* bad : {R"({"text":"no kind"})", R"({"kind":7})", R"({"kind":"image"})",
                            R"({"kind":"file","url":5})", R"([1])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Fragment::fromJson(parse(bad)), FormatException);
    }
    // The id of the message replied to is required even when a preview is present.
    EXPECT_THROW(ReplyRef::fromJson(parse(R"({"reply_preview":{}})")), FormatException);
}

TEST(MediaFragment, copy_with_duration_drops_local_path) {
    MediaFragment audio{.kind = "audio", .url = "", .localPath = "/tmp/a.m4a", .duration = 0};
    // The patch names just the duration. Members it leaves out keep their values, except the local
    // path, which is cleared.
    const MediaFragment filled = audio.copyWith({.duration = 4200});
    EXPECT_EQ(filled.duration, 4200);
    EXPECT_FALSE(filled.localPath);
    // An empty patch keeps a duration of 0, so zero counts as a value and not as "unset".
    EXPECT_EQ(audio.copyWith({}).duration, 0);
    // localPath never reaches JSON.
    EXPECT_FALSE(Fragment(audio).toJson().contains("local_path"));
}

TEST(MediaFragment, a_peers_file_name_loses_the_marks_that_would_disguise_it) {
    // In the first name U+202E makes the rest display right to left, so "fdp.sh" would be seen as
    // "hs.pdf" and a script would pass for a document. Direction marks and zero-width characters
    // go, while Arabic and Chinese letters, inner spaces and emoji stay.
    const std::pair<const char*, QString> cases[] = {
        {R"({"kind":"file","url":"u","name":"invoice\u202efdp.sh"})", "invoicefdp.sh"},
        {R"({"kind":"file","url":"u","name":"\u2067\u0631\u200f.pdf\u2069"})", QString::fromUtf16(u"\u0631.pdf")},
        {R"({"kind":"image","url":"u","name":"\u202aa\u202c\u200bb\ufeff.png"})", "ab.png"},
        {R"({"kind":"file","url":"u","name":"\u5831\u544a \ud83d\udcc4.txt"})", QString::fromUtf16(u"\u5831\u544a \U0001F4C4.txt")},
    };
    for (const auto& [json, shown] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(Fragment::fromJson(parse(json)).as<MediaFragment>()->name, shown);
    }
}

TEST(ReplyRef, reads_leniently_and_always_writes_fragments) {
    const ReplyRef bare = ReplyRef::fromJson(parse(R"({"reply_to_msg_id":"m1"})"));
    EXPECT_EQ(bare, ReplyRef{"m1"});
    // The preview object and its fragments array are written even though the input had neither.
    EXPECT_EQ(bare.toJson().dump(), R"({"reply_to_msg_id":"m1","reply_preview":{"fragments":[]}})");

    const ReplyRef full = ReplyRef::fromJson(
        parse(R"({"reply_to_msg_id":"m2","reply_preview":{"id":"u1","nick_name":" Ann\u202e ","fragments":[{"kind":"text","text":"q"}]}})"));
    EXPECT_EQ(full.senderId, "u1");
    // The nickname loses the direction override as well as the spaces around it.
    EXPECT_EQ(full.senderNickName, "Ann");
    ASSERT_EQ(full.fragments.size(), 1);
    EXPECT_EQ(full.toJson().dump(),
              R"({"reply_to_msg_id":"m2","reply_preview":{"id":"u1","nick_name":"Ann","fragments":[{"kind":"text","text":"q"}]}})");
}

TEST(StreamingState, reads_defaults_and_truncates_sequence) {
    EXPECT_EQ(StreamingState::fromJson(parse("{}")), StreamingState{});
    // An unrecognized status falls back to the default instead of throwing.
    EXPECT_EQ(StreamingState::fromJson(parse(R"({"status":"paused"})")).status, StreamingStatus::static_);
    const auto s = StreamingState::fromJson(parse(R"({"status":"streaming","sequence":7.8,"mutation_policy":"append"})"));
    EXPECT_EQ(s, (StreamingState{StreamingStatus::streaming, 7, "append"}));
    EXPECT_EQ(s.copyWith({.status = StreamingStatus::done}), (StreamingState{StreamingStatus::done, 7, "append"}));
}

TEST(Message, draft_and_uplink_payload) {
    // The draft has an empty id and instead carries a generated outbound id, which the uplink
    // payload sends as "message_id".
    const Message draft = Message::draft("c1", "me", "uuid-1", 1700000000000, {TextFragment{"hello"}},
                                         {MentionFragment{"u2", "Bob"}});
    EXPECT_TRUE(draft.id.isEmpty());
    EXPECT_EQ(draft.localStatus, LocalStatus::sending);
    ASSERT_TRUE(draft.outboundMessageId);
    EXPECT_TRUE(draft.outboundMessageId->startsWith("msg-"));
    // The prefix "msg-" takes 4 characters and the generated part 26.
    EXPECT_EQ(draft.outboundMessageId->size(), 30);

    Json expected = parse(R"({"message_id":"","message_mode":"normal","message":{"body":{"fragments":[{"kind":"text","text":"hello"}]},
        "context":{"mentions":[{"kind":"mention","user_id":"u2","display":"Bob"}],"reply":null}}})");
    // The outbound id differs from run to run, so it is filled in here. The key already stands
    // first with an empty value, and assigning to it keeps that place in the dump.
    expected["message_id"] = *draft.outboundMessageId;
    EXPECT_EQ(draft.toUplinkPayload(MessageMode::normal).dump(), expected.dump());

    // A resend carries no proposed id and may announce thinking.
    Message resend = draft;
    // Without the outbound id the key is left out altogether, not written as null or empty.
    resend.outboundMessageId.reset();
    resend.replyTo = ReplyRef{"m0", "u9", std::nullopt, {}};
    const Json payload = resend.toUplinkPayload(MessageMode::thinking);
    EXPECT_FALSE(payload.contains("message_id"));
    EXPECT_EQ(payload["message_mode"], "thinking");
    EXPECT_EQ(payload["message"]["context"]["reply"]["reply_to_msg_id"], "m0");
}

TEST(Message, copy_with_keeps_or_clears_metadata) {
    Message m;
    m.metadata = JsonValue(parse(R"({"kind":"member_joined"})"));
    // The patch does not mention metadata, so the old value is kept.
    EXPECT_EQ(m.copyWith({.id = "s1"}).metadata, m.metadata);
    // The metadata in a patch is an optional inside an optional: leaving it out means "keep", and
    // passing an empty inner one means "clear". A plain optional could not express both.
    EXPECT_FALSE(m.copyWith({.metadata = std::optional<JsonValue>{}}).metadata);
    const Message sent = m.copyWith({.id = "s1", .localStatus = LocalStatus::sent});
    EXPECT_EQ(sent.id, "s1");
    EXPECT_EQ(sent.localStatus, LocalStatus::sent);
}

TEST(Message, metadata_accessors_need_exact_types) {
    struct Case {
        const char* metadata;
        std::optional<QString> kind;
        bool e2ee;
        bool history;
    };
    // The middle row has each key with a near miss: the string "true" and the number 1 do not
    // count as true, and a numeric kind reads as no kind.
    const Case cases[] = {
        {R"({"kind":"encrypted_undelivered","e2ee_encrypted":true,"from_history_sync":true})", "encrypted_undelivered", true, true},
        {R"({"kind":3,"e2ee_encrypted":"true","from_history_sync":1})", std::nullopt, false, false},
        {R"({})", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        Message m;
        m.metadata = JsonValue(parse(c.metadata));
        EXPECT_EQ(m.metaKind(), c.kind);
        EXPECT_EQ(m.isE2eeEncrypted(), c.e2ee);
        EXPECT_EQ(m.isFromHistorySync(), c.history);
    }
    // A message with no metadata at all has to answer false as well, not just one with an empty
    // object.
    EXPECT_FALSE(Message{}.isE2eeEncrypted());
}

TEST(LocalStatus, is_at_least_ranks_only_the_delivery_ladder) {
    using S = LocalStatus;
    EXPECT_TRUE(isAtLeast(S::delivered, S::sent));
    EXPECT_TRUE(isAtLeast(S::sent, S::sent));
    EXPECT_FALSE(isAtLeast(S::sent, S::delivered));
    // Failed and streaming stand outside the ladder, so a comparison with either is false. Failed
    // against sending is false in both directions, which means a false result does not imply that
    // the other status ranks higher.
    EXPECT_FALSE(isAtLeast(S::failed, S::sending));
    EXPECT_FALSE(isAtLeast(S::sending, S::failed));
    EXPECT_FALSE(isAtLeast(S::streaming, S::sending));
}

TEST(MentionFragment, user_id_all_mentions_everyone) {
    // The special meaning lies in the id "all"; no display name is needed for it.
    EXPECT_TRUE(Fragment::fromJson(parse(R"({"kind":"mention","user_id":"all"})")).as<MentionFragment>()->mentionsEveryone());
    EXPECT_FALSE(MentionFragment{"u1"}.mentionsEveryone());
}
