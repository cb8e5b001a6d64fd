// Sign-in by QR code at the stand-in service: long polls held until a change, the codes of every
// refused step, the development route that plays the phone, and poll tokens kept out of the log.
#include "app/framework/async/event_loop.h"
#include "service/accounts/dev_accounts.h"
#include "tests/support/service_fixture.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The three fields travel separately: qrId goes into the status and redeem paths, code into the
// phone's route, pollToken into a header. As a plain aggregate it can be brace-built with one
// field swapped, which the refusal cases rely on.
struct QrSessionSeen {
    QString qrId;
    QString code;
    QByteArray pollToken;
};

class QrLoginServiceTest : public ::testing::Test {
protected:
    // The settings callback turns on the route that phone() posts to; with a default fixture that
    // route answers 404.
    QrLoginServiceTest()
        : fixture(ServiceFixture::Options{[](service::ServiceSettings& settings) { settings.devQrSignIn = true; }}) {
        network.setProxy(QNetworkProxy::NoProxy);
        ann = service::createDevUser(fixture.service(), QStringLiteral("Ann")).userId;
        bob = service::createDevUser(fixture.service(), QStringLiteral("Bob")).userId;
    }
    // The body runs before any member is destroyed, so kept-alive connections are dropped while
    // the service is still there.
    ~QrLoginServiceTest() override { network.clearConnectionCache(); }

    // The checks are EXPECT and not ASSERT because an ASSERT needs a function that returns void.
    QrSessionSeen create() {
        const HttpResult created =
            fixture.post("/v1/auth/qr/sessions", Json{{"platform", "linux"}, {"app_version", "1.0.0"}});
        EXPECT_EQ(created.code(), 0);
        const Json data = created.data();
        EXPECT_EQ(data["expires_in_seconds"], 120);
        EXPECT_EQ(data["qr_content"].get<QString>(), "ostrel://qr-login?code=" + data["code"].get<QString>());
        return {data["qr_id"].get<QString>(), data["code"].get<QString>(), data["poll_token"].get<QString>().toUtf8()};
    }
    // The token is passed apart from the session so that a case can pair a real session with a
    // wrong or empty token. Without wait=1 this is the plain, not the long, poll.
    HttpResult status(const QrSessionSeen& session, const QByteArray& token) {
        return fixture.get("/v1/auth/qr/sessions/" + session.qrId, {{"X-QR-Poll-Token", token}});
    }
    HttpResult redeem(const QrSessionSeen& session, const QByteArray& token) {
        return fixture.post("/v1/auth/qr/sessions/" + session.qrId + "/redeem", Json::object(),
                            {{"X-QR-Poll-Token", token}});
    }
    // Plays the phone: it knows the session by its code, not its qrId, and names the acting
    // account in the body instead of sending a bearer token. `action` is the last path segment,
    // "scan" or "confirm".
    HttpResult phone(const QrSessionSeen& session, const char* action, const QString& userId) {
        return fixture.post("/v1/dev/qr/" + session.code + "/" + action, Json{{"user_id", userId}});
    }

    /// A long poll left running while the test moves fake time; `finished` once answered.
    QNetworkReply* longPoll(const QrSessionSeen& session) {
        QNetworkRequest request(QUrl(fixture.baseUrl() + "/v1/auth/qr/sessions/" + session.qrId + "?wait=1"));
        request.setRawHeader("X-QR-Poll-Token", session.pollToken);
        QNetworkReply* reply = network.get(request);
        // The lambda shares ownership of the flag, so a signal that arrives after this function
        // has given up waiting still writes to live memory.
        auto sent = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::requestSent, reply, [sent] { *sent = true; });
        // This bound runs on the real clock, since the fake scheduler stands still here. The wait
        // ends when the request is sent, when the reply finishes early, or after 5 s.
        QElapsedTimer waited;
        waited.start();
        while (!*sent && !reply->isFinished() && waited.elapsed() < 5000) drainEvents();
        // One more round lets the sent request be taken in before the caller moves fake time. A
        // poll that began only after an advance would count its 25 s from a later moment.
        drainEvents();
        return reply;
    }
    /// Whether `reply` finishes within a bound far above a loopback round trip on a loaded machine.
    static bool finishesSoon(QNetworkReply* reply) {
        QElapsedTimer waited;
        waited.start();
        while (!reply->isFinished() && waited.elapsed() < 5000) drainEvents();
        return reply->isFinished();
    }
    // Draining after the jump runs what has become due, so a check that a poll is still open means
    // something. An answer may need more rounds to cross the socket, which is why callers follow
    // up with finishesSoon().
    void advance(std::chrono::milliseconds by) {
        fixture.fakeScheduler().advance(by);
        drainEvents();
    }
    // Reading empties the reply, so this works once per reply. A body that does not parse gives an
    // empty string, which matches no expected status.
    static QString statusOf(QNetworkReply* reply) {
        const std::optional<Json> body = parseJson(reply->readAll());
        return body ? (*body)["data"]["status"].get<QString>() : QString();
    }

    // Declared first, so it is built before the accounts are created in it and destroyed after the
    // network manager that talks to it.
    ServiceFixture fixture;
    QNetworkAccessManager network;
    QString ann;
    QString bob;
};

TEST_F(QrLoginServiceTest, a_long_poll_is_held_until_the_status_changes_or_25_seconds_pass) {
    const QrSessionSeen session = create();

    QNetworkReply* quiet = longPoll(session);
    // 24 s and then 1 s bracket the limit: still open just before 25 s, answered once they are
    // reached.
    advance(24s);
    EXPECT_FALSE(quiet->isFinished()) << "nothing changed yet";
    advance(1s);
    ASSERT_TRUE(finishesSoon(quiet));
    EXPECT_EQ(statusOf(quiet), "pending");

    // The status is still "pending" and was already reported, so this poll has to be held again
    // and not answered at once.
    QNetworkReply* woken = longPoll(session);
    advance(3s);
    EXPECT_FALSE(woken->isFinished());
    EXPECT_EQ(phone(session, "scan", ann).code(), 0);
    ASSERT_TRUE(finishesSoon(woken)) << "a change answers at once";
    EXPECT_EQ(statusOf(woken), "scanned");

    // A change between two polls is answered at once by the next one.
    EXPECT_EQ(phone(session, "confirm", ann).code(), 0);
    // The request carries no last-seen status, so the service has to decide by itself that
    // "confirmed" is worth an immediate answer.
    QNetworkReply* late = longPoll(session);
    ASSERT_TRUE(finishesSoon(late));
    EXPECT_EQ(statusOf(late), "confirmed");

    // Expiry ends a held poll too, before the 25 s are over.
    const QrSessionSeen other = create();
    // The poll starts at 118 s of a 120 s session. Its own 25 s would run to 143 s, so an answer
    // at 118 + 1 + 1 = 120 s can only come from the expiry.
    advance(118s);
    QNetworkReply* last = longPoll(other);
    advance(1s);
    EXPECT_FALSE(last->isFinished()) << "held until the session's end";
    advance(1s);
    ASSERT_TRUE(finishesSoon(last));
    EXPECT_EQ(statusOf(last), "expired");
    for (QNetworkReply* reply : {quiet, woken, late, last}) delete reply;
}

TEST_F(QrLoginServiceTest, the_phone_confirms_and_the_desktop_redeems_once) {
    const QrSessionSeen session = create();
    // The user is absent until a scan ties an account to the session; after it the desktop can
    // show who is about to sign in.
    const Json pending = status(session, session.pollToken).data();
    EXPECT_EQ(pending["status"], "pending");
    EXPECT_FALSE(pending.contains("user"));

    EXPECT_EQ(phone(session, "scan", ann).code(), 0);
    const Json scanned = status(session, session.pollToken).data();
    EXPECT_EQ(scanned["status"], "scanned");
    EXPECT_EQ(scanned["user"]["nickname"], "Ann");
    EXPECT_EQ(phone(session, "confirm", ann).code(), 0);

    const HttpResult redeemed = redeem(session, session.pollToken);
    ASSERT_EQ(redeemed.code(), 0) << redeemed.msg().toStdString();
    EXPECT_EQ(redeemed.data()["user"]["id"].get<QString>(), ann);
    const QString access = redeemed.data()["access_token"].get<QString>();
    // Using the token on a signed-in route shows that redeeming gave a working sign-in for Ann and
    // not just a well-formed reply.
    EXPECT_EQ(fixture.get("/v1/users/me", ServiceFixture::bearer(access)).data()["id"].get<QString>(), ann);
    // A redeemed session can still be read with its poll token, and reports that it has been used
    // up.
    EXPECT_EQ(status(session, session.pollToken).data()["status"], "consumed");
}

// In this table 27001 stands for an unknown session or code, 27002 for one past its end, 27003 for
// one already redeemed, 27004 for a wrong token or a step out of order, and 27005 for a second
// account stepping in.
TEST_F(QrLoginServiceTest, refused_steps_and_their_codes) {
    const QByteArray wrongToken = "not-the-token";
    struct Case {
        const char* name;
        std::function<HttpResult(const QrSessionSeen&)> step;
        qint64 code;
    };
    const Case cases[] = {
        {"status of an unknown session",
         [&](const QrSessionSeen& s) { return status({"qr_unknown", s.code, s.pollToken}, s.pollToken); }, 27001},
        {"status with a wrong token", [&](const QrSessionSeen& s) { return status(s, wrongToken); }, 27004},
        {"status without a token", [&](const QrSessionSeen& s) { return status(s, {}); }, 27004},
        {"redeem with a wrong token",
         [&](const QrSessionSeen& s) {
             // Both phone steps come first so that the token is the only thing wrong with the
             // redeem.
             phone(s, "scan", ann);
             phone(s, "confirm", ann);
             return redeem(s, wrongToken);
         },
         27004},
        {"redeem before the phone confirmed", [&](const QrSessionSeen& s) { return redeem(s, s.pollToken); }, 27004},
        {"redeem twice",
         [&](const QrSessionSeen& s) {
             phone(s, "scan", ann);
             phone(s, "confirm", ann);
             redeem(s, s.pollToken);
             return redeem(s, s.pollToken);
         },
         27003},
        {"redeem after the end",
         [&](const QrSessionSeen& s) {
             phone(s, "scan", ann);
             phone(s, "confirm", ann);
             // One second past the 120 s lifetime: a confirmation does not keep a session alive
             // beyond its end.
             fixture.fakeScheduler().advance(121s);
             return redeem(s, s.pollToken);
         },
         27002},
        {"scan after the end",
         [&](const QrSessionSeen& s) {
             // Exactly 120 s already counts as ended, so the lifetime excludes its last instant.
             fixture.fakeScheduler().advance(120s);
             return phone(s, "scan", ann);
         },
         27002},
        {"another account confirms",
         [&](const QrSessionSeen& s) {
             phone(s, "scan", ann);
             return phone(s, "confirm", bob);
         },
         27005},
        {"another account scans", [&](const QrSessionSeen& s) {
             phone(s, "scan", ann);
             return phone(s, "scan", bob);
         },
         27005},
        {"confirm before a scan", [&](const QrSessionSeen& s) { return phone(s, "confirm", ann); }, 27004},
        {"an unknown code", [&](const QrSessionSeen& s) { return phone({s.qrId, "NOSUCHCD", s.pollToken}, "scan", ann); },
         27001},
    };
    for (const Case& c : cases) {
        // Each row gets a session of its own, because some rows move the shared fake clock by two
        // minutes and would expire a session made earlier.
        const QrSessionSeen session = create();
        EXPECT_EQ(c.step(session).code(), c.code) << c.name;
    }
    EXPECT_EQ(phone(create(), "scan", "usr_nobody").status, 404) << "the phone must be an existing account";
}

TEST(QrLoginServiceSetting, the_development_route_exists_only_when_asked_for) {
    ServiceFixture fixture;
    // Leaving out app_version is accepted, unlike in create(), which sends both fields.
    const HttpResult created = fixture.post("/v1/auth/qr/sessions", Json{{"platform", "linux"}});
    ASSERT_EQ(created.code(), 0);
    const QString code = created.data()["code"].get<QString>();
    EXPECT_EQ(fixture.post("/v1/dev/qr/" + code + "/scan", Json{{"user_id", "usr_x"}}).status, 404);
}

TEST_F(QrLoginServiceTest, poll_tokens_never_reach_the_console) {
    ::testing::internal::CaptureStdout();
    // Capture is already running, so whatever is printed while the session is created is checked
    // too.
    const QrSessionSeen session = create();
    status(session, session.pollToken);
    // The wrong token is the real one plus a letter, so printing the refused token would still
    // contain the real one and be found by the search below.
    status(session, session.pollToken + "x");
    phone(session, "scan", ann);
    phone(session, "confirm", ann);
    redeem(session, session.pollToken);
    redeem(session, session.pollToken);
    const std::string console = ::testing::internal::GetCapturedStdout();
    // This is the control: it shows that the capture did receive request output, without which the
    // missing token would prove nothing.
    EXPECT_NE(console.find(session.code.toStdString()), std::string::npos) << "the development route names the code";
    EXPECT_EQ(console.find(session.pollToken.toStdString()), std::string::npos);
}

}  // namespace
}  // namespace ostrel::test
