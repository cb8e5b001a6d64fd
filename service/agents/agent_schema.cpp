#include "service/agents/agent_schema.h"

namespace ostrel::service {

QStringList agentSchemaStatements() {
    return {
        QStringLiteral("ALTER TABLE users ADD COLUMN bio TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE users ADD COLUMN platform TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE users ADD COLUMN behavior TEXT NOT NULL DEFAULT ''"),
        // Codes are stored by hash: a leaked database names no code that still works.
        QStringLiteral("CREATE TABLE agent_connect_codes ("
                       " code_hash TEXT PRIMARY KEY NOT NULL,"
                       " owner_id TEXT NOT NULL,"
                       " created_at INTEGER NOT NULL,"
                       " expires_at INTEGER NOT NULL,"
                       " used_at INTEGER,"
                       " agent_user_id TEXT)"),
        QStringLiteral("CREATE TABLE agent_apps ("
                       " agent_user_id TEXT NOT NULL,"
                       " app_id TEXT NOT NULL,"
                       " name TEXT NOT NULL,"
                       " url TEXT NOT NULL,"
                       " updated_at INTEGER NOT NULL,"
                       " PRIMARY KEY (agent_user_id, app_id)) WITHOUT ROWID"),
    };
}

}  // namespace ostrel::service
