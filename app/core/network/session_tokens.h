#pragma once

// The signed-in session's access and refresh tokens. They are secrets: they live in the secure
// store, never in the preferences file and never in a log line. accessToken() is the one accessor
// for the current access token, served from memory, for every caller (REST headers, the realtime
// handshake, web-view cookies).
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class SecureStore;

class SessionTokens {
public:
    static inline const QString accessTokenKey = QStringLiteral("access_token");
    static inline const QString refreshTokenKey = QStringLiteral("refresh_token");

    explicit SessionTokens(std::shared_ptr<SecureStore> store);

    /// Opens the store and reads both tokens into memory; the accessors answer from memory only,
    /// so the start-up routine awaits this before it restores the session. Repeatable.
    QCoro::Task<void> load();

    /// The current access token; absent when none is stored or before load().
    std::optional<QString> accessToken() const;
    std::optional<QString> refreshToken() const;

    /// Each writes through to the secure store; throws SecureStoreException when it refuses.
    QCoro::Task<void> setAccessToken(QString token);
    QCoro::Task<void> setRefreshToken(QString token);
    QCoro::Task<void> removeAccessToken();
    QCoro::Task<void> removeRefreshToken();

    SecureStore& store() const { return *m_store; }

private:
    std::shared_ptr<SecureStore> m_store;
};

}  // namespace ostrel
