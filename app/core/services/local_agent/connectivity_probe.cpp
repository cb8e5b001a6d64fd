/*
 * Finds out whether a URL answers when it is asked through the proxy that a given environment
 * names. probeConnectivity() reads the desktop proxy, reduces the environment's value to an
 * authority, turns that into a QNetworkProxy and sends the request; classifyConnectivity() then
 * sorts the outcome. The desktop proxy is never used for sending: it only helps to explain a
 * failure.
 */
#include "app/core/services/local_agent/connectivity_probe.h"

#include "app/core/network/http_transport.h"
#include "app/framework/time/scheduler.h"

#include <QNetworkProxy>

namespace ostrel {

namespace {

/// The proxy of an authority "[user[:password]@]host:port".
std::optional<QNetworkProxy> proxyForAuthority(const QString& authority) {
    // The added scheme lets QUrl split user, password, host and port. port() is -1 when none is
    // written, so the check below refuses both a missing port and port 0.
    const QUrl url(QStringLiteral("http://") + authority, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0) return std::nullopt;
    return QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port()), url.userName(), url.password());
}

}  // namespace

std::optional<QString> selectProxyValue(const QProcessEnvironment& env) {
    for (const QString& name : kProbeProxyVariables) {
        // An unset variable reads as empty, so unset and blank ones both fall through to the next
        // name.
        const QString value = env.value(name);
        if (!value.isEmpty()) return value;
    }
    return std::nullopt;
}

std::optional<QString> extractProxyAuthority(const QString& value) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    const qsizetype schemeEnd = trimmed.indexOf(QStringLiteral("://"));
    // A bare `proxy.local:8080` has no authority in QUrl's eyes and drops to the last line, which
    // takes it as written if it holds a colon.
    if (url.isValid() && !url.authority().isEmpty() && schemeEnd > 0) {
        const QString scheme = url.scheme().toLower();
        if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) return std::nullopt;
        // The authority as written, not as QUrl normalises it.
        QString authority = trimmed.mid(schemeEnd + 3);
        for (const QChar end : {u'/', u'?', u'#'}) {
            const qsizetype at = authority.indexOf(end);
            if (at >= 0) authority.truncate(at);
        }
        if (url.port() >= 0) return authority;
        const qsizetype at = authority.lastIndexOf(u'@');
        QString host = authority.mid(at + 1);
        if (host.endsWith(u':')) host.chop(1);
        const QString port = scheme == QStringLiteral("https") ? QStringLiteral("443") : QStringLiteral("80");
        return (at > 0 ? authority.left(at + 1) : QString()) + host + u':' + port;
    }
    return trimmed.contains(u':') ? std::optional<QString>(trimmed) : std::nullopt;
}

QString proxyEnvCommand(const SystemProxy& proxy) {
    return QStringLiteral("export HTTPS_PROXY=") + proxy.url();
}

ConnectivityResult classifyConnectivity(const QProcessEnvironment& env, std::chrono::milliseconds elapsed,
                                        bool reached, const std::optional<SystemProxy>& systemProxy,
                                        const std::optional<QString>& error) {
    if (reached) return ConnectivityResult{.outcome = ConnectivityOutcome::reachable, .elapsed = elapsed};
    // The desktop proxy is reported only when the environment names none; with a variable set, the
    // failure is a plain `unreachable`.
    if (systemProxy && !selectProxyValue(env)) {
        return ConnectivityResult{.outcome = ConnectivityOutcome::unreachableWithSystemProxy,
                                  .elapsed = elapsed,
                                  .error = error,
                                  .systemProxy = systemProxy};
    }
    return ConnectivityResult{.outcome = ConnectivityOutcome::unreachable, .elapsed = elapsed, .error = error};
}

QCoro::Task<ConnectivityResult> probeConnectivity(std::shared_ptr<HttpTransport> transport, QProcessEnvironment env,
                                                  QUrl url, SystemProxyRead readProxy,
                                                  std::chrono::milliseconds timeout) {
    std::optional<SystemProxy> systemProxy;
    if (readProxy) {
        auto reading = readProxy();
        systemProxy = co_await std::move(reading);
    }
    // Taken after the desktop proxy was read, so that reading does not count towards the elapsed
    // time.
    const qint64 startedMs = transport->scheduler().nowMs();

    HttpRequest request;
    request.method = QByteArrayLiteral("HEAD");
    request.url = std::move(url);
    request.timeouts = HttpTimeouts{.connect = timeout, .send = timeout, .receive = timeout};
    request.acceptAnyStatus = true;
    // Direct unless replaced below. A value that extractProxyAuthority() declines, such as a
    // socks5 address, leaves this in place.
    request.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    if (const std::optional<QString> value = selectProxyValue(env)) {
        if (const std::optional<QString> authority = extractProxyAuthority(*value)) {
            const std::optional<QNetworkProxy> proxy = proxyForAuthority(*authority);
            // An authority that cannot be turned into a proxy ends the probe here, before any
            // request is sent.
            if (!proxy) {
                const auto elapsed = std::chrono::milliseconds(transport->scheduler().nowMs() - startedMs);
                co_return classifyConnectivity(env, elapsed, false, systemProxy,
                                               QStringLiteral("unusable proxy address: ") + *authority);
            }
            request.proxy = proxy;
        }
    }

    std::optional<QString> error;
    try {
        auto sending = transport->send(std::move(request));
        co_await std::move(sending);
    } catch (const std::exception& failure) {
        // A failed send becomes data: its text is the result's error, and an unset error is what
        // counts as reached below.
        error = QString::fromUtf8(failure.what());
    }
    const auto elapsed = std::chrono::milliseconds(transport->scheduler().nowMs() - startedMs);
    co_return classifyConnectivity(env, elapsed, !error, systemProxy, error);
}

}  // namespace ostrel
