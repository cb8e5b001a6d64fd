/*
 * Keeps two tokens under fixed keys in a shared store. The getters answer from the store's cached
 * values, while loading, writing and removing hand back the store's own task, so completion and
 * exceptions reach the awaiting caller unchanged.
 */
#include "app/core/network/session_tokens.h"

#include "app/core/network/secure_store/secure_store.h"

namespace ostrel {

namespace {
/// An empty stored token counts as none.
std::optional<QString> nonEmpty(std::optional<QString> value) {
    // An optional holding an empty string still tests true, so a caller checking only for presence
    // would take it for a token.
    if (value && value->isEmpty()) return std::nullopt;
    return value;
}
}  // namespace

SessionTokens::SessionTokens(std::shared_ptr<SecureStore> store) : m_store(std::move(store)) {}

QCoro::Task<void> SessionTokens::load() { return m_store->preload({accessTokenKey, refreshTokenKey}); }

std::optional<QString> SessionTokens::accessToken() const { return nonEmpty(m_store->cached(accessTokenKey)); }

std::optional<QString> SessionTokens::refreshToken() const { return nonEmpty(m_store->cached(refreshTokenKey)); }

QCoro::Task<void> SessionTokens::setAccessToken(QString token) { return m_store->write(accessTokenKey, std::move(token)); }

QCoro::Task<void> SessionTokens::setRefreshToken(QString token) {
    return m_store->write(refreshTokenKey, std::move(token));
}

QCoro::Task<void> SessionTokens::removeAccessToken() { return m_store->remove(accessTokenKey); }

QCoro::Task<void> SessionTokens::removeRefreshToken() { return m_store->remove(refreshTokenKey); }

}  // namespace ostrel
