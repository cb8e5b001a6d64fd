#pragma once

// The host for the agent harness that the owner runs as a web server on this computer. No child
// is started for a turn: the host attaches to the running harness, opens one harness session per
// turn, follows its events on the shared event socket until the turn ends, answers the harness's
// approval requests through the owner and archives the session afterwards.
#include "app/core/services/local_agent/dsh_rpc_client.h"
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_process.h"

#include <QProcessEnvironment>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class DshInstance;
class DshInstances;
class Preferences;
class Scheduler;

/// The checkup's hint when no harness answers: how to start it, or how to install it.
HostCheckHint dshSilenceHint(const std::optional<QString>& startCommand);

class DeepseekHarnessHost final : public LocalAgentHost, public CheckupHost {
public:
    struct Options {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<DshInstances> instances;
        std::shared_ptr<Preferences> preferences;
        /// Where the program and the harness's home are looked for.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        ProcessBounds bounds;
    };

    static inline const QString kHostId = QStringLiteral("deepseek_harness");
    /// How long the checkup's trial waits for the harness to list the app's tools.
    static constexpr std::chrono::seconds kToolTrialWait{8};
    /// How long a turn waits for the tools of its new grant to be listed before it warns.
    static constexpr std::chrono::seconds kToolsSyncedWait{3};

    explicit DeepseekHarnessHost(Options options);

    QString id() const override { return kHostId; }
    QString displayName() const override { return QStringLiteral("DeepSeek Harness"); }
    std::optional<QString> brandAsset() const override { return QStringLiteral("assets/brands/deepseek.svg"); }
    std::optional<QString> installUrl() const override { return QStringLiteral("https://www.npmjs.com/package/@deepseek-ai/dsh"); }
    std::optional<QString> terminalCommand() const override { return QStringLiteral("npx @deepseek-ai/dsh web"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::ownApiKey; }
    bool hasOwnWebTools() const override { return true; }
    bool needsListingToken() const override { return true; }
    bool acceptsManualExecutable() const override { return true; }

    QCoro::Task<HostProbe> probe() override;
    /// Connection errors of the harness leave as exceptions; every other outcome is a HostTurn.
    QCoro::Task<HostTurn> run(HostRunRequest request) override;
    QCoro::Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress,
                                     std::shared_ptr<ToolSurfaceProbe> toolSurface) override;
    QCoro::Task<void> setManualExecutablePath(std::optional<QString> path) override;

    /// The harness's model catalogue; none when no harness answers, it lists no model, or any
    /// call fails.
    QCoro::Task<std::optional<DshModelCatalog>> listModels();

    /// The quoted program path followed by " web", else the npx command when the harness's home
    /// exists, else none.
    QCoro::Task<std::optional<QString>> startCommand();
    QCoro::Task<std::optional<QString>> resolveExecutable();
    bool dshHomeExists() const;

    static QString composeBody(const HostRunRequest& request);
    static HostApprovalRequest approvalCard(const Json& payload);

private:
    QCoro::Task<std::optional<QString>> which();

    Options m_options;
};

}  // namespace ostrel
