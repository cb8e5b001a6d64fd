#include "app/core/db/migrations.h"

#include "app/core/db/sql_conn.h"

#include <functional>

namespace ostrel {

namespace {

// Creates the table in its form at `version`, which upgrade steps set to the target of the whole
// upgrade and not to their own version.
void createTable(Conn& conn, const QString& name, int version) { conn.exec(schemaTable(name).createSql(version)); }

void createIndex(Conn& conn, const QString& name) { conn.exec(schemaIndex(name).sql); }

// A step runs when minFrom <= from < version <= to, where `from` is the version the file had
// before the upgrade began.
struct UpgradeStep {
    /// The version the step belongs to: it runs when upgrading from below it.
    int version;
    /// The lowest version the step applies to: tables created in their current form by an earlier
    /// step of the same upgrade already have the column it adds.
    int minFrom;
    std::function<void(Conn&, int to)> apply;
};

// Steps run in list order, which is not strictly version order: the last entry belongs to version
// 15 but follows 17. A new step must come after the steps that create the tables it uses.
const QList<UpgradeStep>& upgradeSteps() {
    static const QList<UpgradeStep> steps = {
        {2, 0,
         [](Conn& c, int) {
             addColumnIfMissing(c, schemaTable(QStringLiteral("chat_cursors")), QStringLiteral("last_read_emitted_at"));
             createIndex(c, QStringLiteral("idx_messages_chat_time_sender"));
         }},
        {4, 0,
         [](Conn& c, int to) {
             createTable(c, QStringLiteral("optimistic_sends"), to);
             createIndex(c, QStringLiteral("idx_optimistic_sends_chat"));
         }},
        {5, 0,
         [](Conn& c, int) {
             // IF EXISTS lets the step pass on files that do not have this table or index.
             c.exec(QStringLiteral("DROP INDEX IF EXISTS idx_audio_transcripts_state"));
             c.exec(QStringLiteral("DROP TABLE IF EXISTS audio_transcripts"));
         }},
        {6, 0,
         [](Conn& c, int to) {
             createTable(c, QStringLiteral("chats"), to);
             createTable(c, QStringLiteral("friends"), to);
             createIndex(c, QStringLiteral("idx_chats_last_msg"));
         }},
        {7, 0, [](Conn& c, int to) { createTable(c, QStringLiteral("user_profiles"), to); }},
        {8, 0,
         [](Conn& c, int to) {
             createTable(c, QStringLiteral("sessions"), to);
             createTable(c, QStringLiteral("skipped_keys"), to);
             createIndex(c, QStringLiteral("idx_skipped_keys_age"));
         }},
        {9, 0,
         [](Conn& c, int) {
             addColumnIfMissing(c, schemaTable(QStringLiteral("messages")), QStringLiteral("metadata_json"));
         }},
        {10, 0,
         [](Conn& c, int to) {
             createTable(c, QStringLiteral("history_sync_cursors"), to);
             createTable(c, QStringLiteral("history_sync_state"), to);
         }},
        {11, 0, [](Conn& c, int to) { createTable(c, QStringLiteral("quarantined_frames"), to); }},
        {12, 0,
         [](Conn& c, int to) {
             createTable(c, QStringLiteral("message_reactions"), to);
             createIndex(c, QStringLiteral("idx_message_reactions_chat"));
         }},
        {13, 6,
         [](Conn& c, int) {
             // From version 5, step 6 has just created `chats` in the target form, so this step is
             // skipped; from version 6 to 12 the table is older and gets the column here.
             addColumnIfMissing(c, schemaTable(QStringLiteral("chats")), QStringLiteral("avatar_url"));
         }},
        {14, 6,
         [](Conn& c, int) { addColumnIfMissing(c, schemaTable(QStringLiteral("friends")), QStringLiteral("remark")); }},
        {15, 0, [](Conn& c, int to) { createTable(c, QStringLiteral("recall_tombstones"), to); }},
        {16, 0,
         [](Conn& c, int to) {
             createTable(c, QStringLiteral("recall_notices"), to);
             createIndex(c, QStringLiteral("idx_recall_notices_chat"));
         }},
        {17, 4,
         [](Conn& c, int) {
             const TableDef& sends = schemaTable(QStringLiteral("optimistic_sends"));
             addColumnIfMissing(c, sends, QStringLiteral("outbound_json"));
             addColumnIfMissing(c, sends, QStringLiteral("failed"));
         }},
        {15, 11,
         [](Conn& c, int) {
             // Applies from versions 11 to 14. A file at version 10 gets the table from step 11 in
             // its target form and skips this.
             addColumnIfMissing(c, schemaTable(QStringLiteral("quarantined_frames")), QStringLiteral("message_id"));
         }},
    };
    return steps;
}

// SQLite keeps user_version in the database file and changes it transactionally, so a rollback
// also restores the old number.
void writeSchemaVersion(Conn& conn, int version) {
    // PRAGMA takes no bound parameters; the number is our own constant.
    conn.exec(QStringLiteral("PRAGMA user_version = ") + QString::number(version));
}

}  // namespace

int readSchemaVersion(Conn& conn) {
    const auto version =
        conn.selectOne(QStringLiteral("PRAGMA user_version"), {}, [](const SqlRow& row) { return row.integer(0); });
    return int(version.value_or(0));
}

// Tables come first because an index needs its table. Indexes without `onCreate` are left out of a
// fresh database.
void createSchema(Conn& conn) {
    for (const TableDef& table : schemaTables()) conn.exec(table.createSql());
    for (const IndexDef& index : schemaIndexes()) {
        if (index.onCreate) conn.exec(index.sql);
    }
}

// `from` stays fixed during the loop. From 9 to 17, for example, steps 10 to 17 run in turn, but
// the closing step of version 15 does not, since its minFrom is 11.
void upgradeSchema(Conn& conn, int from, int to) {
    for (const UpgradeStep& step : upgradeSteps()) {
        if (step.minFrom <= from && from < step.version && step.version <= to) step.apply(conn, to);
    }
}

bool addColumnIfMissing(Conn& conn, const TableDef& table, const QString& column) {
    // The table name is one of the schema's own constants, never outside input.
    const QList<QString> names =
        conn.select(QStringLiteral("PRAGMA table_info(\"") + table.name + QStringLiteral("\")"), {},
                    [](const SqlRow& row) { return row.text(1); });
    // SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a duplicate name, so the column list
    // is checked first. Column 1 of table_info is the name.
    if (names.contains(column)) return false;
    conn.exec(QStringLiteral("ALTER TABLE \"") + table.name + QStringLiteral("\" ADD COLUMN ") +
              table.column(column).definition());
    return true;
}

// Must run outside a transaction: SQLite cannot switch to WAL inside one and ignores a
// foreign_keys change there. WAL mode persists in the file, whereas foreign_keys applies to the
// connection and has to be set at each open.
void runOpenPragmas(Conn& conn) {
    conn.exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
    conn.exec(QStringLiteral("PRAGMA foreign_keys=OFF;"));
}

void migrateDatabase(Conn& conn) {
    const int version = readSchemaVersion(conn);
    // A file from a newer release is left as it is: no step here knows its tables.
    if (version < kSchemaVersion) {
        Tx::run(conn, [version](Tx& tx) {
            // Version 0 takes the create path because the steps assume base tables such as
            // `messages`, which none of them creates.
            if (version == 0) {
                createSchema(tx);
            } else {
                upgradeSchema(tx, version);
            }
            writeSchemaVersion(tx, kSchemaVersion);
        });
    }
    runOpenPragmas(conn);
}

}  // namespace ostrel
