#pragma once

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

namespace ostrel::service {

/// The service's own SQLite database. The service is a development and test tool, so its
/// statements run synchronously on the service's thread. Every statement takes its values as bound
/// parameters; SQL text is never built from input.
class ServiceStore {
public:
    /// Opens (or creates) the database file at `filePath` and brings its schema to the latest
    /// version. Throws ServiceError when the file cannot be opened, a step fails, or the file was
    /// written by a newer service than this one.
    explicit ServiceStore(const QString& filePath);
    ~ServiceStore();
    ServiceStore(const ServiceStore&) = delete;
    ServiceStore& operator=(const ServiceStore&) = delete;

    /// The schema version recorded in the database.
    int schemaVersion();
    static int latestSchemaVersion();

    /// Runs one statement with `values` bound to its "?" placeholders in order, and returns its
    /// rows as column-name maps (none for statements that return no rows). Throws ServiceError.
    QList<QVariantMap> query(const QString& sql, const QVariantList& values = {});
    /// Runs one statement and hands each row to `row` as the statement stands on it, its columns
    /// read by position: no map per row. Throws ServiceError.
    void eachRow(const QString& sql, const QVariantList& values, const std::function<void(const QSqlQuery&)>& row);
    /// Runs one statement that returns no rows; returns the number of rows it changed.
    qint64 exec(const QString& sql, const QVariantList& values = {});
    /// As exec, for a change that may be lost to a power cut (not to a crash of the service): its
    /// commit does not wait for the disk. Only outside a transaction.
    qint64 execWithoutSync(const QString& sql, const QVariantList& values = {});
    /// Runs `body` inside one transaction: committed when it returns, rolled back when it throws.
    void transaction(const std::function<void()>& body);

    /// Moves on whenever a statement that may change the conversations or their members runs
    /// (one rolled back included), so a reader may keep what it read of them until it moves.
    quint64 chatsVersion() const { return m_chatsVersion; }

private:
    void migrate();
    /// Runs `sql` through a statement prepared once per text: the realtime hub runs the same few
    /// statements for every frame, and parsing them again each time cost more than running them.
    QSqlQuery& run(const QString& sql, const QVariantList& values);

    struct Statement {
        QSqlQuery query;
        bool writesChats = false;
    };

    QString m_connectionName;
    QSqlDatabase m_db;
    QHash<QString, Statement> m_statements;
    quint64 m_chatsVersion = 0;
};

}  // namespace ostrel::service
