/*
 * Supplies the SQL that creates the realtime tables, run in list order as step 2 of
 * serviceMigrations. Tables come before the indexes on them, since an index on a missing table
 * fails the whole step. Later steps add number_at to ws_queue and retired_at to ws_devices, so
 * this list alone does not show their final shape.
 */
#include "service/store/realtime_schema.h"

namespace ostrel::service {

// The key of ws_queue stores one device's frames together in seq order, so they can be read in
// sequence without another index. It has no reference to ws_devices, so deleting a device leaves
// its queue. The trace index covers only rows that have a trace_id and is not unique.
QStringList realtimeSchemaStatements() {
    return {
        QStringLiteral("CREATE TABLE conversations ("
                       " id TEXT PRIMARY KEY NOT NULL,"
                       " type TEXT NOT NULL,"
                       " created_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE conversation_members ("
                       " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
                       " user_id TEXT NOT NULL,"
                       " joined_at INTEGER NOT NULL,"
                       " PRIMARY KEY (conversation_id, user_id))"),
        QStringLiteral("CREATE INDEX idx_conversation_members_user ON conversation_members (user_id)"),
        // A device id is unique per installation, and one installation may sign in several users.
        QStringLiteral("CREATE TABLE ws_devices ("
                       " user_id TEXT NOT NULL,"
                       " device_id TEXT NOT NULL,"
                       " next_seq INTEGER NOT NULL DEFAULT 1,"
                       " first_seen_at INTEGER NOT NULL,"
                       " last_seen_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, device_id))"),
        QStringLiteral("CREATE TABLE ws_queue ("
                       " user_id TEXT NOT NULL,"
                       " device_id TEXT NOT NULL,"
                       " seq INTEGER NOT NULL,"
                       " event TEXT NOT NULL,"
                       " frame TEXT NOT NULL,"
                       " queued_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, device_id, seq)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE ws_message_ids ("
                       " message_id TEXT PRIMARY KEY NOT NULL,"
                       " chat_id TEXT NOT NULL,"
                       " sender_id TEXT NOT NULL,"
                       " trace_id TEXT,"
                       " created_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX idx_ws_message_ids_trace ON ws_message_ids (sender_id, trace_id)"
                       " WHERE trace_id IS NOT NULL"),
    };
}

}  // namespace ostrel::service
