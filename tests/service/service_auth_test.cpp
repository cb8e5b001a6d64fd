// Tokens, the bearer check on routes, and the signing secret's storage.
#include "app/framework/time/clock.h"
#include "service/auth/jwt_secret.h"
#include "service/auth/jwt_service.h"
#include "service/http/router.h"
#include "service/service_error.h"
#include "tests/support/service_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

using service::JwtService;
using service::Router;
using service::ServiceRequest;
using service::TokenType;

// Tests tokens at three levels: JwtService alone on a fake clock, the bearer check through a small
// whoami route, and the loading of the signing secret from settings or from a file. The helpers
// rebuild the token format by hand, so a test can sign any header and claims correctly and leave
// only the content to be refused. That works only when the service runs with kSecret, which
// withSecret arranges. A test that uses whoami adds the route to its fixture first, and adds it
// again after a restart. The flags below give the unpadded URL-safe Base64 that tokens use.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
// The length matters: a 31-byte secret is refused in unusable_secrets_stop_the_start.
const QByteArray kSecret(32, 's');

/// An authenticated route answering who called it.
void addWhoAmI(Router& router) {
    router.add(
        Router::Method::Get, QStringLiteral("/v1/whoami"),
        [](const ServiceRequest& request) {
            // request.auth is used without a check because the route is registered with
            // Access::user, so a call without a valid token is answered 401 before it gets here.
            return service::okReply(Json{{"user_id", request.auth->userId}, {"device_id", request.auth->deviceId}});
        },
        {.access = service::Access::user});
}

QByteArray segment(const Json& value) { return dumpJson(value).toBase64(kBase64Url); }

/// A token with any header and claims, correctly signed with kSecret: only our own checks of the
/// header and claims can refuse it.
QByteArray signedWithKnownSecret(const Json& header, const Json& claims) {
    // The signature covers the encoded text, including the dot, and not the raw JSON.
    const QByteArray input = segment(header) + '.' + segment(claims);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Signs with HMAC-SHA256 whatever alg the header names, so a header with "none" or "HS512"
    // still comes with a matching signature.
    HMAC(EVP_sha256(), kSecret.constData(), int(kSecret.size()),
         reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size()), mac, &length);
    // The buffer has room for the largest digest, but only the length that HMAC reported, 32 bytes
    // for SHA-256, is encoded.
    return input + '.' + QByteArray(reinterpret_cast<const char*>(mac), int(length)).toBase64(kBase64Url);
}

// Index 0 is the header and 1 the claims. The parse result is dereferenced unchecked, so pass only
// well-formed tokens, and never index 2, which is the signature and not JSON.
Json decodeSegment(const QString& token, int index) {
    return *parseJson(QByteArray::fromBase64(token.split(u'.').at(index).toLatin1(), kBase64Url));
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// failed stat gives -1, which matches no expected mode.
int fileMode(const QString& path) {
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

// The lambda holds its own copy of the secret, because it runs later, when the fixture configures
// its settings.
ServiceFixture::Options withSecret(const QByteArray& secret) {
    return {.configure = [secret](service::ServiceSettings& settings) { settings.jwtSecret = secret; }};
}

// Pins the exact JSON text of header and claims, so a change in key order or an added claim fails
// too.
TEST(ServiceAuth, issued_token_has_the_documented_shape) {
    // Milliseconds, while the claims count seconds: iat is 1767225600, and 15 minutes (900 s)
    // later gives the exp 1767226500.
    FakeClock clock(1767225600000);
    JwtService jwt(kSecret, clock, std::chrono::minutes(15), std::chrono::days(30));

    const QString access = jwt.issue(TokenType::access, QStringLiteral("u1"), QStringLiteral("dev-1"));
    ASSERT_EQ(access.split(u'.').size(), 3);
    EXPECT_FALSE(access.contains(u'='));
    EXPECT_EQ(dumpJson(decodeSegment(access, 0)), R"({"alg":"HS256","typ":"JWT"})");
    Json accessClaims = decodeSegment(access, 1);
    // The id differs for each token, so it is checked alone and then removed. What is left can be
    // compared as fixed text.
    const QString accessId = accessClaims["jti"].get<QString>();
    EXPECT_EQ(accessId.size(), 32);
    accessClaims.erase("jti");
    EXPECT_EQ(dumpJson(accessClaims), R"({"sub":"u1","iat":1767225600,"exp":1767226500,"typ":"access","did":"dev-1"})");

    const QString refresh = jwt.issue(TokenType::refresh, QStringLiteral("u1"));
    Json refreshClaims = decodeSegment(refresh, 1);
    EXPECT_NE(refreshClaims["jti"].get<QString>(), accessId);
    refreshClaims.erase("jti");
    // Issued without a device, so there is no did claim. Thirty days are 2592000 s, which gives
    // the exp 1769817600.
    EXPECT_EQ(dumpJson(refreshClaims), R"({"sub":"u1","iat":1767225600,"exp":1769817600,"typ":"refresh"})");
    // The same user in the same second still gets a different token.
    EXPECT_NE(jwt.issue(TokenType::refresh, QStringLiteral("u1")), refresh);

    const auto claims = jwt.verify(access.toLatin1(), TokenType::access);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->userId, QStringLiteral("u1"));
    EXPECT_EQ(claims->deviceId, QStringLiteral("dev-1"));
    EXPECT_EQ(claims->expiresAt, 1767226500);
}

// The end is exclusive: with a 60 s lifetime the token passes at 59999 ms and fails at 60000 ms,
// when the clock equals exp.
TEST(ServiceAuth, token_expires_exactly_at_exp_on_the_service_clock) {
    FakeClock clock(1767225600000);
    JwtService jwt(kSecret, clock, std::chrono::seconds(60), std::chrono::days(1));
    const QByteArray token = jwt.issue(TokenType::access, QStringLiteral("u1")).toLatin1();

    clock.advanceMs(59'999);
    EXPECT_TRUE(jwt.verify(token, TokenType::access));
    clock.advanceMs(1);
    EXPECT_FALSE(jwt.verify(token, TokenType::access));
}

// Each bad token differs from a valid one in one respect, and the valid one is sent at the end to
// show that the route and the signing helper work.
TEST(ServiceAuth, bad_tokens_get_the_401_envelope_and_a_valid_one_passes) {
    ServiceFixture fixture(withSecret(kSecret));
    addWhoAmI(fixture.service().router());

    const QString valid = fixture.accessToken(QStringLiteral("u1"));
    const QStringList parts = valid.split(u'.');
    const Json claims = decodeSegment(valid, 1);

    // Paired below with the signature of the original claims, so the token names another user but
    // no longer matches its signature.
    Json otherUser = claims;
    otherUser["sub"] = "u2";
    QByteArray tamperedSignature = parts[2].toLatin1();
    // Changes one character whatever it was. Position 10 lies inside the signature, where every
    // bit counts; the last of its 43 characters carries two unused bits, so a change there might
    // decode to the same bytes.
    tamperedSignature[10] = tamperedSignature[10] == 'A' ? 'B' : 'A';

    // Starts at the service's own time, so tokens from the two issuers below are fresh and cannot
    // be refused for their age.
    FakeClock sameTime(fixture.fakeScheduler().nowMs());
    JwtService otherSecret(QByteArray(32, 'x'), sameTime, std::chrono::minutes(15), std::chrono::days(30));
    // Shares the service's secret, so its refresh token is correctly signed and only its type is
    // wrong.
    JwtService sameSecret(kSecret, sameTime, std::chrono::minutes(15), std::chrono::days(30));

    const Json header = decodeSegment(valid, 0);
    // Works on a copy, so each case starts again from the full claims.
    const auto withoutClaim = [&claims](const char* key) {
        Json changed = claims;
        changed.erase(key);
        return changed;
    };
    Json emptyUser = claims;
    emptyUser["sub"] = "";

    struct Case {
        const char* name;
        QByteArray authorization;  // the whole header value; empty = no header
    };
    // The rows go from a missing or malformed header, through broken signatures and other
    // algorithms, to correctly signed tokens with a missing or empty claim. In the last row the
    // extra '=' adds no bytes to the signature, yet the token must be refused.
    const Case cases[] = {
        {"missing header", {}},
        {"other scheme", "Basic " + valid.toLatin1()},
        {"empty bearer", "Bearer "},
        {"not a token", "Bearer abc.def"},
        {"signature changed", "Bearer " + parts[0].toLatin1() + '.' + parts[1].toLatin1() + '.' + tamperedSignature},
        {"claims changed", "Bearer " + parts[0].toLatin1() + '.' + segment(otherUser) + '.' + parts[2].toLatin1()},
        {"alg none, no signature",
         "Bearer " + segment(Json{{"alg", "none"}, {"typ", "JWT"}}) + '.' + parts[1].toLatin1() + '.'},
        {"alg none, signed", "Bearer " + signedWithKnownSecret(Json{{"alg", "none"}, {"typ", "JWT"}}, claims)},
        {"alg HS512, signed", "Bearer " + signedWithKnownSecret(Json{{"alg", "HS512"}, {"typ", "JWT"}}, claims)},
        {"no sub", "Bearer " + signedWithKnownSecret(header, withoutClaim("sub"))},
        {"empty sub", "Bearer " + signedWithKnownSecret(header, emptyUser)},
        {"no exp", "Bearer " + signedWithKnownSecret(header, withoutClaim("exp"))},
        {"no typ", "Bearer " + signedWithKnownSecret(header, withoutClaim("typ"))},
        {"signed with another secret", "Bearer " + otherSecret.issue(TokenType::access, "u1").toLatin1()},
        {"refresh token", "Bearer " + sameSecret.issue(TokenType::refresh, "u1").toLatin1()},
        {"padded signature", "Bearer " + valid.toLatin1() + '='},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture::Headers headers;
        // An empty value means no header at all, which differs from the "empty bearer" row, where
        // the scheme is sent without a token.
        if (!c.authorization.isEmpty()) headers.append({QByteArrayLiteral("Authorization"), c.authorization});
        const HttpResult result = fixture.get(QStringLiteral("/v1/whoami"), headers);
        EXPECT_EQ(result.status, 401);
        // Every refusal has the same body, so the caller is not told which check failed.
        EXPECT_EQ(result.body, R"({"code":401,"msg":"unauthorized","data":null})");
    }

    // This token names no device, so the acting device comes from the X-Device-Id header.
    ServiceFixture::Headers headers = ServiceFixture::bearer(valid);
    headers.append({QByteArrayLiteral("X-Device-Id"), QByteArrayLiteral("dev-9")});
    const HttpResult ok = fixture.get(QStringLiteral("/v1/whoami"), headers);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.data(), (Json{{"user_id", "u1"}, {"device_id", "dev-9"}}));
    // The hand-signed cases above fail for their claims, not for the helper's signature.
    EXPECT_EQ(fixture
                  .get(QStringLiteral("/v1/whoami"),
                       ServiceFixture::bearer(QString::fromLatin1(signedWithKnownSecret(header, claims))))
                  .status,
              200);
    // Scheme and header names are case-insensitive.
    EXPECT_EQ(fixture.get(QStringLiteral("/v1/whoami"), {{"authorization", "bearer " + valid.toLatin1()}}).status, 200);
}

// A device named in the token wins over a missing header and must agree with one that is sent. A
// token without a device takes the header's.
TEST(ServiceAuth, a_device_bound_token_acts_for_its_device_only) {
    ServiceFixture fixture(withSecret(kSecret));
    addWhoAmI(fixture.service().router());
    struct Case {
        const char* name;
        std::optional<QString> tokenDevice;
        QByteArray deviceHeader;  // empty = no header
        int status;
        // nullptr marks a refused row, where there is no device to compare.
        const char* actingDevice;
    };
    // With the same dev-1 token, "dev-2" gives 401 but "../../evil" gives 400: a badly formed
    // device id is reported as a bad request, not as a mismatch.
    const Case cases[] = {
        {"bound, no header", QString("dev-1"), {}, 200, "dev-1"},
        {"bound, same header", QString("dev-1"), "dev-1", 200, "dev-1"},
        {"bound, another device", QString("dev-1"), "dev-2", 401, nullptr},
        {"bound, climbing header", QString("dev-1"), "../../evil", 400, nullptr},
        {"unbound, header", std::nullopt, "dev-2", 200, "dev-2"},
        {"unbound, climbing header", std::nullopt, "../x", 400, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceFixture::Headers headers = ServiceFixture::bearer(fixture.accessToken(QStringLiteral("u1"), c.tokenDevice));
        if (!c.deviceHeader.isEmpty()) headers.append({QByteArrayLiteral("X-Device-Id"), c.deviceHeader});
        const HttpResult result = fixture.get(QStringLiteral("/v1/whoami"), headers);
        EXPECT_EQ(result.status, c.status);
        if (c.actingDevice) EXPECT_EQ(jsonString(result.data(), "device_id"), c.actingDevice);
    }
}

// The same boundary as in the JwtService test, now through the HTTP route and the fixture's
// scheduler.
TEST(ServiceAuth, token_expired_under_fake_time_gets_401) {
    ServiceFixture fixture;
    addWhoAmI(fixture.service().router());
    const QString token = fixture.accessToken(QStringLiteral("u1"));
    // Read from the settings, so the test holds for any configured lifetime longer than a second.
    const auto lifetime = fixture.service().settings().accessTokenLifetime;

    // One second before the end the token still passes. The next advance lands exactly on exp,
    // where it is refused.
    fixture.fakeScheduler().advance(lifetime - std::chrono::seconds(1));
    EXPECT_EQ(fixture.get(QStringLiteral("/v1/whoami"), ServiceFixture::bearer(token)).status, 200);
    fixture.fakeScheduler().advance(std::chrono::seconds(1));
    const HttpResult expired = fixture.get(QStringLiteral("/v1/whoami"), ServiceFixture::bearer(token));
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.code(), 401);
}

// With no secret configured, the service makes one and keeps it in the data folder.
TEST(ServiceAuth, generated_secret_is_owner_only_and_survives_a_restart) {
    QTemporaryDir parent;
    // Neither level exists yet, so the service has to create the folders itself before it can set
    // their mode.
    const QString dataDir = parent.filePath(QStringLiteral("fresh/data"));
    ServiceFixture fixture(
        {.configure = [dataDir](service::ServiceSettings& settings) { settings.dataDir = dataDir; }});
    addWhoAmI(fixture.service().router());

    const QString secretPath = QDir(dataDir).filePath(QLatin1String(service::kJwtSecretFileName));
    EXPECT_EQ(fileMode(dataDir), 0700);
    EXPECT_EQ(fileMode(secretPath), 0600);
    EXPECT_EQ(QFileInfo(secretPath).size(), 32);
    QFile file(secretPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray secretBefore = file.readAll();

    const QString token = fixture.accessToken(QStringLiteral("u1"));
    // The token above was signed before the restart, so it passes afterwards only if the same
    // secret is loaded again.
    fixture.restart();
    addWhoAmI(fixture.service().router());

    const HttpResult afterRestart = fixture.get(QStringLiteral("/v1/whoami"), ServiceFixture::bearer(token));
    EXPECT_EQ(afterRestart.status, 200);
    EXPECT_EQ(jsonString(afterRestart.data(), "user_id"), QStringLiteral("u1"));
    // The first readAll left the position at the end, so go back to compare the whole file.
    file.seek(0);
    EXPECT_EQ(file.readAll(), secretBefore);
}

TEST(ServiceAuth, configured_secret_is_used_and_no_file_is_written) {
    ServiceFixture fixture(withSecret(kSecret));
    addWhoAmI(fixture.service().router());
    // A configured secret stays out of the data folder.
    EXPECT_FALSE(QFile::exists(QDir(fixture.dataDir()).filePath(QLatin1String(service::kJwtSecretFileName))));

    FakeClock sameTime(fixture.fakeScheduler().nowMs());
    // A separate issuer that shares only the secret. Its token is accepted, so the service relies
    // on signature and claims and needs no record of having issued it. The test creates no account
    // for u7 either.
    JwtService elsewhere(kSecret, sameTime, std::chrono::minutes(15), std::chrono::days(30));
    const QString token = elsewhere.issue(TokenType::access, QStringLiteral("u7"));
    EXPECT_EQ(fixture.get(QStringLiteral("/v1/whoami"), ServiceFixture::bearer(token)).status, 200);
}

// Both a short configured secret and a damaged file must throw, with no fallback to a newly
// generated secret.
TEST(ServiceAuth, unusable_secrets_stop_the_start) {
    QTemporaryDir dir;
    EXPECT_THROW(service::loadOrCreateJwtSecret(dir.path(), QByteArray(31, 'k')), service::ServiceError);

    // A damaged file is reported and left alone: replacing it would void every issued token.
    const QString path = dir.filePath(QLatin1String(service::kJwtSecretFileName));
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("short");
    // Closed first, so the five bytes are on disk when the loader reads the file.
    damaged.close();
    // nullopt means nothing is configured, which sends the loader to the file.
    EXPECT_THROW(service::loadOrCreateJwtSecret(dir.path(), std::nullopt), service::ServiceError);
    // Reopened to check that the failed load has not rewritten the file.
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_EQ(damaged.readAll(), "short");
}

}  // namespace
}  // namespace ostrel::test
