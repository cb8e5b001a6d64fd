/*
 * Turns reply bytes into JSON and lets the envelope's code decide between a returned value and an
 * exception. The data readers build on one another: one finds the member, the next accepts it only
 * as an object, and the rest choose what a missing object means. They hand out references into the
 * caller's envelope, or to a static fallback, so the envelope must outlive what they return. The
 * token functions stand apart: the refresh decision rests on times in the decoded claims, while
 * the token's other two parts are only counted.
 */
#include "app/core/network/api_envelope.h"

#include "app/core/models/format_exception.h"
#include "app/core/network/api_exception.h"
#include "app/framework/json/json.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace ostrel {

namespace {

constexpr qint64 kRefreshWindowWithoutIatSeconds = 300;

std::optional<qint64> integerText(const std::string& text) {
    // toLongLong skips surrounding blanks, so the pattern is tested first: "+12" gives 12, " 12"
    // gives nothing.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString value = QString::fromStdString(text);
    if (!integer.match(value).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 parsed = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

/// A claim that is a JSON number, as a whole number of seconds.
std::optional<double> numericClaim(const Json& claims, const char* key) {
    const auto it = claims.find(key);
    if (it == claims.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

/// An envelope code as ApiException holds it: out-of-range codes keep their sign.
int narrowedCode(qint64 code) {
    // Clamping keeps a failure a failure: a plain cast would turn 4294967296 into 0, the success
    // code, where this gives 2147483647.
    return code > std::numeric_limits<int>::max()   ? std::numeric_limits<int>::max()
           : code < std::numeric_limits<int>::min() ? std::numeric_limits<int>::min()
                                                    : int(code);
}

}  // namespace

qint64 envelopeCode(const Json& body) {
    if (!body.is_object()) return 0;
    const auto it = body.find("code");
    if (it == body.end()) return 0;
    if (it->is_number_integer()) {
        // Unsigned numbers count as integers too; one above the qint64 range reads as 0 instead of
        // wrapping to a negative code.
        if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) return 0;
        return it->get<qint64>();
    }
    if (it->is_string()) return integerText(it->get_ref<const std::string&>()).value_or(0);
    return 0;
}

JsonValue unwrapEnvelope(const QByteArray& body, const QString& path) {
    std::optional<Json> parsed = parseJsonObject(body);
    if (!parsed) return JsonValue::object();
    const qint64 code = envelopeCode(*parsed);
    if (code == 0) return JsonValue(std::move(*parsed));
    std::optional<JsonValue> data;
    // Copied, because the exception outlives the local envelope.
    if (const Json* object = envelopeDataObject(*parsed)) data = JsonValue(*object);
    throw ApiException(narrowedCode(code), jsonString(*parsed, "msg"), path, std::move(data));
}

const Json& envelopeData(const Json& envelope) {
    // Static, since a reference to it leaves the function.
    static const Json null;
    if (!envelope.is_object()) return null;
    const auto it = envelope.find("data");
    return it == envelope.end() ? null : *it;
}

const Json* envelopeDataObject(const Json& envelope) {
    const Json& data = envelopeData(envelope);
    return data.is_object() ? &data : nullptr;
}

const Json& envelopeDataOrEmpty(const Json& envelope) {
    static const Json empty = Json::object();
    const Json* data = envelopeDataObject(envelope);
    return data ? *data : empty;
}

const Json& requireEnvelopeData(const Json& envelope, QStringView answer) {
    const Json* data = envelopeDataObject(envelope);
    if (!data) throw FormatException(QStringLiteral("the %1 answer has no data object").arg(answer));
    return *data;
}

const Json& requireEnvelopeMember(const Json& envelope, std::string_view key) {
    const Json* object = jsonObject(envelopeData(envelope), key);
    if (!object)
        throw FormatException(QStringLiteral("reply data has no object \"%1\"")
                                  .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return *object;
}

void rethrowWithServiceMessage(std::exception_ptr failure) {
    try {
        // `failure` must hold an exception; rethrowing a null pointer is undefined.
        std::rethrow_exception(failure);
    } catch (const TransportException& transport) {
        if (transport.responseBody().isEmpty()) throw;
        const std::optional<Json> body = parseJsonObject(transport.responseBody());
        const std::optional<QString> message = body ? jsonOptString(*body, "msg") : std::nullopt;
        if (!message) throw;
        // Path and data stay unset here, and a body with "msg" but no "code" gives code 0.
        throw ApiException(narrowedCode(envelopeCode(*body)), *message);
    }
}

std::optional<JsonValue> decodeJwtClaims(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) return std::nullopt;
    // Either alphabet is read, as a normaliser would; padding is optional.
    QByteArray middle = parts[1].toLatin1();
    // The decoder knows just the URL alphabet and aborts on other characters, so '+' and '/' are
    // mapped first. Padding then fills the last group of four: 10 characters gain two '='.
    middle.replace('+', '-').replace('/', '_');
    while (middle.size() % 4 != 0) middle.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        middle, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    // Invalid UTF-8 makes the parser fail, which counts as no claims.
    std::optional<Json> claims = parseJsonObject(*decoded);
    if (!claims) return std::nullopt;
    return JsonValue(std::move(*claims));
}

bool shouldRefreshToken(const QString& token, qint64 nowSeconds) {
    const std::optional<JsonValue> claims = decodeJwtClaims(token);
    if (!claims) return true;
    const std::optional<double> exp = numericClaim(**claims, "exp");
    if (!exp) return true;
    const double now = double(nowSeconds);
    if (now >= *exp) return true;
    const std::optional<double> iat = numericClaim(**claims, "iat");
    // With iat 1000 and exp 4600, 80 % of 3600 s is 2880, so refreshing starts at 3880. Without a
    // usable iat, the fixed window below starts it at 4300.
    if (iat && *iat < *exp) return now >= *iat + std::floor(0.8 * (*exp - *iat));
    return *exp - now <= double(kRefreshWindowWithoutIatSeconds);
}

}  // namespace ostrel
