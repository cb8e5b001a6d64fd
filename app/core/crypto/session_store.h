#pragma once

// The stored ratchet sessions and skipped message keys of the per-user database. Every call is a
// statement inside a job of the database worker: the session manager runs a whole encrypt or
// decrypt as one transaction, and these calls join it.

#include "app/core/crypto/ciphertext_fragment.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace ostrel {

class Clock;
class Conn;
class Tx;

class SessionStore {
public:
    /// A device keeps at most this many skipped keys; storing one more first drops the oldest
    /// `evictBatch`.
    static constexpr qint64 maxSkippedPerDevice = 1000;
    static constexpr qint64 evictBatch = 100;

    explicit SessionStore(std::shared_ptr<const Clock> clock);

    std::optional<QByteArray> loadSessionState(Conn& conn, const SessionId& id) const;
    /// Inserts or overwrites the row, with the state's version and created_at = last_used_at = now.
    void saveSessionState(Conn& conn, const SessionId& id, const QByteArray& state, qint64 stateVersion) const;
    void touch(Conn& conn, const SessionId& id) const;
    void saveSkippedKey(Tx& tx, const QString& chainDh, const SessionId& id, qint64 n, const QByteArray& messageKey) const;
    /// Removes and returns the key; nothing when none is stored.
    std::optional<QByteArray> popSkippedKey(Tx& tx, const QString& chainDh, qint64 n, const SessionId& id) const;
    /// Whether a key is stored, without removing it.
    bool hasSkippedKey(Conn& conn, const QString& chainDh, qint64 n, const SessionId& id) const;
    qint64 countSkippedFor(Conn& conn, const SessionId& id) const;
    /// Chain key (standard Base64) and index of every key stored for the device.
    QList<std::pair<QString, qint64>> skippedKeyIndex(Conn& conn, const SessionId& id) const;

private:
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
