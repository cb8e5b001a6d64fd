/*
 * Runs the service's SQL on one SQLite connection and brings the schema up to date when it is
 * opened. Calls to query, eachRow and exec go through run, which prepares each SQL text once and
 * keeps it in m_statements; the caller then finishes the query so that it can be used again. The
 * same path raises m_chatsVersion for statements that may touch conversations, and a rollback
 * raises it once more. Cached queries belong to the connection, so they are dropped before it is
 * closed and removed.
 */
#include "service/store/service_store.h"

#include "service/service_error.h"
#include "service/store/service_migrations.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

namespace ostrel::service {

namespace {

/// Whether a statement may change the conversations or their members: anything but a plain read
/// that names their tables (cascades from "conversations" included).
bool statementWritesChats(const QString& sql) {
    const QString text = sql.trimmed();
    const bool read = text.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) ||
                      text.startsWith(QLatin1String("PRAGMA"), Qt::CaseInsensitive);
    // Matching on the name errs towards a write: "UPDATE conversation_members ..." counts, and so
    // would a read starting with "WITH" that names the table. A false hit only moves the version
    // without need.
    return !read && text.contains(QLatin1String("conversation"), Qt::CaseInsensitive);
}

}  // namespace

// Qt registers connections by name for the whole process, so a random name lets several stores
// exist side by side.
ServiceStore::ServiceStore(const QString& filePath)
    : m_connectionName(QStringLiteral("ostrel-service-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(filePath);
    if (!db.open()) {
        const QString reason = db.lastError().text();
        // removeDatabase expects no handle to the connection to be left, so this one is emptied
        // first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw ServiceError(QStringLiteral("cannot open the service database %1: %2").arg(filePath, reason));
    }
    m_db = db;
    try {
        // SQLite keeps this setting per connection and ignores a change inside a transaction, so
        // it is made at each opening, before the migrations. The ON DELETE CASCADE clauses depend
        // on it.
        exec(QStringLiteral("PRAGMA foreign_keys = ON"));
        query(QStringLiteral("PRAGMA journal_mode = WAL"));
        // Every commit is on disk before the service answers for it; execWithoutSync says where not.
        exec(QStringLiteral("PRAGMA synchronous = FULL"));
        migrate();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the same teardown is done
        // here. Both `m_db` and the local copy must let go before the connection is removed.
        m_statements.clear();
        m_db = QSqlDatabase();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw;
    }
}

ServiceStore::~ServiceStore() {
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// The reference leads into the cache, and the same text gives the same query again, so a caller
// must finish with it before running that text anew.
QSqlQuery& ServiceStore::run(const QString& sql, const QVariantList& values) {
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(m_db);
        // Rows are read once, in order: no copy of the result set is kept.
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            throw ServiceError(QStringLiteral("cannot prepare \"%1\": %2").arg(sql, query.lastError().text()));
        it = m_statements.insert(sql, Statement{std::move(query), statementWritesChats(sql)});
    }
    // Counted before the statement runs, so a failed one moves the version too.
    if (it->writesChats) ++m_chatsVersion;
    QSqlQuery& query = it->query;
    for (int i = 0; i < values.size(); ++i) query.bindValue(i, values.at(i));
    if (!query.exec()) {
        // The error text is taken before finish resets the query, which stays cached for the next
        // call.
        const QString reason = query.lastError().text();
        query.finish();
        throw ServiceError(QStringLiteral("\"%1\" failed: %2").arg(sql, reason));
    }
    return query;
}

int ServiceStore::latestSchemaVersion() { return serviceMigrations().back().version; }

int ServiceStore::schemaVersion() {
    const auto rows = query(QStringLiteral("SELECT version FROM schema_version WHERE id = 1"));
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("version")).toInt();
}

QList<QVariantMap> ServiceStore::query(const QString& sql, const QVariantList& values) {
    QList<QVariantMap> rows;
    QStringList names;
    eachRow(sql, values, [&rows, &names](const QSqlQuery& query) {
        if (names.isEmpty()) {
            const QSqlRecord record = query.record();
            for (int i = 0; i < record.count(); ++i) names.append(record.fieldName(i));
        }
        QVariantMap row;
        // Columns sharing a name collapse into one entry holding the last value, so joins need
        // distinct aliases.
        for (int i = 0; i < names.size(); ++i) row.insert(names.at(i), query.value(i));
        rows.append(std::move(row));
    });
    return rows;
}

void ServiceStore::eachRow(const QString& sql, const QVariantList& values,
                           const std::function<void(const QSqlQuery&)>& row) {
    QSqlQuery& query = run(sql, values);
    try {
        while (query.next()) row(query);
    } catch (...) {
        query.finish();
        throw;
    }
    // A statement left open would hold its read of the database until it runs again.
    query.finish();
}

qint64 ServiceStore::exec(const QString& sql, const QVariantList& values) {
    QSqlQuery& query = run(sql, values);
    // Must be read before finish, since an inactive query reports -1.
    const qint64 changed = query.numRowsAffected();
    query.finish();
    return changed;
}

qint64 ServiceStore::execWithoutSync(const QString& sql, const QVariantList& values) {
    // In WAL mode a commit under "NORMAL" is written to the log without waiting for the disk; it
    // survives a crash of the process, and the next synchronised commit or checkpoint syncs it.
    exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    qint64 changed = 0;
    try {
        changed = exec(sql, values);
    } catch (...) {
        // The setting belongs to the connection, so it is restored on failure too; otherwise later
        // commits would no longer wait for the disk.
        exec(QStringLiteral("PRAGMA synchronous = FULL"));
        throw;
    }
    exec(QStringLiteral("PRAGMA synchronous = FULL"));
    return changed;
}

// Calls cannot be nested: SQLite refuses a second BEGIN, and the inner call throws.
void ServiceStore::transaction(const std::function<void()>& body) {
    QSqlDatabase& db = m_db;
    if (!db.transaction()) throw ServiceError(QStringLiteral("cannot begin a transaction: ") + db.lastError().text());
    try {
        body();
    } catch (...) {
        db.rollback();
        // What was read of the chats inside it may be undone now.
        ++m_chatsVersion;
        throw;
    }
    if (!db.commit()) {
        const QString reason = db.lastError().text();
        // A failed commit can leave the transaction open, which would block the next one from
        // beginning.
        db.rollback();
        ++m_chatsVersion;
        throw ServiceError(QStringLiteral("cannot commit a transaction: ") + reason);
    }
}

void ServiceStore::migrate() {
    exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version ("
                       " id INTEGER PRIMARY KEY CHECK (id = 1),"
                       " version INTEGER NOT NULL)"));
    // A new database starts at version 0, below the first step; an existing row keeps its version.
    exec(QStringLiteral("INSERT OR IGNORE INTO schema_version (id, version) VALUES (1, 0)"));

    const int current = schemaVersion();
    if (current > latestSchemaVersion())
        throw ServiceError(QStringLiteral("the service database has schema version %1, newer than this service's %2")
                               .arg(current)
                               .arg(latestSchemaVersion()));
    for (const Migration& migration : serviceMigrations()) {
        // A database at 13 with 15 as the latest runs 14 and 15. Should 15 fail, 14 stays recorded
        // and the next opening resumes at 15.
        if (migration.version <= current) continue;
        transaction([&] {
            for (const QString& statement : migration.statements) exec(statement);
            exec(QStringLiteral("UPDATE schema_version SET version = ? WHERE id = 1"), {migration.version});
        });
    }
}

}  // namespace ostrel::service
