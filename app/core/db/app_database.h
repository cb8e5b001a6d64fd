#pragma once

// The per-user database: one SQLite file "messages.sqlite" with its write-ahead companions, in the
// user's own folder under the application support folder, driven through a DatabaseWorker.
#include "app/core/db/database_worker.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppDatabase {
public:
    static const QString kFileName;  ///< "messages.sqlite"

    /// The database of `userId`, in AppPaths::ostrelDir() + "/" + sanitizeUserId(userId). Nothing on
    /// disk is touched until the first statement runs; the schema is created or upgraded then.
    /// Throws InvalidArgumentException (name "userId", reason "must be non-empty") for an empty id.
    static std::shared_ptr<AppDatabase> forUser(const QString& userId);

    /// The database over kFileName in the folder `resolveDirectory` yields; it is asked on the
    /// worker thread when the connection opens, and must create the folder.
    static std::shared_ptr<AppDatabase> inDirectory(std::function<QString()> resolveDirectory);

    /// The user's folder name: every character but ASCII letters, digits, "_" and "-" becomes "_".
    static QString sanitizeUserId(const QString& userId);
    /// The user's folder (created, owner-only, when missing).
    static QString directoryForUser(const QString& userId);

    /// Deletes the user's three database files; nothing for an empty id.
    static void deleteForUser(const QString& userId);
    /// Deletes kFileName and then its "-wal" and "-shm" companions in `directory` where they exist.
    static void deleteInDirectory(const QString& directory);

    /// Moves the user's database files aside instead of deleting them, so a file that cannot be
    /// opened keeps what only it holds (encryption sessions, unsent messages) for a later rescue.
    /// Throws AppException when a file cannot be moved.
    static void setAsideForUser(const QString& userId, qint64 nowMs);
    /// Renames kFileName and its companions present in `directory` to
    /// "messages-broken-<UTC time>.sqlite" (+ "-wal", "-shm"), so SQLite can still open the moved
    /// file with its log. One generation is kept: earlier set-aside files are removed first. When a
    /// rename fails, the renames already done are undone and AppException is thrown.
    static void setAsideInDirectory(const QString& directory, qint64 nowMs);

    ~AppDatabase();
    AppDatabase(const AppDatabase&) = delete;
    AppDatabase& operator=(const AppDatabase&) = delete;

    /// See DatabaseWorker::run: one job on the database's worker.
    template <typename F>
    auto run(F fn) {
        return m_worker.run(std::move(fn));
    }
    /// See DatabaseWorker::transaction: one whole transaction as one job.
    template <typename F>
    auto transaction(F fn) {
        return m_worker.transaction(std::move(fn));
    }

    /// Closes the file once the queued statements have run.
    QCoro::Task<void> close() { return m_worker.close(); }
    /// The exit path: interrupts the running statement and waits at most `bound` for the close.
    bool closeWithin(std::chrono::milliseconds bound) { return m_worker.closeWithin(bound); }
    bool isClosed() const { return m_worker.isClosed(); }

private:
    explicit AppDatabase(DatabaseWorker::Setup setup);

    DatabaseWorker m_worker;
};

}  // namespace ostrel
