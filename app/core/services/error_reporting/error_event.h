#pragma once

// What an error report holds, and the filter every report passes before it is recorded: known
// noise is dropped, non-actionable failures are lowered to "info", and user names in paths are
// masked.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

struct ErrorStackFrame {
    std::optional<QString> absPath;
    std::optional<QString> fileName;
    std::optional<QString> function;
    bool operator==(const ErrorStackFrame&) const = default;
};

struct ErrorException {
    QString type;
    std::optional<QString> value;
    /// None: the exception came without a stack trace.
    std::optional<QList<ErrorStackFrame>> frames;
    bool operator==(const ErrorException&) const = default;
};

struct ErrorBreadcrumb {
    QString category;
    std::optional<QString> message;
    bool operator==(const ErrorBreadcrumb&) const = default;
};

struct ErrorEvent {
    /// "fatal", "error", "warning", "info" or "debug".
    QString level = QStringLiteral("error");
    std::optional<QString> message;
    std::optional<QList<ErrorException>> exceptions;
    std::optional<QList<ErrorBreadcrumb>> breadcrumbs;
    QList<QPair<QString, QString>> tags;
    /// In the order they were set.
    QList<QPair<QString, QString>> contexts;
    std::optional<QString> userId;
    bool operator==(const ErrorEvent&) const = default;
};

/// What a run that a fatal signal ended left behind, read back at the next start.
struct FatalSignalReport {
    int signal = 0;
    /// "SIGSEGV", ...
    QString signalName;
    /// The faulting address as the crashed run wrote it ("0x..."); empty when the signal had none.
    QString address;
    /// The crashed run's release, which may be older than this one's.
    QString release;
    /// The location the crashed run showed last; empty before the first page.
    QString route;
    /// One line per frame, innermost first, as the crashed run could write them.
    QStringList frames;

    /// "SIGSEGV (11) at 0x10 on /chat/cnv_1".
    QString summary() const;
    bool operator==(const FatalSignalReport&) const = default;
};

struct ErrorReportingOptions {
    QString dsn;
    QString release;
    QString environment;
    std::function<std::optional<ErrorEvent>(ErrorEvent)> beforeSend;
    std::chrono::milliseconds appHangTimeout{2000};
};

/// Writes every option but the DSN.
void configureSentryOptions(ErrorReportingOptions& options, const QString& release);

/// The event to record, or none to drop it.
std::optional<ErrorEvent> beforeSendHook(ErrorEvent event);

/// Masks the user name in paths of the message, the frames and the breadcrumbs: "/Users/<name>/",
/// "/home/<name>/" and the home folder `home` wherever it lies ("" skips the last).
ErrorEvent beforeSendStripPII(ErrorEvent event, const QString& home);
/// The same with this user's home folder.
ErrorEvent beforeSendStripPII(ErrorEvent event);

}  // namespace ostrel
