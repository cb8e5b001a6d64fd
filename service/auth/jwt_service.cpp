/*
 * Builds and checks three-part signed tokens: header, claims and signature, each in unpadded
 * base64url and joined by dots. Issuing and verifying share one sign method over the text before
 * the last dot, so both sides compute the same HMAC. Verification goes from cheap to costly and
 * from outer to inner: size, shape, encoding, algorithm, signature, and only then the claims.
 * Every refusal gives the same nullopt, so a caller cannot tell which check failed.
 */
#include "service/auth/jwt_service.h"

#include "app/framework/json/json.h"

#include <QList>
#include <QRandomGenerator>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdexcept>

namespace ostrel::service {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
// Far above any token we issue; keeps a hostile header from costing more than a glance.
constexpr qsizetype kMaxTokenBytes = 8 * 1024;
constexpr int kSignatureBytes = 32;

std::optional<QByteArray> decodeSegment(QByteArrayView segment) {
    // A token with its signature left off ("a.b.") has an empty last segment and is refused here.
    if (segment.isEmpty()) return std::nullopt;
    auto decoded =
        QByteArray::fromBase64Encoding(segment.toByteArray(), kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    // Only the canonical spelling: unused low bits in the last character would otherwise let many
    // different texts stand for one token.
    if (!decoded || decoded.decoded.toBase64(kBase64Url) != segment) return std::nullopt;
    return decoded.decoded;
}

std::optional<TokenType> tokenTypeFromWire(const QString& wire) {
    if (wire == QLatin1String("access")) return TokenType::access;
    if (wire == QLatin1String("refresh")) return TokenType::refresh;
    return std::nullopt;
}

}  // namespace

QString toWire(TokenType type) {
    return type == TokenType::access ? QStringLiteral("access") : QStringLiteral("refresh");
}

JwtService::JwtService(QByteArray secret, const Clock& clock, std::chrono::seconds accessLifetime,
                       std::chrono::seconds refreshLifetime)
    : m_secret(std::move(secret)),
      m_clock(clock),
      m_accessLifetime(accessLifetime),
      m_refreshLifetime(refreshLifetime) {
    if (m_secret.size() < 32) throw std::invalid_argument("HS256 secret shorter than 32 bytes");
}

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away.
JwtService::~JwtService() { OPENSSL_cleanse(m_secret.data(), size_t(m_secret.size())); }

std::chrono::seconds JwtService::lifetime(TokenType type) const {
    return type == TokenType::access ? m_accessLifetime : m_refreshLifetime;
}

QByteArray JwtService::sign(QByteArrayView signingInput) const {
    // Sized for the largest digest OpenSSL offers; SHA-256 fills 32 bytes, and macLength cuts the
    // result to that.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (!HMAC(EVP_sha256(), m_secret.constData(), int(m_secret.size()),
              reinterpret_cast<const unsigned char*>(signingInput.data()), size_t(signingInput.size()), mac,
              &macLength))
        throw std::runtime_error("HMAC-SHA256 failed");
    return QByteArray(reinterpret_cast<const char*>(mac), int(macLength));
}

QString JwtService::issue(TokenType type, const QString& userId, const std::optional<QString>& deviceId) const {
    Json header = Json::object();
    header["alg"] = "HS256";
    header["typ"] = "JWT";

    // Claims hold whole seconds, so the division drops the rest: 1999 ms is second 1.
    const qint64 now = m_clock.nowMs() / 1000;
    Json claims = Json::object();
    claims["sub"] = userId;
    claims["iat"] = now;
    claims["exp"] = now + lifetime(type).count();
    claims["typ"] = toWire(type);
    if (deviceId) claims["did"] = *deviceId;
    // Two tokens for one user in the same second would otherwise be the same text, and a rotated
    // refresh token would come back as the one just spent.
    quint64 nonce[2];
    // Two 64-bit numbers make 16 random bytes, written below as 32 hex digits.
    QRandomGenerator::system()->fillRange(nonce);
    claims["jti"] = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(nonce), sizeof nonce).toHex());

    // The signature covers the encoded text, the dot between the two parts included, not the JSON
    // behind it.
    const QByteArray signingInput = dumpJson(header).toBase64(kBase64Url) + '.' + dumpJson(claims).toBase64(kBase64Url);
    return QString::fromLatin1(signingInput + '.' + sign(signingInput).toBase64(kBase64Url));
}

std::optional<TokenClaims> JwtService::verify(QByteArrayView token, TokenType expected) const {
    if (token.isEmpty() || token.size() > kMaxTokenBytes) return std::nullopt;
    const qsizetype firstDot = token.indexOf('.');
    const qsizetype lastDot = token.lastIndexOf('.');
    // Exactly two dots are needed. For "a.b.c" they are at 1 and 3, and the middle slice is "b".
    // No dot gives -1, one dot makes both positions equal, and a third dot shows up inside the
    // middle slice.
    if (firstDot < 0 || lastDot == firstDot || token.sliced(firstDot + 1, lastDot - firstDot - 1).contains('.'))
        return std::nullopt;

    const auto headerBytes = decodeSegment(token.first(firstDot));
    const auto payloadBytes = decodeSegment(token.sliced(firstDot + 1, lastDot - firstDot - 1));
    const auto signature = decodeSegment(token.sliced(lastDot + 1));
    // The length check must come before CRYPTO_memcmp below, which reads 32 bytes from both
    // buffers whatever their size.
    if (!headerBytes || !payloadBytes || !signature || signature->size() != kSignatureBytes) return std::nullopt;

    // The algorithm is ours to choose, never the token's: anything but HS256 ("none" included) fails.
    const auto header = parseJsonObject(*headerBytes);
    if (!header || jsonOptString(*header, "alg") != QStringLiteral("HS256")) return std::nullopt;

    // Signs the text as it was received, up to the last dot. Writing the parsed JSON out again
    // could change spacing or key order and break a valid signature.
    const QByteArray expectedSignature = sign(token.first(lastDot));
    // Takes the same time wherever the bytes differ, so timing does not show how much of a guessed
    // signature was right.
    if (CRYPTO_memcmp(expectedSignature.constData(), signature->constData(), kSignatureBytes) != 0) return std::nullopt;

    const auto claims = parseJsonObject(*payloadBytes);
    if (!claims) return std::nullopt;
    const auto userId = jsonOptString(*claims, "sub");
    const auto typeWire = jsonOptString(*claims, "typ");
    const auto type = typeWire ? tokenTypeFromWire(*typeWire) : std::nullopt;
    const auto issuedAt = jsonInt(*claims, "iat");
    const auto expiresAt = jsonInt(*claims, "exp");
    // Comparing the type here is what keeps a refresh token from passing as an access token, since
    // both are signed with the same secret.
    if (!userId || userId->isEmpty() || !type || *type != expected || !issuedAt || !expiresAt) return std::nullopt;
    // The expiry second itself is already too late: with "exp" 1000, a clock at 999999 ms accepts
    // the token and one at 1000000 ms refuses it.
    if (m_clock.nowMs() / 1000 >= *expiresAt) return std::nullopt;

    return TokenClaims{
        .userId = *userId,
        .type = *type,
        .issuedAt = *issuedAt,
        .expiresAt = *expiresAt,
        .deviceId = jsonOptString(*claims, "did"),
    };
}

}  // namespace ostrel::service
