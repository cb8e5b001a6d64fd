#pragma once

// Opens the signed-in user's database with retries and one rebuild, and owns it until disposed.
// The database provider creates one opener per user id and disposes it when the id changes.
#include "app/core/db/database_open.h"

#include <QString>
#include <memory>

namespace ostrel {

class Scheduler;

class UserDatabaseOpener : public std::enable_shared_from_this<UserDatabaseOpener> {
public:
    /// `scheduler` runs the retry waits and dates the set-aside files.
    static std::shared_ptr<UserDatabaseOpener> create(QString userId, std::shared_ptr<Scheduler> scheduler);

    /// The whole sequence: up to five attempts, each proving the file with "SELECT 1"; on a
    /// permanent error the files are set aside and one fresh attempt follows. Yields the database,
    /// or null for network-only operation. Once disposed it yields null and closes whatever a late
    /// attempt opened.
    QCoro::Task<DatabaseHandle> open();

    /// Closes the held database (without waiting) and stops a running open at its next step.
    void dispose();

    /// The database being opened or open now; null before, between attempts and after dispose.
    const DatabaseHandle& held() const { return m_held; }
    const QString& userId() const { return m_userId; }

private:
    UserDatabaseOpener(QString userId, std::shared_ptr<Scheduler> scheduler);
    static QCoro::Task<DatabaseHandle> attempt(std::shared_ptr<UserDatabaseOpener> self);
    static QCoro::Task<void> wait(std::shared_ptr<UserDatabaseOpener> self, std::chrono::milliseconds delay);

    QString m_userId;
    std::shared_ptr<Scheduler> m_scheduler;
    DatabaseHandle m_held;
    bool m_disposed = false;
};

}  // namespace ostrel
