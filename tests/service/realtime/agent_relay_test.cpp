// An agent account's typing and reactions reach the other members like a person's.
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "tests/service/realtime/realtime_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// The next frame of `event`, skipping others; an empty object when none comes.
Json nextOf(RawWsClient& client, const char* event) {
    // Waiting here first keeps take() from throwing when nothing comes. The bound applies to each
    // wait and not to the whole search, so a stream of other frames prolongs it.
    while (client.hasFrameWithin(RawWsClient::kBound)) {
        Json frame = client.take();
        if (jsonString(frame, "event") == QLatin1String(event)) return frame;
    }
    // Callers check for empty() before they read fields, so a missing frame fails as a plain
    // assertion.
    return Json::object();
}

TEST(AgentRelay, typing_and_reactions_of_an_agent_reach_its_owner) {
    ServiceFixture fixture;
    const QString owner = service::createDevUser(fixture.service(), QStringLiteral("Alice")).userId;
    const QString agent = service::createDevAgent(fixture.service(), owner, QStringLiteral("Helper")).userId;
    const QString chat = fixture.service().realtime().ensureDirectChat(owner, agent);
    const auto ownerClient = connectDevice(fixture, owner, QStringLiteral("dev-owner"));
    const auto agentClient = connectDevice(fixture, agent, QStringLiteral("dev-agent"), false);

    Json typing = clientFrame("typing.update", Json{{"is_typing", true}});
    // clientFrame() has no parameter for the chat, so the id is added at the top level, beside the
    // payload and not inside it.
    typing["chat_id"] = chat;
    agentClient->send(typing);
    // No message "msg-1" is created in this test; the reaction is expected to be passed on
    // regardless.
    Json reaction = clientFrame("message.reaction", Json{{"target_message_id", "msg-1"}, {"emoji", "👍"}});
    reaction["chat_id"] = chat;
    agentClient->send(reaction);

    // Looked for in the order sent: nextOf() discards what it skips, so searching for the reaction
    // first would lose the typing frame.
    const Json typed = nextOf(*ownerClient, "typing.update");
    ASSERT_FALSE(typed.empty());
    EXPECT_TRUE(jsonBool(typed["payload"], "is_typing"));
    EXPECT_EQ(jsonString(typed["sender"], "id"), agent);
    EXPECT_EQ(jsonString(typed["sender"], "type"), QStringLiteral("agent"));
    const Json reacted = nextOf(*ownerClient, "message.reaction");
    ASSERT_FALSE(reacted.empty());
    EXPECT_EQ(jsonString(reacted["payload"], "reactor_user_id"), agent);
    EXPECT_EQ(jsonString(reacted["payload"], "emoji"), QStringLiteral("👍"));
}

}  // namespace
}  // namespace ostrel::test
