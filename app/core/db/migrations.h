#pragma once

// Brings a per-user database file to the current schema at its first open.
#include "app/core/db/schema.h"

namespace ostrel {

class Conn;

/// Runs at every open of the file: the create path on a file without schema (version 0), the
/// upgrade ladder on an older version (a newer version is left alone), then the per-open pragmas. Create or upgrade and
/// the new version number are one transaction, so a failing step leaves the file as it was.
void migrateDatabase(Conn& conn);

/// The file's schema version (PRAGMA user_version); 0 for a file without schema.
int readSchemaVersion(Conn& conn);

/// The create path: every table in its current form, then the indexes of a fresh database.
void createSchema(Conn& conn);

/// The upgrade ladder from `from`. Steps run in their fixed order, each when `from` is in its
/// range; `to` below the current version stops at that version and creates tables in their form of
/// then (used to rebuild historical files; the app always upgrades to the current version).
void upgradeSchema(Conn& conn, int from, int to = kSchemaVersion);

/// Adds `column` of `table` in its current definition unless PRAGMA table_info lists it already;
/// rows already there take the column's default. True when the column was added.
bool addColumnIfMissing(Conn& conn, const TableDef& table, const QString& column);

/// The statements run before every open: write-ahead logging on, foreign keys off.
void runOpenPragmas(Conn& conn);

}  // namespace ostrel
