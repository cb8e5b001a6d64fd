// The stand-in service's account routes where the client tests do not look: code guessing,
// token rotation and revocation, removed devices, served file types, a file uploaded twice, and the
// multipart parser.
#include "service/http/multipart_parser.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
// The fixture makes the service issue this code for each sign-in, so tests can verify without
// reading a message.
const QString kCode = QStringLiteral("135790");

class AccountRoutes : public ::testing::Test {
protected:
    // configure is copied into the lambda and runs after the fixed code is set, so a derived
    // fixture may change that too. The default is an empty function, which would throw if called,
    // hence the check.
    explicit AccountRoutes(std::function<void(service::ServiceSettings&)> configure = {})
        : service{ServiceFixture::Options{[configure](service::ServiceSettings& s) {
              s.fixedSignInCode = kCode;
              if (configure) configure(s);
          }}} {}

    ServiceFixture service;

    // Sends a code, verifies it and returns the session with its tokens and user. The device id
    // travels in a header and ties the session to that device. A refused sign-in is reported here
    // but does not stop the test, because the fatal assertions need a void function.
    Json signIn(const QString& phone, const QByteArray& device = "dev-1") {
        service.post("/v1/auth/sms/send", Json{{"phone", phone}});
        const HttpResult verified = service.post("/v1/auth/sms/verify", Json{{"phone", phone}, {"code", kCode}},
                                                 {{"X-Device-Id", device}});
        EXPECT_EQ(verified.code(), 0) << verified.body.toStdString();
        return verified.data();
    }
    /// Uploads one file as `who`; its address, empty when refused.
    QString upload(const Json& who, const QByteArray& name, const QByteArray& type, const QByteArray& content) {
        auto headers = ServiceFixture::bearer(who["access_token"].get<QString>());
        // The boundary named here must match the one written into the form, or the parser finds no
        // part.
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=XyZ")));
        // The file bytes go in unescaped, so content must not itself contain a line break followed
        // by "--XyZ".
        const QByteArray form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                                "\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n--XyZ--\r\n";
        const HttpResult uploaded = service.request("POST", "/media/upload", form, headers);
        EXPECT_EQ(uploaded.code(), 0) << uploaded.body.toStdString();
        return jsonString(uploaded.data(), "url");
    }
};

TEST_F(AccountRoutes, codes_expire_and_give_up_after_five_wrong_guesses) {
    EXPECT_EQ(service.post("/v1/auth/sms/send", Json{{"phone", "12345"}}).code(), 10010);
    EXPECT_EQ(service.post("/v1/auth/sms/send", Json{{"phone", "+8613800000009"}}).code(), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(service.post("/v1/auth/sms/verify", Json{{"phone", "+8613800000009"}, {"code", "000000"}}).code(),
                  10012);
    EXPECT_EQ(service.post("/v1/auth/sms/verify", Json{{"phone", "+8613800000009"}, {"code", kCode}}).code(), 10013)
        << "the right code no longer works once it was guessed at too often";

    service.fakeScheduler().advance(61s);
    EXPECT_EQ(service.post("/v1/auth/email/send", Json{{"email", "Ann@Example.com"}}).code(), 0);
    // Exactly five minutes after sending, the right code must already be refused: the end of its
    // lifetime does not count as valid.
    service.fakeScheduler().advance(5min);
    EXPECT_EQ(service.post("/v1/auth/email/verify", Json{{"email", "ann@example.com"}, {"code", kCode}}).code(), 10013);
    // A missing field is a malformed request, so the HTTP status is 400 as well; the refusals
    // above are read from the code in the body.
    const HttpResult malformed = service.post("/v1/auth/email/verify", Json{{"email", "ann@example.com"}});
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.code(), 400);
}

TEST_F(AccountRoutes, refresh_rotates_and_logout_or_device_removal_revokes) {
    const Json session = signIn("+8613800000010");
    service.fakeScheduler().advance(2s);
    const HttpResult rotated = service.post("/v1/auth/refresh", Json{{"refresh_token", session["refresh_token"]}});
    ASSERT_EQ(rotated.code(), 0);
    EXPECT_EQ(service.post("/v1/auth/refresh", Json{{"refresh_token", session["refresh_token"]}}).code(), 10004)
        << "a rotated refresh token is spent";

    // From here on the rotated pair is used, since the first refresh token can no longer renew the
    // session.
    const QString refresh = rotated.data()["refresh_token"].get<QString>();
    auto headers = ServiceFixture::bearer(rotated.data()["access_token"].get<QString>());
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    headers.append(qMakePair(QByteArray("X-Device-Id"), QByteArray("dev-1")));
    ASSERT_EQ(service.post("/v1/devices", Json{{"device_id", "dev-1"}, {"platform", "linux"}}, headers).code(), 0);
    // The session came from a sign-in on dev-1, so deleting that device must also end its refresh
    // token, although this token was never used or logged out.
    ASSERT_EQ(service.request("DELETE", "/v1/devices/dev-1", {}, headers).code(), std::optional<qint64>(0));
    EXPECT_EQ(service.post("/v1/auth/refresh", Json{{"refresh_token", refresh}}).code(), 10004)
        << "a removed device is signed out";

    // A second account on another device, so that the removal of dev-1 has no part in what logout
    // does next.
    const Json other = signIn("+8613800000011", "dev-2");
    // Logout is given the refresh token in the body and no bearer header; that token alone names
    // the session to end.
    EXPECT_EQ(service.post("/v1/auth/logout", Json{{"refresh_token", other["refresh_token"]}}).code(), 0);
    EXPECT_EQ(service.post("/v1/auth/refresh", Json{{"refresh_token", other["refresh_token"]}}).code(), 10004);
    EXPECT_EQ(service.post("/v1/auth/refresh", Json{{"refresh_token", other["access_token"]}}).code(), 10004)
        << "an access token is no refresh token";
}

TEST_F(AccountRoutes, device_ids_with_path_characters_are_refused_everywhere) {
    const Json session = signIn("+8613800000013", "dev-1");
    const QString bound = session["access_token"].get<QString>();
    // Issued directly for the same user with no device named, unlike the token above, which
    // carries dev-1 from the sign-in header. The table needs both to tell a malformed id (400)
    // from a valid id that belongs to another device (403).
    const QString unbound = service.accessToken(session["user"]["id"].get<QString>());
    struct Case {
        const char* name;
        QString token;
        QByteArray deviceHeader;
        QString bodyDevice;
        int status;
    };
    const Case cases[] = {
        {"climbing id in the body", unbound, {}, "../../evil", 400},
        {"dots only in the body", unbound, {}, "..", 400},
        {"slash in the body", unbound, {}, "a/b", 400},
        {"climbing id in the header", unbound, "../../evil", "dev-3", 400},
        {"another device than the session's", bound, {}, "dev-2", 403},
        {"the session's own device", bound, {}, "dev-1", 200},
        {"a session without a device registers any valid id", unbound, {}, "dev-4", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto headers = ServiceFixture::bearer(c.token);
        // An empty entry means that the header is left out, not sent with an empty value.
        if (!c.deviceHeader.isEmpty()) headers.append({QByteArrayLiteral("X-Device-Id"), c.deviceHeader});
        const HttpResult reply =
            service.post("/v1/devices", Json{{"device_id", c.bodyDevice}, {"platform", "linux"}}, headers);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
    }
    // The refused rows must have stored nothing. dev-3 is a valid id in the body but came with a
    // bad header, and dev-2 was asked for by a session bound to dev-1, so the two rows answered
    // with 200 are the ones listed.
    const Json listed = service.get("/v1/devices/me", ServiceFixture::bearer(unbound)).data()["devices"];
    QStringList ids;
    for (const Json& device : listed) ids.append(device["device_id"].get<QString>());
    // Sorted because the order of the list is not what is tested here.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"dev-1", "dev-4"}));

    // A sign-in whose device id is refused does not spend its code.
    service.post("/v1/auth/sms/send", Json{{"phone", "+8613800000014"}});
    EXPECT_EQ(service
                  .post("/v1/auth/sms/verify", Json{{"phone", "+8613800000014"}, {"code", kCode}},
                        {{"X-Device-Id", "../../evil"}})
                  .status,
              400);
    signIn("+8613800000014", "dev-5");
}

TEST_F(AccountRoutes, each_user_blocks_and_unblocks_on_their_own_list) {
    const auto as = [this](const Json& session) { return ServiceFixture::bearer(session["access_token"].get<QString>()); };
    const Json ann = signIn("+8613800000015");
    const Json ben = signIn("+8613800000016", "dev-2");
    // Checks that the request succeeded before unwrapping the list, so a refusal is reported with
    // its body instead of as a puzzling difference between lists.
    const auto ids = [](const HttpResult& reply) {
        EXPECT_EQ(reply.code(), 0) << reply.body.toStdString();
        return reply.data()["ids"];
    };

    EXPECT_EQ(ids(service.get("/v1/blocks", as(ann))), Json::array());
    // Both ids are blocked in one request and share a time, so the id decides: usr_m comes before
    // usr_z although it was sent second.
    EXPECT_EQ(ids(service.post("/v1/blocks", Json{{"add", {"usr_z", "usr_m"}}, {"remove", Json::array()}}, as(ann))),
              Json::array({"usr_m", "usr_z"}));
    // Gives the next block a later time. Without it usr_a would tie with usr_z and be listed first
    // by id.
    service.fakeScheduler().advance(std::chrono::milliseconds(5));
    // usr_z keeps its time of 0 ms, usr_a gets 5 ms and usr_m is removed, which leaves usr_z
    // before usr_a.
    EXPECT_EQ(ids(service.post("/v1/blocks", Json{{"add", {"usr_a", "usr_z"}}, {"remove", {"usr_m"}}}, as(ann))),
              Json::array({"usr_z", "usr_a"}))
        << "listed by the time of blocking, then by id; blocking twice keeps the first time";
    EXPECT_EQ(ids(service.get("/v1/blocks", as(ben))), Json::array());

    // In turn: a string where a list belongs, an id with path characters, a number as an id, and a
    // body that is no object.
    for (const Json& bad : {Json{{"add", "usr_x"}}, Json{{"add", {"../../evil"}}}, Json{{"remove", {1}}}, Json::array()}) {
        SCOPED_TRACE(dumpJson(bad).toStdString());
        EXPECT_EQ(service.post("/v1/blocks", bad, as(ann)).status, 400);
    }
    // The refused requests must leave the list as it was, with no part of them applied.
    EXPECT_EQ(ids(service.get("/v1/blocks", as(ann))), Json::array({"usr_z", "usr_a"}));
    EXPECT_EQ(service.get("/v1/blocks").status, 401);
}

TEST_F(AccountRoutes, other_users_see_no_contact_details_and_unknown_types_download) {
    const Json alice = signIn("+8613800000012");
    const Json bob = signIn("+8613800000013");
    const auto bearer = ServiceFixture::bearer(alice["access_token"].get<QString>());
    // Alice's token reads Bob's profile: his id must be there, his contact details must be absent
    // and not just empty.
    const HttpResult profile = service.get("/v1/users/" + bob["user"]["id"].get<QString>(), bearer);
    EXPECT_EQ(profile.data()["id"], bob["user"]["id"]);
    EXPECT_FALSE(profile.data().contains("phone"));
    EXPECT_FALSE(profile.data().contains("email"));

    auto headers = bearer;
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=XyZ")));
    // An HTML file with a script is accepted for upload; the protection lies in how it is served.
    // The three headers checked below make a browser download it and keep it from guessing a type
    // that it would run.
    const QByteArray form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.html\"\r\n"
                            "Content-Type: text/html\r\n\r\n<script>alert(1)</script>\r\n--XyZ--\r\n";
    const HttpResult uploaded = service.request("POST", "/media/upload", form, headers);
    ASSERT_EQ(uploaded.code(), 0) << uploaded.body.toStdString();
    const QString url = uploaded.data()["url"].get<QString>();
    const QList<RawResponse> served = service.sendRaw("GET " + url.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(served.size(), 1);
    EXPECT_TRUE(served[0].head.contains("Content-Type: application/octet-stream"));
    EXPECT_TRUE(served[0].head.contains("Content-Disposition: attachment"));
    EXPECT_TRUE(served[0].head.contains("X-Content-Type-Options: nosniff"));
    // The file is 25 bytes long, so a range starting at 999 has nothing to give and is answered
    // with 416.
    const QList<RawResponse> beyond =
        service.sendRaw("GET " + url.toUtf8() + " HTTP/1.1\r\nHost: x\r\nRange: bytes=999-\r\n\r\n");
    EXPECT_EQ(beyond.value(0).status, 416);

    // A resume names the copy it holds: the same validator gets the rest, another one the whole file.
    const int at = served[0].head.indexOf("ETag: ");
    ASSERT_GE(at, 0);
    // Skips the six characters of "ETag: " and stops at the carriage return. The quotes stay on,
    // as If-Range must repeat the validator exactly.
    const QByteArray etag = served[0].head.mid(at + 6).split('\r').first();
    // value(0) gives a default response when none arrived, so a lost answer fails the status check
    // instead of reading past the list.
    const auto ranged = [&](const QByteArray& ifRange) {
        return service.sendRaw("GET " + url.toUtf8() + " HTTP/1.1\r\nHost: x\r\nRange: bytes=8-\r\nIf-Range: " + ifRange +
                               "\r\n\r\n").value(0);
    };
    EXPECT_EQ(ranged(etag).status, 206);
    EXPECT_EQ(ranged("\"other-1\"").status, 200);
}

TEST(MultipartParser, reads_well_formed_forms_and_refuses_broken_ones) {
    // The quotes around the boundary belong to the header alone; the delimiters in the body are
    // written without them. The text before the first delimiter must be ignored.
    const QByteArray type = "multipart/form-data; boundary=\"b-1\"";
    const auto parts = service::parseMultipartFormData(
        type, "preamble\r\n--b-1\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n"
              "--b-1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x%22y.png\"\r\n"
              "Content-Type: image/png\r\n\r\n\x89PNG\r\n\r\n--b-1--\r\n");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2);
    EXPECT_EQ((*parts)[0].name, "note");
    // A plain field has no filename at all, which is how it differs from a file part.
    EXPECT_FALSE((*parts)[0].filename);
    // The %22 in the sent name is decoded to a quotation mark.
    EXPECT_EQ((*parts)[1].filename, "x\"y.png");
    EXPECT_EQ((*parts)[1].contentType, "image/png");
    // The content ends in a line break of its own. Of the two before the closing delimiter just
    // the last belongs to the delimiter, so removing both would damage the file.
    EXPECT_EQ((*parts)[1].data, QByteArray("\x89PNG\r\n"));

    // A valid part that most rows reuse, so that the refusal comes from what surrounds it: the
    // first row has a complete body under the wrong type, the second a form type without a
    // boundary.
    const QByteArray part = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
    // The fifth row has no blank line between headers and content. The sixth shows that 17 parts
    // are too many, and the last that a boundary of 71 characters is refused.
    const std::pair<QByteArray, QByteArray> broken[] = {
        {"text/plain; boundary=b", part + "--b--"},
        {"multipart/form-data", part + "--b--"},
        {"multipart/form-data; boundary=b", part},                                       // never closed
        {"multipart/form-data; boundary=b", "--b\r\nContent-Type: x\r\n\r\nx\r\n--b--"},  // no name
        {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"f\"\r\nx\r\n--b--"},
        {"multipart/form-data; boundary=b", part.repeated(17) + "--b--"},                // too many parts
        {"multipart/form-data; boundary=" + QByteArray(71, 'b'), "--"},
    };
    for (const auto& [contentType, body] : broken)
        EXPECT_FALSE(service::parseMultipartFormData(contentType, body)) << contentType.toStdString();
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

TEST_F(AccountRoutes, a_file_its_owner_uploads_again_is_the_one_already_held) {
    const Json alice = signIn("+8613800000020");
    const Json bob = signIn("+8613800000021");
    const QByteArray report(200'000, 'r');
    const QString first = upload(alice, "report.pdf", "application/pdf", report);
    ASSERT_FALSE(first.isEmpty());

    struct Case {
        const char* name;
        // A pointer, so the rows refer to the two sessions above instead of copying them.
        const Json* who;
        QByteArray fileName;
        QByteArray type;
        QByteArray content;
        // Whether the upload must return the very address of the first one. The rows change one
        // thing at a time, so content, name, type and owner are each shown to matter. The changed
        // byte is replaced in a copy, which keeps the length equal: comparing sizes would not be
        // enough.
        bool same;
    };
    const Case cases[] = {
        {"the same file again", &alice, "report.pdf", "application/pdf", report, true},
        {"one byte differs", &alice, "report.pdf", "application/pdf", QByteArray(report).replace(7, 1, "x"), false},
        {"another name", &alice, "copy.pdf", "application/pdf", report, false},
        {"another type", &alice, "report.pdf", "text/plain", report, false},
        {"another owner", &bob, "report.pdf", "application/pdf", report, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused upload returns an empty address, which would pass for "different" here; the
        // check inside upload is what reports it.
        EXPECT_EQ(upload(*c.who, c.fileName, c.type, c.content) == first, c.same);
    }
    // Six uploads were made: the first one, its repeat, which adds no row, and four that differ,
    // so five rows remain.
    const auto rows = service.service().store().query(QStringLiteral("SELECT COUNT(*) AS n FROM uploaded_files"));
    EXPECT_EQ(rows.first().value(QStringLiteral("n")).toInt(), 5) << "one row per distinct file";
    // The first address must still serve the original bytes after the other uploads.
    const QList<RawResponse> served = service.sendRaw("GET " + first.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served[0].body, report);
}

/// The stand-in serving files slowly, as tests of paused and interrupted downloads need.
class PacedFileRoutes : public AccountRoutes {
protected:
    // Steps of 1,000 bytes every 100 ms.
    PacedFileRoutes() : AccountRoutes([](service::ServiceSettings& s) { s.fileBytesPerSecond = 10'000; }) {}
};

TEST_F(PacedFileRoutes, a_file_arrives_whole_only_as_time_passes_and_a_resume_gets_the_rest) {
    const Json alice = signIn("+8613800000030");
    QByteArray content;
    // The letters repeat every 26 bytes, so a piece from a wrong offset usually shows in the text:
    // byte 1234 is an "m", its neighbours "l" and "n". A shift by a multiple of 26 is caught by
    // the length instead.
    for (int i = 0; i < 4'500; ++i) content.append(char('a' + i % 26));
    const QString url = upload(alice, "notes.bin", "application/octet-stream", content);
    ASSERT_FALSE(url.isEmpty());
    const QByteArray plain = "GET " + url.toUtf8() + " HTTP/1.1\r\nHost: x\r\n\r\n";

    // No time passes: the head and the first step come, the answer stays short of its length.
    EXPECT_TRUE(service.sendRaw(plain, 1, 500ms).isEmpty());

    // With the clock running, each request gets exactly its bytes.
    QTimer clock;
    // Each real tick of 5 ms moves the fake clock by 100 ms, which is one step of the file; 4,500
    // bytes take four full steps and one of 500. The timer fires while sendRaw waits, so it has to
    // be running before the request.
    QObject::connect(&clock, &QTimer::timeout, [&] { service.fakeScheduler().advance(100ms); });
    clock.start(5);
    const QList<RawResponse> whole = service.sendRaw(plain);
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole[0].status, 200);
    EXPECT_EQ(whole[0].body, content);
    const int at = whole[0].head.indexOf("ETag: ");
    // Without a match the position would be -1, and the cut below would start inside the status
    // line.
    ASSERT_GE(at, 0);
    const QByteArray etag = whole[0].head.mid(at + 6).split('\r').first();
    // The resume starts inside a step, not at a multiple of 1,000, and must bring exactly the
    // remaining 3,266 bytes.
    const QList<RawResponse> rest = service.sendRaw("GET " + url.toUtf8() + " HTTP/1.1\r\nHost: x\r\nRange: bytes=1234-\r\n"
                                                    "If-Range: " + etag + "\r\n\r\n");
    ASSERT_EQ(rest.size(), 1);
    EXPECT_EQ(rest[0].status, 206);
    EXPECT_EQ(rest[0].body, content.mid(1234));
}

}  // namespace
}  // namespace ostrel::test
