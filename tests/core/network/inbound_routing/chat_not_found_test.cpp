// "message.error" with code "chat_not_found": the chat is marked deleted only when the frame names
// it itself and the stand-in service confirms the conversation is gone for the user.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "service/realtime/realtime_hub.h"
#include "tests/core/network/inbound_routing/routing_rig.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(ChatNotFound, marks_a_chat_deleted_only_from_its_own_id_and_only_when_the_service_confirms) {
    RestTestEnv env;
    // Bound to the device the REST client names: the service refuses a token on another device.
    const QString device = env.run(env.deviceIds->getDeviceId());
    env.run(env.tokens->setAccessToken(env.service.accessToken(RoutingRig::me, device)));
    const QString alive = env.service.service().realtime().ensureDirectChat(RoutingRig::me, QStringLiteral("u-peer"));
    RoutingRig rig(env.scheduler, {apiClientProvider.overrideWithValue(env.client)});
    rig.container->set(activeChatProvider, std::optional<QString>(QStringLiteral("c-open-gone")));
    // The connection opens through the real token store: wait until it is up before pushing frames.
    ASSERT_TRUE(env.waitFor([&] { return rig.channels.count() > 0 && rig.ws().state().status == WsConnStatus::connected; }));
    MessageCapture log;
    const auto error = [&](const char* code, Json extra) {
        rig.push(QStringLiteral("message.error"), {{"code", code}, {"reason", "test"}, {"message_id", "m-1"}}, std::move(extra));
    };

    // The service confirms the conversation does not exist: deleted, after the timeline saw the error.
    error("chat_not_found", {{"chat_id", "c-gone"}, {"trace_id", "t-1"}});
    ASSERT_TRUE(env.waitFor([&] { return rig.chatList->deleted.contains(QStringLiteral("c-gone")); }));
    EXPECT_EQ(rig.timeline(QStringLiteral("c-gone"))->events, QStringList{QStringLiteral("error")});

    // A chat the user still belongs to is kept, whatever the frame claims.
    error("chat_not_found", {{"chat_id", alive}, {"trace_id", "t-2"}});
    ASSERT_TRUE(env.waitFor([&] { return log.text().contains(QStringLiteral("not confirmed — keeping it")); }))
        << log.text().toStdString();
    EXPECT_FALSE(rig.chatList->deleted.contains(alive));

    // Without a chat id of its own the error reaches the open chat's timeline, but the open chat is
    // never deleted on its strength.
    error("chat_not_found", {{"trace_id", "t-3"}});
    EXPECT_EQ(rig.timeline(QStringLiteral("c-open-gone"))->events, QStringList{QStringLiteral("error")});
    // Another code deletes nothing either.
    error("rate_limited", {{"chat_id", "c-gone-too"}});
    env.waitFor([] { return false; });
    EXPECT_EQ(rig.chatList->deleted, QSet<QString>{QStringLiteral("c-gone")});
}

}  // namespace
}  // namespace ostrel::test
