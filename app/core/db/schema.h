#pragma once

// The per-user database's tables and indexes, as data: the create path, the upgrade ladder and the
// tests all build their statements from these definitions, so a table created fresh and one grown
// by upgrades cannot diverge.
#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel {

inline constexpr int kSchemaVersion = 17;

struct ColumnDef {
    QString name;
    /// TEXT, INTEGER or BLOB.
    QString type;
    bool notNull = false;
    /// The SQL DEFAULT expression; empty for none.
    QString defaultSql;
    /// Further column constraint: a boolean's CHECK, or "PRIMARY KEY AUTOINCREMENT".
    QString constraint;
    /// The schema version whose upgrade added the column to an existing table; 0 when the table
    /// has had it from its first version.
    int addedIn = 0;

    /// The column's definition, as in CREATE TABLE and ALTER TABLE ... ADD COLUMN.
    QString definition() const;
};

struct TableDef {
    QString name;
    QList<ColumnDef> columns;
    /// Table constraints: the primary key and unique groups.
    QStringList constraints;

    const ColumnDef& column(const QString& columnName) const;
    /// The CREATE TABLE statement for the table as it was at `version` (columns added by later
    /// upgrades left out). The app only ever creates the current form.
    QString createSql(int version = kSchemaVersion) const;
};

struct IndexDef {
    QString name;
    QString sql;
    /// Part of a fresh database; the others exist only in databases that upgraded across them.
    bool onCreate = true;
};

/// The 14 tables, in the order a fresh database creates them.
const QList<TableDef>& schemaTables();
/// The table called `name`; throws std::out_of_range for an unknown name.
const TableDef& schemaTable(const QString& name);
/// The 8 named indexes: first the 6 of the create path, in their order, then the 2 of the upgrade
/// path.
const QList<IndexDef>& schemaIndexes();
const IndexDef& schemaIndex(const QString& name);

}  // namespace ostrel
