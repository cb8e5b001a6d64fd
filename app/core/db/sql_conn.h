#pragma once

// The statement layer that jobs of the database worker see. It exists only on the worker thread,
// inside one job: nothing here may be kept past the job or handed back to the UI thread (results go
// back as plain structs). Every value reaches SQLite as a bound parameter; SQL text is always a
// constant of the calling code.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QSqlDatabase;
class QSqlQuery;
struct sqlite3_stmt;

namespace ostrel {

/// Positional parameters of one statement, in the order of its "?" marks. Only an invalid QVariant
/// binds SQL NULL: a null QString or QByteArray binds the empty text or blob, since whether a Qt
/// string is null or empty is an accident of how it was made, not a statement about the column.
using SqlParams = QVariantList;

/// "?, ?, …": the marks of an "IN (…)" list of `count` parameters.
QString sqlMarks(qsizetype count);
/// The ids as parameters, in order.
SqlParams sqlParams(const QStringList& ids);

/// Ids per "IN (…)" list: well under what one SQLite statement binds.
inline constexpr qsizetype sqlIdsPerStatement = 500;
/// Calls `run(chunk)` for the ids in runs of at most sqlIdsPerStatement, in order.
template <typename F>
void forEachIdChunk(const QStringList& ids, F&& run) {
    for (qsizetype start = 0; start < ids.size(); start += sqlIdsPerStatement) run(ids.mid(start, sqlIdsPerStatement));
}

/// Binds `value` when present and SQL NULL otherwise.
inline QVariant sqlValue(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }
inline QVariant sqlValue(const std::optional<qint64>& value) { return value ? QVariant(*value) : QVariant(); }

/// The prepared statements of one connection, kept from job to job so each SQL text is parsed
/// once. Owned by the worker next to its connection and emptied before the connection closes.
class SqlStatementCache {
public:
    /// Statements kept at most; reaching it starts the cache afresh (texts with id lists vary).
    static constexpr qsizetype capacity = 256;

    explicit SqlStatementCache(QSqlDatabase& database);
    ~SqlStatementCache();
    SqlStatementCache(const SqlStatementCache&) = delete;
    SqlStatementCache& operator=(const SqlStatementCache&) = delete;

private:
    friend class StatementLease;
    struct Entry;
    /// The prepared statement of `sql`, marked in use; null while an outer call still uses it.
    Entry* acquire(const QString& sql);

    QSqlDatabase& m_database;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
};

/// One row of a result, read by column index (the order of the SELECT list).
class SqlRow {
public:
    QVariant value(int column) const;
    bool isNull(int column) const;
    /// Text, the empty string for NULL.
    QString text(int column) const;
    std::optional<QString> optText(int column) const;
    /// Integer, 0 for NULL.
    qint64 integer(int column) const;
    std::optional<qint64> optInteger(int column) const;
    bool boolean(int column) const { return integer(column) != 0; }
    QByteArray blob(int column) const;

private:
    friend class Conn;
    explicit SqlRow(const QSqlQuery& query) : m_query(query) {}
    const QSqlQuery& m_query;
};

/// One row of a result read through SQLite's own statement API, without the QVariant Qt Sql makes
/// of every column; by column index. Valid only inside the callback that receives it.
class SqlRawRow {
public:
    bool isNull(int column) const;
    /// Text, the empty string for NULL.
    QString text(int column) const;
    std::optional<QString> optText(int column) const;
    /// Integer, 0 for NULL.
    qint64 integer(int column) const;
    /// The column as UTF-8 bytes, valid until the callback returns.
    QByteArrayView utf8(int column) const;

private:
    friend class Conn;
    explicit SqlRawRow(sqlite3_stmt* statement) : m_statement(statement) {}
    sqlite3_stmt* m_statement;
};

/// The worker's connection, as a job sees it. Each call runs exactly one statement and throws
/// DatabaseException with SQLite's message when it fails.
class Conn {
public:
    explicit Conn(QSqlDatabase& database, SqlStatementCache* statements = nullptr)
        : m_database(database), m_statements(statements) {}
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    /// Runs one statement and returns the number of rows it changed.
    qint64 exec(const QString& sql, const SqlParams& params = {});
    /// Runs one statement once per parameter row, prepared once; for batches inside a transaction.
    void execMany(const QString& sql, const QList<SqlParams>& rows);
    /// Runs one query and calls `onRow` for each result row.
    void forEach(const QString& sql, const SqlParams& params, const std::function<void(const SqlRow&)>& onRow);

    /// forEach for reads of thousands of rows: the query runs on SQLite's statement API directly,
    /// sparing a QVariant per column. Prepared anew at each call.
    void forEachRaw(const QString& sql, const SqlParams& params, const std::function<void(const SqlRawRow&)>& onRow);

    /// Runs one query and maps each row to a plain value.
    template <typename F>
    auto select(const QString& sql, const SqlParams& params, F map) -> QList<std::invoke_result_t<F&, const SqlRow&>> {
        QList<std::invoke_result_t<F&, const SqlRow&>> out;
        forEach(sql, params, [&](const SqlRow& row) { out.push_back(map(row)); });
        return out;
    }

    /// The first row of a query, mapped; nullopt when there is none.
    template <typename F>
    auto selectOne(const QString& sql, const SqlParams& params, F map)
        -> std::optional<std::invoke_result_t<F&, const SqlRow&>> {
        std::optional<std::invoke_result_t<F&, const SqlRow&>> out;
        forEach(sql, params, [&](const SqlRow& row) {
            if (!out) out.emplace(map(row));
        });
        return out;
    }

    /// The rowid of the last row inserted by exec().
    qint64 lastInsertId() const { return m_lastInsertId; }

protected:
    QSqlDatabase& m_database;
    SqlStatementCache* m_statements;

private:
    friend class Tx;
    qint64 m_lastInsertId = 0;
};

/// A connection inside an open transaction. A nested transaction() is a SAVEPOINT: its failure
/// rolls back only its own work and rethrows.
class Tx : public Conn {
public:
    template <typename F>
    auto transaction(F&& fn) -> std::invoke_result_t<F&, Tx&> {
        const QString name = QStringLiteral("sp") + QString::number(++m_savepoints);
        return scoped(QStringLiteral("SAVEPOINT ") + name, QStringLiteral("RELEASE ") + name,
                      {QStringLiteral("ROLLBACK TO ") + name, QStringLiteral("RELEASE ") + name}, fn);
    }

    /// Runs `fn` as one whole transaction on `conn`: committed when it returns, rolled back when it
    /// throws (the exception is passed on).
    template <typename F>
    static auto run(Conn& conn, F&& fn) -> std::invoke_result_t<F&, Tx&> {
        Tx tx(conn);
        // IMMEDIATE takes the write lock at once, so a transaction that reads first cannot fail
        // later with SQLITE_BUSY when it starts writing.
        return tx.scoped(QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("COMMIT"), {QStringLiteral("ROLLBACK")}, fn);
    }

private:
    explicit Tx(Conn& conn) : Conn(conn.m_database, conn.m_statements) {}

    template <typename F>
    auto scoped(const QString& begin, const QString& commit, const QStringList& rollback, F& fn)
        -> std::invoke_result_t<F&, Tx&> {
        exec(begin);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Tx&>>) {
                fn(*this);
                exec(commit);
            } else {
                auto result = fn(*this);
                exec(commit);
                return result;
            }
        } catch (...) {
            undo(rollback);
            throw;
        }
    }

    /// Runs the rollback statements, keeping the original error rather than a rollback failure.
    void undo(const QStringList& statements) noexcept;

    int m_savepoints = 0;
};

}  // namespace ostrel
