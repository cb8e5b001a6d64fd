#include "app/core/crypto/session_store.h"

#include "app/core/db/sql_conn.h"
#include "app/framework/time/clock.h"

namespace ostrel {

SessionStore::SessionStore(std::shared_ptr<const Clock> clock) : m_clock(std::move(clock)) {}

std::optional<QByteArray> SessionStore::loadSessionState(Conn& conn, const SessionId& id) const {
    return conn.selectOne(QStringLiteral("SELECT state FROM sessions WHERE peer_user_id = ? AND peer_device_id = ?"),
                          {id.peerUserId, id.peerDeviceId}, [](const SqlRow& row) { return row.blob(0); });
}

void SessionStore::saveSessionState(Conn& conn, const SessionId& id, const QByteArray& state, qint64 stateVersion) const {
    const qint64 now = m_clock->nowMs();
    conn.exec(QStringLiteral("INSERT INTO sessions (peer_user_id, peer_device_id, state, state_version, created_at, "
                             "last_used_at) VALUES (?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (peer_user_id, peer_device_id) DO UPDATE SET state = excluded.state, "
                             "state_version = excluded.state_version, created_at = excluded.created_at, "
                             "last_used_at = excluded.last_used_at"),
              {id.peerUserId, id.peerDeviceId, state, stateVersion, now, now});
}

void SessionStore::touch(Conn& conn, const SessionId& id) const {
    conn.exec(QStringLiteral("UPDATE sessions SET last_used_at = ? WHERE peer_user_id = ? AND peer_device_id = ?"),
              {m_clock->nowMs(), id.peerUserId, id.peerDeviceId});
}

void SessionStore::saveSkippedKey(Tx& tx, const QString& chainDh, const SessionId& id, qint64 n,
                                  const QByteArray& messageKey) const {
    const qint64 now = m_clock->nowMs();
    tx.transaction([&](Tx& inner) {
        if (countSkippedFor(inner, id) >= maxSkippedPerDevice) {
            inner.exec(QStringLiteral("DELETE FROM skipped_keys WHERE id IN (SELECT id FROM skipped_keys WHERE "
                                      "peer_user_id = ? AND peer_device_id = ? ORDER BY created_at ASC, id ASC "
                                      "LIMIT ?)"),
                       {id.peerUserId, id.peerDeviceId, evictBatch});
        }
        // A key stored twice for the same message (a re-derived chain) keeps the newer copy.
        inner.exec(QStringLiteral("INSERT OR REPLACE INTO skipped_keys (peer_user_id, peer_device_id, chain_dh, "
                                  "message_index, message_key, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                   {id.peerUserId, id.peerDeviceId, chainDh, n, messageKey, now});
    });
}

std::optional<QByteArray> SessionStore::popSkippedKey(Tx& tx, const QString& chainDh, qint64 n, const SessionId& id) const {
    return tx.transaction([&](Tx& inner) -> std::optional<QByteArray> {
        struct Found {
            qint64 rowId;
            QByteArray key;
        };
        auto found = inner.selectOne(
            QStringLiteral("SELECT id, message_key FROM skipped_keys WHERE peer_user_id = ? AND peer_device_id = ? "
                           "AND chain_dh = ? AND message_index = ?"),
            {id.peerUserId, id.peerDeviceId, chainDh, n},
            [](const SqlRow& row) { return Found{row.integer(0), row.blob(1)}; });
        if (!found) return std::nullopt;
        inner.exec(QStringLiteral("DELETE FROM skipped_keys WHERE id = ?"), {found->rowId});
        return found->key;
    });
}

bool SessionStore::hasSkippedKey(Conn& conn, const QString& chainDh, qint64 n, const SessionId& id) const {
    return conn
        .selectOne(QStringLiteral("SELECT 1 FROM skipped_keys WHERE peer_user_id = ? AND peer_device_id = ? AND "
                                  "chain_dh = ? AND message_index = ?"),
                   {id.peerUserId, id.peerDeviceId, chainDh, n}, [](const SqlRow&) { return true; })
        .has_value();
}

qint64 SessionStore::countSkippedFor(Conn& conn, const SessionId& id) const {
    return conn
        .selectOne(QStringLiteral("SELECT COUNT(*) AS c FROM skipped_keys WHERE peer_user_id = ? AND peer_device_id = ?"),
                   {id.peerUserId, id.peerDeviceId}, [](const SqlRow& row) { return row.integer(0); })
        .value_or(0);
}

QList<std::pair<QString, qint64>> SessionStore::skippedKeyIndex(Conn& conn, const SessionId& id) const {
    return conn.select(
        QStringLiteral("SELECT chain_dh, message_index FROM skipped_keys WHERE peer_user_id = ? AND peer_device_id = ?"),
        {id.peerUserId, id.peerDeviceId}, [](const SqlRow& row) { return std::pair<QString, qint64>(row.text(0), row.integer(1)); });
}

}  // namespace ostrel
