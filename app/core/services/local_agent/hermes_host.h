/*
 * Fits the Hermes program into the app's host interface, with fixed facts answered inline and the
 * real work done in coroutines. Probing and running both begin with resolveExecutable; a run then
 * shapes its input with composePrompt and mcpServersFor. The static helpers start no process and
 * hold no state, so each can be used without a host object.
 */
#pragma once

// The host for the Hermes agent, reached through its protocol server "hermes-acp". An agent bound
// to it names a Hermes profile (a home folder with the agent's memory, persona and skills).
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace ostrel {

class Scheduler;

class HermesHost final : public LocalAgentHost, public StagedProbeHost {
public:
    // Handed on to every child process and client the host starts; the shared pointer keeps the
    // scheduler alive for as long as the host.
    struct Options {
        std::shared_ptr<Scheduler> scheduler;
        ProcessBounds bounds;
    };

    explicit HermesHost(Options options);

    QString id() const override { return QStringLiteral("hermes"); }
    QString displayName() const override { return QStringLiteral("Hermes"); }
    std::optional<QString> brandAsset() const override { return QStringLiteral("assets/hermes.png"); }
    std::optional<QString> installUrl() const override {
        return QStringLiteral("https://github.com/hermes-agent/hermes-agent");
    }
    std::optional<QString> loginCommand() const override { return QStringLiteral("hermes setup"); }
    std::optional<QString> terminalCommand() const override { return QStringLiteral("hermes"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::ownIdentity; }
    bool hasOwnWebTools() const override { return true; }
    bool needsListingToken() const override { return false; }
    bool needsProfileSkills() const override { return true; }

    QCoro::Task<HostProbe> probe() override;
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString& version)> onVersion) override;
    QCoro::Task<HostTurn> run(HostRunRequest request) override;
    QCoro::Task<QList<HostProfileOption>> listProfiles() override;

    /// Searched again on every call.
    QCoro::Task<std::optional<QString>> resolveExecutable();
    // Only builds the list, from its argument and HOME; whether a path exists is left to
    // resolveExecutable.
    static QStringList candidatePaths(const QString& defaultHome);
    static QList<Json> mcpServersFor(const std::optional<HostToolSurface>& toolSurface);
    static QString composePrompt(const HostRunRequest& request);
    static QString extractVersion(const QString& text);

private:
    // Read again after a probe or run has waited, so the host must outlive the tasks it has
    // returned.
    Options m_options;
};

}  // namespace ostrel
