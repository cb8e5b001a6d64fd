/*
 * Supplies the SQL that creates the account tables, as two separate lists of statements. Nothing
 * is executed here; the caller runs each list in order. The account store's queries rely on these
 * table and column names, so both must change together.
 */
#include "service/accounts/account_schema.h"

namespace ostrel::service {

// The statements lack IF NOT EXISTS, so running them twice on one database fails. The index must
// follow the table it covers. With address as primary key, an address has at most one pending
// code. An empty device_id in refresh_tokens stands for a session without a device.
QStringList accountSchemaStatements() {
    return {
        QStringLiteral("CREATE TABLE sign_in_codes ("
                       " address TEXT PRIMARY KEY NOT NULL,"
                       " code TEXT NOT NULL,"
                       " sent_at INTEGER NOT NULL,"
                       " expires_at INTEGER NOT NULL,"
                       " failed_attempts INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE refresh_tokens ("
                       " token_hash TEXT PRIMARY KEY NOT NULL,"
                       " user_id TEXT NOT NULL,"
                       " device_id TEXT NOT NULL DEFAULT '',"
                       " expires_at INTEGER NOT NULL,"
                       " revoked INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX idx_refresh_tokens_device ON refresh_tokens (user_id, device_id)"),
        QStringLiteral("CREATE TABLE devices ("
                       " user_id TEXT NOT NULL,"
                       " device_id TEXT NOT NULL,"
                       " platform TEXT NOT NULL,"
                       " app_version TEXT,"
                       " push_token TEXT,"
                       " registered_at INTEGER NOT NULL,"
                       " last_seen_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, device_id))"),
        QStringLiteral("CREATE TABLE uploaded_files ("
                       " id TEXT PRIMARY KEY NOT NULL,"
                       " owner_id TEXT NOT NULL,"
                       " name TEXT NOT NULL,"
                       " mime TEXT NOT NULL,"
                       " size INTEGER NOT NULL,"
                       " created_at INTEGER NOT NULL)"),
    };
}

// The key allows one row per user and device, so a repeated removal replaces the earlier time. The
// account store writes revoked_at in seconds, unlike the millisecond expires_at of refresh_tokens.
QStringList deviceRevocationSchemaStatements() {
    return {
        QStringLiteral("CREATE TABLE revoked_devices ("
                       " user_id TEXT NOT NULL,"
                       " device_id TEXT NOT NULL,"
                       " revoked_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, device_id)) WITHOUT ROWID"),
    };
}

}  // namespace ostrel::service
