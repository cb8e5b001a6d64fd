// The pure rules under the REST client: reply envelopes, token lifetimes, path segments, origins,
// retry classification and upload part labels.
#include "app/core/models/format_exception.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/api_path.h"
#include "app/core/network/multipart_form.h"
#include "app/core/network/retry_policy.h"
#include "app/core/network/service_endpoints.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Joins a fixed first part, the claims and a fixed last part with dots, so two tokens differ only
// in their claims. The claims are base64url without padding. The last part is not computed from
// them, so these tokens suit code that reads claims and does not check a signature.
QString token(const Json& claims) {
    constexpr auto url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + QString::fromLatin1(dumpJson(claims).toBase64(url)) +
           QStringLiteral(".c2ln");
}

}  // namespace

// Each row is a reply body for unwrapEnvelope. A row without an error code must come back as the
// whole parsed body, and a row with one must throw an ApiException carrying that code.
TEST(ReplyEnvelope, codes_decide_between_answer_and_service_error) {
    struct Case {
        QByteArray body;
        std::optional<int> errorCode;  // absent: the body is the answer
        QString errorMessage;
    };
    // Only a non-zero whole number counts as an error, written as a number or as a numeric string:
    // "40001" gives 40001, while "abc", the fraction-typed 401.0 and a missing code leave the body
    // as the answer. A message that is absent or not a string reads as empty, as the rows for
    // 10011 and -3 show.
    const Case cases[] = {
        {R"({"code":"0","data":{"a":1}})", {}, {}},
        {R"({"code":0,"msg":"ok","data":null})", {}, {}},
        {R"({"data":{"a":1}})", {}, {}},
        {R"({"code":"abc","data":{}})", {}, {}},
        {R"({"code":401.0})", {}, {}},
        {R"({"code":"40001","msg":"x"})", 40001, "x"},
        {R"({"code":10011,"data":[1]})", 10011, ""},
        {R"({"code":-3,"msg":7})", -3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        if (!c.errorCode) {
            const JsonValue answer = unwrapEnvelope(c.body, QStringLiteral("/p"));
            // Both sides are dereferenced so that the JSON contents are compared. The answer still
            // holds code and msg beside data; picking out data is left to the envelopeData
            // helpers.
            EXPECT_EQ(*answer, *parseJson(c.body));
            continue;
        }
        try {
            unwrapEnvelope(c.body, QStringLiteral("/p"));
            // ADD_FAILURE records the miss and lets the loop go on, where FAIL would return from
            // the test and skip the remaining rows.
            ADD_FAILURE() << "no ApiException";
        } catch (const ApiException& error) {
            EXPECT_EQ(error.code(), *c.errorCode);
            EXPECT_EQ(error.message(), c.errorMessage);
            EXPECT_EQ(error.path(), QStringLiteral("/p"));
            EXPECT_FALSE(error.data().has_value()) << "data is kept only when it is an object";
        }
    }
}

// A page of HTML, an array, a bare string, an empty body and cut-off JSON all become an empty
// object instead of an exception, so a caller can look up members without first checking the kind
// of the reply.
TEST(ReplyEnvelope, bodies_that_are_no_object_answer_an_empty_object) {
    for (const QByteArray& body : {QByteArray("<html>oops</html>"), QByteArray("[1,2]"), QByteArray("\"0\""),
                                  QByteArray(""), QByteArray("{\"code\":")}) {
        const JsonValue answer = unwrapEnvelope(body, QStringLiteral("/p"));
        // The kind is checked as well as the emptiness, because an empty array would also pass
        // empty().
        EXPECT_TRUE(answer->is_object() && answer->empty()) << body.toStdString();
    }
}

TEST(ReplyEnvelope, error_keeps_object_data) {
    try {
        unwrapEnvelope(R"({"code":10011,"msg":"slow down","data":{"retry_after_seconds":42.7}})", "/auth/sms/send");
        FAIL();
    } catch (const ApiException& error) {
        // Stops here when there is no data, since the next line dereferences the optional.
        ASSERT_TRUE(error.data());
        // The first dereference opens the optional, the second reaches the JSON value it holds.
        // The fraction in 42.7 must survive; nothing rounds it to whole seconds.
        EXPECT_EQ((**error.data())["retry_after_seconds"], 42.7);
        EXPECT_EQ(error.toString(), "ApiException(code: 10011, msg: slow down, path: /auth/sms/send)");
    }
}

// Runs each envelope through the five readers of "data", which differ in what they do when it is
// not an object: envelopeData hands over whatever is there, envelopeDataObject gives a null
// pointer, envelopeDataOrEmpty an empty object, and the two require functions throw
// FormatException.
TEST(ReplyEnvelope, data_reads_as_each_caller_asks_for_it) {
    struct Case {
        const char* envelope;
        const char* data;  // what envelopeData answers
        bool object;       // whether "data" counts as an object
        bool hasMember;    // whether "data"."x" is an object
    };
    // A missing "data", a null one and an envelope that is itself an array all read as null, so
    // envelopeData alone cannot tell them apart. An array that contains an object with "x" still
    // does not count as an object.
    const Case cases[] = {
        {R"({"code":0,"data":{"x":{"a":1}}})", R"({"x":{"a":1}})", true, true},
        {R"({"code":0,"data":{"x":[1]}})", R"({"x":[1]})", true, false},
        {R"({"code":0,"data":null})", "null", false, false},
        {R"({"code":0})", "null", false, false},
        {R"({"code":0,"data":[{"x":{}}]})", R"([{"x":{}}])", false, false},
        {R"({"code":0,"data":"x"})", R"("x")", false, false},
        {R"([{"data":{"x":{}}}])", "null", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.envelope);
        const Json envelope = Json::parse(c.envelope);
        EXPECT_EQ(envelopeData(envelope), Json::parse(c.data));
        EXPECT_EQ(envelopeDataObject(envelope) != nullptr, c.object);
        // The fallback is the same empty object for null, an array and a string, so the wrong kind
        // of data goes unnoticed by callers of this reader.
        EXPECT_EQ(envelopeDataOrEmpty(envelope), c.object ? Json::parse(c.data) : Json::object());
        if (c.object) {
            EXPECT_EQ(requireEnvelopeData(envelope, u"test"), Json::parse(c.data));
        } else {
            EXPECT_THROW(requireEnvelopeData(envelope, u"test"), FormatException);
        }
        // The member must itself be an object: {"x":[1]} passes requireEnvelopeData and still
        // throws here. Where "data" is no object, this reader throws too.
        if (c.hasMember) {
            EXPECT_EQ(requireEnvelopeMember(envelope, "x"), Json::parse(R"({"a":1})"));
        } else {
            EXPECT_THROW(requireEnvelopeMember(envelope, "x"), FormatException);
        }
    }
}

TEST(ReplyEnvelope, a_failed_answer_with_a_message_becomes_an_api_exception_with_its_code) {
    struct Case {
        const char* body;
        std::optional<int> code;  // nullopt: the original failure passes through
    };
    // A string msg decides whether the failure is rewritten; the code only fills in the number.
    // "abc" or no code at all becomes 0, while a numeric msg leaves the failure as it was even
    // though 19003 is readable.
    const Case cases[] = {
        {R"({"code": 19003, "msg": "no"})", 19003},
        {R"({"code": "19002", "msg": "bad"})", 19002},
        {R"({"code": "abc", "msg": "bad"})", 0},
        {R"({"msg": "bad"})", 0},
        {R"({"code": 19003, "msg": 5})", std::nullopt},
        {R"(not json)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The service's message travels in the body of a failed HTTP answer, so the row's text is
        // wrapped in a badResponse failure with status 403.
        const auto failure = std::make_exception_ptr(
            TransportException(TransportFailureKind::badResponse, QStringLiteral("HTTP 403"), 403, QByteArray(c.body)));
        try {
            rethrowWithServiceMessage(failure);
        } catch (const ApiException& error) {
            ASSERT_TRUE(c.code);
            EXPECT_EQ(error.code(), *c.code);
        } catch (const TransportException& error) {
            EXPECT_FALSE(c.code);
            // The failure that passes through keeps its HTTP status, so callers can still branch
            // on 403.
            EXPECT_EQ(error.httpStatus(), 403);
        }
    }
    // Failures of another kind are never rewritten.
    EXPECT_THROW(rethrowWithServiceMessage(std::make_exception_ptr(ApiException(19001, QStringLiteral("gone")))),
                 ApiException);
}

// Times are in seconds. With usable iat and exp the moment depends on the token's lifetime;
// without a usable iat, the last 300 seconds before exp count.
TEST(TokenLifetime, refresh_before_use_follows_lifetime_or_final_window) {
    struct Case {
        QString token;
        qint64 now;
        bool refresh;
    };
    // From 1000 to 4600 is a lifetime of 3600, and 3880 is where 2880 of it, four fifths, has
    // passed: 3879 is still early, 3880 refreshes. Without iat, 10301 - 10000 leaves 301 seconds
    // and waits, while 300 refreshes. With iat equal to exp, 4000 seconds remain, so the token
    // stays.
    const Case cases[] = {
        {token({{"iat", 1000}, {"exp", 4600}}), 3879, false},
        {token({{"iat", 1000}, {"exp", 4600}}), 3880, true},
        {token({{"exp", 10'301}}), 10'000, false},
        {token({{"exp", 10'300}}), 10'000, true},
        {token({{"iat", 5000}, {"exp", 5000}}), 1000, false},  // iat not before exp: the 300 s rule
        {token({{"iat", 1000}, {"exp", 4600}}), 4600, true},   // expired
        {token({{"iat", 1000}}), 1000, true},                  // no exp
        {token({{"exp", "4600"}}), 1000, true},                // exp not a number
        {QStringLiteral("a.b"), 0, true},
        {QStringLiteral("a.!!!.c"), 0, true},
        {QStringLiteral("a.") + QString::fromLatin1(QByteArray("[1]").toBase64()) + QStringLiteral(".c"), 0, true},
    };
    // Tokens that cannot be read, with two parts, broken base64 or an array as claims, ask for a
    // refresh instead of throwing.
    for (const Case& c : cases) EXPECT_EQ(shouldRefreshToken(c.token, c.now), c.refresh) << c.token.toStdString();
}

TEST(ApiPath, every_segment_stays_one_segment) {
    EXPECT_EQ(apiPath({u"users", u"usr_1"}), "/users/usr_1");
    // A slash, question mark or hash inside a value would otherwise start a new segment, the query
    // or the fragment, and the request would reach another route.
    EXPECT_EQ(apiPath({u"users", u"a/b?c#d", u"keys"}), "/users/a%2Fb%3Fc%23d/keys");
    EXPECT_EQ(apiPath({u"devices", u".."}), "/devices/%2E%2E");
    EXPECT_EQ(apiPath({u"devices", u"."}), "/devices/%2E");
    // The percent sign is encoded too, so "%2F" in a value becomes "%252F" and decodes back to the
    // same three characters, not to a slash.
    EXPECT_EQ(apiPath({u"users", u"a b%2F"}), "/users/a%20b%252F");
    // Characters outside ASCII are encoded byte by byte from their UTF-8 form, here three bytes.
    EXPECT_EQ(apiPath({u"users", QStringLiteral("名")}), "/users/%E5%90%8D");
}

TEST(ApiPath, dot_segments_are_seen_even_when_encoded) {
    const QString base = QStringLiteral("http://127.0.0.1:1/v1");
    struct Case {
        QString path;
        bool dots;
    };
    // A segment counts only when it is exactly one or two dots, in plain or encoded form and in
    // either letter case. "../x" does not, because apiPath encodes its slash and the segment stays
    // one longer name.
    const QList<Case> cases = {
        {apiPath({u"agents", u".."}), true},
        {apiPath({u"agents", u".", u"x"}), true},
        {QStringLiteral("/agents/%2e%2E"), true},
        {apiPath({u"agents", u"../x"}), false},
        {apiPath({u"agents", u"..."}), false},
        {apiPath({u"agents", u"a.b"}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasDotSegment(QUrl(base + c.path)), c.dots) << c.path.toStdString();
}

TEST(ServiceEndpoints, origins_and_what_derives_from_them) {
    // The trailing slash is dropped first; otherwise the derived addresses would contain a double
    // slash before v1, ws and media.
    const ServiceEndpoints local(QStringLiteral("http://127.0.0.1:8787/"));
    EXPECT_EQ(local.apiOrigin(), "http://127.0.0.1:8787");
    EXPECT_EQ(local.apiBaseUrl(), "http://127.0.0.1:8787/v1");
    EXPECT_EQ(local.wsBaseUrl(), "ws://127.0.0.1:8787/ws");
    EXPECT_EQ(local.mediaUploadUrl(), "http://127.0.0.1:8787/media/upload");

    // The second argument is the origin of the site, used for the download page, while API, socket
    // and file addresses stay on the first. Several trailing slashes are dropped, not just one.
    const ServiceEndpoints remote(QStringLiteral("https://api.example.com"), QStringLiteral("https://site.example//"));
    EXPECT_EQ(remote.wsBaseUrl(), "wss://api.example.com/ws");
    EXPECT_EQ(remote.desktopDownloadUrl(), "https://site.example/chat");
    EXPECT_EQ(remote.resolveFileUrl("/files/a.png"), "https://api.example.com/files/a.png");
    EXPECT_EQ(remote.resolveFileUrl("files/a.png"), "https://api.example.com/files/a.png");
    // An empty address stays empty instead of turning into the bare origin, so "no file" remains
    // recognisable.
    EXPECT_EQ(remote.resolveFileUrl(""), "");
    EXPECT_EQ(remote.resolveFileUrl("https://cdn.example/a"), "https://cdn.example/a");
    EXPECT_EQ(remote.resolveFileUrl("http://cdn.example/a"), "http://cdn.example/a");

    // Plain http is accepted for loopback hosts only: the name localhost, the IPv6 loopback and
    // addresses starting with 127, with or without a port.
    for (const char* loopback : {"http://localhost:1", "http://[::1]:5", "http://127.1.2.3"})
        EXPECT_NO_THROW(ServiceEndpoints(QString::fromLatin1(loopback))) << loopback;
    // A private network address does not count as loopback, and a loopback host does not excuse
    // another scheme. An origin with a path, query or user name is refused rather than trimmed.
    for (const char* refused : {"http://api.example.com", "http://10.0.0.2:8787", "ftp://127.0.0.1",
                                "https://api.example.com/v1", "https://api.example.com?x=1", "not a url",
                                "https://user@api.example.com"})
        EXPECT_THROW(ServiceEndpoints(QString::fromLatin1(refused)), ServiceOriginException) << refused;
    // The first origin is valid here, so the exception can only come from the site origin, which
    // must not be plain http either.
    EXPECT_THROW(ServiceEndpoints(QStringLiteral("https://a.example"), QStringLiteral("http://site.example")),
                 ServiceOriginException);
}

TEST(RetryPolicy, only_transport_hiccups_and_server_errors_are_retried) {
    using K = TransportFailureKind;
    struct Case {
        std::exception_ptr error;
        bool transient;
    };
    // A badResponse depends on its status: 500 and 503 are retried, 404 and a missing status are
    // not. The 500 in ApiException is a code from the reply envelope, not an HTTP status, so it is
    // final.
    const Case cases[] = {
        {std::make_exception_ptr(TransportException(K::connectionTimeout, "")), true},
        {std::make_exception_ptr(TransportException(K::sendTimeout, "")), true},
        {std::make_exception_ptr(TransportException(K::receiveTimeout, "")), true},
        {std::make_exception_ptr(TransportException(K::connectionError, "")), true},
        {std::make_exception_ptr(TransportException(K::badResponse, "", 503)), true},
        {std::make_exception_ptr(TransportException(K::badResponse, "", 500)), true},
        {std::make_exception_ptr(TransportException(K::badResponse, "", 404)), false},
        {std::make_exception_ptr(TransportException(K::badResponse, "")), false},
        {std::make_exception_ptr(TransportException(K::badCertificate, "")), false},
        {std::make_exception_ptr(TransportException(K::cancelled, "")), false},
        {std::make_exception_ptr(TransportException(K::unknown, "")), false},
        {std::make_exception_ptr(ApiException(500, "")), false},
        {std::make_exception_ptr(std::runtime_error("x")), false},
    };
    // The index is printed on failure because an exception_ptr has no readable form.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(isTransientFailure(cases[i].error), cases[i].transient) << i;
    // The wait doubles from the first failed attempt to the second, 200 ms and then 400 ms.
    EXPECT_EQ(retryDelayAfter(1), std::chrono::milliseconds(200));
    EXPECT_EQ(retryDelayAfter(2), std::chrono::milliseconds(400));
}

TEST(UploadParts, media_types_are_used_only_when_well_formed) {
    EXPECT_EQ(normalizedMimeType("image/png"), "image/png");
    // Outer spaces are trimmed and parameters such as charset are kept.
    EXPECT_EQ(normalizedMimeType(" text/plain; charset=utf-8 "), "text/plain; charset=utf-8");
    // A line break in the type would start another header line in the upload part, so the whole
    // value is replaced by the generic type, not cut at the break.
    EXPECT_EQ(normalizedMimeType("image/png\r\nX-Evil: 1"), "application/octet-stream");
    EXPECT_EQ(normalizedMimeType("png"), "application/octet-stream");
    EXPECT_EQ(normalizedMimeType(""), "application/octet-stream");
}
