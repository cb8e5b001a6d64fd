#pragma once

// The host of the Codex command-line agent: finds the program (the owner's manual and remembered
// paths first), shields it from the owner's own set-up through a controlled home, runs a turn
// through the program's app server when the turn may ask the owner, else as one `codex exec`
// child with JSON events, and runs the five-stage checkup.
#include "app/core/services/local_agent/codex_home.h"
#include "app/core/services/local_agent/codex_owner_config.h"
#include "app/core/services/local_agent/connectivity_probe.h"
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/services/local_agent/login_shell_proxy_env.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class HttpTransport;
class Preferences;
class Scheduler;

enum class CodexIsolation { controlledHome, ignoreUserConfig, inherited };

/// The agent's skills: the app's own ("ostrel-" folders, written into the controlled home) and
/// every other skill's text (which travels in the prompt).
struct CodexSkillSplit {
    CodexSkillTexts ostrelSkills;
    QStringList promptSkills;

    friend bool operator==(const CodexSkillSplit&, const CodexSkillSplit&) = default;
};

/// The time limits of this host's children and requests; tests shorten them.
struct CodexBounds {
    std::chrono::milliseconds which{5'000};
    std::chrono::milliseconds loginShell{8'000};
    std::chrono::milliseconds version{15'000};
    std::chrono::milliseconds loginStatus{10'000};
    std::chrono::milliseconds trial{90'000};
    std::chrono::milliseconds connectivity{10'000};
    /// "initialize" and the thread request of the app server.
    std::chrono::milliseconds appServerHandshake{30'000};
    std::chrono::milliseconds interrupt{10'000};
    ProcessBounds process;
};

/// How a Codex child is run: working folder, input, and what its environment carries.
struct CodexExecOptions {
    QString workdir;
    std::optional<QByteArray> standardInput;
    std::optional<QString> mcpToken;
    std::optional<QString> codexHome;
    std::optional<QString> keepEnvVar;
    /// With it, standard output goes line by line here as well as into the result.
    std::function<void(const QString&)> onLine;
    /// With it, a stop action that ends the child's tree is published once the child runs.
    HostCancelablePublisher onCancelable;
    /// Called after the run when nothing of the child's tree is left.
    std::function<void()> onTreeGone;
};

class CodexHost final : public LocalAgentHost, public StagedProbeHost, public CheckupHost {
public:
    struct Options {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<Preferences> preferences;
        std::shared_ptr<LoginShellProxyEnv> proxyEnv;
        QProcessEnvironment appEnvironment = QProcessEnvironment::systemEnvironment();
        CodexBounds bounds;
        /// For the connectivity stage; made on first use when none is given.
        std::shared_ptr<HttpTransport> transport;
        /// The desktop's proxy for the connectivity stage; GNOME's settings when none is given.
        SystemProxyRead readSystemProxy;
        /// The vendor's account origin, the default connectivity target.
        QUrl vendorOrigin = QUrl(QStringLiteral("https://auth.openai.com/"));
    };

    explicit CodexHost(Options options);
    ~CodexHost() override;

    QString id() const override { return QStringLiteral("codex"); }
    QString displayName() const override { return QStringLiteral("ChatGPT"); }
    std::optional<QString> brandAsset() const override { return QStringLiteral("assets/brands/openai.svg"); }
    std::optional<QString> installUrl() const override;
    std::optional<QString> loginCommand() const override { return QStringLiteral("codex login"); }
    std::optional<QString> terminalCommand() const override { return QStringLiteral("codex"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::subscription; }
    std::optional<QString> subscriptionName() const override { return QStringLiteral("ChatGPT"); }
    bool hasOwnWebTools() const override { return true; }
    bool needsListingToken() const override { return false; }
    bool acceptsManualExecutable() const override { return true; }

    QCoro::Task<HostTurn> run(HostRunRequest request) override;
    QCoro::Task<HostProbe> probe() override;
    /// `onVersion` once, when the login stage passed with a version.
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString&)> onVersion) override;
    QCoro::Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress,
                                     std::shared_ptr<ToolSurfaceProbe> toolSurface) override;
    QCoro::Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress,
                                     std::optional<CodexOwnerConfig> ownerConfig,
                                     std::shared_ptr<ToolSurfaceProbe> toolSurface);
    QCoro::Task<void> setManualExecutablePath(std::optional<QString> path) override;

    QCoro::Task<std::optional<QString>> resolveExecutable();
    /// Runs one Codex child: environment built for it, input always closed, SIGKILL to its group
    /// past `timeout`. Never throws.
    QCoro::Task<ProcessRunResult> exec(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                       CodexExecOptions options);
    const Options& options() const { return m_options; }
    /// One trial run of the program in `folder`, with a grant of the app's tool server or none.
    QCoro::Task<ProcessRunResult> runTrial(QString executable, QString folder, CodexOwnerConfig owner,
                                           std::optional<QString> home, std::optional<HostToolSurface> surface);

    static QStringList buildCandidatePaths(const QProcessEnvironment& env, const std::optional<QString>& manual,
                                           const std::optional<QString>& remembered);
    static CodexSkillSplit readSkills(const QString& workspaceDir);

    static std::optional<QString> keepEnvVarFor(const CodexOwnerConfig& owner);
    static CodexIsolation resolveIsolation(const CodexOwnerConfig& owner, const std::optional<QString>& home);
    static QStringList promptSkillsFor(const CodexSkillSplit& split, const std::optional<QString>& home);

    /// Exactly the child's environment: `base` without the app's own key and the program's
    /// internal variables, CODEX_HOME, the tool token (or none), PATH with the usual install
    /// folders first, and each captured proxy variable `base` lacks.
    static QProcessEnvironment buildChildEnv(const QProcessEnvironment& base, const std::optional<QString>& codexHome,
                                             const std::optional<QString>& keepEnvVar,
                                             const std::optional<QString>& mcpToken, const ProxyVariables& proxyEnv);
    static QStringList isolationArgs(CodexIsolation isolation);
    static QStringList execArgsFor(const CodexOwnerConfig& owner, CodexIsolation isolation,
                                   const HostRunRequest& request);
    static QStringList overrideArgs(const std::optional<QString>& effort, const std::optional<QString>& model);
    /// The token never goes on the command line: the program reads it from OSTREL_MCP_TOKEN.
    static QStringList toolSurfaceArgs(const std::optional<HostToolSurface>& surface);
    /// The token for OSTREL_MCP_TOKEN: only when the command line names the tool server.
    static std::optional<QString> toolTokenFor(const std::optional<HostToolSurface>& surface);
    static QString composeStdin(const QString& prompt, const QStringList& skillTexts,
                                const std::optional<QString>& systemPrompt);

    /// A failed run's reason is an error the program gave for this turn, never a warning, else how
    /// it ended; a custom provider's refusal of its key is said in words, by the provider's name.
    static HostTurn classifyRun(const CodexOwnerConfig& owner, const ProcessRunResult& result);
    static std::optional<HostActivity> activityFromLine(const QString& line);
    /// The error of a run's events: the last top-level error, else the first item error, each
    /// unwrapped from nested service errors.
    static std::optional<QString> errorDetail(const QString& stdoutText);
    static std::optional<HostAdvisory> detectAdvisory(const QString& stdoutText);
    static std::optional<QString> threadIdOf(const QString& stdoutText);
    static std::optional<QString> lastAgentMessage(const QString& stdoutText);
    static std::optional<QString> unwrapApiError(const std::optional<QString>& text);
    /// Standard error without what never says why a turn failed: the notice that the program reads
    /// its input, event records, and warnings with their indented lines (the program warns about
    /// its set-up on every run, whatever happens to the turn).
    static QString programErrorText(const QString& stderrText);
    /// The first non-blank line, trimmed and cut to 300 characters.
    static QString codexFirstMeaningfulLine(const QString& text);
    static bool matchesNotLoggedIn(const QString& text);

    // The checkup's pure steps.
    static HostProbe classifyProbeTrial(const ProcessRunResult& result, const QString& version);
    static QUrl probeUrlFor(const CodexOwnerConfig& owner, const QUrl& vendorOrigin);
    static HostCheck loginCheckFor(const CodexOwnerConfig& owner, const QString& statusText);
    static bool isLoggedOut(const QString& text);
    static QString extractVersion(const QString& text);

private:
    QCoro::Task<HostProbe> trialRoundTrip(QString executable, QString version, CodexOwnerConfig owner,
                                          std::shared_ptr<ToolSurfaceProbe> toolSurface,
                                          std::shared_ptr<std::optional<ToolSurfaceObservation>> observation);
    std::shared_ptr<HttpTransport> transport();

    Options m_options;
    std::shared_ptr<std::optional<QString>> m_cachedExecutable = std::make_shared<std::optional<QString>>();
};

}  // namespace ostrel
