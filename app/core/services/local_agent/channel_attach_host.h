#pragma once

// The host for agents the app does not start per turn. An attached terminal session answers by
// itself through the machine channel: the host checks that the channel is alive and waits until
// the session's own reply shows in the conversation's transcript. A declared service names a run
// command: the host runs it through the shell with the prompt on standard input and takes its
// standard output as the reply.
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_process.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class Scheduler;

/// The machine channel's discovery file as this host reads it.
struct ChannelDiscovery {
    quint16 port = 0;
    QString token;

    friend bool operator==(const ChannelDiscovery&, const ChannelDiscovery&) = default;
};

enum class ChannelPing { alive, unauthorized, dead, timedOut };

class ChannelAttachHost final : public LocalAgentHost, public StagedProbeHost {
public:
    struct Options {
        std::shared_ptr<Scheduler> scheduler;
        /// Empty: "machine_channel.json" in the application support folder.
        QString discoveryPath;
        ProcessBounds bounds;
        /// Bounds sending the ping and waiting for its answer.
        std::chrono::milliseconds pingBound = std::chrono::seconds(20);
    };

    static inline const QString kHostId = QStringLiteral("machine-channel");
    static inline const QString kProtocolVersion = QStringLiteral("machine_channel/1");
    static constexpr std::chrono::milliseconds kPollInterval{1500};
    static constexpr int kTranscriptBudget = 65536;
    /// Standard output of a declared command beyond this is dropped.
    static constexpr qsizetype kMaxCommandOutputBytes = 4 * 1024 * 1024;

    explicit ChannelAttachHost(Options options, std::optional<QString> instanceId = std::nullopt,
                               std::optional<QString> instanceName = std::nullopt);

    QString id() const override { return m_instanceId.value_or(kHostId); }
    QString displayName() const override;
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::channelAgent; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::ownIdentity; }
    bool hasOwnWebTools() const override { return true; }
    bool needsListingToken() const override { return false; }
    bool allowsInstances() const override { return true; }
    std::shared_ptr<LocalAgentHost> forInstance(const QString& id, const std::optional<QString>& name) const override;

    QCoro::Task<HostProbe> probe() override;
    /// Reports the channel's protocol version before the ping.
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString& version)> onVersion) override;
    QCoro::Task<HostTurn> run(HostRunRequest request) override;

    /// None when the file is missing, not an object, or lacks a port from 1 to 65535 or a token.
    static std::optional<ChannelDiscovery> readDiscovery(const QString& path);
    /// A short form of a process's output for error details.
    static QString condenseProcessOutput(const QString& text);
    /// The variables a declared command gets on top of the app's environment.
    static QProcessEnvironment declaredCommandEnvironment(const HostRunRequest& request);

    /// "POST /v1/ping": a route the channel answers without any effect (404 once the bearer
    /// passed), so liveness checks never activate an agent or fetch a token.
    QCoro::Task<ChannelPing> ping(quint16 port, QString token);

private:
    QString discoveryPath() const;
    QCoro::Task<HostTurn> runDeclaredCommand(HostRunRequest request, QString command);

    Options m_options;
    std::optional<QString> m_instanceId;
    std::optional<QString> m_instanceName;
};

}  // namespace ostrel
