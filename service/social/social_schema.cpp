/*
 * Supplies the SQL for friendships, friend requests and moments as two ordered lists, which
 * serviceMigrations uses as steps 8 and 10. The second list alters the moments table that the
 * first creates, so it can only run after it. Comments and reactions are deleted with their moment
 * through foreign keys, which SQLite enforces only while the connection has them switched on. User
 * ids carry no such reference, so deleting a user removes nothing here.
 */
#include "service/social/social_schema.h"

namespace ostrel::service {

// The composite keys refuse duplicates: a user may put several emoji on one moment, but each only
// once. friend_requests is keyed by its id alone, so the same two users may have several rows.
QStringList socialSchemaStatements() {
    return {
        QStringLiteral("CREATE TABLE friendships ("
                       " user_id TEXT NOT NULL,"
                       " friend_id TEXT NOT NULL,"
                       " remark TEXT NOT NULL DEFAULT '',"
                       " created_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, friend_id)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE friend_requests ("
                       " id TEXT PRIMARY KEY NOT NULL,"
                       " from_user_id TEXT NOT NULL,"
                       " to_user_id TEXT NOT NULL,"
                       " greeting TEXT NOT NULL DEFAULT '',"
                       " status TEXT NOT NULL DEFAULT 'pending',"
                       " created_at INTEGER NOT NULL,"
                       " updated_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX idx_friend_requests_to ON friend_requests (to_user_id, status)"),
        QStringLiteral("CREATE INDEX idx_friend_requests_from ON friend_requests (from_user_id, status)"),
        QStringLiteral("CREATE TABLE moments ("
                       " id TEXT PRIMARY KEY NOT NULL,"
                       " author_id TEXT NOT NULL,"
                       " text TEXT NOT NULL,"
                       " images_json TEXT NOT NULL DEFAULT '[]',"
                       " created_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX idx_moments_author ON moments (author_id, created_at)"),
        QStringLiteral("CREATE TABLE moment_comments ("
                       " id TEXT PRIMARY KEY NOT NULL,"
                       " moment_id TEXT NOT NULL REFERENCES moments(id) ON DELETE CASCADE,"
                       " author_id TEXT NOT NULL,"
                       " text TEXT NOT NULL,"
                       " reply_to_comment_id TEXT,"
                       " created_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX idx_moment_comments_moment ON moment_comments (moment_id, created_at)"),
        QStringLiteral("CREATE TABLE moment_reactions ("
                       " moment_id TEXT NOT NULL REFERENCES moments(id) ON DELETE CASCADE,"
                       " user_id TEXT NOT NULL,"
                       " emoji TEXT NOT NULL,"
                       " created_at INTEGER NOT NULL,"
                       " PRIMARY KEY (moment_id, user_id, emoji)) WITHOUT ROWID"),
    };
}

// SQLite adds a NOT NULL column only with a non-null default; moments already stored get '[]'.
// Rows of moment_ignored_authors are kept in key order, so the order of adding has to be read from
// added_at.
QStringList momentPagingSchemaStatements() {
    return {
        QStringLiteral("ALTER TABLE moments ADD COLUMN files_json TEXT NOT NULL DEFAULT '[]'"),
        QStringLiteral("CREATE TABLE moment_ignored_authors ("
                       " user_id TEXT NOT NULL,"
                       " author_id TEXT NOT NULL,"
                       " added_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, author_id)) WITHOUT ROWID"),
    };
}

}  // namespace ostrel::service
