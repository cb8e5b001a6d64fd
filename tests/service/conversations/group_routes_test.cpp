// The group routes of the stand-in service as the group pages meet them over HTTP: refusals as
// error envelopes with their codes, the announcement revision that every change raises and the
// details carry, agents' settings patched key by key, and the description's length in characters.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/conversations/conversation_store.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// GoogleTest builds a new object for each test, so every test starts with its own service,
// revision 0 and the same roles: ann owns the group, bob and cleo are admins, the two agents are
// plain members, and dora has an account but is outside. The setup writes through the store; the
// tests then act over HTTP and use the store again to see what was kept.
class GroupRoutes : public ::testing::Test {
protected:
    GroupRoutes() {
        service::Service& s = fixture.service();
        // Dropping the four characters "usr_" gives the nickname, so usr_ann is called "ann". The
        // people come before the agents, which need an owner.
        for (const QString& id : {ann, bob, cleo, dora}) service::createDevUser(s, id.mid(4), id);
        helper = service::createDevAgent(s, ann, QStringLiteral("Helper"));
        bobsAgent = service::createDevAgent(s, bob, QStringLiteral("Other"));
        group = store().createGroup(ann, QStringLiteral("Crew"), {bob, cleo, helper.userId, bobsAgent.userId});
        // createGroup takes members without roles, so the two admins are raised afterwards.
        store().setRole(group, bob, QStringLiteral("admin"));
        store().setRole(group, cleo, QStringLiteral("admin"));
    }

    // A new object on each call, but over the service's own store and clock, so it sees what the
    // routes have written.
    service::ConversationStore store() {
        return service::ConversationStore(fixture.service().store(), fixture.service().clock());
    }
    // The path is appended to that of the group: an empty one addresses the group itself,
    // "/members" what lies below it. A null body is sent as no bytes, not as the text "null".
    HttpResult call(const QString& user, const QByteArray& method, const QString& path, const Json& body = Json()) {
        ServiceFixture::Headers headers = ServiceFixture::bearer(fixture.accessToken(user));
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        return fixture.request(method, QStringLiteral("/v1/conversations/") + group + path,
                               body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()), headers);
    }
    // Read over HTTP as the owner. A missing number becomes -1, a value that no test expects, so
    // it cannot pass for the starting revision 0.
    qint64 revision() { return jsonInt(call(ann, "GET", QString()).data()["conversation"], "announcement_revision").value_or(-1); }

    ServiceFixture fixture;
    const QString ann = QStringLiteral("usr_ann");
    const QString bob = QStringLiteral("usr_bob");
    const QString cleo = QStringLiteral("usr_cleo");
    const QString dora = QStringLiteral("usr_dora");
    service::DevAccount helper;
    service::DevAccount bobsAgent;
    QString group;
};

TEST_F(GroupRoutes, refusals_come_back_as_error_envelopes_with_their_codes) {
    // The status is the HTTP one and the code is the envelope's, and they need not move together:
    // someone outside the group gets status 200 with code 19001. That is why each case states
    // both.
    const struct {
        const char* name;
        QString caller;
        QByteArray method;
        QString path;
        Json body;
        int status;
        qint64 code;
    } cases[] = {
        {"an admin sets the add policy", bob, "PATCH", "", Json{{"member_add_policy", "owner_only"}}, 403, 19003},
        {"an unknown add policy", ann, "PATCH", "", Json{{"member_add_policy", "anyone"}}, 400, 19002},
        {"an admin changes a role", bob, "PUT", "/members/" + cleo + "/role", Json{{"role", "member"}}, 403, 19003},
        {"an admin removes another admin", bob, "DELETE", "/members/" + cleo, Json(), 403, 19003},
        {"the owner removes themself", ann, "DELETE", "/members/" + ann, Json(), 400, 19002},
        {"adding an unknown account", ann, "POST", "/members", Json{{"user_id", "usr_nobody"}}, 400, 19002},
        {"someone outside the group", dora, "GET", "", Json(), 200, 19001},
        {"another owner's agent", ann, "PATCH", "/agents/" + bobsAgent.agentId + "/settings", Json{{"muted", true}},
         403, 19003},
        {"a pause over an hour", ann, "PATCH", "/agents/" + helper.agentId + "/settings",
         Json{{"batch_delay_seconds", 3601}}, 400, 19002},
        {"a member posts an announcement", helper.userId, "POST", "/announcements", Json{{"content", "hi"}}, 403, 19003},
    };
    // The cases share one group, and a refused call must change nothing, so their order does not
    // matter. The pause of 3601 seconds is one more than an hour.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult refused = call(c.caller, c.method, c.path, c.body);
        EXPECT_EQ(refused.status, c.status) << refused.body.toStdString();
        EXPECT_EQ(refused.code(), c.code) << refused.body.toStdString();
        EXPECT_FALSE(refused.msg().isEmpty());
        EXPECT_TRUE(refused.data().is_null());
    }
    // Checks that the refusals had no effect. The role covers two cases at once: cleo was neither
    // made a member nor removed by bob.
    EXPECT_EQ(store().find(group)->memberAddPolicy, "all_members");
    EXPECT_EQ(store().member(group, cleo)->role, "admin");
}

TEST_F(GroupRoutes, every_announcement_change_raises_the_revision_the_details_carry) {
    EXPECT_EQ(revision(), 0);
    // Bob is an admin, which is enough to post; ann later edits and deletes what he wrote.
    const HttpResult created = call(bob, "POST", "/announcements", Json{{"content", "Meet at eight"}});
    ASSERT_EQ(created.code(), 0) << created.body.toStdString();
    EXPECT_EQ(revision(), 1);
    const QString id = jsonString(created.data()["announcement"], "id");
    ASSERT_EQ(call(ann, "PATCH", "/announcements/" + id, Json{{"content", "Meet at nine"}}).code(), 0);
    EXPECT_EQ(revision(), 2);
    // An unknown id is refused, and the next line makes sure the counter was not raised before the
    // refusal.
    EXPECT_EQ(call(ann, "PATCH", "/announcements/ann_missing", Json{{"content", "x"}}).code(), 19002);
    EXPECT_EQ(revision(), 2) << "a refused change raises nothing";
    // Deleting counts up as well: creating, editing and deleting take the revision from 0 to 1, 2
    // and 3, although no announcement is left.
    ASSERT_EQ(call(ann, "DELETE", "/announcements/" + id).code(), 0);
    EXPECT_EQ(revision(), 3);
    EXPECT_EQ(jsonInt(call(cleo, "GET", QString()).data()["conversation"], "announcement_revision"), 3)
        << "every member sees the same revision";
}

TEST_F(GroupRoutes, agent_settings_change_only_the_keys_sent) {
    const QString path = "/agents/" + helper.agentId + "/settings";
    HttpResult patched = call(ann, "PATCH", path, Json{{"batch_delay_seconds", 120}});
    ASSERT_EQ(patched.code(), 0) << patched.body.toStdString();
    // Sends reply_mode alone. The answer holds the full settings: the 120 seconds from the first
    // patch, muted at its default because it was never sent, and version 2 after two patches.
    patched = call(ann, "PATCH", path, Json{{"reply_mode", "mention"}});
    EXPECT_EQ(patched.data(), (Json{{"muted", false}, {"reply_mode", "mention"}, {"batch_delay_seconds", 120},
                                    {"version", 2}}))
        << "the stored pause stays for a later return to reply-all";
    // The group also has bob's agent, which must not show up in ann's list.
    const Json listed = call(ann, "GET", "/agent-settings").data()["agent_settings"];
    ASSERT_EQ(listed.size(), 1u) << "only the caller's own agents";
    EXPECT_EQ(jsonString(listed[0], "agent_id"), helper.agentId);
    EXPECT_EQ(listed[0]["settings"], patched.data());
}

TEST_F(GroupRoutes, the_description_is_bounded_in_characters_not_code_units) {
    QString emoji;
    // The thumb and its skin tone are two code points, each a surrogate pair in UTF-16, yet one
    // visible character. The text is thus 12000 code units and 6000 code points long but counts as
    // 3000.
    for (int i = 0; i < 3000; ++i) emoji += QStringLiteral("👍🏽");
    EXPECT_EQ(call(ann, "PATCH", "", Json{{"description", emoji}}).code(), 0) << "3000 characters of 4 code units";
    // Stored whole, not cut to some shorter length.
    EXPECT_EQ(store().find(group)->description, emoji);
    // Only 3001 code units, far fewer than above, but one character too many.
    EXPECT_EQ(call(ann, "PATCH", "", Json{{"description", QString(3001, u'a')}}).code(), 19002);
}

}  // namespace
}  // namespace ostrel::test
