#include "service/store/service_migrations.h"

#include "service/accounts/account_schema.h"
#include "service/agents/agent_permission_gate.h"
#include "service/agents/agent_schema.h"
#include "service/conversations/conversation_schema.h"
#include "service/keys/key_schema.h"
#include "service/social/social_schema.h"
#include "service/store/realtime_schema.h"

namespace ostrel::service {

const std::vector<Migration>& serviceMigrations() {
    static const std::vector<Migration> migrations = {
        {1,
         {
             QStringLiteral("CREATE TABLE users ("
                            " id TEXT PRIMARY KEY NOT NULL,"
                            " username TEXT NOT NULL DEFAULT '',"
                            " nickname TEXT NOT NULL DEFAULT '',"
                            " phone TEXT UNIQUE,"
                            " email TEXT UNIQUE,"
                            " avatar_url TEXT NOT NULL DEFAULT '',"
                            " type TEXT NOT NULL DEFAULT 'human',"
                            " locale TEXT,"
                            " created_at INTEGER NOT NULL)"),
         }},
        {2, realtimeSchemaStatements()},
        {3, accountSchemaStatements()},
        {4, conversationSchemaStatements()},
        {5, keySchemaStatements()},
        {6,
         {
             QStringLiteral("CREATE TABLE user_blocks ("
                            " user_id TEXT NOT NULL,"
                            " blocked_id TEXT NOT NULL,"
                            " blocked_at INTEGER NOT NULL,"
                            " PRIMARY KEY (user_id, blocked_id)) WITHOUT ROWID"),
         }},
        {7, agentSchemaStatements()},
        {8, socialSchemaStatements()},
        {9, agentPermissionSchemaStatements()},
        {10, momentPagingSchemaStatements()},
        {11, agentLifecycleSchemaStatements()},
        {12, deviceRevocationSchemaStatements()},
        // Where each queued frame's delivery number goes, found as it is queued; NULL for frames
        // queued before, which the replay reads again.
        {13, {QStringLiteral("ALTER TABLE ws_queue ADD COLUMN number_at INTEGER")}},
        // Set when a device is removed or signed out: nothing more is queued for it. Devices
        // recorded before keep receiving, as they did.
        {14, {QStringLiteral("ALTER TABLE ws_devices ADD COLUMN retired_at INTEGER")}},
        // The content's digest, so an owner's second upload of the same file is the first one.
        // Files stored before have none and are never matched.
        {15,
         {QStringLiteral("ALTER TABLE uploaded_files ADD COLUMN sha256 TEXT"),
          QStringLiteral("CREATE INDEX idx_uploaded_files_owner_sha256 ON uploaded_files (owner_id, sha256)")}},
    };
    return migrations;
}

}  // namespace ostrel::service
