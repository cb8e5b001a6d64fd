/*
 * Lists the SQL that extends the existing conversation, member, message id and user tables and
 * creates those for announcements, agent settings and per-user conversation lists. The tables
 * being altered or indexed must already be there. The statements depend on their order, since an
 * index can only name columns and tables made before it, and they suit a single run: a second one
 * would fail on the first column that already exists.
 */
#include "service/conversations/conversation_schema.h"

namespace ostrel::service {

// Added columns that are NOT NULL carry a default because SQLite needs one to fill the rows
// already stored. The two new user columns allow NULL instead, which marks an account without an
// owner or agent id; the partial unique index skips those rows, so it constrains only real agent
// ids.
QStringList conversationSchemaStatements() {
    // Announcements and agent settings refer to their conversation with ON DELETE CASCADE and go
    // when it is deleted. The per-user lists have no such reference, so their ids can outlast the
    // conversation.
    return {
        QStringLiteral("ALTER TABLE conversations ADD COLUMN title TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE conversations ADD COLUMN avatar_url TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE conversations ADD COLUMN description TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE conversations ADD COLUMN creator_id TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE conversations ADD COLUMN member_add_policy TEXT NOT NULL DEFAULT 'all_members'"),
        QStringLiteral("ALTER TABLE conversations ADD COLUMN announcement_revision INTEGER NOT NULL DEFAULT 0"),
        // 0 until the conversation itself changes; the list orders by this or the latest message.
        QStringLiteral("ALTER TABLE conversations ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE conversation_members ADD COLUMN role TEXT NOT NULL DEFAULT 'member'"),
        QStringLiteral("ALTER TABLE conversation_members ADD COLUMN group_nickname TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("CREATE INDEX idx_ws_message_ids_chat_time ON ws_message_ids (chat_id, created_at)"),
        QStringLiteral("CREATE TABLE conversation_announcements ("
                       " id TEXT PRIMARY KEY NOT NULL,"
                       " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
                       " content TEXT NOT NULL,"
                       " author_id TEXT NOT NULL,"
                       " created_at INTEGER NOT NULL,"
                       " updated_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX idx_conversation_announcements_conv"
                       " ON conversation_announcements (conversation_id, created_at)"),
        QStringLiteral("CREATE TABLE agent_group_settings ("
                       " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
                       " agent_user_id TEXT NOT NULL,"
                       " muted INTEGER NOT NULL DEFAULT 0,"
                       " reply_mode TEXT NOT NULL DEFAULT 'all',"
                       " batch_delay_seconds INTEGER NOT NULL DEFAULT 10,"
                       " version INTEGER NOT NULL DEFAULT 0,"
                       " PRIMARY KEY (conversation_id, agent_user_id))"),
        QStringLiteral("CREATE TABLE conversation_prefs ("
                       " user_id TEXT NOT NULL,"
                       " kind TEXT NOT NULL,"
                       " conversation_id TEXT NOT NULL,"
                       " added_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, kind, conversation_id)) WITHOUT ROWID"),
        QStringLiteral("ALTER TABLE users ADD COLUMN owner_id TEXT"),
        QStringLiteral("ALTER TABLE users ADD COLUMN agent_id TEXT"),
        QStringLiteral("CREATE UNIQUE INDEX uq_users_agent_id ON users (agent_id) WHERE agent_id IS NOT NULL"),
        QStringLiteral("CREATE INDEX idx_users_owner ON users (owner_id) WHERE owner_id IS NOT NULL"),
    };
}

}  // namespace ostrel::service
