#pragma once

// Fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) leave a short report behind: the
// handler can allocate nothing and call almost nothing, so everything it writes (the report's
// path, the release, the last route) is prepared before, and it writes plain "key=value" lines
// with write(2) before the signal takes its course. The next start reads such reports and hands
// them to error reporting, which filters them as any other report.
#include "app/core/services/error_reporting/error_event.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

class ErrorReporting;

namespace crash_capture {

/// Installs the handlers (once per process) and points them at a report of this process in
/// `supportDir` for `release`. A handler that was installed before ours (a sanitizer's) runs after
/// ours; otherwise the signal ends the process as it would have.
void install(const QString& supportDir, const QString& release);
/// The location shown now, for a report written later. Cut to 480 bytes.
void noteRoute(const QString& route);

/// The reports that other runs left in `supportDir`, oldest first.
QStringList pendingReports(const QString& supportDir);
/// A report's text read back; none when it is not one (no signal line).
std::optional<FatalSignalReport> readReport(const QByteArray& text);
/// Hands every report other runs left in `supportDir` to `reporting` and removes it, also when it
/// is unreadable. Gives how many were handed on.
int ingestPendingReports(const QString& supportDir, ErrorReporting& reporting);

}  // namespace crash_capture
}  // namespace ostrel
