#pragma once

// Per-user databases the benchmarks read: opened over a folder, and written once per process.
#include "app/core/db/app_database.h"
#include "app/framework/async/run_task.h"

#include <QTemporaryDir>
#include <functional>

namespace ostrel::bench {

inline std::shared_ptr<AppDatabase> databaseIn(const QString& dir) {
    return AppDatabase::inDirectory([dir] { return dir; });
}

/// Stores message rows; each row holds, in order: id, chat_id, sender_id, sender_display_name,
/// emitted_at, mode, body_json, mentions_json, reply_json, client_msg_id, metadata_json, revoked.
inline void insertMessages(Tx& tx, const QList<SqlParams>& rows) {
    tx.execMany(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, sender_display_name, emitted_at, "
                               "mode, body_json, mentions_json, reply_json, client_msg_id, metadata_json, "
                               "revoked) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                rows);
}

/// A database in a temporary folder, written by `fill` when constructed and closed again; the
/// folder is removed with the object.
class DatabaseFixture {
public:
    explicit DatabaseFixture(const std::function<void(const std::shared_ptr<AppDatabase>&)>& fill) {
        auto db = databaseIn(m_dir.path());
        fill(db);
        runTask(db->close());
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

}  // namespace ostrel::bench
