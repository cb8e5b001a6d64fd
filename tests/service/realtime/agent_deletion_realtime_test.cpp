// A deleted agent account loses its realtime link at once and cannot open another.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "tests/service/realtime/realtime_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(AgentDeletionRealtime, the_agents_links_close_and_its_token_no_longer_connects) {
    ServiceFixture fixture;
    const QString owner = service::createDevUser(fixture.service(), QStringLiteral("Olive")).userId;
    const service::DevAccount agent = service::createDevAgent(fixture.service(), owner, QStringLiteral("Scout"));
    auto link = connectDevice(fixture, agent.userId, QStringLiteral("ostrel-desktop-local-agents"));
    // The owner's link is the control: it must survive the deletion that closes the agent's.
    auto ownerLink = connectDevice(fixture, owner, QStringLiteral("dev-1"));

    // The route takes the agentId, while links and tokens use the agent's userId, so the two ids
    // are not interchangeable here.
    const HttpResult deleted = fixture.request("DELETE", "/v1/agents/" + agent.agentId, {},
                                               ServiceFixture::bearer(fixture.accessToken(owner)));
    ASSERT_EQ(deleted.code(), 0) << deleted.body.toStdString();
    EXPECT_TRUE(link->waitClosed());
    // waitClosed() has just run the event loop, so a close sent to this link too could have been
    // noticed by now.
    EXPECT_FALSE(ownerLink->isClosed()) << "only the deleted account's links";

    RawWsClient again;
    ASSERT_TRUE(again.open(fixture.wsUrl()));
    // The token is requested after the deletion. The socket itself opens, and the refusal comes
    // only as the answer to "connect".
    const Json answer = again.handshake(fixture.accessToken(agent.userId), QStringLiteral("ostrel-desktop-local-agents"));
    EXPECT_EQ(jsonString(answer, "event"), "hello-fail");
}

}  // namespace
}  // namespace ostrel::test
