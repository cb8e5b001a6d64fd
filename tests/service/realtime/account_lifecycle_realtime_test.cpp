// What the account's own routes do beyond their answer: a removed device and a deleted account
// lose their sessions and links at once, a profile change reaches the other devices and the
// friends, and an address is added to an account with a code.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/store/service_store.h"
#include "tests/service/realtime/realtime_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The fixture's settings callback installs this as the fixed sign-in code, so the tests can pass
// the code check without reading a delivered message.
const QString kCode = QStringLiteral("246810");

// GoogleTest builds a new object for each TEST_F, so every case starts with its own fixture and
// the rows one test leaves behind need no cleanup here.
class AccountLifecycle : public ::testing::Test {
protected:
    ServiceFixture fixture{ServiceFixture::Options{[](service::ServiceSettings& s) { s.fixedSignInCode = kCode; }}};

    // The token carries the identity: the same user with another deviceId acts as another device.
    ServiceFixture::Headers as(const QString& userId, const QString& deviceId) {
        auto headers = ServiceFixture::bearer(fixture.accessToken(userId, deviceId));
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        return headers;
    }
    // The body is dropped for GET and DELETE, so callers pass {} there. Without a deviceId the
    // request comes from "dev-1", which decides which device counts as the one acting.
    HttpResult call(const QByteArray& method, const QString& path, const Json& body, const QString& userId,
                    const QString& deviceId = QStringLiteral("dev-1")) {
        return fixture.request(method, path, method == "GET" || method == "DELETE" ? QByteArray() : dumpJson(body),
                               as(userId, deviceId));
    }
    // Writes both directions straight into the store, one row each: befriend(ann, bob) inserts
    // (ann, bob) and (bob, ann). No friend route runs, so the setup itself goes through no
    // request.
    void befriend(const QString& a, const QString& b) {
        for (const auto& [user, friendId] : {std::pair{a, b}, std::pair{b, a}})
            fixture.service().store().exec(
                QStringLiteral("INSERT INTO friendships (user_id, friend_id, created_at) VALUES (?, ?, 0)"),
                {user, friendId});
    }
};

/// The "notify.signal" types among the frames `link` received before a pong.
QStringList signalTypes(RawWsClient& link) {
    QStringList types;
    // The ping is a fence: signals that arrive ahead of its pong are collected, frames of other
    // events are dropped, and a signal sent after the pong is missed. The action under test must
    // therefore have been answered before this is called.
    link.send(clientFrame(QStringLiteral("ping"), Json::object(), QStringLiteral("fence")));
    while (true) {
        // take() throws after its bound, so a pong that never comes ends the test instead of
        // looping forever.
        const Json frame = link.take();
        if (jsonString(frame, "event") == QLatin1String("pong")) return types;
        if (jsonString(frame, "event") == QLatin1String("notify.signal"))
            types.append(jsonString(frame["payload"], "type"));
    }
}

TEST_F(AccountLifecycle, a_removed_device_is_refused_at_once_and_its_link_closes) {
    const QString ann = service::createDevUser(fixture.service(), QStringLiteral("Ann")).userId;
    auto first = connectDevice(fixture, ann, QStringLiteral("dev-1"));
    auto second = connectDevice(fixture, ann, QStringLiteral("dev-2"));
    // Taken before the removal, so it belongs to the session that the removal has to end.
    const QString secondToken = fixture.accessToken(ann, QStringLiteral("dev-2"));
    // Both devices are registered through the route because connecting alone adds no device row,
    // and the DELETE below needs one for "dev-2".
    for (const char* device : {"dev-1", "dev-2"})
        ASSERT_EQ(call("POST", "/v1/devices", Json{{"device_id", device}, {"platform", "linux"}}, ann, device).code(), 0);

    ASSERT_EQ(call("DELETE", "/v1/devices/dev-2", {}, ann).code(), 0);

    EXPECT_TRUE(second->waitClosed()) << "the removed device stops receiving at once";
    // isClosed() only reads a flag and handles no events. It is checked after waitClosed() has run
    // the event loop, which gives a wrong close on this link a chance to show.
    EXPECT_FALSE(first->isClosed());
    const HttpResult refused =
        fixture.request("GET", "/v1/users/me", {}, ServiceFixture::bearer(secondToken));
    EXPECT_EQ(refused.status, 401) << "its access token is refused before it expires";
    RawWsClient again;
    // Opening still succeeds, as the token is first sent in the handshake; the refusal has to come
    // as the answer to "connect".
    ASSERT_TRUE(again.open(fixture.wsUrl()));
    EXPECT_EQ(jsonString(again.handshake(secondToken, QStringLiteral("dev-2")), "event"), "hello-fail");
    EXPECT_EQ(call("GET", "/v1/users/me", {}, ann, "dev-1").code(), 0) << "the remaining device keeps working";

    // Moves the fake time on so that the next token is issued later than the removal. Without it,
    // the refused session and the new sign-in would share one instant.
    fixture.fakeScheduler().advance(2s);
    RawWsClient signedInAgain;
    ASSERT_TRUE(signedInAgain.open(fixture.wsUrl()));
    EXPECT_EQ(jsonString(signedInAgain.handshake(fixture.accessToken(ann, QStringLiteral("dev-2")), QStringLiteral("dev-2")),
                         "event"),
              "hello-ok")
        << "a later sign-in on that device is a new session";
}

TEST_F(AccountLifecycle, a_profile_change_signals_the_other_devices_and_the_friends) {
    const QString ann = service::createDevUser(fixture.service(), QStringLiteral("Ann")).userId;
    const QString bob = service::createDevUser(fixture.service(), QStringLiteral("Bob")).userId;
    const QString eve = service::createDevUser(fixture.service(), QStringLiteral("Eve")).userId;
    befriend(ann, bob);
    auto changing = connectDevice(fixture, ann, QStringLiteral("dev-1"));
    auto other = connectDevice(fixture, ann, QStringLiteral("dev-2"));
    auto friendLink = connectDevice(fixture, bob, QStringLiteral("dev-b"));
    // Eve has no friendship row, so her link shows that the signal is not sent to everybody.
    auto stranger = connectDevice(fixture, eve, QStringLiteral("dev-e"));

    // Sends only the bio, from the default "dev-1", which is the `changing` link below.
    const HttpResult patched = call("PATCH", "/v1/users/me", Json{{"bio", "Hello"}}, ann);
    ASSERT_EQ(patched.code(), 0) << patched.body.toStdString();
    EXPECT_EQ(jsonString(patched.data(), "bio"), "Hello");
    EXPECT_EQ(jsonString(patched.data(), "nickname"), "Ann") << "a field not sent stays as it was";

    // Comparing whole lists demands exactly one signal of this type; a duplicate or an extra
    // signal fails as well.
    EXPECT_EQ(signalTypes(*other), QStringList{QStringLiteral("user.profile_updated")});
    EXPECT_EQ(signalTypes(*friendLink), QStringList{QStringLiteral("friend.profile_updated")});
    EXPECT_TRUE(signalTypes(*changing).isEmpty()) << "the device that made the change has it already";
    EXPECT_TRUE(signalTypes(*stranger).isEmpty());
    EXPECT_EQ(jsonString(call("GET", "/v1/users/me", {}, ann).data(), "bio"), "Hello");
}

TEST_F(AccountLifecycle, deleting_the_account_takes_everything_and_signs_every_device_out) {
    const QString ann = service::createDevUser(fixture.service(), QStringLiteral("Ann")).userId;
    const QString bob = service::createDevUser(fixture.service(), QStringLiteral("Bob")).userId;
    const service::DevAccount agent = service::createDevAgent(fixture.service(), ann, QStringLiteral("Scout"));
    befriend(ann, bob);
    // The number is set directly in the store so that the sign-up at the end can use it again.
    fixture.service().store().exec(QStringLiteral("UPDATE users SET phone = '+8613800000077' WHERE id = ?"), {ann});
    ASSERT_EQ(call("POST", "/v1/moments", Json{{"text", "hi"}}, ann).code(), 0);
    auto link = connectDevice(fixture, ann, QStringLiteral("dev-1"));
    auto agentLink = connectDevice(fixture, agent.userId, QStringLiteral("ostrel-desktop-local-agents"));

    ASSERT_EQ(call("DELETE", "/v1/users/me", {}, ann).code(), 0);

    EXPECT_TRUE(link->waitClosed());
    EXPECT_TRUE(agentLink->waitClosed()) << "the agents the account owned go with it";
    // The token for this call is requested after the deletion and is refused all the same, so the
    // check does not rest on an old token.
    EXPECT_EQ(call("GET", "/v1/users/me", {}, ann).status, 401);
    service::ServiceStore& store = fixture.service().store();
    // Both columns are searched because befriend() wrote one row in each direction.
    EXPECT_TRUE(store.query(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ? OR friend_id = ?"), {ann, ann})
                    .isEmpty());
    EXPECT_TRUE(store.query(QStringLiteral("SELECT 1 FROM moments WHERE author_id = ?"), {ann}).isEmpty());
    EXPECT_TRUE(hub(fixture).devicesOf(ann).isEmpty()) << "nothing is queued for its devices any more";
    // The agent's row is expected to stay, marked by deleted_at; a row that was removed outright
    // would fail here.
    EXPECT_FALSE(store.query(QStringLiteral("SELECT 1 FROM users WHERE id = ? AND deleted_at IS NOT NULL"), {agent.userId})
                     .isEmpty());

    // The code has to be requested before it can be verified, even though its value is fixed.
    fixture.post("/v1/auth/sms/send", Json{{"phone", "+8613800000077"}});
    const HttpResult again = fixture.post("/v1/auth/sms/verify", Json{{"phone", "+8613800000077"}, {"code", kCode}},
                                          {{"X-Device-Id", "dev-1"}});
    ASSERT_EQ(again.code(), 0);
    // A new id shows that the deleted account no longer holds the number; signing in to the old
    // account would return ann.
    EXPECT_NE(jsonString(again.data()["user"], "id"), ann) << "the same phone signs up as a new account";
}

TEST_F(AccountLifecycle, an_address_is_bound_with_its_code_and_refused_when_taken) {
    const QString ann = service::createDevUser(fixture.service(), QStringLiteral("Ann")).userId;
    const QString bob = service::createDevUser(fixture.service(), QStringLiteral("Bob")).userId;
    fixture.service().store().exec(QStringLiteral("UPDATE users SET email = 'bob@example.com' WHERE id = ?"), {bob});

    struct Case {
        const char* path;
        Json body;
        qint64 code;
    } refusals[] = {
        {"/v1/users/me/email/send", Json{{"email", "not-an-address"}}, 10020},
        {"/v1/users/me/email/send", Json{{"email", "BOB@example.com"}}, 10023},
        {"/v1/users/me/email/bind", Json{{"email", "ann@example.com"}, {"code", kCode}}, 10013},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails, and the message
    // names the failing one.
    for (const Case& c : refusals)
        EXPECT_EQ(call("POST", QString::fromLatin1(c.path), c.body, ann).code(), c.code) << c.path << c.body.dump();

    // This succeeds straight after two refused sends, so a refusal starts no waiting time. The
    // mixed case matters too: the later requests write the address in lower case and still match
    // it.
    ASSERT_EQ(call("POST", "/v1/users/me/email/send", Json{{"email", "Ann@Example.com"}}, ann).code(), 0);
    // No fake time has passed since the first send, so the full 60 seconds are still to wait.
    const HttpResult tooSoon = call("POST", "/v1/users/me/email/send", Json{{"email", "ann@example.com"}}, ann);
    EXPECT_EQ(tooSoon.code(), 10011);
    EXPECT_EQ(tooSoon.data()["retry_after_seconds"], 60);
    // A wrong code after a send gives 10012, not 10013, and does not use up the code: the bind
    // that follows succeeds with the right one.
    EXPECT_EQ(call("POST", "/v1/users/me/email/bind", Json{{"email", "ann@example.com"}, {"code", "000000"}}, ann).code(),
              10012);
    const HttpResult bound =
        call("POST", "/v1/users/me/email/bind", Json{{"email", "ann@example.com"}, {"code", kCode}}, ann);
    ASSERT_EQ(bound.code(), 0) << bound.body.toStdString();
    EXPECT_EQ(jsonString(bound.data(), "email"), "ann@example.com");
    EXPECT_EQ(jsonString(call("GET", "/v1/users/me", {}, ann).data(), "email"), "ann@example.com");
    // One second beyond the 60-second wait, so the answer is 10025 for the address already bound
    // and not 10011 for asking too soon.
    fixture.fakeScheduler().advance(61s);
    EXPECT_EQ(call("POST", "/v1/users/me/email/send", Json{{"email", "other@example.com"}}, ann).code(), 10025)
        << "an account has one address";
}

// The device lists tell a running computer from one left idle: a device's "last_seen_at" follows
// its signed-in requests, its hello and its pings, written at most once a minute per device.
TEST_F(AccountLifecycle, a_devices_last_seen_follows_its_requests_and_its_link) {
    const QString ann = service::createDevUser(fixture.service(), QStringLiteral("Ann")).userId;
    for (const char* device : {"dev-1", "dev-2"})
        ASSERT_EQ(call("POST", "/v1/devices", Json{{"device_id", device}, {"platform", "linux"}}, ann, device).code(), 0);
    // Both devices were registered at this same fake time, which makes it the starting value for
    // each.
    const qint64 registered = fixture.service().clock().nowMs();
    // Reads the stored value, not a route's answer. It gives -1 when there is no row, which cannot
    // be mistaken for a time.
    const auto lastSeen = [&](const char* device) {
        const auto rows = fixture.service().store().query(
            QStringLiteral("SELECT last_seen_at FROM devices WHERE user_id = ? AND device_id = ?"),
            {ann, QString::fromLatin1(device)});
        return rows.isEmpty() ? qint64(-1) : rows.first().value(QStringLiteral("last_seen_at")).toLongLong();
    };

    // Ten minutes is well past the one-minute write limit counted from registration, and it sets
    // `asked` 600,000 ms apart from `registered`, so a moved time cannot look like an unmoved one.
    fixture.fakeScheduler().advance(10min);
    const qint64 asked = fixture.service().clock().nowMs();
    ASSERT_EQ(call("GET", "/v1/users/me", {}, ann, "dev-1").code(), 0);
    EXPECT_EQ(lastSeen("dev-1"), asked) << "a signed-in request moves it";
    EXPECT_EQ(lastSeen("dev-2"), registered) << "the idle device keeps its time";
    const Json listed = call("GET", "/v1/devices/me", {}, ann, "dev-1").data()["devices"];
    ASSERT_EQ(listed.size(), 2u);
    // dev-1 was last seen at `asked` and dev-2 still at `registered`, ten minutes earlier.
    EXPECT_EQ(listed[0]["device_id"], "dev-1") << "the running device comes first";

    // Only half of the one-minute limit: the request arrives at asked + 30,000 ms, but the stored
    // time stays at `asked`.
    fixture.fakeScheduler().advance(30s);
    ASSERT_EQ(call("GET", "/v1/users/me", {}, ann, "dev-1").code(), 0);
    EXPECT_EQ(lastSeen("dev-1"), asked) << "at most one write a minute";

    fixture.fakeScheduler().advance(10min);
    auto link = connectDevice(fixture, ann, QStringLiteral("dev-2"));
    const qint64 hello = fixture.service().clock().nowMs();
    EXPECT_EQ(lastSeen("dev-2"), hello) << "the hello moves it";
    // Two minutes after the hello's write, so the limit does not hold back the ping's.
    fixture.fakeScheduler().advance(2min);
    // Called for its ping alone; the types are not used. Waiting for the pong makes sure the
    // service has handled the ping before the row is read.
    signalTypes(*link);
    EXPECT_EQ(lastSeen("dev-2"), fixture.service().clock().nowMs()) << "and so does a ping on the open link";

    // "dev-9" was never registered, and a hello must not create its row.
    connectDevice(fixture, ann, QStringLiteral("dev-9"));
    EXPECT_EQ(lastSeen("dev-9"), -1) << "an unregistered device gets no row";
}

}  // namespace
}  // namespace ostrel::test
