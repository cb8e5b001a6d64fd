/*
 * Reads the desktop's proxy by running the settings program and parsing what it prints. The parser
 * first gathers the lines into a table keyed by schema and key, then looks at the mode, and then
 * tries the https entry before the http one. Failure of the run, a timeout and unusable settings
 * all end in the same empty result.
 */
#include "app/core/services/local_agent/system_proxy.h"

#include <QHash>
#include <algorithm>

namespace ostrel {

namespace {

const QString kGnomeProxySchema = QStringLiteral("org.gnome.system.proxy");

/// A GVariant text value: a quoted string loses its quotes; anything else stays as written.
QString gvariantText(const QString& value) {
    // The size check keeps a lone quote character from being taken for a quoted string.
    if (value.size() >= 2 && (value.front() == u'\'' || value.front() == u'"') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

std::optional<SystemProxy> proxyFrom(const QHash<QString, QString>& settings, const QString& schema) {
    const QString host = settings.value(schema + QStringLiteral(" host")).trimmed();
    if (host.isEmpty()) return std::nullopt;
    // An empty port passes the digit loop but fails in toInt. A value with a type in front, such
    // as "uint32 8080", fails at its first letter.
    const QString portText = settings.value(schema + QStringLiteral(" port"));
    for (const QChar c : portText)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const int port = portText.toInt(&ok);
    // GNOME keeps 0 for "no port"; nothing listens there.
    if (!ok || port <= 0 || port > 65535) return std::nullopt;
    return SystemProxy{host, port};
}

}  // namespace

std::optional<SystemProxy> parseGnomeProxySettings(const QString& text) {
    // Lines read "<schema> <key> <value>"; a later line replaces an earlier one.
    QHash<QString, QString> settings;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        const qsizetype schemaEnd = trimmed.indexOf(u' ');
        if (schemaEnd <= 0) continue;
        const QStringView rest = trimmed.mid(schemaEnd + 1).trimmed();
        const qsizetype keyEnd = rest.indexOf(u' ');
        if (keyEnd <= 0) continue;
        // "org.gnome.system.proxy.https host 'proxy.lan'" is stored under
        // "org.gnome.system.proxy.https host" as proxy.lan. The value is all that follows the key,
        // so spaces inside it survive.
        settings.insert(trimmed.left(schemaEnd).toString() + u' ' + rest.left(keyEnd).toString(),
                        gvariantText(rest.mid(keyEnd + 1).trimmed().toString()));
    }
    // Checked first because hosts and ports may still be set while another mode is chosen.
    if (settings.value(kGnomeProxySchema + QStringLiteral(" mode")) != QStringLiteral("manual")) return std::nullopt;
    // An https entry with a host but an unusable port also falls through to http.
    if (auto https = proxyFrom(settings, kGnomeProxySchema + QStringLiteral(".https"))) return https;
    return proxyFrom(settings, kGnomeProxySchema + QStringLiteral(".http"));
}

QCoro::Task<std::optional<SystemProxy>> readSystemProxy(std::shared_ptr<Scheduler> scheduler,
                                                        SystemProxyReader reader) {
    ProcessLaunch launch{.program = reader.program,
                     .arguments = {QStringLiteral("list-recursively"), kGnomeProxySchema},
                     .environment = reader.environment};
    ProcessBounds bounds = reader.processBounds;
    // Starting the program may not be allowed more time than the whole read.
    bounds.start = std::min(bounds.start, reader.bound);
    auto running = runProcess(std::move(launch), reader.bound, std::move(scheduler), {.bounds = bounds});
    const ProcessRunResult result = co_await std::move(running);
    if (result.error || result.timedOut) co_return std::nullopt;
    co_return parseGnomeProxySettings(result.standardOutput);
}

}  // namespace ostrel
