/*
 * Opens a database through caller-supplied actions, which keeps the retry and rebuild policy apart
 * from the opening itself. openWithRetry turns exceptions into a null handle, which hides the
 * cause; openWithRetryAndRebuild therefore wraps the open action in rememberingAttempt, which
 * keeps the latest exception in a shared slot, and decides from that slot whether a rebuild may
 * follow.
 */
#include "app/core/db/database_open.h"

#include "app/core/db/app_database.h"
#include "app/framework/logging/logger.h"
#include "app/framework/errors/app_exception.h"

#include <QStringList>

namespace ostrel {

namespace {

QCoro::Task<DatabaseHandle> rememberingAttempt(std::function<QCoro::Task<DatabaseHandle>()> open,
                                               std::shared_ptr<std::exception_ptr> lastError) {
    try {
        auto attempt = open();
        co_return co_await std::move(attempt);
    } catch (...) {
        *lastError = std::current_exception();
        throw;
    }
}

}  // namespace

bool isPermanentDbOpenError(const QString& errorText) {
    static const QStringList markers = {QStringLiteral("malformed"), QStringLiteral("not a database"),
                                        QStringLiteral("duplicate column name"), QStringLiteral("no such column")};
    const QString text = errorText.toLower();
    for (const QString& marker : markers) {
        if (text.contains(marker)) return true;
    }
    return false;
}

bool isPermanentDbOpenError(std::exception_ptr error) {
    return error && isPermanentDbOpenError(describeException(error));
}

QCoro::Task<DatabaseHandle> openWithRetry(OpenActions actions) {
    for (std::size_t attempt = 0;; ++attempt) {
        // Carried out of the handler because co_await is not allowed inside a catch block.
        std::exception_ptr error;
        try {
            auto opening = actions.open();
            co_return co_await std::move(opening);
        } catch (...) {
            error = std::current_exception();
        }
        // Attempts 0 to 3 wait 150, 350, 700 and 1200 ms after failing; a failure of attempt 4
        // finds no delay left and yields null.
        if (isPermanentDbOpenError(error) || attempt >= kOpenRetryDelays.size()) co_return DatabaseHandle();
        auto wait = actions.sleep(kOpenRetryDelays[attempt]);
        co_await std::move(wait);
    }
}

QCoro::Task<DatabaseHandle> openWithRetryAndRebuild(OpenActions actions, RebuildActions rebuild) {
    auto lastError = std::make_shared<std::exception_ptr>();
    OpenActions remembering{[open = actions.open, lastError] { return rememberingAttempt(open, lastError); },
                            actions.sleep};
    auto retrying = openWithRetry(std::move(remembering));
    DatabaseHandle database = co_await std::move(retrying);
    if (database) co_return database;
    // The file stays unless the slot holds a permanent error: the retries may have run out on a
    // transient failure, or open may have yielded null without throwing.
    if (!*lastError || !isPermanentDbOpenError(*lastError)) co_return DatabaseHandle();

    rebuild.onRebuild(*lastError);
    try {
        rebuild.setAside();
    } catch (...) {
        Logger(QStringLiteral("db.app_database"))
            .e(QStringLiteral("could not set the unopenable database aside; keeping it"), std::current_exception());
        co_return DatabaseHandle();
    }
    // Calls the plain action, so this last attempt is neither retried nor recorded.
    try {
        auto fresh = actions.open();
        co_return co_await std::move(fresh);
    } catch (...) {
        co_return DatabaseHandle();
    }
}

}  // namespace ostrel
