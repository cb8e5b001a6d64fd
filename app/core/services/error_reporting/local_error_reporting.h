#pragma once

#include "app/core/services/error_reporting/error_event.h"
#include "app/core/services/shell/shell_services.h"

namespace ostrel {

/// Error reporting without a transport: events that pass the filter go to the console and, as
/// JSON lines, to an owner-only file. Nothing leaves the machine, whether a DSN is set or not.
/// Reports are recorded only once `start` enabled the client.
class LocalErrorReporting final : public ErrorReporting {
public:
    static constexpr qint64 defaultSinkLimit = 1024 * 1024;

    LocalErrorReporting(QString sinkPath, QString dsn, qint64 sinkLimit = defaultSinkLimit);

    QCoro::Task<void> start(QString release) override;
    void captureUncaughtError(const QString& error, const QString& stackTrace) override;
    void captureHandledFailure(const QString& area, const QList<QPair<QString, QString>>& context,
                               const QString& message) override;
    void setUser(const std::optional<QString>& userId) override;
    /// A fatal event with the signal as its exception, the crashed run's frames, and its route
    /// and release as tags.
    void captureFatalSignal(const FatalSignalReport& report) override;

    bool enabled() const { return m_enabled; }
    const ErrorReportingOptions& options() const { return m_options; }

private:
    void record(ErrorEvent event);
    void appendToSink(const QByteArray& line);

    QString m_sinkPath;
    qint64 m_sinkLimit;
    ErrorReportingOptions m_options;
    bool m_enabled = false;
    std::optional<QString> m_userId;
};

/// The application's reporting: the sink "error_reports.jsonl" in the support folder, the DSN from
/// the setting OSTREL_ERROR_REPORTING_DSN.
std::shared_ptr<ErrorReporting> makeLocalErrorReporting();

}  // namespace ostrel
