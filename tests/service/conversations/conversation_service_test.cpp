// The stand-in service's conversation list as seen over HTTP, and its development accounts.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/service_error.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(ConversationService, development_accounts_come_from_the_setting_with_agents_owned_by_a_person) {
    ServiceFixture fixture(ServiceFixture::Options{[](service::ServiceSettings& settings) {
        // An entry is id=name for a person and id=name@owner for an agent. The second entry has
        // spaces after the comma and around the equals sign, and the rows below show them dropped.
        // The parser returns an optional, which must hold a value before it is dereferenced.
        settings.devAccounts = *service::parseDevAccounts(QStringLiteral("usr_a=Alice, usr_h = Helper@usr_a"));
    }});
    // Sorting by id fixes the positions: usr_a is row 0 and usr_h is row 1.
    const auto rows = fixture.service().store().query(
        QStringLiteral("SELECT id, nickname, type, owner_id, agent_id FROM users ORDER BY id"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value(QStringLiteral("type")).toString(), "human");
    EXPECT_EQ(rows[1].value(QStringLiteral("nickname")).toString(), "Helper");
    EXPECT_EQ(rows[1].value(QStringLiteral("type")).toString(), "agent");
    EXPECT_EQ(rows[1].value(QStringLiteral("owner_id")).toString(), "usr_a");
    EXPECT_TRUE(rows[1].value(QStringLiteral("agent_id")).toString().startsWith(QLatin1String("agt_")));

    // A restart keeps the accounts as they are.
    const QString agentId = rows[1].value(QStringLiteral("agent_id")).toString();
    fixture.restart();
    // Asking again for an agent with a known id returns the account that is there, so its agent_id
    // must equal the one read before the restart.
    EXPECT_EQ(service::createDevAgent(fixture.service(), QStringLiteral("usr_a"), QStringLiteral("Helper"),
                                      QStringLiteral("usr_h"))
                  .agentId,
              agentId);
    // An agent cannot be made for an owner without an account.
    EXPECT_THROW(service::createDevAgent(fixture.service(), QStringLiteral("usr_nobody"), QStringLiteral("X")),
                 service::ServiceError);

    // In turn: no equals sign, an empty id, an empty name, a space inside the id, and a slash in
    // the owner's id. Spaces are accepted around an id but not within it.
    for (const char* malformed : {"usr_a", "=Alice", "usr_a=", "usr a=Alice", "usr_h=Helper@bad/owner"})
        EXPECT_FALSE(service::parseDevAccounts(QLatin1String(malformed))) << malformed;
}

TEST(ConversationService, the_list_names_the_peer_of_a_direct_chat_and_refuses_bad_paging) {
    ServiceFixture fixture;
    const QString alice = service::createDevUser(fixture.service(), QStringLiteral("Alice")).userId;
    const QString bob = service::createDevUser(fixture.service(), QStringLiteral("Bob")).userId;
    // Made by the realtime side, before any conversation route touched it.
    const QString chat = fixture.service().realtime().ensureDirectChat(alice, bob);
    const auto auth = ServiceFixture::bearer(fixture.accessToken(alice));

    const HttpResult list = fixture.get(QStringLiteral("/v1/conversations"), auth);
    ASSERT_EQ(list.code(), 0) << list.body.toStdString();
    const Json conversations = list.data()["conversations"];
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(jsonString(conversations[0], "id"), chat);
    EXPECT_EQ(jsonString(conversations[0]["peer"], "id"), bob);
    EXPECT_EQ(jsonString(conversations[0]["peer"], "nickname"), "Bob");
    // Null means no older page follows; the one chat fits on this page.
    EXPECT_TRUE(list.data()["next_before"].is_null());

    // 0 and 101 pin both ends of the limit, so a page can ask for 100 entries at most. "12" shows
    // that a plain number is no valid position to page from either.
    for (const char* query : {"?limit=0", "?limit=101", "?limit=x", "?before=garbage", "?before=12"}) {
        const HttpResult refused = fixture.get(QStringLiteral("/v1/conversations") + QLatin1String(query), auth);
        EXPECT_EQ(refused.status, 400) << query;
        EXPECT_EQ(refused.code(), 19002) << query;
    }
    // No headers are passed, so there is no token; both paths must refuse with the HTTP status
    // itself.
    EXPECT_EQ(fixture.get(QStringLiteral("/v1/conversations")).status, 401);
    EXPECT_EQ(fixture.get(QStringLiteral("/v1/conversations/pinned")).status, 401);
}

}  // namespace
}  // namespace ostrel::test
