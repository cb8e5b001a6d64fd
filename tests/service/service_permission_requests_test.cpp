// Agents' permission requests on the stand-in service: who may raise and decide one, which
// decisions it takes, and the development route that exists only with its setting.
#include "service/accounts/dev_accounts.h"
#include "service/service.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The tests raise a permission request for an agent over HTTP, try to decide it as different
// people, and check which attempts the service accepts. The raising route depends on
// devPermissionRequests, which this helper switches through the fixture's configure hook before
// the service is used. Accounts are created directly in the service, and access tokens then stand
// for the people calling.
ServiceFixture::Options permissionRouteOn(bool on) {
    ServiceFixture::Options options;
    options.configure = [on](service::ServiceSettings& settings) { settings.devPermissionRequests = on; };
    return options;
}

TEST(PermissionRequestService, only_the_owner_decides_once_with_a_known_decision) {
    ServiceFixture fixture(permissionRouteOn(true));
    service::Service& s = fixture.service();
    const QString owner = service::createDevUser(s, QStringLiteral("Olive")).userId;
    const QString stranger = service::createDevUser(s, QStringLiteral("Sam")).userId;
    const service::DevAccount agent = service::createDevAgent(s, owner, QStringLiteral("Scout"));
    // A second agent of the same owner, so that a later refusal can only come from the agent in
    // the path and not from who is asking.
    const service::DevAccount otherAgent = service::createDevAgent(s, owner, QStringLiteral("Rover"));
    const auto ownerAuth = ServiceFixture::bearer(fixture.accessToken(owner));

    const QString raisePath = QStringLiteral("/v1/dev/agents/%1/permission-requests").arg(agent.agentId);
    EXPECT_EQ(fixture.post(raisePath, Json{{"operation", "moment.publish"}}, ServiceFixture::bearer(fixture.accessToken(stranger)))
                  .code(),
              404)
        << "only the agent or its owner raises";
    // A lifetime of zero is refused, while the next call leaves the field out and succeeds.
    EXPECT_EQ(fixture.post(raisePath, Json{{"operation", "moment.publish"}, {"ttl_seconds", 0}}, ownerAuth).status, 400);
    const HttpResult raised = fixture.post(raisePath, Json{{"operation", "moment.publish"}}, ownerAuth);
    // ASSERT, since every decision below needs the request id from this answer.
    ASSERT_EQ(raised.code(), 0) << raised.body.toStdString();
    const QString requestId = jsonString(raised.data(), "request_id");

    // The request id stays fixed while the agent, the decision and the caller vary, so each check
    // below changes one thing at a time.
    const auto decide = [&](const QString& agentId, const char* decision, const ServiceFixture::Headers& auth) {
        return fixture.post(QStringLiteral("/v1/agents/%1/permission-requests/%2/decision").arg(agentId, requestId),
                            Json{{"decision", decision}}, auth);
    };
    // The refused attempts come first on purpose. None of them may use up the request, or the
    // valid "deny_once" further down would no longer get 0.
    EXPECT_EQ(decide(agent.agentId, "allow_once", ServiceFixture::bearer(fixture.accessToken(stranger))).code(), 404);
    EXPECT_EQ(decide(otherAgent.agentId, "allow_once", ownerAuth).code(), 404) << "the request belongs to its agent";
    // An unknown decision is a bad request, 400, even from the owner with the right agent;
    // "allow_once" and "deny_once" are known.
    EXPECT_EQ(decide(agent.agentId, "allow", ownerAuth).status, 400);
    EXPECT_EQ(decide(agent.agentId, "deny_once", ownerAuth).code(), 0);
    // A different decision than the first, and it still gets a conflict: a request once decided
    // cannot be changed from deny to allow.
    const HttpResult again = decide(agent.agentId, "allow_once", ownerAuth);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.code(), 10050);
}

TEST(PermissionRequestService, the_raise_route_exists_only_with_its_setting) {
    ServiceFixture fixture(permissionRouteOn(false));
    service::Service& s = fixture.service();
    const QString owner = service::createDevUser(s, QStringLiteral("Olive")).userId;
    const service::DevAccount agent = service::createDevAgent(s, owner, QStringLiteral("Scout"));
    const HttpResult raised = fixture.post(QStringLiteral("/v1/dev/agents/%1/permission-requests").arg(agent.agentId),
                                           Json{{"operation", "friend.add"}}, ServiceFixture::bearer(fixture.accessToken(owner)));
    // The caller is the agent's owner, who may raise when the setting is on, so the 404 comes from
    // the missing route and not from a lack of rights.
    EXPECT_EQ(raised.status, 404);
}

}  // namespace
}  // namespace ostrel::test
