#include "app/core/db/sql_conn.h"

#include "app/core/db/database_errors.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>
#include <optional>
#include <sqlite3.h>

namespace ostrel {

namespace {

[[noreturn]] void fail(const QSqlError& error, const QString& sql) {
    // SQLite's own words come first: callers classify failures by them ("not a database", ...).
    QString text = error.databaseText();
    if (text.isEmpty()) text = error.driverText();
    throw DatabaseException(text + QStringLiteral(" (") + error.driverText() + QStringLiteral(") running: ") + sql);
}

void prepare(QSqlQuery& query, const QString& sql) {
    // Results are read once, front to back; forward-only keeps SQLite from buffering them.
    query.setForwardOnly(true);
    if (!query.prepare(sql)) fail(query.lastError(), sql);
}

QVariant bindable(const QVariant& value) {
    // The driver binds a null QString or QByteArray as NULL.
    if (value.typeId() == QMetaType::QString && value.toString().isNull()) return QVariant(QStringLiteral(""));
    if (value.typeId() == QMetaType::QByteArray && value.toByteArray().isNull()) return QVariant(QByteArray(""));
    return value;
}

void bindAndRun(QSqlQuery& query, const QString& sql, const SqlParams& params) {
    for (int i = 0; i < params.size(); ++i) query.bindValue(i, bindable(params.at(i)));
    if (!query.exec()) fail(query.lastError(), sql);
}

sqlite3* sqliteHandle(const QSqlDatabase& database) {
    const QVariant handle = database.driver()->handle();
    sqlite3* connection = nullptr;
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0) connection = *static_cast<sqlite3* const*>(handle.constData());
    if (!connection) throw DatabaseException(QStringLiteral("no open SQLite connection"));
    return connection;
}

[[noreturn]] void failRaw(sqlite3* connection, const QString& sql) {
    throw DatabaseException(QString::fromUtf8(sqlite3_errmsg(connection)) + QStringLiteral(" running: ") + sql);
}

/// Binds as the Qt path does: only an invalid QVariant is NULL, a null string or byte array is empty.
void bindRaw(sqlite3* connection, sqlite3_stmt* statement, const QString& sql, const SqlParams& params) {
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& value = params.at(i);
        int status = SQLITE_OK;
        switch (value.typeId()) {
        case QMetaType::UnknownType:
            status = sqlite3_bind_null(statement, i + 1);
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            status = sqlite3_bind_int64(statement, i + 1, value.toLongLong());
            break;
        case QMetaType::Double:
            status = sqlite3_bind_double(statement, i + 1, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            status = sqlite3_bind_blob64(statement, i + 1, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            status = sqlite3_bind_text64(statement, i + 1, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            break;
        }
        }
        if (status != SQLITE_OK) failRaw(connection, sql);
    }
}

}  // namespace

struct SqlStatementCache::Entry {
    explicit Entry(const QSqlDatabase& database) : query(database) {}
    QSqlQuery query;
    bool busy = false;
};

SqlStatementCache::SqlStatementCache(QSqlDatabase& database) : m_database(database) {}

SqlStatementCache::~SqlStatementCache() = default;

SqlStatementCache::Entry* SqlStatementCache::acquire(const QString& sql) {
    if (const auto found = m_entries.constFind(sql); found != m_entries.constEnd()) {
        Entry* entry = found->get();
        if (entry->busy) return nullptr;
        entry->busy = true;
        return entry;
    }
    if (m_entries.size() >= capacity) {
        // Statements in use stay; they are only ever in use inside the current job.
        m_entries.removeIf([](const auto& item) { return !item.value()->busy; });
    }
    auto entry = std::make_shared<Entry>(m_database);
    prepare(entry->query, sql);
    entry->busy = true;
    m_entries.insert(sql, entry);
    return entry.get();
}

/// The prepared statement a call runs: the cached one, or a statement of its own when there is no
/// cache or an outer call of the same job is still reading the cached one.
class StatementLease {
public:
    StatementLease(QSqlDatabase& database, SqlStatementCache* cache, const QString& sql) {
        if (cache) m_entry = cache->acquire(sql);
        if (m_entry) return;
        m_own.emplace(database);
        prepare(*m_own, sql);
    }
    ~StatementLease() {
        if (!m_entry) return;
        // Resets the statement: a SELECT read part way keeps no read transaction open.
        m_entry->query.finish();
        m_entry->busy = false;
    }
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;

    QSqlQuery& query() { return m_entry ? m_entry->query : *m_own; }

private:
    SqlStatementCache::Entry* m_entry = nullptr;
    std::optional<QSqlQuery> m_own;
};

QString sqlMarks(qsizetype count) {
    QStringList marks;
    marks.reserve(count);
    for (qsizetype i = 0; i < count; ++i) marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}

SqlParams sqlParams(const QStringList& ids) {
    SqlParams params;
    params.reserve(ids.size());
    for (const QString& id : ids) params << id;
    return params;
}

QVariant SqlRow::value(int column) const { return m_query.value(column); }

bool SqlRow::isNull(int column) const { return m_query.isNull(column); }

QString SqlRow::text(int column) const { return m_query.isNull(column) ? QString() : m_query.value(column).toString(); }

std::optional<QString> SqlRow::optText(int column) const {
    if (m_query.isNull(column)) return std::nullopt;
    return m_query.value(column).toString();
}

qint64 SqlRow::integer(int column) const { return m_query.isNull(column) ? 0 : m_query.value(column).toLongLong(); }

std::optional<qint64> SqlRow::optInteger(int column) const {
    if (m_query.isNull(column)) return std::nullopt;
    return m_query.value(column).toLongLong();
}

QByteArray SqlRow::blob(int column) const {
    return m_query.isNull(column) ? QByteArray() : m_query.value(column).toByteArray();
}

qint64 Conn::exec(const QString& sql, const SqlParams& params) {
    StatementLease lease(m_database, m_statements, sql);
    QSqlQuery& query = lease.query();
    bindAndRun(query, sql, params);
    const QVariant id = query.lastInsertId();
    if (id.isValid()) m_lastInsertId = id.toLongLong();
    return query.numRowsAffected();
}

void Conn::execMany(const QString& sql, const QList<SqlParams>& rows) {
    if (rows.isEmpty()) return;
    StatementLease lease(m_database, m_statements, sql);
    QSqlQuery& query = lease.query();
    for (const SqlParams& params : rows) bindAndRun(query, sql, params);
}

void Conn::forEach(const QString& sql, const SqlParams& params, const std::function<void(const SqlRow&)>& onRow) {
    StatementLease lease(m_database, m_statements, sql);
    QSqlQuery& query = lease.query();
    bindAndRun(query, sql, params);
    const SqlRow row(query);
    while (query.next()) onRow(row);
    // A step that ended in an error (an interrupt, a corrupt page) looks like the end of the rows.
    if (query.lastError().isValid()) fail(query.lastError(), sql);
}

bool SqlRawRow::isNull(int column) const { return sqlite3_column_type(m_statement, column) == SQLITE_NULL; }

QByteArrayView SqlRawRow::utf8(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return data ? QByteArrayView(data, sqlite3_column_bytes(m_statement, column)) : QByteArrayView();
}

QString SqlRawRow::text(int column) const { return QString::fromUtf8(utf8(column)); }

std::optional<QString> SqlRawRow::optText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

qint64 SqlRawRow::integer(int column) const { return sqlite3_column_int64(m_statement, column); }

void Conn::forEachRaw(const QString& sql, const SqlParams& params, const std::function<void(const SqlRawRow&)>& onRow) {
    sqlite3* connection = sqliteHandle(m_database);
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(connection, text.constData(), int(text.size()), &prepared, nullptr) != SQLITE_OK)
        failRaw(connection, sql);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared, sqlite3_finalize);
    bindRaw(connection, prepared, sql, params);
    const SqlRawRow row(prepared);
    for (;;) {
        const int status = sqlite3_step(prepared);
        if (status == SQLITE_DONE) return;
        if (status != SQLITE_ROW) failRaw(connection, sql);
        onRow(row);
    }
}

void Tx::undo(const QStringList& statements) noexcept {
    for (const QString& sql : statements) {
        try {
            exec(sql);
        } catch (...) {
            // The original failure is what the caller needs to see; SQLite has already rolled back
            // when the rollback itself fails.
        }
    }
}

}  // namespace ostrel
