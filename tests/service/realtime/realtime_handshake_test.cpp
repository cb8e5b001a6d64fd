// The challenge handshake, keep-alive and the close codes of "/ws", with a raw client.
#include "service/auth/jwt_service.h"
#include "service/realtime/realtime_hub.h"
#include "tests/service/realtime/realtime_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The mode depends on two inputs: "dseq" needs a client that announces reliable_delivery_v2 and a
// service with realtimeV1Acks off. The third case has both on, and the service's setting wins.
TEST(RealtimeHandshake, hello_ok_announces_the_ack_mode) {
    struct Case {
        const char* name;
        bool v1Setting;
        bool reliableDeliveryV2;
        const char* mode;
    };
    const Case cases[] = {
        {"client with reliable_delivery_v2", false, true, "dseq"},
        {"client without it", false, false, "v1"},
        {"service set to v1", true, true, "v1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setting is applied while the fixture is built, so each case needs a service of its
        // own.
        ServiceFixture fixture({.configure = [&](service::ServiceSettings& s) { s.realtimeV1Acks = c.v1Setting; }});
        Json hello;
        auto client = connectDevice(fixture, "usr_a", "dev-1", c.reliableDeliveryV2, &hello);
        const Json& payload = hello["payload"];
        EXPECT_EQ(jsonString(payload, "ack_mode"), c.mode);
        // A dseq connection needs an epoch to acknowledge against; v1 has none.
        EXPECT_EQ(!jsonString(payload, "ack_epoch").isEmpty(), QString(c.mode) == "dseq");
        EXPECT_TRUE(fixture.service().realtime().isOnline("usr_a", "dev-1"));
    }
}

// Two devices of one user are used because a second connection of the same device would replace
// the first.
TEST(RealtimeHandshake, each_connection_gets_its_own_nonce_and_epoch) {
    ServiceFixture fixture;
    Json first, second;
    auto a = connectDevice(fixture, "usr_a", "dev-1", true, &first);
    auto b = connectDevice(fixture, "usr_a", "dev-2", true, &second);
    EXPECT_NE(jsonString(first["payload"], "ack_epoch"), jsonString(second["payload"], "ack_epoch"));

    // These two stop before connecting: the nonce is sent on opening, so it can be compared
    // without a handshake.
    RawWsClient c, d;
    ASSERT_TRUE(c.open(fixture.wsUrl()));
    ASSERT_TRUE(d.open(fixture.wsUrl()));
    EXPECT_NE(c.takeNonce(), d.takeNonce());
}

// Every refusal follows the same path: open, take the nonce, send one connect with a single thing
// wrong, then expect hello-fail and the close. The four token failures share one reason, so the
// client cannot tell them apart, whereas a wrong nonce and a bad device id are named.
TEST(RealtimeHandshake, refused_connect_gets_hello_fail_with_reason_then_close) {
    ServiceFixture fixture;
    auto& jwt = fixture.service().jwt();
    struct Case {
        const char* name;
        QString token;
        QString deviceId;
        bool wrongNonce;
        const char* reason;
    };
    const Case cases[] = {
        {"forged token", "not.a.token", "dev-1", false, "authentication failed"},
        {"empty token", "", "dev-1", false, "authentication failed"},
        {"refresh token", jwt.issue(service::TokenType::refresh, "usr_a"), "dev-1", false, "authentication failed"},
        {"token bound to another device", jwt.issue(service::TokenType::access, "usr_a", QString("dev-2")), "dev-1",
         false, "authentication failed"},
        {"stale nonce", jwt.issue(service::TokenType::access, "usr_a"), "dev-1", true, "nonce mismatch"},
        {"device id with a slash", jwt.issue(service::TokenType::access, "usr_a"), "../dev", false,
         "invalid device id"},
        {"empty device id", jwt.issue(service::TokenType::access, "usr_a"), "", false, "invalid device id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawWsClient client;
        ASSERT_TRUE(client.open(fixture.wsUrl()));
        const QString nonce = client.takeNonce();
        // A prefix makes the nonce differ from the real one whatever its value, as the result is
        // two characters longer.
        client.sendConnect(c.token, c.wrongNonce ? QStringLiteral("00") + nonce : nonce, c.deviceId);
        const Json answer = client.take();
        EXPECT_EQ(jsonString(answer, "event"), "hello-fail");
        EXPECT_EQ(jsonString(answer["payload"], "reason"), c.reason);
        EXPECT_TRUE(client.waitClosed());
        // A refused connect must not leave the device registered, or frames would be directed to a
        // connection that is going away.
        EXPECT_FALSE(fixture.service().realtime().isOnline("usr_a", c.deviceId));
    }
}

// Counterpart of the refused token bound to another device: here the binding and the connecting
// device are both "dev-1".
TEST(RealtimeHandshake, a_token_bound_to_the_connecting_device_is_accepted) {
    ServiceFixture fixture;
    RawWsClient client;
    ASSERT_TRUE(client.open(fixture.wsUrl()));
    const Json answer = client.handshake(fixture.accessToken("usr_a", QString("dev-1")), "dev-1");
    EXPECT_EQ(jsonString(answer, "event"), "hello-ok");
}

TEST(RealtimeHandshake, frames_before_connect_are_ignored) {
    ServiceFixture fixture;
    RawWsClient client;
    ASSERT_TRUE(client.open(fixture.wsUrl()));
    const QString nonce = client.takeNonce();
    // After the handshake this ping would be answered with a pong. Here that pong would arrive
    // ahead of hello-ok and fail the last check.
    client.send(clientFrame("ping", Json::object(), "early"));
    client.sendText("not json");
    client.send(clientFrame("message.sync_ack", Json{{"dseq", 5}, {"epoch", "x"}}));
    client.sendConnect(fixture.accessToken("usr_a"), nonce, "dev-1");
    // Being the next frame after the nonce, hello-ok shows both that none of the three early
    // frames was answered and that none of them spoiled the connect that followed.
    EXPECT_EQ(jsonString(client.take(), "event"), "hello-ok");
}

TEST(RealtimeHandshake, silent_connection_is_closed_after_the_handshake_bound) {
    ServiceFixture fixture;
    RawWsClient client;
    ASSERT_TRUE(client.open(fixture.wsUrl()));
    // Receiving the nonce proves that the service has taken up the connection before the fake
    // clock moves.
    client.takeNonce();
    fixture.fakeScheduler().advance(14s);
    EXPECT_FALSE(client.isClosed());
    // 14 s and 1 s add up to 15 s, so the two checks pin the bound between them: still open at 14,
    // closed at 15.
    fixture.fakeScheduler().advance(1s);
    ASSERT_TRUE(client.waitClosed());
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
}

TEST(RealtimeKeepAlive, ping_is_answered_with_pong_echoing_trace_and_time) {
    ServiceFixture fixture;
    auto client = connectDevice(fixture, "usr_a", "dev-1");
    client->take();  // replay.done of the empty queue

    Json ping = clientFrame("ping", Json::object(), "t1");
    // A fixed time in the past cannot be mistaken for the service's own clock, so finding it in
    // the pong proves an echo.
    ping["emitted_at"] = 1700000000123;
    client->send(ping);
    const Json pong = client->take();
    EXPECT_EQ(jsonString(pong, "event"), "pong");
    EXPECT_EQ(jsonString(pong, "trace_id"), "t1");
    EXPECT_EQ(jsonInt(pong, "emitted_at"), 1700000000123);
    EXPECT_TRUE(pong["payload"].empty());

    // The heartbeat's ping has no trace; its pong has none either.
    client->send(clientFrame("ping", Json::object()));
    // The key itself must be absent; an empty trace_id would fail.
    EXPECT_FALSE(client->take().contains("trace_id"));

    // A pong from the client is not answered.
    client->send(clientFrame("pong", Json::object(), "server-ping"));
    client->expectNothingBeforePong();
}

// The newer connection wins: the service closes the older one with a code and reason of its own,
// and the device's frames follow the newer one.
TEST(RealtimeCloseCodes, second_connection_of_a_device_replaces_the_first_with_4001) {
    ServiceFixture fixture;
    auto first = connectDevice(fixture, "usr_a", "dev-1");
    auto second = connectDevice(fixture, "usr_a", "dev-1");
    ASSERT_TRUE(first->waitClosed());
    EXPECT_EQ(int(first->closeCode()), 4001);
    EXPECT_EQ(first->closeReason(), "session replaced");

    // Frames now go to the newer connection.
    EXPECT_EQ(jsonString(second->take(), "event"), "replay.done");
    // The second client's replay.done has been read by now, so the next frame it takes is the live
    // one.
    fixture.service().realtime().enqueue("usr_a", "dev-1", {numberedSignal(1)});
    EXPECT_EQ(signalNumber(second->take()), 1);
}

// closeDevice ends a connection with a chosen code and reason, dropDevice without a reason. Both
// report whether the device had a connection to end, which is why their results are asserted
// before waiting for the close.
TEST(RealtimeCloseCodes, tests_can_close_or_drop_a_device_connection) {
    ServiceFixture fixture;
    auto& hub = fixture.service().realtime();

    auto client = connectDevice(fixture, "usr_a", "dev-1");
    // The reason is JSON text here and must reach the client unchanged, as the comparison below is
    // on the whole string.
    ASSERT_TRUE(hub.closeDevice("usr_a", "dev-1", 4002, R"({"retry_after_ms":900000})"));
    ASSERT_TRUE(client->waitClosed());
    EXPECT_EQ(int(client->closeCode()), 4002);
    EXPECT_EQ(client->closeReason(), R"({"retry_after_ms":900000})");

    // The same device connects again after each close, so neither 4002 nor 4001 keeps it out.
    client = connectDevice(fixture, "usr_a", "dev-1");
    ASSERT_TRUE(hub.closeDevice("usr_a", "dev-1", 4001, "session replaced"));
    ASSERT_TRUE(client->waitClosed());
    EXPECT_EQ(int(client->closeCode()), 4001);

    client = connectDevice(fixture, "usr_a", "dev-1");
    ASSERT_TRUE(hub.dropDevice("usr_a", "dev-1"));
    ASSERT_TRUE(client->waitClosed());
    // Only the empty reason is checked for a drop; the close code is left open.
    EXPECT_TRUE(client->closeReason().isEmpty());
    EXPECT_FALSE(hub.isOnline("usr_a", "dev-1"));
    // With the device offline there is nothing to close, so the call returns false.
    EXPECT_FALSE(hub.closeDevice("usr_a", "dev-1", 4001));
}

}  // namespace
}  // namespace ostrel::test
