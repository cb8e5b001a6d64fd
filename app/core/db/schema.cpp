/*
 * Builds the table and index definitions as data and turns table definitions into SQL text. Small
 * helpers produce ColumnDef values, buildTables() and buildIndexes() assemble them once on first
 * use, and the schema accessors hand out references into those lists. createSql() joins the
 * definition() of each column that existed at the requested version, then appends the table
 * constraints. Nothing here runs SQL; a wrong name passed to a lookup throws.
 */
#include "app/core/db/schema.h"

#include <stdexcept>

namespace ostrel {

namespace {

// Embedded double quotes are not doubled, so an identifier must not contain one.
QString quoted(const QString& identifier) { return QLatin1Char('"') + identifier + QLatin1Char('"'); }

// An omitted defaultSql yields no DEFAULT clause at all, which differs from kEmpty, whose text is
// a pair of single quotes and yields an empty-string default.
ColumnDef text(QString name, bool notNull, QString defaultSql = {}, int addedIn = 0) {
    return ColumnDef{std::move(name), QStringLiteral("TEXT"), notNull, std::move(defaultSql), {}, addedIn};
}

ColumnDef integer(QString name, bool notNull, QString defaultSql = {}, int addedIn = 0) {
    return ColumnDef{std::move(name), QStringLiteral("INTEGER"), notNull, std::move(defaultSql), {}, addedIn};
}

// Always NOT NULL without a default. SQLite refuses to add such a column to an existing table, so
// this helper suits only columns present from the table's first version.
ColumnDef blob(QString name) { return ColumnDef{std::move(name), QStringLiteral("BLOB"), true, {}, {}, 0}; }

// For "revoked" the definition becomes "revoked" INTEGER NOT NULL CHECK ("revoked" IN (0, 1))
// DEFAULT 0. The default also lets the column be added to a table that already has rows.
ColumnDef boolean(const QString& name, int addedIn = 0) {
    return ColumnDef{name,
                     QStringLiteral("INTEGER"),
                     true,
                     QStringLiteral("0"),
                     QStringLiteral("CHECK (") + quoted(name) + QStringLiteral(" IN (0, 1))"),
                     addedIn};
}

// Column order is kept and decides the key's index order: {"epoch", "dseq"} gives PRIMARY KEY
// ("epoch", "dseq"), which serves lookups by epoch alone but not by dseq alone.
QString primaryKey(std::initializer_list<const char*> columns) {
    QStringList names;
    for (const char* column : columns) names << quoted(QString::fromLatin1(column));
    return QStringLiteral("PRIMARY KEY (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

constexpr bool kNotNull = true;
constexpr bool kNull = false;
const QString kEmpty = QStringLiteral("''");
const QString kZero = QStringLiteral("0");

// Each entry is positional: name, columns, table constraints. A column with a nonzero addedIn must
// be nullable or carry a default, as ADD COLUMN requires in SQLite.
QList<TableDef> buildTables() {
    QList<TableDef> tables;
    // metadata_json stands before revoked here, but ADD COLUMN appends, so a table upgraded from
    // version 8 has it after revoked. Statements should name their columns rather than rely on
    // position.
    tables.push_back({QStringLiteral("messages"),
                      {text(QStringLiteral("id"), kNotNull), text(QStringLiteral("chat_id"), kNotNull),
                       text(QStringLiteral("sender_id"), kNotNull), text(QStringLiteral("sender_display_name"), kNull),
                       integer(QStringLiteral("emitted_at"), kNotNull),
                       text(QStringLiteral("mode"), kNotNull, QStringLiteral("'normal'")),
                       text(QStringLiteral("body_json"), kNotNull), text(QStringLiteral("mentions_json"), kNull),
                       text(QStringLiteral("reply_json"), kNull), text(QStringLiteral("client_msg_id"), kNull),
                       text(QStringLiteral("metadata_json"), kNull, {}, 9), boolean(QStringLiteral("revoked"))},
                      {primaryKey({"id"})}});
    // Rows that predate version 2 read 0 for last_read_emitted_at.
    tables.push_back({QStringLiteral("chat_cursors"),
                      {text(QStringLiteral("chat_id"), kNotNull), integer(QStringLiteral("last_emitted_at"), kNotNull),
                       integer(QStringLiteral("last_read_emitted_at"), kNotNull, kZero, 2)},
                      {primaryKey({"chat_id"})}});
    // After the upgrade to 17, older rows have a NULL outbound_json and failed = 0.
    tables.push_back(
        {QStringLiteral("optimistic_sends"),
         {text(QStringLiteral("trace_id"), kNotNull), text(QStringLiteral("chat_id"), kNotNull),
          text(QStringLiteral("client_msg_id"), kNotNull), integer(QStringLiteral("created_at"), kNotNull),
          text(QStringLiteral("outbound_json"), kNull, {}, 17), boolean(QStringLiteral("failed"), 17)},
         {primaryKey({"trace_id"})}});
    // Only chat_id and cached_at must be supplied on insert; the other columns have a default or
    // accept NULL.
    tables.push_back(
        {QStringLiteral("chats"),
         {text(QStringLiteral("chat_id"), kNotNull), text(QStringLiteral("type"), kNotNull, QStringLiteral("'direct'")),
          text(QStringLiteral("title"), kNotNull, kEmpty), text(QStringLiteral("avatar_url"), kNotNull, kEmpty, 13),
          text(QStringLiteral("peer_json"), kNull), integer(QStringLiteral("created_at"), kNotNull, kZero),
          integer(QStringLiteral("updated_at"), kNotNull, kZero), text(QStringLiteral("updated_at_raw"), kNull),
          integer(QStringLiteral("unread_count"), kNotNull, kZero),
          integer(QStringLiteral("last_message_emitted_at"), kNotNull, kZero),
          text(QStringLiteral("last_message_preview"), kNotNull, kEmpty),
          integer(QStringLiteral("cached_at"), kNotNull)},
         {primaryKey({"chat_id"})}});
    tables.push_back(
        {QStringLiteral("friends"),
         {text(QStringLiteral("friend_id"), kNotNull), text(QStringLiteral("friend_name"), kNotNull, kEmpty),
          text(QStringLiteral("friend_avatar_url"), kNotNull, kEmpty),
          text(QStringLiteral("friend_type"), kNotNull, QStringLiteral("'human'")),
          text(QStringLiteral("friend_bio"), kNotNull, kEmpty),
          text(QStringLiteral("friend_status"), kNotNull, QStringLiteral("'offline'")),
          text(QStringLiteral("owner_id"), kNotNull, kEmpty), text(QStringLiteral("remark"), kNotNull, kEmpty, 14),
          integer(QStringLiteral("cached_at"), kNotNull)},
         {primaryKey({"friend_id"})}});
    tables.push_back(
        {QStringLiteral("user_profiles"),
         {text(QStringLiteral("id"), kNotNull), text(QStringLiteral("name"), kNotNull, kEmpty),
          text(QStringLiteral("type"), kNotNull, QStringLiteral("'human'")),
          text(QStringLiteral("avatar_url"), kNotNull, kEmpty), text(QStringLiteral("bio"), kNotNull, kEmpty),
          text(QStringLiteral("agent_id"), kNotNull, kEmpty), text(QStringLiteral("owner_id"), kNotNull, kEmpty),
          text(QStringLiteral("platform"), kNotNull, kEmpty),
          text(QStringLiteral("source"), kNotNull, QStringLiteral("'self'")),
          integer(QStringLiteral("cached_at"), kNotNull)},
         {primaryKey({"id"})}});
    // One row per pair of user and device. No column has a default, so an insert has to supply all
    // of them.
    tables.push_back(
        {QStringLiteral("sessions"),
         {text(QStringLiteral("peer_user_id"), kNotNull), text(QStringLiteral("peer_device_id"), kNotNull),
          blob(QStringLiteral("state")), integer(QStringLiteral("state_version"), kNotNull),
          integer(QStringLiteral("created_at"), kNotNull), integer(QStringLiteral("last_used_at"), kNotNull)},
         {primaryKey({"peer_user_id", "peer_device_id"})}});
    // The id column is spelled out because SQLite accepts AUTOINCREMENT only inside the column
    // definition, not in a table constraint. The UNIQUE group then does the work a composite key
    // does elsewhere: a second row with the same four values is a conflict.
    tables.push_back(
        {QStringLiteral("skipped_keys"),
         {ColumnDef{QStringLiteral("id"),
                    QStringLiteral("INTEGER"),
                    true,
                    {},
                    QStringLiteral("PRIMARY KEY AUTOINCREMENT"),
                    0},
          text(QStringLiteral("peer_user_id"), kNotNull), text(QStringLiteral("peer_device_id"), kNotNull),
          text(QStringLiteral("chain_dh"), kNotNull), integer(QStringLiteral("message_index"), kNotNull),
          blob(QStringLiteral("message_key")), integer(QStringLiteral("created_at"), kNotNull)},
         {QStringLiteral("UNIQUE (\"peer_user_id\", \"peer_device_id\", \"chain_dh\", \"message_index\")")}});
    // total_count is nullable while pushed_count starts at 0, so an unset total stays distinct
    // from a total of zero.
    tables.push_back(
        {QStringLiteral("history_sync_cursors"),
         {text(QStringLiteral("target_device_id"), kNotNull), text(QStringLiteral("chat_id"), kNotNull),
          text(QStringLiteral("last_pushed_message_id"), kNull),
          integer(QStringLiteral("last_pushed_emitted_at"), kNull), integer(QStringLiteral("total_count"), kNull),
          integer(QStringLiteral("pushed_count"), kNotNull, kZero),
          text(QStringLiteral("state"), kNotNull, QStringLiteral("'idle'")),
          integer(QStringLiteral("updated_at"), kNotNull)},
         {primaryKey({"target_device_id", "chat_id"})}});
    // Unlike in history_sync_cursors, state has no default here and must be given on insert.
    tables.push_back(
        {QStringLiteral("history_sync_state"),
         {text(QStringLiteral("source_device_id"), kNotNull), text(QStringLiteral("state"), kNotNull),
          integer(QStringLiteral("pushed_count"), kNotNull, kZero), integer(QStringLiteral("total_count"), kNull),
          integer(QStringLiteral("last_progress_at"), kNull), text(QStringLiteral("error_message"), kNull),
          integer(QStringLiteral("started_at"), kNotNull), integer(QStringLiteral("ended_at"), kNull)},
         {primaryKey({"source_device_id"})}});
    // message_id is NULL in rows stored before version 15, so readers must accept a missing value.
    tables.push_back(
        {QStringLiteral("quarantined_frames"),
         {text(QStringLiteral("epoch"), kNotNull), integer(QStringLiteral("dseq"), kNotNull),
          blob(QStringLiteral("raw")), text(QStringLiteral("error"), kNotNull),
          integer(QStringLiteral("created_at"), kNotNull), text(QStringLiteral("message_id"), kNull, {}, 15)},
         {primaryKey({"epoch", "dseq"})}});
    // The key leaves out emoji, so a user has at most one row per message; a different emoji has
    // to update that row rather than add another.
    tables.push_back(
        {QStringLiteral("message_reactions"),
         {text(QStringLiteral("target_msg_id"), kNotNull), text(QStringLiteral("reactor_user_id"), kNotNull),
          text(QStringLiteral("chat_id"), kNotNull), text(QStringLiteral("emoji"), kNotNull, kEmpty),
          boolean(QStringLiteral("removed")), integer(QStringLiteral("emitted_at"), kNotNull)},
         {primaryKey({"target_msg_id", "reactor_user_id"})}});
    // The upsert in RecallTombstoneRepository::insert names message_id as its conflict target,
    // which SQLite accepts only while a primary key or unique index covers exactly that column.
    tables.push_back({QStringLiteral("recall_tombstones"),
                      {text(QStringLiteral("message_id"), kNotNull), text(QStringLiteral("chat_id"), kNotNull),
                       integer(QStringLiteral("created_at"), kNotNull)},
                      {primaryKey({"message_id"})}});
    tables.push_back({QStringLiteral("recall_notices"),
                      {text(QStringLiteral("message_id"), kNotNull), text(QStringLiteral("chat_id"), kNotNull),
                       integer(QStringLiteral("emitted_at"), kNotNull),
                       integer(QStringLiteral("recalled_at"), kNotNull), text(QStringLiteral("original_text"), kNull)},
                      {primaryKey({"message_id"})}});
    return tables;
}

// Each name appears both as the field and inside the SQL, and the two must match. With IF NOT
// EXISTS, changing the columns under an existing name has no effect on a database that already has
// that index.
QList<IndexDef> buildIndexes() {
    // The trailing id in idx_messages_chat_time orders messages that share an emitted_at. The
    // unique index covers only rows with a client_msg_id, so a chat can hold many messages without
    // one. The last two entries pass false for onCreate.
    return {
        {QStringLiteral("idx_messages_chat_time"),
         QStringLiteral(
             "CREATE INDEX IF NOT EXISTS idx_messages_chat_time ON messages (chat_id, emitted_at DESC, id DESC)")},
        {QStringLiteral("uq_messages_chat_client_msg_id"),
         QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS uq_messages_chat_client_msg_id ON messages (chat_id, "
                        "client_msg_id) WHERE client_msg_id IS NOT NULL")},
        {QStringLiteral("idx_messages_chat_time_sender"),
         QStringLiteral(
             "CREATE INDEX IF NOT EXISTS idx_messages_chat_time_sender ON messages (chat_id, emitted_at, sender_id)")},
        {QStringLiteral("idx_optimistic_sends_chat"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS idx_optimistic_sends_chat ON optimistic_sends (chat_id)")},
        {QStringLiteral("idx_chats_last_msg"),
         QStringLiteral(
             "CREATE INDEX IF NOT EXISTS idx_chats_last_msg ON chats (last_message_emitted_at DESC, chat_id DESC)")},
        {QStringLiteral("idx_recall_notices_chat"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS idx_recall_notices_chat ON recall_notices (chat_id, emitted_at)")},
        {QStringLiteral("idx_skipped_keys_age"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS idx_skipped_keys_age ON skipped_keys (created_at)"), false},
        {QStringLiteral("idx_message_reactions_chat"),
         QStringLiteral("CREATE INDEX IF NOT EXISTS idx_message_reactions_chat ON message_reactions (chat_id)"), false},
    };
}

}  // namespace

QString ColumnDef::definition() const {
    QString sql = quoted(name) + QLatin1Char(' ') + type;
    if (notNull) sql += QStringLiteral(" NOT NULL");
    if (!constraint.isEmpty()) sql += QLatin1Char(' ') + constraint;
    // The default is pasted in as an SQL expression, so string defaults must bring their own
    // quotes, as 'direct' does for the chat type.
    if (!defaultSql.isEmpty()) sql += QStringLiteral(" DEFAULT ") + defaultSql;
    return sql;
}

// The reference points into this table's column list, so it must not outlive the TableDef.
const ColumnDef& TableDef::column(const QString& columnName) const {
    for (const ColumnDef& c : columns) {
        if (c.name == columnName) return c;
    }
    throw std::out_of_range("unknown column " + QString(name + QLatin1Char('.') + columnName).toStdString());
}

// For chat_cursors, version 1 leaves out last_read_emitted_at, since 2 <= 1 is false, while
// version 2 and later include it.
QString TableDef::createSql(int version) const {
    QStringList parts;
    for (const ColumnDef& c : columns) {
        if (c.addedIn <= version) parts << c.definition();
    }
    // SQLite wants table constraints after all columns. They are not filtered by version, so a
    // constraint must not name a column whose addedIn is above 0, or older forms would refer to a
    // column they lack.
    parts << constraints;
    return QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoted(name) + QStringLiteral(" (") +
           parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

const QList<TableDef>& schemaTables() {
    // Built on the first call, with initialization that is thread-safe in C++, and unchanged
    // afterwards, so references into the list stay valid until static destruction.
    static const QList<TableDef> tables = buildTables();
    return tables;
}

// Compares names exactly, including case, although SQLite itself ignores case in table names.
const TableDef& schemaTable(const QString& name) {
    for (const TableDef& table : schemaTables()) {
        if (table.name == name) return table;
    }
    throw std::out_of_range("unknown table " + name.toStdString());
}

// The list includes entries with onCreate false, so code creating a fresh database has to check
// that flag.
const QList<IndexDef>& schemaIndexes() {
    static const QList<IndexDef> indexes = buildIndexes();
    return indexes;
}

// Finds upgrade-only indexes too, and throws std::out_of_range for an unknown name.
const IndexDef& schemaIndex(const QString& name) {
    for (const IndexDef& index : schemaIndexes()) {
        if (index.name == name) return index;
    }
    throw std::out_of_range("unknown index " + name.toStdString());
}

}  // namespace ostrel
