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

[[noreturn]] void failWith(QString databaseText, const QString& driverText, const QString& sql) {
    // SQLite's own words come first: callers classify failures by them ("not a database", ...).
    if (databaseText.isEmpty()) databaseText = driverText;
    throw DatabaseException(databaseText + QStringLiteral(" (") + driverText + QStringLiteral(") running: ") + sql);
}

[[noreturn]] void fail(const QSqlError& error, const QString& sql) { failWith(error.databaseText(), error.driverText(), sql); }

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

struct SqliteStatementFree {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFree>;

SqliteStatement prepareOnHandle(sqlite3* handle, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        failWith(QString::fromUtf8(sqlite3_errmsg(handle)), QStringLiteral("Unable to execute statement"), sql);
    }
    return SqliteStatement(statement);
}

/// Whether bindOnHandle takes every value of the rows.
bool bindsOnHandle(const QList<SqlParams>& rows) {
    for (const SqlParams& row : rows) {
        for (const QVariant& value : row) {
            switch (value.typeId()) {
            case QMetaType::UnknownType:
            case QMetaType::QString:
            case QMetaType::QByteArray:
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::Double:
                break;
            default:
                return false;
            }
        }
    }
    return true;
}

/// Binds as Qt's driver binds what bindable() hands it: strings as UTF-16 text (a null one as the
/// empty text), byte arrays as blobs (a null one as the empty blob), Int and Bool as 32-bit
/// integers, UInt and LongLong as 64-bit ones. The value must outlive the statement's step.
int bindOnHandle(sqlite3_stmt* statement, int index, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString& text = *static_cast<const QString*>(value.constData());
        static const char16_t noText = 0;
        return sqlite3_bind_text16(statement, index, text.isEmpty() ? &noText : static_cast<const void*>(text.constData()),
                                   int(text.size() * qsizetype(sizeof(char16_t))), SQLITE_STATIC);
    }
    case QMetaType::QByteArray: {
        const QByteArray& bytes = *static_cast<const QByteArray*>(value.constData());
        // A null pointer would bind NULL rather than the empty blob.
        static const char noBytes = 0;
        return sqlite3_bind_blob(statement, index, bytes.isEmpty() ? &noBytes : bytes.constData(), int(bytes.size()),
                                 SQLITE_STATIC);
    }
    case QMetaType::Bool:
    case QMetaType::Int:
        return sqlite3_bind_int(statement, index, value.toInt());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    default:
        // An invalid QVariant: bindsOnHandle lets no other type through.
        return sqlite3_bind_null(statement, index);
    }
}

/// Runs `statement` once per row. It is left reset and without bindings, as a statement kept for
/// the next call must not point into rows that are gone.
void runOnHandle(sqlite3* handle, sqlite3_stmt* statement, const QString& sql, const QList<SqlParams>& rows) {
    struct Cleared {
        sqlite3_stmt* statement;
        ~Cleared() {
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
        }
    } cleared{statement};
    const int expected = sqlite3_bind_parameter_count(statement);
    for (const SqlParams& params : rows) {
        if (params.size() != expected) failWith({}, QStringLiteral("Parameter count mismatch"), sql);
        int result = SQLITE_OK;
        for (int i = 0; i < params.size() && result == SQLITE_OK; ++i) result = bindOnHandle(statement, i + 1, params.at(i));
        if (result == SQLITE_OK) result = sqlite3_step(statement);
        if (result != SQLITE_DONE && result != SQLITE_ROW)
            failWith(QString::fromUtf8(sqlite3_errmsg(handle)), QStringLiteral("Unable to fetch row"), sql);
        sqlite3_reset(statement);
    }
}

sqlite3* sqliteHandle(const QSqlDatabase& database) {
    sqlite3* connection = sqliteHandleOf(database);
    if (!connection) throw DatabaseException(QStringLiteral("no open SQLite connection"));
    return connection;
}

[[noreturn]] void failRaw(sqlite3* connection, const QString& sql) {
    throw DatabaseException(QString::fromUtf8(sqlite3_errmsg(connection)) + QStringLiteral(" running: ") + sql);
}

/// `params` with every value bindOnHandle does not take turned into one it does: unsigned 64-bit
/// integers as 64-bit ones, anything else as its text.
SqlParams bindableOnHandle(const SqlParams& params) {
    SqlParams bindable = params;
    for (QVariant& value : bindable) {
        if (bindsOnHandle({{value}})) continue;
        value = value.typeId() == QMetaType::ULongLong ? QVariant(value.toLongLong()) : QVariant(value.toString());
    }
    return bindable;
}

}  // namespace

sqlite3* sqliteHandleOf(const QSqlDatabase& database) {
    const QVariant handle = database.driver() ? database.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

struct SqlStatementCache::BatchStatement {
    SqliteStatement statement;
};

struct SqlStatementCache::Entry {
    explicit Entry(const QSqlDatabase& database) : query(database) {}
    QSqlQuery query;
    bool busy = false;
};

SqlStatementCache::SqlStatementCache(QSqlDatabase& database) : m_database(database) {}

SqlStatementCache::~SqlStatementCache() = default;

sqlite3_stmt* SqlStatementCache::batchStatement(const QString& sql) {
    if (const auto found = m_batchStatements.constFind(sql); found != m_batchStatements.constEnd())
        return found->get()->statement.get();
    sqlite3* handle = sqliteHandleOf(m_database);
    if (!handle) return nullptr;
    if (m_batchStatements.size() >= capacity) m_batchStatements.clear();
    auto entry = std::make_shared<BatchStatement>(BatchStatement{prepareOnHandle(handle, sql)});
    sqlite3_stmt* statement = entry->statement.get();
    m_batchStatements.insert(sql, std::move(entry));
    return statement;
}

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
    if (sqlite3* handle = bindsOnHandle(rows) ? sqliteHandleOf(m_database) : nullptr) {
        SqliteStatement own;
        sqlite3_stmt* statement = m_statements ? m_statements->batchStatement(sql) : nullptr;
        if (!statement) {
            own = prepareOnHandle(handle, sql);
            statement = own.get();
        }
        runOnHandle(handle, statement, sql, rows);
        return;
    }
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
    const SqliteStatement statement = prepareOnHandle(connection, sql);
    const SqlParams bindable = bindableOnHandle(params);
    for (int i = 0; i < bindable.size(); ++i) {
        if (bindOnHandle(statement.get(), i + 1, bindable.at(i)) != SQLITE_OK) failRaw(connection, sql);
    }
    const SqlRawRow row(statement.get());
    for (;;) {
        const int status = sqlite3_step(statement.get());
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
