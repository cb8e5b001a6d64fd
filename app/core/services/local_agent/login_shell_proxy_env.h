#pragma once

// The proxy variables of the user's interactive login shell. An app started from the desktop does
// not inherit the shell's set-up, yet agent programs often need its proxy to reach their vendor.
#include "app/framework/async/shared_completion.h"
#include "app/core/services/local_agent/local_agent_process.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;

/// Variable name to value.
using ProxyVariables = QMap<QString, QString>;

/// The variables a capture keeps.
inline const QStringList kLoginShellProxyNames = {
    QStringLiteral("http_proxy"), QStringLiteral("https_proxy"), QStringLiteral("all_proxy"),
    QStringLiteral("no_proxy"),   QStringLiteral("HTTP_PROXY"),  QStringLiteral("HTTPS_PROXY"),
    QStringLiteral("ALL_PROXY"),  QStringLiteral("NO_PROXY")};

class LoginShellProxyEnv {
public:
    static constexpr std::chrono::milliseconds kDefaultShellBound{8'000};
    static constexpr std::chrono::milliseconds kCacheLifetime{60'000};

    /// The shell is `SHELL` of `appEnvironment` ("/bin/sh" without one), run with that environment.
    explicit LoginShellProxyEnv(std::shared_ptr<Scheduler> scheduler,
                                QProcessEnvironment appEnvironment = QProcessEnvironment::systemEnvironment(),
                                std::chrono::milliseconds shellBound = kDefaultShellBound,
                                ProcessBounds processBounds = {});

    /// The shell's proxy variables, possibly none. One shell run serves every capture for a
    /// minute, failures included; a shell that outlives its bound is killed with its group.
    /// Captures that overlap share one run. Never fails.
    QCoro::Task<ProxyVariables> capture();

    /// The proxy variables among "env" output lines "NAME=value" (values trimmed, empty ones
    /// skipped; a later line wins).
    static ProxyVariables parse(const QString& text);

private:
    struct Cache {
        std::optional<ProxyVariables> variables;
        qint64 capturedAtMs = 0;
        std::optional<SharedCompletion<ProxyVariables>> running;
    };

    static QCoro::Task<ProxyVariables> runShell(std::shared_ptr<Cache> cache, std::shared_ptr<Scheduler> scheduler,
                                                ProcessLaunch launch, std::chrono::milliseconds bound,
                                                ProcessBounds processBounds);

    std::shared_ptr<Scheduler> m_scheduler;
    QProcessEnvironment m_appEnvironment;
    std::chrono::milliseconds m_shellBound;
    ProcessBounds m_processBounds;
    std::shared_ptr<Cache> m_cache = std::make_shared<Cache>();
};

}  // namespace ostrel
