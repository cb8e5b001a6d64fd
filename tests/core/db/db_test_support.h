#pragma once

#include "app/core/db/app_database.h"
#include "app/core/db/database_worker.h"
#include "app/core/db/migrations.h"
#include "app/core/db/schema.h"
#include "app/framework/async/run_task.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace ostrel::test {

/// Runs one job synchronously (the UI loop spins while the worker works).
template <typename Db, typename F>
auto runJob(Db& db, F fn) {
    auto task = db.run(std::move(fn));
    return runTask(std::move(task));
}

/// A worker over `path` that opens the file as it is: no schema, no pragmas. For building files
/// the way older releases left them, and for looking at files without migrating them.
inline std::unique_ptr<DatabaseWorker> rawWorker(const QString& path) {
    return std::make_unique<DatabaseWorker>(
        DatabaseWorker::Setup{QStringLiteral("raw"), [path] { return path; }, [](Conn&) {}});
}

inline void closeNow(DatabaseWorker& worker) { runTask(worker.close()); }
inline void closeNow(AppDatabase& db) { runTask(db.close()); }

/// A database over `dir`/messages.sqlite that migrates at first use, like the app's.
inline std::shared_ptr<AppDatabase> databaseIn(const QString& dir) {
    return AppDatabase::inDirectory([dir] {
        QDir().mkpath(dir);
        return dir;
    });
}

/// Writes a file in the form release `version` left it: the first release's two tables and
/// indexes (plus the audio transcript table that release 5 dropped), then the upgrade ladder's own
/// steps up to `version`.
inline void buildHistoricalFile(const QString& path, int version) {
    auto worker = rawWorker(path);
    runTask(worker->transaction([version](Tx& tx) {
        tx.exec(schemaTable(QStringLiteral("messages")).createSql(1));
        tx.exec(schemaTable(QStringLiteral("chat_cursors")).createSql(1));
        tx.exec(schemaIndex(QStringLiteral("idx_messages_chat_time")).sql);
        tx.exec(schemaIndex(QStringLiteral("uq_messages_chat_client_msg_id")).sql);
        tx.exec(QStringLiteral("CREATE TABLE audio_transcripts (message_id TEXT NOT NULL PRIMARY KEY, state TEXT)"));
        tx.exec(QStringLiteral("CREATE INDEX idx_audio_transcripts_state ON audio_transcripts (state)"));
        upgradeSchema(tx, 1, version);
        tx.exec(QStringLiteral("PRAGMA user_version = ") + QString::number(version));
    }));
    closeNow(*worker);
}

struct ColumnInfo {
    QString name;
    QString type;
    bool notNull = false;
    QString defaultValue;
    bool hasDefault = false;
    friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

inline size_t qHash(const ColumnInfo& c, size_t seed = 0) {
    return qHashMulti(seed, c.name, c.type, c.notNull, c.defaultValue, c.hasDefault);
}

inline QSet<ColumnInfo> columnsOf(Conn& conn, const QString& table) {
    const auto rows =
        conn.select(QStringLiteral("PRAGMA table_info(\"") + table + QStringLiteral("\")"), {}, [](const SqlRow& r) {
            return ColumnInfo{r.text(1), r.text(2), r.boolean(3), r.text(4), !r.isNull(4)};
        });
    return QSet<ColumnInfo>(rows.begin(), rows.end());
}

/// Names of the tables of the schema (SQLite's own bookkeeping tables left out).
inline QSet<QString> tableNames(Conn& conn) {
    const auto rows = conn.select(
        QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"),
        {}, [](const SqlRow& r) { return r.text(0); });
    return QSet<QString>(rows.begin(), rows.end());
}

/// Names of the indexes created by name (SQLite's automatic key indexes left out).
inline QSet<QString> namedIndexes(Conn& conn) {
    const auto rows = conn.select(
        QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"),
        {}, [](const SqlRow& r) { return r.text(0); });
    return QSet<QString>(rows.begin(), rows.end());
}

/// Every schema object's name, automatic ones included.
inline QSet<QString> schemaObjects(Conn& conn) {
    const auto rows = conn.select(QStringLiteral("SELECT type || ':' || name FROM sqlite_master"), {},
                                  [](const SqlRow& r) { return r.text(0); });
    return QSet<QString>(rows.begin(), rows.end());
}

inline QSet<QString> createPathIndexes() {
    QSet<QString> names;
    for (const IndexDef& index : schemaIndexes()) {
        if (index.onCreate) names.insert(index.name);
    }
    return names;
}

inline QSet<QString> allIndexes() {
    QSet<QString> names;
    for (const IndexDef& index : schemaIndexes()) names.insert(index.name);
    return names;
}

}  // namespace ostrel::test
