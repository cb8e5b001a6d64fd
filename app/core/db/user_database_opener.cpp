/*
 * Opens one user's database by handing a retry loop its callbacks: attempt, wait, report and set
 * aside. Each attempt holds its handle in m_held and proves it with a query; a failed one is
 * closed before its error reaches the loop. dispose() sets a flag and closes the held handle, so
 * the coroutines test that flag around their waits and leave through OpenAbandoned, which open()
 * turns into a null handle.
 */
#include "app/core/db/user_database_opener.h"

#include "app/core/db/app_database.h"
#include "app/framework/logging/logger.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/scheduler.h"

namespace ostrel {

namespace {

const Logger& openerLog() {
    static const Logger log(QStringLiteral("db.app_database"));
    return log;
}

/// Thrown into the retry loop when the opener was disposed while it waited.
class OpenAbandoned : public AppException {
public:
    OpenAbandoned() : AppException(QStringLiteral("database open abandoned")) {}
};

// Starts the close without awaiting it, since dispose() is not a coroutine; a null handle is
// skipped.
void closeLater(const DatabaseHandle& database) {
    if (database) fireAndForget(database->close(), QStringLiteral("db.close"));
}

}  // namespace

UserDatabaseOpener::UserDatabaseOpener(QString userId, std::shared_ptr<Scheduler> scheduler)
    : m_userId(std::move(userId)), m_scheduler(std::move(scheduler)) {}

std::shared_ptr<UserDatabaseOpener> UserDatabaseOpener::create(QString userId, std::shared_ptr<Scheduler> scheduler) {
    return std::shared_ptr<UserDatabaseOpener>(new UserDatabaseOpener(std::move(userId), std::move(scheduler)));
}

void UserDatabaseOpener::dispose() {
    m_disposed = true;
    // The exchange empties m_held before the close starts, so held() is already null by then.
    closeLater(std::exchange(m_held, nullptr));
}

// Static with `self` by value: the coroutine frame owns a reference, so the opener outlives each
// suspension.
QCoro::Task<DatabaseHandle> UserDatabaseOpener::attempt(std::shared_ptr<UserDatabaseOpener> self) {
    if (self->m_disposed) throw OpenAbandoned();
    DatabaseHandle database = AppDatabase::forUser(self->m_userId);
    // Held before the probe, so that dispose() can close the database while the probe still runs.
    self->m_held = database;
    std::exception_ptr error;
    try {
        auto probe = database->run([](Conn& conn) {
            return conn.select(QStringLiteral("SELECT 1"), {}, [](const SqlRow& row) { return row.integer(0); });
        });
        co_await std::move(probe);
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the error is kept and the close is
        // awaited below.
        error = std::current_exception();
    }
    if (error) {
        openerLog().w(QStringLiteral("db open attempt failed user=") + self->m_userId + QStringLiteral(": ") +
                   describeException(error));
        // The close is awaited before the rethrow, so the loop goes on only once this attempt's
        // close has ended.
        auto closing = database->close();
        co_await std::move(closing);
        // A newer attempt may hold its own database by now; only this attempt's handle is dropped.
        if (self->m_held == database) self->m_held.reset();
        std::rethrow_exception(error);
    }
    if (self->m_disposed) {
        closeLater(database);
        throw OpenAbandoned();
    }
    co_return database;
}

QCoro::Task<void> UserDatabaseOpener::wait(std::shared_ptr<UserDatabaseOpener> self, std::chrono::milliseconds delay) {
    if (self->m_disposed) throw OpenAbandoned();
    co_await self->m_scheduler->sleepFor(delay);
    if (self->m_disposed) throw OpenAbandoned();
}

QCoro::Task<DatabaseHandle> UserDatabaseOpener::open() {
    // Works only on an object owned by a shared_ptr, which the private constructor and create()
    // ensure.
    auto self = shared_from_this();
    OpenActions actions{[self] { return attempt(self); },
                        [self](std::chrono::milliseconds delay) { return wait(self, delay); }};
    RebuildActions rebuild{
        [self](std::exception_ptr error) {
            openerLog().e(QStringLiteral("db unopenable for user=") + self->m_userId + QStringLiteral(" (") +
                       describeException(error) +
                       QStringLiteral(") — setting the local file aside and rebuilding from scratch (local cache + "
                                      "history will re-sync from the network)"));
        },
        [self] { AppDatabase::setAsideForUser(self->m_userId, self->m_scheduler->nowMs()); }};

    DatabaseHandle database;
    try {
        auto opening = openWithRetryAndRebuild(std::move(actions), std::move(rebuild));
        database = co_await std::move(opening);
    } catch (const OpenAbandoned&) {
        // Being disposed is an ordinary end: null is returned without the error log below.
        co_return DatabaseHandle();
    }
    // dispose() may also run after the last attempt's own check, so the flag is tested once more.
    if (self->m_disposed) {
        closeLater(database);
        co_return DatabaseHandle();
    }
    if (!database) {
        openerLog().e(QStringLiteral("db open failed after retries user=") + self->m_userId +
                   QStringLiteral(" — degrading to network-only (no local history this session)"));
    }
    co_return database;
}

}  // namespace ostrel
