#pragma once

// Opening a database defensively: transient failures are retried with a fixed back-off, and a
// failure that shows a damaged or incompatible file leads to one rebuild from scratch.
#include <QString>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppDatabase;

using DatabaseHandle = std::shared_ptr<AppDatabase>;

/// The waits before retries 1 to 4; an open is tried at most five times.
inline constexpr std::array<std::chrono::milliseconds, 4> kOpenRetryDelays{
    std::chrono::milliseconds(150), std::chrono::milliseconds(350), std::chrono::milliseconds(700),
    std::chrono::milliseconds(1200)};

/// An error that retrying cannot cure: its text, lower-cased, contains "malformed",
/// "not a database", "duplicate column name" or "no such column".
bool isPermanentDbOpenError(const QString& errorText);
bool isPermanentDbOpenError(std::exception_ptr error);

struct OpenActions {
    /// One attempt: yields the open database or throws.
    std::function<QCoro::Task<DatabaseHandle>()> open;
    /// Waits for a delay of kOpenRetryDelays.
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;
};

/// Runs the open action until it succeeds, at most five times; a permanent error ends at once.
/// Yields the database, or null.
QCoro::Task<DatabaseHandle> openWithRetry(OpenActions actions);

struct RebuildActions {
    /// Told the permanent error before the file is replaced.
    std::function<void(std::exception_ptr)> onRebuild;
    /// Takes the broken files out of the way (throws when it cannot).
    std::function<void()> setAside;
};

/// openWithRetry, and when it ends on a permanent error: onRebuild, setAside, then exactly one more
/// attempt on the fresh file. Yields the database, or null (also when the files could not be set
/// aside: a file that cannot be moved is never replaced).
QCoro::Task<DatabaseHandle> openWithRetryAndRebuild(OpenActions actions, RebuildActions rebuild);

}  // namespace ostrel
