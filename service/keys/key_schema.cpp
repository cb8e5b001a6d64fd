/*
 * Supplies the SQL that creates the tables for device keys, one-time prekeys and the per-user
 * encryption switch, one statement per string.
 */
#include "service/keys/key_schema.h"

namespace ostrel::service {

QStringList keySchemaStatements() {
    // There is no IF NOT EXISTS, so each statement fails on a database that already has its table.
    // Key ids are unique only within one device. No foreign key links the tables, so deleting a
    // device_keys row leaves its prekeys behind.
    return {
        QStringLiteral("CREATE TABLE device_keys ("
                       " user_id TEXT NOT NULL,"
                       " device_id TEXT NOT NULL,"
                       " identity_key TEXT NOT NULL,"
                       " ed25519_public_key TEXT NOT NULL,"
                       " signed_prekey_id INTEGER NOT NULL,"
                       " signed_prekey TEXT NOT NULL,"
                       " signed_prekey_signature TEXT NOT NULL,"
                       " updated_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, device_id))"),
        QStringLiteral("CREATE TABLE onetime_prekeys ("
                       " user_id TEXT NOT NULL,"
                       " device_id TEXT NOT NULL,"
                       " key_id INTEGER NOT NULL,"
                       " public_key TEXT NOT NULL,"
                       " PRIMARY KEY (user_id, device_id, key_id))"),
        QStringLiteral("CREATE TABLE user_e2ee ("
                       " user_id TEXT PRIMARY KEY NOT NULL,"
                       " enabled INTEGER NOT NULL)"),
    };
}

}  // namespace ostrel::service
