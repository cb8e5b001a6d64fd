// What a block keeps from the blocked person on the stand-in service: the blocker's moments
// (listing, reading, commenting, replying, reacting), anything of theirs reaching the blocker, and
// new groups with the blocker made by their hand.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/service.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Three accounts are built, Ada blocks Bea, and the tests then send requests as each of them and
// compare the answers. SetUp runs before each test and leaves its state in the members. `ids` and
// `auth` share one index, 0 for Ada, 1 for Bea and 2 for Cy, and the helpers take that index as
// the acting person. Refusals are checked twice, in the reply and by their effects: groupsOf()
// lists groups over HTTP, while signals() reads the queue table in the store. A new setup step
// that signals Ada belongs before `signalsBefore` is taken.
class BlockedService : public ::testing::Test {
protected:
    /// Ada, Bea and Cy, all friends of each other, each with a device the signals queue for.
    /// Ada posts a moment, Bea comments on it and hearts it, Ada answers her and comments on
    /// Bea's own moment; then Ada blocks Bea.
    void SetUp() override {
        // The order of the names fixes the indexes used throughout: ids[0] and auth[0] are Ada's,
        // 1 is Bea's, 2 is Cy's.
        for (const char* name : {"Ada", "Bea", "Cy"}) {
            const QString id = service::createDevUser(fixture.service(), QString::fromLatin1(name)).userId;
            ids.append(id);
            auth.append(ServiceFixture::bearer(fixture.accessToken(id)));
            // The device row goes straight into the store, so no client has to connect before
            // signals() can find frames in ws_queue.
            fixture.service().store().exec(
                QStringLiteral("INSERT INTO ws_devices (user_id, device_id, first_seen_at, last_seen_at) VALUES (?, ?, 0, 0)"),
                QVariantList{id, QString(QStringLiteral("dev_") + id)});
        }
        befriend(0, 1);
        befriend(0, 2);
        befriend(1, 2);
        adaMoment = "/v1/moments/" + fixture.post("/v1/moments", Json{{"text", "Sunny"}}, auth[0]).data()["moment"]["id"].get<QString>();
        beaMoment = "/v1/moments/" + fixture.post("/v1/moments", Json{{"text", "Rain"}}, auth[1]).data()["moment"]["id"].get<QString>();
        // Bea's comment, like her heart below, has to come before the block; afterwards the
        // service refuses both with 403.
        beaEarlier = commentId(fixture.post(adaMoment + "/comments", Json{{"text", "before"}}, auth[1]));
        adaAnswer = commentId(fixture.post(adaMoment + "/comments", Json{{"text", "thanks"}}, auth[0]));
        adaOnBeas = commentId(fixture.post(beaMoment + "/comments", Json{{"text", "nice"}}, auth[0]));
        fixture.post(adaMoment + "/reactions", Json{{"emoji", "❤️"}}, auth[1]);
        beaGroup = group(1, {ids[2]}).data()["conversation"]["id"].get<QString>();
        // The block comes last, once there is older content for it to hide. ASSERT stops here on
        // failure, since the tests would otherwise examine an ordinary friendship.
        ASSERT_EQ(fixture.post("/v1/blocks", Json{{"add", {ids[1]}}}, auth[0]).code(), 0);
        // Taken after the block, so signals from the friendships and from Bea's earlier comment
        // are already in the baseline, and a later difference comes from the test itself.
        signalsBefore = signals(ids[0]);
    }

    // Sends the request as `asker`, then reads the incoming list as `other` and accepts its first
    // entry. This relies on `other` having no older request pending: Cy accepts Ada's before Bea
    // asks.
    void befriend(int asker, int other) {
        fixture.post("/v1/friendships", Json{{"user_id", ids[other]}}, auth[asker]);
        const QString request =
            fixture.get("/v1/friendships/requests/incoming", auth[other]).data()["requests"][0]["id"].get<QString>();
        ASSERT_EQ(fixture.post("/v1/friendships/requests/" + request + "/accept", Json(), auth[other]).code(), 0);
    }
    static QString commentId(const HttpResult& r) { return r.data()["comment"]["id"].get<QString>(); }
    // Returns the whole result rather than the id, so that callers can also check a refusal. The
    // creator is left out of `members`.
    HttpResult group(int creator, const QStringList& members) {
        return fixture.post("/v1/conversations", Json{{"type", "group"}, {"title", "Picnic"}, {"member_ids", members}},
                            auth[creator]);
    }
    QStringList momentIds(int viewer) {
        QStringList seen;
        for (const Json& m : fixture.get("/v1/moments", auth[viewer]).data()["moments"]) seen.append(m["id"].get<QString>());
        return seen;
    }
    /// The "notify.signal" frames queued for `userId`, as "type@entity_id", oldest first.
    QStringList signals(const QString& userId) {
        QStringList types;
        // Ordering by seq makes two lists comparable with ==, which the refusal test uses against
        // `signalsBefore`.
        for (const QVariantMap& row : fixture.service().store().query(
                 QStringLiteral("SELECT frame FROM ws_queue WHERE user_id = ? AND event = 'notify.signal' ORDER BY seq"),
                 QVariantList{userId})) {
            const Json payload =
                parseJson(row.value(QStringLiteral("frame")).toString().toUtf8()).value_or(Json()).value("payload", Json::object());
            types.append(jsonString(payload, "type") + "@" + jsonString(payload, "entity_id"));
        }
        return types;
    }
    // Returns conversation ids, despite the name of the local list, and skips conversations of
    // other types.
    QStringList groupsOf(int who) {
        QStringList titles;
        for (const Json& c : fixture.get("/v1/conversations", auth[who]).data()["conversations"])
            if (jsonString(c, "type") == QLatin1String("group")) titles.append(jsonString(c, "id"));
        return titles;
    }

    ServiceFixture fixture;
    QStringList ids;
    QList<ServiceFixture::Headers> auth;
    // The two moments are kept as request paths, "/v1/moments/<id>", ready for "/comments" or
    // "/reactions" to be appended; the other four are bare ids.
    QString adaMoment, beaMoment, beaEarlier, adaAnswer, adaOnBeas, beaGroup;
    QStringList signalsBefore;
};

TEST_F(BlockedService, the_blocked_person_is_refused_in_words_and_nothing_of_theirs_reaches_the_blocker) {
    // Takes the part after the last slash, because the listing returns bare ids: "/v1/moments/m1"
    // becomes "m1".
    const QString adaId = adaMoment.section(u'/', -1);
    EXPECT_FALSE(momentIds(1).contains(adaId)) << "list";
    // Reading answers 404, as for a moment that does not exist, whereas the writes below get 403
    // with an explanation.
    EXPECT_EQ(fixture.get(adaMoment, auth[1]).code(), 404) << "read";

    // Each row holds its call as a lambda, so the request is sent inside the loop under its own
    // trace. `status` is the HTTP status, `code` the one in the envelope, and `says` a piece of
    // text the message must contain. The two differ for groups: status 403 with code 19014.
    const struct {
        const char* name;
        std::function<HttpResult()> call;
        int status;
        qint64 code;
        const char* says;
    } refused[] = {
        {"comment on the blocker's moment", [&] { return fixture.post(adaMoment + "/comments", Json{{"text", "hey"}}, auth[1]); },
         403, 403, "comments"},
        {"reply under the blocker's moment",
         [&] { return fixture.post(adaMoment + "/comments", Json{{"text", "hey"}, {"reply_to_comment_id", beaEarlier}}, auth[1]); },
         403, 403, "comments"},
        {"reply to the blocker's comment under their own moment",
         [&] { return fixture.post(beaMoment + "/comments", Json{{"text", "hey"}, {"reply_to_comment_id", adaOnBeas}}, auth[1]); },
         403, 403, "replies"},
        {"reaction on the blocker's moment", [&] { return fixture.post(adaMoment + "/reactions", Json{{"emoji", "👍"}}, auth[1]); },
         403, 403, "reactions"},
        {"a new group with the blocker", [&] { return group(1, {ids[2], ids[0]}); }, 403, 19014, "Ada"},
        {"the blocker added to an existing group",
         [&] { return fixture.post("/v1/conversations/" + beaGroup + "/members", Json{{"user_id", ids[0]}}, auth[1]); }, 403,
         19014, "Ada"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const HttpResult r = c.call();
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        EXPECT_EQ(r.code(), c.code);
        EXPECT_TRUE(r.msg().contains(QLatin1String(c.says))) << r.msg().toStdString();
    }
    // These two checks follow the loop, so they cover the side effects of all six refused calls
    // together.
    EXPECT_EQ(groupsOf(0), QStringList()) << "Ada is in no group";
    EXPECT_EQ(signals(ids[0]), signalsBefore) << "no signal of Bea's reaches Ada";

    // What Bea wrote before the block no longer shows to Ada, her heart no longer counts; Cy
    // still sees both.
    const Json seenByAda = fixture.get(adaMoment, auth[0]).data()["moment"];
    // The moment holds two comments, "before" and "thanks"; without Bea's, one is left. ASSERT
    // guards the [0] on the next line.
    ASSERT_EQ(seenByAda["comments"].size(), 1u);
    EXPECT_EQ(seenByAda["comments"][0]["id"].get<QString>(), adaAnswer);
    // The total follows what the viewer may see, so it is 1 here and not the stored 2.
    EXPECT_EQ(seenByAda["comments_total"], 1);
    EXPECT_EQ(seenByAda["reactions"], Json::array());
    const Json seenByCy = fixture.get(adaMoment, auth[2]).data()["moment"];
    EXPECT_EQ(seenByCy["comments"].size(), 2u);
    EXPECT_EQ(seenByCy["reactions"][0]["count"], 1);
}

TEST_F(BlockedService, others_and_the_blocker_go_on_as_before_and_an_unblock_lets_the_person_back) {
    // Adds a third comment to Ada's moment, which the count after the unblock includes.
    EXPECT_EQ(fixture.post(adaMoment + "/comments", Json{{"text", "hi"}, {"reply_to_comment_id", beaEarlier}}, auth[2]).code(), 0)
        << "Cy may answer under Ada's moment, even to Bea's comment";
    EXPECT_EQ(group(2, {ids[0], ids[1]}).code(), 0) << "Cy puts both into a group";
    EXPECT_EQ(group(0, {ids[1]}).code(), 0) << "the blocker may still make a group with the person blocked";
    // Reading is cut in both directions: Ada, who set the block, gets 404 on Bea's moment as well.
    EXPECT_EQ(fixture.post(beaMoment + "/comments", Json{{"text", "hm"}}, auth[0]).code(), 404)
        << "the blocker no longer reads the blocked person's moments";

    ASSERT_EQ(fixture.post("/v1/blocks", Json{{"remove", {ids[1]}}}, auth[0]).code(), 0);
    // Counted after the unblock and just before Bea writes, so the signals caused by Cy's comment
    // and the groups above are left out of the comparison.
    const qsizetype adaHeard = signals(ids[0]).size();
    EXPECT_EQ(fixture.post(adaMoment + "/comments", Json{{"text", "back"}}, auth[1]).code(), 0);
    // The four are "before", "thanks", Cy's "hi" and Bea's "back"; the block hid the first without
    // deleting it.
    EXPECT_EQ(fixture.get(adaMoment, auth[0]).data()["moment"]["comments"].size(), 4u) << "Bea's earlier comment shows again";
    EXPECT_EQ(group(1, {ids[0]}).code(), 0);
    // Exactly one more: the group Bea has just made with Ada adds no notify.signal frame of its
    // own.
    EXPECT_EQ(signals(ids[0]).size(), adaHeard + 1) << "Bea's new comment is signalled again";
}

}  // namespace
}  // namespace ostrel::test
