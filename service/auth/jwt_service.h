#pragma once

#include "app/framework/time/clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <optional>

namespace ostrel::service {

/// The two kinds of token the service issues; a token of one kind never stands in for the other.
enum class TokenType { access, refresh };

/// "access" or "refresh", as the "typ" claim holds it.
QString toWire(TokenType type);

/// What a verified token says.
struct TokenClaims {
    QString userId;                      ///< "sub"
    TokenType type = TokenType::access;  ///< "typ"
    qint64 issuedAt = 0;                 ///< "iat", seconds since the Unix epoch
    qint64 expiresAt = 0;                ///< "exp", seconds since the Unix epoch
    std::optional<QString> deviceId;     ///< "did", when the token was bound to a device
};

/// Issues and verifies HS256 JSON Web Tokens. Times come from the injected clock, so tests can let
/// tokens expire without waiting.
class JwtService {
public:
    /// `secret` must hold at least 32 bytes; `clock` must outlive the service.
    JwtService(QByteArray secret, const Clock& clock, std::chrono::seconds accessLifetime,
               std::chrono::seconds refreshLifetime);
    ~JwtService();
    JwtService(const JwtService&) = delete;
    JwtService& operator=(const JwtService&) = delete;

    /// A token of `type` for `userId`, valid from now for that type's lifetime; every token is a
    /// different text (a random "jti" claim).
    QString issue(TokenType type, const QString& userId, const std::optional<QString>& deviceId = std::nullopt) const;

    /// The claims of `token` when its signature is ours, its header says HS256, it has not expired
    /// and it is of the `expected` type; nullopt otherwise, whatever the reason.
    std::optional<TokenClaims> verify(QByteArrayView token, TokenType expected) const;

    std::chrono::seconds lifetime(TokenType type) const;

private:
    QByteArray sign(QByteArrayView signingInput) const;

    QByteArray m_secret;
    const Clock& m_clock;
    std::chrono::seconds m_accessLifetime;
    std::chrono::seconds m_refreshLifetime;
};

}  // namespace ostrel::service
