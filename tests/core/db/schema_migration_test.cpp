/*
 * Checks what opening a database does to its file: a new file gets the full schema, an older one
 * is upgraded step by step, a current one is left alone, and a failed upgrade changes nothing.
 * databaseIn opens a file the way the app does, whereas rawWorker reaches it without running the
 * upgrade, to prepare a file or inspect what is left. The tests close one handle before they open
 * the next on the same file, so that each opening starts from what is on disk.
 */
#include "tests/core/db/db_test_support.h"

#include <QFile>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace test;

class SchemaMigration : public ::testing::Test {
protected:
    QString dir() const { return m_dir.path(); }
    QString file() const { return m_dir.filePath(AppDatabase::kFileName); }

    /// Table name -> its columns, read from a freshly created database (built once per test).
    QHash<QString, QSet<ColumnInfo>> freshColumns() {
        // A directory of its own keeps this file apart from the one under test. The columns come
        // back as sets because an upgraded table has its added columns at the end, and their
        // position must not count as a difference.
        QTemporaryDir freshDir;
        auto db = databaseIn(freshDir.path());
        auto columns = runJob(*db, [](Conn& c) {
            QHash<QString, QSet<ColumnInfo>> out;
            for (const TableDef& table : schemaTables()) out.insert(table.name, columnsOf(c, table.name));
            return out;
        });
        closeNow(*db);
        return columns;
    }

    QTemporaryDir m_dir;
};

TEST_F(SchemaMigration, FreshFileHasTheTablesAndOnlyTheCreatePathIndexes) {
    auto db = databaseIn(dir());
    const auto [tables, indexes, version, journal, foreignKeys] = runJob(*db, [](Conn& c) {
        // journal_mode answers with text and foreign_keys with a number, so both are read as a
        // generic value and turned into a string.
        const auto pragma = [&](const QString& sql) {
            return c.selectOne(sql, {}, [](const SqlRow& r) { return r.value(0).toString(); }).value_or(QString());
        };
        return std::make_tuple(tableNames(c), namedIndexes(c), readSchemaVersion(c), pragma("PRAGMA journal_mode"),
                               pragma("PRAGMA foreign_keys"));
    });
    closeNow(*db);

    QSet<QString> expectedTables;
    for (const TableDef& table : schemaTables()) expectedTables.insert(table.name);
    // Together with the 6 indexes and version 17 below, this number is fixed on purpose: comparing
    // only with schemaTables() would let a table vanish from both sides unnoticed. A schema change
    // has to update these numbers too.
    EXPECT_EQ(expectedTables.size(), 14);
    EXPECT_EQ(tables, expectedTables);
    // A new file gets fewer indexes than an upgraded one, which ends up with allIndexes().
    EXPECT_EQ(indexes, createPathIndexes());
    EXPECT_EQ(indexes.size(), 6);
    EXPECT_EQ(version, 17);
    EXPECT_EQ(journal, "wal");
    // Enforcement of foreign keys is off, so SQLite does not reject or cascade on rows that refer
    // to missing ones.
    EXPECT_EQ(foreignKeys, "0");
}

TEST_F(SchemaMigration, FreshTablesHaveTheDeclaredKeysChecksAndDefaults) {
    auto db = databaseIn(dir());
    // Each statement either succeeds or fails as the column definitions demand.
    struct Case {
        const char* sql;
        bool succeeds;
    };
    // The order matters, since all statements run on one database. m4 fails only because m3
    // already holds the key k in chat c, while m5 may use k in another chat. The second
    // skipped_keys row repeats the four identifying columns of the first with a different key
    // value.
    const Case cases[] = {
        {"INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json) VALUES ('m1', 'c', 's', 1, '{}')", true},
        {"INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json, revoked) VALUES ('m2', 'c', 's', 1, "
         "'{}', 2)",
         false},
        {"INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json, client_msg_id) VALUES ('m3', 'c', 's', "
         "1, "
         "'{}', 'k')",
         true},
        // The same client message id in the same chat under another id breaks the partial unique index.
        {"INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json, client_msg_id) VALUES ('m4', 'c', 's', "
         "1, "
         "'{}', 'k')",
         false},
        {"INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json, client_msg_id) VALUES ('m5', 'other', "
         "'s', "
         "1, '{}', 'k')",
         true},
        {"INSERT INTO chats (chat_id) VALUES ('c1')", false},  // cached_at has no default
        {"INSERT INTO chats (chat_id, cached_at) VALUES ('c1', 5)", true},
        {"INSERT INTO message_reactions (target_msg_id, reactor_user_id, chat_id, emitted_at, removed) VALUES ('m', "
         "'u', 'c', 1, 3)",
         false},
        {"INSERT INTO skipped_keys (peer_user_id, peer_device_id, chain_dh, message_index, message_key, created_at) "
         "VALUES ('u', 'd', 'k', 1, x'00', 1)",
         true},
        {"INSERT INTO skipped_keys (peer_user_id, peer_device_id, chain_dh, message_index, message_key, created_at) "
         "VALUES ('u', 'd', 'k', 1, x'01', 2)",
         false},
    };
    for (const Case& c : cases) {
        bool ok = true;
        try {
            // Each statement is a job of its own, so one that fails does not undo the rows of
            // those before it.
            runJob(*db, [sql = QString::fromUtf8(c.sql)](Conn& conn) { conn.exec(sql); });
        } catch (const DatabaseException&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.succeeds) << c.sql;
    }
    // Just one chats row got in, the one that gave only an id and cached_at, so the other columns
    // show the declared defaults.
    const auto chat = runJob(*db, [](Conn& c) {
        return c.selectOne(QStringLiteral("SELECT type, title, avatar_url, unread_count, peer_json FROM chats"), {},
                           [](const SqlRow& r) {
                               return QStringList{r.text(0), r.text(1), r.text(2), QString::number(r.integer(3)),
                                                  r.isNull(4) ? QStringLiteral("null") : r.text(4)};
                           });
    });
    EXPECT_EQ(chat, (QStringList{"direct", "", "", "0", "null"}));
    closeNow(*db);
}

TEST_F(SchemaMigration, EveryOlderVersionUpgradesToTheFreshColumnsAndAllNamedIndexes) {
    const auto fresh = freshColumns();
    // Starts from each version before the current one, so a new upgrade step is covered as soon as
    // kSchemaVersion is raised.
    for (int version = 1; version < kSchemaVersion; ++version) {
        SCOPED_TRACE(version);
        QTemporaryDir versionDir;
        const QString path = versionDir.filePath(AppDatabase::kFileName);
        buildHistoricalFile(path, version);
        {
            auto raw = rawWorker(path);
            // These rows are written before the upgrade and use only columns that exist in version
            // 1 already, since the same statements have to work on each older file.
            runJob(*raw, [](Conn& c) {
                c.exec(QStringLiteral("INSERT INTO chat_cursors (chat_id, last_emitted_at) VALUES ('c1', 42)"));
                c.exec(
                    QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, emitted_at, body_json) VALUES "
                                   "('m1', 'c1', 'u1', 42, '{\"fragments\":[]}')"));
            });
            closeNow(*raw);
        }

        auto db = databaseIn(versionDir.path());
        const auto [tables, indexes, columns, cursorRead, messageBody, newVersion] = runJob(*db, [](Conn& c) {
            QHash<QString, QSet<ColumnInfo>> byTable;
            for (const TableDef& table : schemaTables()) byTable.insert(table.name, columnsOf(c, table.name));
            const auto read =
                c.selectOne(QStringLiteral("SELECT last_read_emitted_at FROM chat_cursors WHERE chat_id = ?"),
                            {QStringLiteral("c1")}, [](const SqlRow& r) { return r.integer(0); });
            const auto body = c.selectOne(QStringLiteral("SELECT body_json FROM messages WHERE id = ?"),
                                          {QStringLiteral("m1")}, [](const SqlRow& r) { return r.text(0); });
            return std::make_tuple(tableNames(c), namedIndexes(c), byTable, read, body, readSchemaVersion(c));
        });
        closeNow(*db);

        EXPECT_EQ(tables, QSet<QString>(fresh.keyBegin(), fresh.keyEnd()));
        // An upgraded file must have all named indexes, more than the create path alone gives a
        // new one.
        EXPECT_EQ(indexes, allIndexes());
        // Compares table by table so that a failure names the table whose columns differ.
        for (auto it = fresh.begin(); it != fresh.end(); ++it)
            EXPECT_EQ(columns.value(it.key()), it.value()) << it.key().toStdString();
        // The cursor had last_emitted_at 42, but the read mark must start at 0: the upgrade may
        // not take a message as read merely because it had arrived.
        EXPECT_EQ(cursorRead, 0);
        EXPECT_EQ(messageBody, "{\"fragments\":[]}");
        EXPECT_EQ(newVersion, kSchemaVersion);
    }
}

TEST_F(SchemaMigration, VersionTwelveWithAvatarAlreadyAddedUpgrades) {
    buildHistoricalFile(file(), 12);
    {
        auto raw = rawWorker(file());
        runJob(*raw, [](Conn& c) {
            // A later step adds this very column, and SQLite refuses to add a name that exists
            // already. The upgrade therefore has to notice the column and go on.
            c.exec(QStringLiteral("ALTER TABLE chats ADD COLUMN avatar_url TEXT NOT NULL DEFAULT ''"));
            c.exec(QStringLiteral(
                "INSERT INTO chats (chat_id, title, avatar_url, cached_at) VALUES ('c', 't', 'a.png', 1)"));
        });
        closeNow(*raw);
    }
    auto db = databaseIn(dir());
    const auto avatar = runJob(*db, [](Conn& c) {
        return c.selectOne(QStringLiteral("SELECT avatar_url FROM chats"), {},
                           [](const SqlRow& r) { return r.text(0); });
    });
    closeNow(*db);
    // The value survived, so the existing column was kept and not replaced by an empty one.
    EXPECT_EQ(avatar, "a.png");
}

TEST_F(SchemaMigration, UpgradeFromFifteenOnlyAddsRecallNotices) {
    buildHistoricalFile(file(), 15);
    auto raw = rawWorker(file());
    // A list of all schema objects before the upgrade, so that additions and losses both show up.
    const QSet<QString> before = runJob(*raw, [](Conn& c) { return schemaObjects(c); });
    closeNow(*raw);

    auto db = databaseIn(dir());
    const QSet<QString> after = runJob(*db, [](Conn& c) { return schemaObjects(c); });
    closeNow(*db);

    EXPECT_TRUE(after.contains(before));
    // Exactly three objects may be new. The sqlite_autoindex entry is not created by a statement
    // of its own: SQLite adds it for a key declared in the table.
    EXPECT_EQ(after - before, (QSet<QString>{"table:recall_notices", "index:sqlite_autoindex_recall_notices_1",
                                             "index:idx_recall_notices_chat"}));
}

TEST_F(SchemaMigration, CurrentVersionRunsNoSchemaStatements) {
    // A current file from which a table went missing stays without it: no create or upgrade step
    // runs again, only the pragmas.
    {
        auto db = databaseIn(dir());
        // The file is at the current version now, and the missing table is the marker: it would
        // come back if the create statements ran again.
        runJob(*db, [](Conn& c) { c.exec(QStringLiteral("DROP TABLE history_sync_state")); });
        closeNow(*db);
    }
    {
        auto raw = rawWorker(file());
        // The journal mode WAL is remembered in the file, so it is switched off here. Finding it
        // on again below proves that opening sets it, whatever the file says.
        runJob(*raw, [](Conn& c) { c.exec(QStringLiteral("PRAGMA journal_mode=DELETE")); });
        closeNow(*raw);
    }
    auto db = databaseIn(dir());
    const auto [tables, journal] = runJob(*db, [](Conn& c) {
        return std::make_pair(tableNames(c), c.selectOne(QStringLiteral("PRAGMA journal_mode"), {},
                                                         [](const SqlRow& r) { return r.text(0); }));
    });
    closeNow(*db);
    EXPECT_FALSE(tables.contains("history_sync_state"));
    // One less than the 14 tables of a complete file.
    EXPECT_EQ(tables.size(), 13);
    EXPECT_EQ(journal, "wal");
}

TEST_F(SchemaMigration, FailingUpgradeLeavesTheFileAtItsVersion) {
    buildHistoricalFile(file(), 8);
    {
        // Step 10 cannot index a view standing where its table should be; step 9 ran before it.
        auto raw = rawWorker(file());
        // The view takes the name of a table that step 10 expects. SQLite cannot put an index on a
        // view, so the upgrade fails after step 9 has already changed the messages table.
        runJob(*raw, [](Conn& c) { c.exec(QStringLiteral("CREATE VIEW message_reactions AS SELECT 1 AS chat_id")); });
        closeNow(*raw);
    }
    auto db = databaseIn(dir());
    // The failure comes out of the first job, not out of databaseIn, so whoever opens a database
    // must be ready for the exception there.
    EXPECT_THROW(runJob(*db, [](Conn& c) { return readSchemaVersion(c); }), DatabaseException);
    closeNow(*db);

    // Opened raw, because opening it the usual way would try the upgrade again instead of showing
    // what the failure left.
    auto raw = rawWorker(file());
    const auto [version, hasMetadata] = runJob(*raw, [](Conn& c) {
        return std::make_pair(readSchemaVersion(c), columnsOf(c, QStringLiteral("messages")).size());
    });
    closeNow(*raw);
    EXPECT_EQ(version, 8);
    // Despite its name, the variable holds the number of columns: 11 as in version 8, where a
    // surviving metadata_json would make it 12. Version and columns must go back together, or the
    // next upgrade would start from a step that does not fit the table.
    EXPECT_EQ(hasMetadata, 11);  // metadata_json (step 9) rolled back with the rest
}

}  // namespace
}  // namespace ostrel
