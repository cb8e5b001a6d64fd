// The stand-in service's account routes where the client tests do not look: code guessing,
// token rotation and revocation, removed devices, served file types, and the multipart parser.
#include "service/http/multipart_parser.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;
const QString kCode = QStringLiteral("135790");

class AccountRoutes : public ::testing::Test {
protected:
    ServiceFixture service{ServiceFixture::Options{[](service::ServiceSettings& s) { s.fixedSignInCode = kCode; }}};

    Json signIn(const QString& phone, const QByteArray& device = "dev-1") {
        service.post("/v1/auth/sms/send", Json{{"phone", phone}});
        const HttpResult verified = service.post("/v1/auth/sms/verify", Json{{"phone", phone}, {"code", kCode}},
                                                 {{"X-Device-Id", device}});
        EXPECT_EQ(verified.code(), 0) << verified.body.toStdString();
        return verified.data();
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
    service.fakeScheduler().advance(5min);
    EXPECT_EQ(service.post("/v1/auth/email/verify", Json{{"email", "ann@example.com"}, {"code", kCode}}).code(), 10013);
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

    const QString refresh = rotated.data()["refresh_token"].get<QString>();
    auto headers = ServiceFixture::bearer(rotated.data()["access_token"].get<QString>());
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    headers.append(qMakePair(QByteArray("X-Device-Id"), QByteArray("dev-1")));
    ASSERT_EQ(service.post("/v1/devices", Json{{"device_id", "dev-1"}, {"platform", "linux"}}, headers).code(), 0);
    ASSERT_EQ(service.request("DELETE", "/v1/devices/dev-1", {}, headers).code(), std::optional<qint64>(0));
    EXPECT_EQ(service.post("/v1/auth/refresh", Json{{"refresh_token", refresh}}).code(), 10004)
        << "a removed device is signed out";

    const Json other = signIn("+8613800000011", "dev-2");
    EXPECT_EQ(service.post("/v1/auth/logout", Json{{"refresh_token", other["refresh_token"]}}).code(), 0);
    EXPECT_EQ(service.post("/v1/auth/refresh", Json{{"refresh_token", other["refresh_token"]}}).code(), 10004);
    EXPECT_EQ(service.post("/v1/auth/refresh", Json{{"refresh_token", other["access_token"]}}).code(), 10004)
        << "an access token is no refresh token";
}

TEST_F(AccountRoutes, other_users_see_no_contact_details_and_unknown_types_download) {
    const Json alice = signIn("+8613800000012");
    const Json bob = signIn("+8613800000013");
    const auto bearer = ServiceFixture::bearer(alice["access_token"].get<QString>());
    const HttpResult profile = service.get("/v1/users/" + bob["user"]["id"].get<QString>(), bearer);
    EXPECT_EQ(profile.data()["id"], bob["user"]["id"]);
    EXPECT_FALSE(profile.data().contains("phone"));
    EXPECT_FALSE(profile.data().contains("email"));

    auto headers = bearer;
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("multipart/form-data; boundary=XyZ")));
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
    const QList<RawResponse> beyond =
        service.sendRaw("GET " + url.toUtf8() + " HTTP/1.1\r\nHost: x\r\nRange: bytes=999-\r\n\r\n");
    EXPECT_EQ(beyond.value(0).status, 416);
}

TEST(MultipartParser, reads_well_formed_forms_and_refuses_broken_ones) {
    const QByteArray type = "multipart/form-data; boundary=\"b-1\"";
    const auto parts = service::parseMultipartFormData(
        type, "preamble\r\n--b-1\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n"
              "--b-1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x%22y.png\"\r\n"
              "Content-Type: image/png\r\n\r\n\x89PNG\r\n\r\n--b-1--\r\n");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2);
    EXPECT_EQ((*parts)[0].name, "note");
    EXPECT_FALSE((*parts)[0].filename);
    EXPECT_EQ((*parts)[1].filename, "x\"y.png");
    EXPECT_EQ((*parts)[1].contentType, "image/png");
    EXPECT_EQ((*parts)[1].data, QByteArray("\x89PNG\r\n"));

    const QByteArray part = "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n";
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
