// The moments records as the service sends them and the feed cache stores them, and the REST
// client's requests against the stand-in service.
#include "app/core/network/service_endpoints.h"
#include "app/features/moments/data/moment_feed_cache.h"
#include "app/features/moments/data/moment_item.h"
#include "app/features/moments/data/moment_repository.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "service/http/router.h"
#include "service/http/service_request.h"
#include "service/service.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Checks the moments data from parsed JSON up to the cache. The record tests pass JSON text
// through fromJson and compare fields, or write a record with toJson and read it back. The
// repository tests run each task to its end with env.run while an observer on the service's router
// copies the moments requests into a list; the cache tests save through the cache and then put
// broken values under the same preference key. The parse result is dereferenced unchecked here, so
// the text given must be valid JSON.
Json momentJson(const char* text) { return *parseJson(QByteArray(text)); }

TEST(MomentRecords, fields_are_read_with_their_fallbacks) {
    struct Case {
        const char* name;
        const char* json;
        int reactions;
        bool liked;
    };
    // Counts are added up over all entries, even one that names no emoji. A null count adds 0 and
    // 2.7 is cut to 2, so that case gives 2. The liked flag needs mine on the heart entry; on
    // smile alone it stays false.
    const Case cases[] = {
        {"summed over every emoji, not mine",
         R"({"reactions": [{"emoji": "heart", "count": 2, "mine": false}, {"emoji": "smile", "count": 3}]})", 5, false},
        {"mine counts only on the heart",
         R"({"reactions": [{"emoji": "smile", "count": 1, "mine": true}, {"emoji": "heart", "count": 1, "mine": true}]})", 2,
         true},
        {"mine on another emoji only", R"({"reactions": [{"emoji": "smile", "count": 4, "mine": true}]})", 4, false},
        {"null and fractional counts", R"({"reactions": [{"emoji": "heart", "count": null}, {"count": 2.7}]})", 2, false},
        {"no list", R"({"reactions": "many"})", 0, false},
    };
    for (const Case& c : cases) {
        const MomentItem m = MomentItem::fromJson(momentJson(c.json));
        EXPECT_EQ(m.reactionCount, c.reactions) << c.name;
        EXPECT_EQ(m.likedByMe, c.liked) << c.name;
    }

    // Mixes types on purpose: the numeric id becomes text, the null author becomes empty, the
    // number among the images becomes "3", 4.9 and 12.9 are cut to 4 and 12, and the plain string
    // among the files is dropped.
    const MomentItem m = MomentItem::fromJson(momentJson(
        R"({"id": 7, "author_id": null, "images": ["a.png", 3], "comments_total": 4.9,
            "files": [{"url": "u", "name": "r.pdf", "size": 12.9}, "not a file"],
            "comments": [{"id": 1, "reply_to_comment_id": 42, "reply_to_author_id": 5, "text": "hi"}]})"));
    EXPECT_EQ(m.id, "7");
    EXPECT_EQ(m.authorId, "");
    EXPECT_EQ(m.images, (QStringList{"a.png", "3"}));
    // Taken from comments_total and not from the length of the list, which holds one comment.
    EXPECT_EQ(m.commentCount, 4);
    ASSERT_EQ(m.files.size(), 1);
    EXPECT_EQ(m.files[0].size, 12);
    // The file names no type, so the general binary one is filled in.
    EXPECT_EQ(m.files[0].mime, "application/octet-stream");
    ASSERT_EQ(m.comments.size(), 1);
    EXPECT_EQ(m.comments[0].replyToCommentId, std::optional<QString>("42")) << "a numeric reply id";
    EXPECT_EQ(m.comments[0].replyToAuthorId, std::nullopt) << "only a string names an author";
}

TEST(MomentRecords, created_at_reads_numbers_and_iso_text_and_nothing_else) {
    struct Case {
        const char* json;
        qint64 ms;
    };
    // Numbers are milliseconds with the fraction cut off, and text is read with its offset:
    // 08:00:00.5 at +08:00 is midnight UTC plus 500 ms. The 1969 text lies half a millisecond
    // before the epoch and gives -1, so it goes down and not toward zero. Other values, and a
    // missing field, give 0.
    const Case cases[] = {
        {R"({"created_at": 1700000000123})", 1700000000123},
        {R"({"created_at": 1700000000123.9})", 1700000000123},
        {R"({"created_at": "2024-01-01T00:00:00Z"})", 1704067200000},
        {R"({"created_at": "2024-01-01T08:00:00.5+08:00"})", 1704067200500},
        {R"({"created_at": "1969-12-31T23:59:59.9995Z"})", -1},
        {R"({"created_at": "yesterday"})", 0},
        {R"({"created_at": ""})", 0},
        {R"({"created_at": null})", 0},
        {R"({"created_at": true})", 0},
        {R"({})", 0},
    };
    // Moments and comments go through the same table, so the two must keep reading times alike.
    for (const Case& c : cases) {
        EXPECT_EQ(MomentItem::fromJson(momentJson(c.json)).createdAt, c.ms) << c.json;
        EXPECT_EQ(CommentItem::fromJson(momentJson(c.json)).createdAt, c.ms) << c.json;
    }
}

TEST(MomentRecords, the_written_heart_and_count_read_back_the_same) {
    struct Case {
        int count;
        bool liked;
        Json reactions;
    };
    // The record keeps only a total and the liked flag, so writing splits them: an own heart with
    // count 1, then the rest as one entry without an emoji. A liked 5 becomes 1 + 4 and sums back
    // to 5. A part that would be zero is left out, so 0 writes an empty list.
    const Case cases[] = {
        {1, true, Json::array({Json{{"emoji", "heart"}, {"count", 1}, {"mine", true}}})},
        {0, false, Json::array()},
        {5, true, Json::array({Json{{"emoji", "heart"}, {"count", 1}, {"mine", true}}, Json{{"count", 4}}})},
        {3, false, Json::array({Json{{"count", 3}}})},
    };
    for (const Case& c : cases) {
        MomentItem m;
        m.id = "9";
        m.reactionCount = c.count;
        m.likedByMe = c.liked;
        // A file and a comment are filled in so that the round trip also goes through the nested
        // records.
        m.files = {MomentFileRef{"uploads/r.pdf", "r.pdf", 2048, "application/pdf"}};
        m.comments = {CommentItem{"3", "usr_b", "2", "usr_a", "yes", 1700000000000}};
        m.createdAt = 1700000000000;
        const Json written = m.toJson();
        EXPECT_EQ(written["reactions"], c.reactions) << c.count;
        EXPECT_EQ(MomentItem::fromJson(written), m) << c.count;
    }
}

TEST(MomentRecords, file_names_are_sanitized_for_display) {
    // U+202E is the right-to-left override: the text after it is displayed reversed, so txt.exe
    // would read as exe.txt. In a raw string the escape stays as written and the JSON parser
    // decodes it.
    const MomentFileRef file = MomentFileRef::fromJson(momentJson(R"({"url": "u", "name": "a\u202Etxt.exe"})"));
    EXPECT_FALSE(file.name.contains(QChar(0x202E)));
}

TEST(MomentRecords, relative_file_urls_join_the_origin_with_one_slash) {
    const ServiceEndpoints endpoints(QStringLiteral("http://127.0.0.1:8080"));
    struct Case {
        const char* url;
        const char* resolved;
    };
    // A slash is added only where the relative address has none. Full http and https addresses
    // pass unchanged, and an empty one stays empty instead of turning into the bare origin.
    const Case cases[] = {
        {"uploads/a.png", "http://127.0.0.1:8080/uploads/a.png"},
        {"/media/a.png", "http://127.0.0.1:8080/media/a.png"},
        {"https://cdn.example/a.png", "https://cdn.example/a.png"},
        {"http://cdn.example/a.png", "http://cdn.example/a.png"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(endpoints.resolveFileUrl(c.url), c.resolved) << c.url;
}

class MomentRepositoryTest : public ::testing::Test {
protected:
    MomentRepositoryTest() {
        env.signIn();
        // Installed after signing in and limited to the moments paths, so the tests can count
        // requests without other traffic getting in.
        env.service.service().router().setObserver([this](const service::ServiceRequest& request) {
            if (request.path.startsWith("/v1/moments")) requests.append(request);
        });
    }

    RestTestEnv env;
    // Must stay below env, because members are initialized in the order they are declared and this
    // one is built from env.client.
    MomentRepository repository{env.client};
    QList<service::ServiceRequest> requests;
};

TEST_F(MomentRepositoryTest, the_feed_query_carries_the_cursor_only_when_given) {
    env.run(repository.fetchFeed());
    env.run(repository.fetchFeed(41));
    ASSERT_EQ(requests.size(), 2);
    // Comparing the whole query proves that no cursor was sent, besides fixing the default limit
    // of 30.
    EXPECT_EQ(requests[0].query.toString(), "limit=30");
    // With two parameters each is looked up by name, so their order is left open.
    EXPECT_EQ(requests[1].query.queryItemValue("limit"), "30");
    EXPECT_EQ(requests[1].query.queryItemValue("before"), "41");
}

TEST_F(MomentRepositoryTest, a_reply_target_that_is_no_number_fails_before_any_request) {
    env.run(repository.publish("hello", {}));
    const QString id = env.run(repository.fetchFeed()).at(0).id;
    const CommentItem first = env.run(repository.addComment(id, "one"));
    // Drops the requests of the setup, so that the check after the loop sees only what the refused
    // calls sent.
    requests.clear();
    // Letters, a minus sign, a leading space and an empty text are all refused. A null QString
    // still counts as a given target, unlike leaving the argument out as the first comment does.
    for (const QString& target : {QStringLiteral("abc"), QStringLiteral("-1"), QStringLiteral(" 1"), QString()})
        EXPECT_THROW(env.run(repository.addComment(id, "two", target)), AppException) << target.toStdString();
    EXPECT_TRUE(requests.isEmpty());

    const CommentItem reply = env.run(repository.addComment(id, "two", first.id));
    ASSERT_EQ(requests.size(), 1);
    const std::optional<Json> body = parseJson(requests[0].body);
    ASSERT_TRUE(body);
    // Ids are text in the records but integers in the request body, so the target is converted on
    // the way out and compared as text again below.
    EXPECT_TRUE((*body)["reply_to_comment_id"].is_number_integer()) << "sent as an integer";
    EXPECT_EQ(reply.replyToCommentId, first.id);
}

class MomentFeedCacheTest : public ::testing::Test {
protected:
    RestTestEnv env;
    MomentFeedCache cache{env.preferences};
};

TEST_F(MomentFeedCacheTest, a_bad_element_discards_the_copy_and_users_never_share_one) {
    MomentItem m;
    m.id = "1";
    m.text = "cached";
    env.run(cache.save("usr_a", {m}));
    EXPECT_EQ(env.run(cache.load("usr_a")), std::optional<QList<MomentItem>>(QList<MomentItem>{m}));
    EXPECT_EQ(env.run(cache.load("usr_b")), std::nullopt) << "another user's key";
    EXPECT_EQ(env.run(cache.load("")), std::nullopt);

    struct Case {
        const char* name;
        Json stored;
    };
    // The cache stores its list as JSON text inside a string. One bad element beside a good one
    // discards the whole list, and a real JSON array is refused although its content would fit.
    const Case cases[] = {
        {"one element is not an object", Json(QStringLiteral(R"([{"id": "1"}, 2])"))},
        {"not a list", Json(QStringLiteral(R"({"id": "1"})"))},
        {"not JSON", Json(QStringLiteral("[{"))},
        {"not a string", Json::array({Json{{"id", "1"}}})},
        {"empty", Json(QString())},
    };
    for (const Case& c : cases) {
        // Goes past the cache to its own key, moments_feed: and the user id, and replaces the good
        // copy saved above. If the cache used another key, the load would still return that copy
        // and the test would fail.
        env.preferences->setValue("moments_feed:usr_a", c.stored);
        EXPECT_EQ(env.run(cache.load("usr_a")), std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace ostrel::test
