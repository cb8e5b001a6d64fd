#pragma once

// The host of the Claude Code command-line program: one print-mode child per turn with a stream
// of JSON lines, and a staged probe (found, signed in, answering). Every child of this host (look-
// ups, probes, turns) goes through one runner, so environment, cancel hook and bounds agree.
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"

#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;

/// The time limits of this host's children; tests shorten them.
struct ClaudeCodeBounds {
    std::chrono::milliseconds which{5'000};
    std::chrono::milliseconds loginShell{8'000};
    std::chrono::milliseconds version{15'000};
    std::chrono::milliseconds authStatus{10'000};
    std::chrono::milliseconds trial{60'000};
    ProcessBounds process;
};

/// What a turn's classification reads of the program's output, kept while the lines stream by.
class ClaudeOutputDigest;

class ClaudeCodeHost final : public LocalAgentHost, public StagedProbeHost {
public:
    struct Options {
        std::shared_ptr<Scheduler> scheduler;
        /// Shared with the other hosts: one login-shell run serves them all for a minute.
        std::shared_ptr<LoginShellProxyEnv> proxyEnv;
        /// The app's own environment: the parent of every child's, and where HOME and SHELL come from.
        QProcessEnvironment appEnvironment = QProcessEnvironment::systemEnvironment();
        ClaudeCodeBounds bounds;
    };

    struct ExecOptions {
        QString workdir;
        std::optional<QByteArray> standardInput;
        std::optional<std::chrono::milliseconds> toolTimeout;
        HostCancelablePublisher onCancelable;
        /// With it, standard output goes line by line here and is not collected.
        std::function<void(const QString&)> onLine;
    };

    explicit ClaudeCodeHost(Options options);

    QString id() const override { return QStringLiteral("claudecode"); }
    QString displayName() const override { return QStringLiteral("Claude Code"); }
    std::optional<QString> brandAsset() const override { return QStringLiteral("assets/brands/claude.svg"); }
    std::optional<QString> installUrl() const override;
    std::optional<QString> loginCommand() const override { return QStringLiteral("/login"); }
    std::optional<QString> terminalCommand() const override { return QStringLiteral("claude"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::proprietaryCli; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::subscription; }
    std::optional<QString> subscriptionName() const override { return QStringLiteral("Claude"); }
    bool hasOwnWebTools() const override { return true; }
    bool needsListingToken() const override { return false; }

    QCoro::Task<HostProbe> probe() override;
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString&)> onVersion) override;
    QCoro::Task<HostTurn> run(HostRunRequest request) override;

    /// The program's path, cached while it stays executable; none when it cannot be found.
    QCoro::Task<std::optional<QString>> resolveExecutable();

    /// A child's environment: `parent` without the program's own session and key variables, PATH
    /// with the usual install folders first, USER and LOGNAME filled in, and each captured proxy
    /// variable the parent lacks.
    static QProcessEnvironment buildChildEnv(const QProcessEnvironment& parent, const ProxyVariables& proxyEnv,
                                             std::optional<std::chrono::milliseconds> toolTimeout);

    /// The turn's arguments; the tool-surface part names `mcpConfigPath` (see toolSurfaceArgs).
    static QStringList runArgs(const HostRunRequest& request, const QString& mcpConfigPath = {});
    /// The tool server's configuration is read from the file `mcpConfigPath` (holding
    /// mcpConfigJson), never passed as text: a command line is readable by every local user.
    static QStringList toolSurfaceArgs(const std::optional<HostToolSurface>& surface, bool allowOwnerCapabilities,
                                       const QString& mcpConfigPath);
    static QByteArray mcpConfigJson(const HostToolSurface& surface);

    /// The activities of one output line. `pendingTasks` holds the turn's background tasks still
    /// running; `serverName` is the app's tool server, whose own calls are not reported.
    static QList<HostActivity> parseActivityLine(const QString& line, QSet<QString>& pendingTasks,
                                                 const std::optional<QString>& serverName);
    static QList<HostActivity> parseActivityObject(const Json& event, QSet<QString>& pendingTasks,
                                                   const std::optional<QString>& serverName);

    static HostTurn classifyRun(const ProcessRunResult& result);
    static HostTurn classifyRun(const ProcessRunResult& result, const ClaudeOutputDigest& digest);
    static HostTurn classifyTurnOutput(int exitCode, const QString& stderrText, const QString& stdoutText);
    static HostProbe classifyProbeTrial(const ProcessRunResult& result, const QString& version);
    static bool isLoggedOut(const QString& text);
    static QString extractVersion(const QString& text);
    /// This host's first meaningful line: the program's start-up record is skipped unless it is
    /// the only line; cut to 300 characters.
    static QString claudeFirstMeaningfulLine(const QString& text);

private:
    QCoro::Task<ProcessRunResult> exec(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                       ExecOptions options);
    QCoro::Task<HostProbe> trialRoundTrip(QString executable, QString version);

    Options m_options;
    std::shared_ptr<std::optional<QString>> m_cachedExecutable = std::make_shared<std::optional<QString>>();
};

}  // namespace ostrel
