// The user's realtime connection against the stand-in service over real loopback sockets, with
// both sides on the service's fake time.
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/realtime/realtime_device.h"
#include "tests/support/message_capture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// Lets socket traffic settle without moving time; false when `done` still fails after 2 s.
bool settle(const std::function<bool()>& done) {
    // The limit runs on real time because the sockets are real while the fake clock stands still
    // here. A condition that waits for a fake timer cannot come true in this loop, so it ends as
    // false after 2 s.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        // Checked only after `done` has failed, so a condition that already holds returns true
        // without draining an event.
        if (elapsed.elapsed() > 2000) return false;
        drainEvents();
    }
    return true;
}

TEST(RealtimeConnection, handshake_heartbeat_and_reconnect_after_the_service_drops_the_socket) {
    ServiceFixture fixture;
    RealtimeDevice device(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    device.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return device.status() == WsConnStatus::connected; }));
    EXPECT_TRUE(hub(fixture).isOnline(device.userId, device.deviceId));
    EXPECT_EQ(device.ws().client().ackMode(), "dseq");

    // Two minutes of pings, each answered in time.
    fixture.fakeScheduler().advance(2min);
    EXPECT_EQ(device.status(), WsConnStatus::connected);
    // Equal counts of pings and pongs show that no heartbeat went unanswered. The single log below
    // shows that the first connection lasted the whole two minutes.
    EXPECT_EQ(device.sent(QStringLiteral("ping")).size(), 5);
    EXPECT_EQ(device.received(QStringLiteral("pong")).size(), 5);
    EXPECT_EQ(device.logs.size(), 1);

    // From here to the reconnect the test uses settle, not waitUntil: the fake clock must stay at
    // the moment of the drop, or the 999 ms and 1 ms steps below would no longer measure the retry
    // delay.
    ASSERT_TRUE(hub(fixture).dropDevice(device.userId, device.deviceId));
    ASSERT_TRUE(settle([&] { return device.status() == WsConnStatus::reconnecting; }));
    // The first retry is due exactly 1000 ms after the drop. At 999 ms the device must still be
    // waiting, and the last millisecond starts the attempt.
    fixture.fakeScheduler().advance(999ms);
    EXPECT_EQ(device.status(), WsConnStatus::reconnecting);
    fixture.fakeScheduler().advance(1ms);
    ASSERT_TRUE(settle([&] { return device.status() == WsConnStatus::connected; }));
    EXPECT_EQ(device.logs.size(), 2);
}

TEST(RealtimeConnection, close_codes_4001_and_4002_floor_the_next_attempt) {
    struct Case {
        int code;
        QString reason;
        std::chrono::milliseconds floor;
    };
    // A 4001 waits 5 s. A 4002 takes its wait from retry_after_ms when the reason is JSON that has
    // it, here 20000 for 20 s, and falls back to 60 s for plain text such as "busy".
    const Case cases[] = {
        {4001, QStringLiteral("session replaced"), 5s},
        {4002, QStringLiteral(R"({"retry_after_ms":20000})"), 20s},
        {4002, QStringLiteral("busy"), 60s},
    };
    for (const Case& c : cases) {
        // Each case gets its own service and device, so the log counts start from nothing and an
        // earlier close cannot affect the next delay.
        ServiceFixture fixture;
        RealtimeDevice device(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
        device.start();
        ASSERT_TRUE(waitUntil(fixture, [&] { return device.status() == WsConnStatus::connected; }));
        ASSERT_TRUE(hub(fixture).closeDevice(device.userId, device.deviceId, c.code, c.reason));
        ASSERT_TRUE(settle([&] { return device.status() == WsConnStatus::reconnecting; }));
        // Stops 1 ms short of the floor, for 4001 at 4999 ms. Still one log means that no new
        // attempt has begun; the next millisecond must bring the second.
        fixture.fakeScheduler().advance(c.floor - 1ms);
        EXPECT_EQ(device.logs.size(), 1) << c.code << " " << c.reason.toStdString();
        fixture.fakeScheduler().advance(1ms);
        ASSERT_TRUE(settle([&] { return device.status() == WsConnStatus::connected; })) << c.code;
        EXPECT_EQ(device.logs.size(), 2);
    }
}

TEST(RealtimeConnection, a_refused_token_is_not_retried_and_signs_the_user_out) {
    ServiceFixture fixture;
    RealtimeDevice device(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    // A token bound to another device: the service refuses it for good.
    device.account->token = fixture.accessToken(QStringLiteral("usr_a"), QStringLiteral("dev-other"));
    device.start();
    // Signing out is the last visible step of the refusal, so the state checked below is final
    // once it has happened.
    ASSERT_TRUE(waitUntil(fixture, [&] { return device.account->logoutCalls == 1; }));
    EXPECT_EQ(device.status(), WsConnStatus::authFailed);
    // The client tries one forced token refresh before it gives up, and the log count below shows
    // that this refresh opens no second connection.
    EXPECT_EQ(device.account->forceRefreshCalls, 1);
    // Ten minutes is far beyond the longest reconnect floor tested above, 60 s, so a pending retry
    // would have shown up as a second log.
    fixture.fakeScheduler().advance(10min);
    EXPECT_EQ(device.logs.size(), 1);
    EXPECT_EQ(device.received(QStringLiteral("hello-fail")).front().payload->dump(),
              R"({"reason":"authentication failed"})");
}

TEST(RealtimeConnection, a_dseq_gap_forces_a_reconnect_and_the_frame_is_not_handled) {
    ServiceFixture fixture;
    RealtimeDevice device(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    device.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return device.status() == WsConnStatus::connected; }));
    // Numbering on a connection starts at 1 and nothing has been delivered yet, so a dseq of 7
    // leaves 1 to 6 missing.
    Envelope gap = chatMessage(QStringLiteral("cnv_x"), QStringLiteral("usr_b"), QStringLiteral("msg-gap"));
    gap.dseq = 7;
    ASSERT_TRUE(hub(fixture).deliverLive(device.userId, device.deviceId, gap));
    ASSERT_TRUE(settle([&] { return device.status() == WsConnStatus::reconnecting; }));
    EXPECT_EQ(device.ws().client().densityViolations(), 1);
    ASSERT_TRUE(waitUntil(fixture, [&] { return device.status() == WsConnStatus::connected; }));
    EXPECT_EQ(device.logs.size(), 2);
    // Checked after the reconnect, so this also covers a late write: the frame behind the gap
    // never reached the store.
    EXPECT_EQ(device.store->writes, 0);
}

TEST(RealtimeConnection, no_log_line_carries_the_access_token) {
    // Declared before the fixture and the device, so that lines logged while those are built are
    // searched too.
    MessageCapture capture;
    ServiceFixture fixture;
    RealtimeDevice device(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    // Copied now because the account's token is replaced further down, while the search at the end
    // needs the parts of the real one.
    const QString token = *device.account->token;
    device.account->ensureFails = true;
    device.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return device.status() == WsConnStatus::connected; }));
    hub(fixture).closeDevice(device.userId, device.deviceId, 4001, QStringLiteral("session replaced"));
    ASSERT_TRUE(waitUntil(fixture, [&] { return device.logs.size() == 2 && device.status() == WsConnStatus::connected; }));
    // The forged token still contains all parts of the real one, so a line that logged the refused
    // token would be caught by the same search. It takes a new connection to send it, hence the
    // disconnect and connect.
    device.account->token = QStringLiteral("forged.") + *device.account->token;
    device.ws().disconnect();
    fireAndForget(device.ws().connect(), QStringLiteral("test"));
    ASSERT_TRUE(waitUntil(fixture, [&] { return device.account->logoutCalls == 1; }));

    // Proves that the token searched for is the one that really went over the socket.
    EXPECT_EQ(jsonString(*device.sent(QStringLiteral("connect")).front().payload, "token"), token);
    // Without this check an empty capture would let the search below pass without having tested
    // anything.
    EXPECT_GT(capture.lines().size(), 3);
    const QString everything = capture.text();
    // Each JWT part is distinctive enough to spot a partial leak.
    for (const QString& part : token.split(QLatin1Char('.'))) EXPECT_FALSE(everything.contains(part)) << part.toStdString();
}

}  // namespace
}  // namespace ostrel::test
