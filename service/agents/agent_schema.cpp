/*
 * Lists the SQL that adds agent data to the service's database. Both lists alter a users table
 * that neither creates, and the second also alters agent_connect_codes from the first, so users
 * must exist and the lists must run in order. No statement has IF NOT EXISTS, so running a list
 * twice on one database fails.
 */
#include "service/agents/agent_schema.h"

namespace ostrel::service {

QStringList agentSchemaStatements() {
    // SQLite accepts a new NOT NULL column only with a default that is not null, hence DEFAULT '':
    // rows that already exist read as empty text. The paired key of agent_apps lets two agents use
    // the same app_id, but holds it once per agent.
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

QStringList agentLifecycleSchemaStatements() {
    // Existing accounts start with source 'self' and null in the columns without a default. In
    // agent_image_instances a null agent_user_id means not yet paired, which settleImageInstances
    // searches for. The primary key of agent_config_values is what lets INSERT OR REPLACE
    // overwrite an agent's earlier value for an item.
    return {
        QStringLiteral("ALTER TABLE users ADD COLUMN source TEXT NOT NULL DEFAULT 'self'"),
        QStringLiteral("ALTER TABLE users ADD COLUMN plugin_version TEXT"),
        QStringLiteral("ALTER TABLE users ADD COLUMN plugin_runtime_name TEXT"),
        QStringLiteral("ALTER TABLE users ADD COLUMN plugin_runtime_version TEXT"),
        QStringLiteral("ALTER TABLE users ADD COLUMN plugin_last_report_at INTEGER"),
        QStringLiteral("ALTER TABLE users ADD COLUMN agent_version TEXT"),
        // A deleted account keeps its row, so the chats it wrote in still name their author.
        QStringLiteral("ALTER TABLE users ADD COLUMN deleted_at INTEGER"),
        QStringLiteral("ALTER TABLE agent_connect_codes ADD COLUMN conversation_id TEXT"),
        QStringLiteral("CREATE TABLE agent_image_instances ("
                       " name TEXT PRIMARY KEY NOT NULL,"
                       " owner_id TEXT NOT NULL,"
                       " share_code TEXT NOT NULL,"
                       " display_name TEXT NOT NULL,"
                       " time_zone TEXT NOT NULL DEFAULT '',"
                       " created_at INTEGER NOT NULL,"
                       " agent_user_id TEXT,"
                       " conversation_id TEXT)"),
        QStringLiteral("CREATE TABLE agent_config_values ("
                       " agent_user_id TEXT NOT NULL,"
                       " item_key TEXT NOT NULL,"
                       " value_json TEXT NOT NULL,"
                       " PRIMARY KEY (agent_user_id, item_key)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE client_events ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " user_id TEXT NOT NULL,"
                       " event TEXT NOT NULL,"
                       " properties TEXT NOT NULL,"
                       " created_at INTEGER NOT NULL)"),
    };
}

}  // namespace ostrel::service
