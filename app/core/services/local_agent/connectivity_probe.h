#pragma once

// One HEAD request to a vendor through the proxy the program will use, classified for the
// checkup list: a program started from the desktop often lacks the proxy the desktop has.
#include "app/core/services/local_agent/system_proxy.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class HttpTransport;

enum class ConnectivityOutcome { reachable, unreachableWithSystemProxy, unreachable };

struct ConnectivityResult {
    ConnectivityOutcome outcome = ConnectivityOutcome::unreachable;
    std::chrono::milliseconds elapsed{0};
    std::optional<QString> error;
    /// Set only with unreachableWithSystemProxy.
    std::optional<SystemProxy> systemProxy;

    friend bool operator==(const ConnectivityResult&, const ConnectivityResult&) = default;
};

/// The proxy variables in the order the probe consults them.
inline const QStringList kProbeProxyVariables = {QStringLiteral("HTTPS_PROXY"), QStringLiteral("https_proxy"),
                                                 QStringLiteral("ALL_PROXY"), QStringLiteral("all_proxy")};

/// The first of kProbeProxyVariables that is set and not empty.
std::optional<QString> selectProxyValue(const QProcessEnvironment& env);

/// The host:port a proxy value routes through, user information kept: an http(s) address with
/// its port as written or the scheme's default; a bare "host:port" as it is; none for any other
/// scheme (a SOCKS proxy) or a value without a port.
std::optional<QString> extractProxyAuthority(const QString& value);

/// "export HTTPS_PROXY=" + the proxy's url, for the owner to copy.
QString proxyEnvCommand(const SystemProxy& proxy);

/// Reached, or why not: a desktop proxy the program's environment does not name is called out.
ConnectivityResult classifyConnectivity(const QProcessEnvironment& env, std::chrono::milliseconds elapsed,
                                        bool reached, const std::optional<SystemProxy>& systemProxy,
                                        const std::optional<QString>& error = std::nullopt);

using SystemProxyRead = std::function<QCoro::Task<std::optional<SystemProxy>>()>;

inline constexpr std::chrono::milliseconds kDefaultConnectivityTimeout{10'000};

/// HEADs `url` through the proxy `env` names (directly without one), connecting and waiting for
/// the answer at most `timeout` each. Any HTTP answer counts as reached. Never fails.
QCoro::Task<ConnectivityResult> probeConnectivity(std::shared_ptr<HttpTransport> transport, QProcessEnvironment env,
                                                  QUrl url, SystemProxyRead readProxy,
                                                  std::chrono::milliseconds timeout = kDefaultConnectivityTimeout);

}  // namespace ostrel
