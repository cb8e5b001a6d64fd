/*
 * Turns failures into events and keeps them as JSON lines in a file of bounded size. Each capture
 * method fills an ErrorEvent and hands it to `record`, which adds the current user, runs the
 * filter, prints the result and passes the line on to `appendToSink`. `start` has to come first:
 * until it has run, captures and `setUser` return without effect, so a user set earlier is not
 * remembered. Nothing here takes a lock, so calls must not overlap.
 */
#include "app/core/services/error_reporting/local_error_reporting.h"

#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

namespace {

Json frameToJson(const ErrorStackFrame& frame) {
    Json json = Json::object();
    if (frame.absPath) json["abs_path"] = *frame.absPath;
    if (frame.fileName) json["filename"] = *frame.fileName;
    if (frame.function) json["function"] = *frame.function;
    return json;
}

// Unset optionals leave their key out, while "tags" and "contexts" are written even when empty.
// Both become objects, so of two entries with the same key the later one wins.
Json errorEventToJson(const ErrorEvent& event) {
    Json json = Json::object();
    json["level"] = event.level;
    if (event.message) json["message"] = *event.message;
    if (event.exceptions) {
        Json list = Json::array();
        for (const ErrorException& exception : *event.exceptions) {
            Json item = {{"type", exception.type}};
            if (exception.value) item["value"] = *exception.value;
            if (exception.frames) {
                Json frames = Json::array();
                for (const ErrorStackFrame& frame : *exception.frames) frames.push_back(frameToJson(frame));
                item["frames"] = std::move(frames);
            }
            list.push_back(std::move(item));
        }
        json["exceptions"] = std::move(list);
    }
    if (event.breadcrumbs) {
        Json list = Json::array();
        for (const ErrorBreadcrumb& crumb : *event.breadcrumbs) {
            Json item = {{"category", crumb.category}};
            if (crumb.message) item["message"] = *crumb.message;
            list.push_back(std::move(item));
        }
        json["breadcrumbs"] = std::move(list);
    }
    Json tags = Json::object();
    for (const auto& [key, value] : event.tags) tags[key.toStdString()] = value;
    json["tags"] = std::move(tags);
    Json contexts = Json::object();
    for (const auto& [name, values] : event.contexts) contexts[name.toStdString()] = values;
    json["contexts"] = std::move(contexts);
    if (event.userId) json["user"] = {{"id", *event.userId}};
    return json;
}

/// One frame per line of the trace; the text keeps whatever form the trace had.
std::optional<QList<ErrorStackFrame>> framesOfTrace(const QString& stackTrace) {
    // No trace means no "frames" key in the record, not an empty list.
    if (stackTrace.isEmpty()) return std::nullopt;
    QList<ErrorStackFrame> frames;
    for (const QString& line : stackTrace.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        ErrorStackFrame frame;
        frame.function = line.trimmed();
        frames.push_back(std::move(frame));
    }
    return frames;
}

/// A line as backtrace_symbols_fd writes it: "/path/to/module(symbol+0x1c)[0x7f...]". The module's
/// path goes where the filter masks paths.
ErrorStackFrame frameOfCrashLine(const QString& line) {
    ErrorStackFrame frame;
    // For "/opt/app/bin(main+0x1c)[0x7f]" the parenthesis splits the line into absPath
    // "/opt/app/bin", fileName "bin" and function "(main+0x1c)[0x7f]". Without one, or with one at
    // the very start, there is no module to take out and the whole line becomes the function.
    const qsizetype open = line.indexOf(QLatin1Char('('));
    if (open <= 0) {
        frame.function = line.trimmed();
        return frame;
    }
    const QString module = line.left(open);
    if (QFileInfo(module).isAbsolute()) frame.absPath = module;
    frame.fileName = QFileInfo(module).fileName();
    frame.function = line.mid(open).trimmed();
    return frame;
}

}  // namespace

LocalErrorReporting::LocalErrorReporting(QString sinkPath, QString dsn, qint64 sinkLimit)
    : m_sinkPath(std::move(sinkPath)), m_sinkLimit(sinkLimit) {
    m_options.dsn = std::move(dsn);
}

QCoro::Task<void> LocalErrorReporting::start(QString release) {
    // A repeated start keeps the first release. The options are filled in before the flag is set,
    // so no event is recorded without them.
    if (m_enabled) co_return;
    configureSentryOptions(m_options, release);
    m_enabled = true;
    qInfo().noquote() << "[error_reporting] recording locally to" << m_sinkPath << "; release" << release;
}

void LocalErrorReporting::captureUncaughtError(const QString& error, const QString& stackTrace) {
    if (!m_enabled) return;
    ErrorEvent event;
    event.exceptions = QList<ErrorException>{{QStringLiteral("UncaughtError"), error, framesOfTrace(stackTrace)}};
    record(std::move(event));
}

void LocalErrorReporting::captureHandledFailure(const QString& area, const QList<QPair<QString, QString>>& context,
                                                const QString& message) {
    if (!m_enabled) return;
    ErrorEvent event;
    event.level = QStringLiteral("info");
    event.message = area + QStringLiteral(": ") + message;
    event.tags.push_back({QStringLiteral("handled_failure"), area});
    event.contexts = context;
    record(std::move(event));
}

void LocalErrorReporting::captureFatalSignal(const FatalSignalReport& report) {
    if (!m_enabled) return;
    ErrorEvent event;
    event.level = QStringLiteral("fatal");
    std::optional<QList<ErrorStackFrame>> frames;
    if (!report.frames.isEmpty()) {
        frames.emplace();
        for (const QString& line : report.frames) frames->push_back(frameOfCrashLine(line));
    }
    event.exceptions = QList<ErrorException>{{report.signalName, report.summary(), std::move(frames)}};
    event.tags.push_back({QStringLiteral("fatal_signal"), report.signalName});
    if (!report.release.isEmpty()) event.tags.push_back({QStringLiteral("crashed_release"), report.release});
    if (!report.route.isEmpty()) event.tags.push_back({QStringLiteral("route"), report.route});
    record(std::move(event));
}

void LocalErrorReporting::setUser(const std::optional<QString>& userId) {
    if (!m_enabled) return;
    // An empty id clears the user just as a missing one does.
    if (userId && !userId->isEmpty()) m_userId = userId;
    else m_userId.reset();
}

void LocalErrorReporting::record(ErrorEvent event) {
    // Set before the filter runs, so the filter sees the user id and can change or remove it.
    event.userId = m_userId;
    std::optional<ErrorEvent> kept =
        m_options.beforeSend ? m_options.beforeSend(std::move(event)) : std::optional<ErrorEvent>(std::move(event));
    if (!kept) return;
    // Indent -1 gives a single line and JSON escapes line breaks inside strings, so one event is
    // one line of the sink. `replace` puts a replacement character for invalid UTF-8, where the
    // default handler would throw.
    const QByteArray line =
        QByteArray::fromStdString(errorEventToJson(*kept).dump(-1, ' ', false, Json::error_handler_t::replace));
    qWarning().noquote() << "[error_report]" << QString::fromUtf8(line);
    appendToSink(line + '\n');
}

void LocalErrorReporting::appendToSink(const QByteArray& line) {
    // A line that alone exceeds the limit is dropped before the file is touched; the trimming
    // below relies on this, since even an empty file would have no room for it.
    if (line.size() > m_sinkLimit) return;
    QDir().mkpath(QFileInfo(m_sinkPath).absolutePath());
    QFile file(m_sinkPath);
    const bool created = !file.exists();
    if (!created && file.size() + line.size() > m_sinkLimit) {
        // Keeps the newer half, cut at a line boundary so every kept line stays whole JSON.
        if (!file.open(QIODevice::ReadOnly)) return;
        QByteArray content = file.readAll();
        file.close();
        // With a limit of 100, a file of 90 and a line of 30, the search for a line end starts at
        // byte 45; if it finds one at 60, bytes 61 to 89 stay and 29 + 30 fits.
        const qsizetype cut = content.indexOf('\n', content.size() / 2);
        content = cut < 0 ? QByteArray() : content.mid(cut + 1);
        // The newer half may still be too much next to a long line, so the oldest remaining lines
        // go one by one until the new one fits.
        while (!content.isEmpty() && content.size() + line.size() > m_sinkLimit) {
            const qsizetype next = content.indexOf('\n');
            content = next < 0 ? QByteArray() : content.mid(next + 1);
        }
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(content);
        file.write(line);
        return;
    }
    // `NewOnly` fails if the file appeared since the check above; the report is then dropped.
    if (created) {
        // Created owner-only before anything is written: reports may hold paths and messages.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else if (!file.open(QIODevice::Append)) {
        return;
    }
    file.write(line);
}

// Path and DSN are read once, here; a later change of the environment does not reach the client.
std::shared_ptr<ErrorReporting> makeLocalErrorReporting() {
    return std::make_shared<LocalErrorReporting>(
        QDir(AppPaths::supportDir()).filePath(QStringLiteral("error_reports.jsonl")),
        qEnvironmentVariable("OSTREL_ERROR_REPORTING_DSN"));
}

}  // namespace ostrel
