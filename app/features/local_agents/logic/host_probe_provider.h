#pragma once

// Whether each added service's program is ready, for the agents page, and the five-stage checkup
// of the hosts that have one while it fills in. One probe runs per host at a time and callers
// share it; generations keep a probe that was evicted or outlived from writing stale state.
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct LocalAgentHostProbes {
    /// The last finished probe of each host.
    QHash<QString, HostProbe> probes;
    /// Hosts whose probe is running.
    QSet<QString> inFlight;
    /// Versions reported early by staged probes still running.
    QHash<QString, QString> detectedVersions;
    /// The latest checkup, intermediate or final, of the hosts that run one.
    QHash<QString, HostCheckup> checkups;

    struct Changes {
        std::optional<QHash<QString, HostCheckup>> checkups;
        std::optional<QHash<QString, QString>> detectedVersions;
        std::optional<QSet<QString>> inFlight;
    };
    LocalAgentHostProbes copyWith(Changes changes) const;

    std::optional<HostProbe> forHost(const QString& id) const;
    std::optional<QString> detectedVersionFor(const QString& id) const;
    bool isProbingHost(const QString& id) const { return inFlight.contains(id); }
    std::optional<HostCheckup> checkupFor(const QString& id) const;
    /// Each probed host: whether it is ready.
    QHash<QString, bool> readiness() const;

    friend bool operator==(const LocalAgentHostProbes&, const LocalAgentHostProbes&) = default;
};

class LocalAgentHostProbeNotifier final : public Notifier<LocalAgentHostProbes> {
public:
    /// The hosts of the added services, read at each refresh.
    using HostSource = std::function<LocalAgentHostList()>;

    LocalAgentHostProbeNotifier(HostSource hosts, bool enabled, std::shared_ptr<ToolSurfaceProbe> toolSurface);

    /// Probes every added host that has no probe running, all at once; completes when all have
    /// finished. Does nothing while local agents are disabled.
    QCoro::Task<void> refresh();
    /// Probes one host, or joins its running probe; none while local agents are disabled.
    QCoro::Task<std::optional<HostProbe>> probeSingle(std::shared_ptr<LocalAgentHost> host);
    /// Forgets a host: a probe still running for it stores nothing.
    void evict(const QString& hostId);
    /// What a turn learned of the host's program on the way: not found, the host reads as not
    /// installed at once (its checkup, from before, goes); found, a stale not-installed state goes.
    /// A probe that runs tells for itself.
    void noteProgramFound(const QString& hostId, bool found);

private:
    using RunningProbe = std::shared_ptr<SharedCompletion<HostProbe>>;

    QCoro::Task<HostProbe> probeAndPublish(std::shared_ptr<LocalAgentHost> host);
    QCoro::Task<HostProbe> probeSafely(std::shared_ptr<LocalAgentHost> host, quint64 generation);
    void publishCheckup(const QString& id, const HostCheckup& checkup, quint64 generation);
    void dropCheckup(const QString& id, quint64 generation);
    void publishDetected(const QString& id, const QString& version);

    HostSource m_hosts;
    bool m_enabled;
    std::shared_ptr<ToolSurfaceProbe> m_toolSurface;
    QHash<QString, RunningProbe> m_running;
    QHash<QString, quint64> m_generations;
};

/// The tool-surface probe handed to checkups: trials against throw-away tool servers of the app.
extern const Provider<std::shared_ptr<ToolSurfaceProbe>> toolSurfaceProbeProvider;

/// Rebuilt empty whenever local agents are switched on or off; never probes by itself.
extern const NotifierProvider<LocalAgentHostProbeNotifier> localAgentHostProbeProvider;

}  // namespace ostrel
