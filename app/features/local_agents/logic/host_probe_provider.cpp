/*
 * Holds what is known of each host as one state value and runs the probes that fill it. Refreshes
 * and single requests meet in probeAndPublish, which joins a running probe or registers a new one,
 * runs it through probeSafely and stores the outcome, while progress is published along the way.
 * Two private maps guard the writes: the entry in `m_running` decides whether a final result is
 * stored, and the host's generation whether checkup progress is.
 */
#include "app/features/local_agents/logic/host_probe_provider.h"

#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/features/local_agents/logic/mcp/tool_surface_probe.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/time_providers.h"

#include <vector>

namespace ostrel {

// `Changes` has no field for `probes`, so code that alters the finished probes copies the whole
// state and edits the copy.
LocalAgentHostProbes LocalAgentHostProbes::copyWith(Changes changes) const {
    LocalAgentHostProbes next = *this;
    if (changes.checkups) next.checkups = std::move(*changes.checkups);
    if (changes.detectedVersions) next.detectedVersions = std::move(*changes.detectedVersions);
    if (changes.inFlight) next.inFlight = std::move(*changes.inFlight);
    return next;
}

std::optional<HostProbe> LocalAgentHostProbes::forHost(const QString& id) const {
    if (auto it = probes.constFind(id); it != probes.constEnd()) return *it;
    return std::nullopt;
}

std::optional<QString> LocalAgentHostProbes::detectedVersionFor(const QString& id) const {
    if (auto it = detectedVersions.constFind(id); it != detectedVersions.constEnd()) return *it;
    return std::nullopt;
}

std::optional<HostCheckup> LocalAgentHostProbes::checkupFor(const QString& id) const {
    if (auto it = checkups.constFind(id); it != checkups.constEnd()) return *it;
    return std::nullopt;
}

// A host without a stored probe has no entry here, which lets a caller tell "not known" from "not
// ready".
QHash<QString, bool> LocalAgentHostProbes::readiness() const {
    QHash<QString, bool> ready;
    for (auto it = probes.constBegin(); it != probes.constEnd(); ++it) {
        ready.insert(it.key(), it->state == HostProbeState::ready);
    }
    return ready;
}

LocalAgentHostProbeNotifier::LocalAgentHostProbeNotifier(HostSource hosts, bool enabled,
                                                         std::shared_ptr<ToolSurfaceProbe> toolSurface)
    : m_hosts(std::move(hosts)), m_enabled(enabled), m_toolSurface(std::move(toolSurface)) {}

// A QCoro task runs at once up to its first suspension, so each probe is under way as soon as it
// is pushed. It has also registered itself by then, so a host listed twice is not started again
// while its first probe runs. Hosts already being probed are skipped, not waited for.
QCoro::Task<void> LocalAgentHostProbeNotifier::refresh() {
    if (!m_enabled) co_return;
    std::vector<QCoro::Task<HostProbe>> probing;
    for (const std::shared_ptr<LocalAgentHost>& host : m_hosts()) {
        if (!host || m_running.contains(host->id())) continue;
        probing.push_back(probeAndPublish(host));
    }
    // The probes started together above; waiting for them one by one only collects them.
    for (QCoro::Task<HostProbe>& task : probing) co_await std::move(task);
}

QCoro::Task<std::optional<HostProbe>> LocalAgentHostProbeNotifier::probeSingle(std::shared_ptr<LocalAgentHost> host) {
    if (!m_enabled || !host) co_return std::nullopt;
    QCoro::Task<HostProbe> probing = probeAndPublish(std::move(host));
    co_return co_await std::move(probing);
}

// Removing the running entry keeps the final result out of the state, and raising the generation
// turns away late checkup progress. The counter is kept rather than erased, so numbers do not
// repeat: a probe with generation 1 is evicted at 2, and the next one runs as 3. Both steps come
// before the early return because they must happen even when the state has nothing to remove.
void LocalAgentHostProbeNotifier::evict(const QString& hostId) {
    m_running.remove(hostId);
    ++m_generations[hostId];
    const LocalAgentHostProbes& current = state();
    // Detected versions need no test of their own: they are added only for a host in flight and
    // removed together with that mark.
    if (!current.probes.contains(hostId) && !current.inFlight.contains(hostId) && !current.checkups.contains(hostId)) {
        return;
    }
    LocalAgentHostProbes next = current;
    next.probes.remove(hostId);
    next.inFlight.remove(hostId);
    next.detectedVersions.remove(hostId);
    next.checkups.remove(hostId);
    setState(std::move(next));
}

void LocalAgentHostProbeNotifier::noteProgramFound(const QString& hostId, bool found) {
    if (!m_enabled || m_running.contains(hostId)) return;
    const std::optional<HostProbe> known = state().forHost(hostId);
    const bool notInstalled = known && known->state == HostProbeState::notInstalled;
    // Stops when the state already agrees: the program was found and the host isn't marked not
    // installed, or it was not found and the host is. For a host never probed, "found" thus
    // changes nothing, while "not found" stores a not-installed probe.
    if (found == !notInstalled) return;
    LocalAgentHostProbes next = state();
    if (found) {
        next.probes.remove(hostId);
    } else {
        next.probes.insert(hostId, HostProbe{.state = HostProbeState::notInstalled});
        next.checkups.remove(hostId);
    }
    setState(std::move(next));
}

QCoro::Task<HostProbe> LocalAgentHostProbeNotifier::probeAndPublish(std::shared_ptr<LocalAgentHost> host) {
    const QString id = host->id();
    // The copied pointer keeps the completion alive for this waiter after the finished probe has
    // removed its entry from the map.
    if (auto it = m_running.constFind(id); it != m_running.constEnd()) {
        const RunningProbe joined = *it;
        auto waiting = joined->wait();
        co_return co_await waiting;
    }
    // Taken before the first suspension, because the notifier may be destroyed while the probe
    // runs and its members can't be asked afterwards.
    const AliveToken alive = aliveToken();
    QSet<QString> inFlight = state().inFlight;
    inFlight.insert(id);
    setState(state().copyWith({.inFlight = std::move(inFlight)}));
    const quint64 generation = ++m_generations[id];
    const RunningProbe running = std::make_shared<SharedCompletion<HostProbe>>();
    // Registered before the probe starts, so a call arriving while it is suspended finds the entry
    // and joins.
    m_running.insert(id, running);

    QCoro::Task<HostProbe> probing = probeSafely(host, generation);
    const HostProbe result = co_await std::move(probing);
    // Resolved before the check below, so callers who joined get their result even if the host was
    // evicted. The token is tested first since `m_running` belongs to the notifier; after an
    // eviction the lookup gives null, after a restart another completion, and neither equals
    // `running`.
    running->resolve(result);
    // Evicted or replaced meanwhile: the result goes to the callers only.
    if (!alive || m_running.value(id) != running) co_return result;
    m_running.remove(id);
    // The state is read afresh after the wait, since other hosts may have published meanwhile and
    // an older copy would undo their changes.
    LocalAgentHostProbes next = state();
    next.probes.insert(id, result);
    next.inFlight.remove(id);
    next.detectedVersions.remove(id);
    setState(std::move(next));
    co_return result;
}

// Prefers the most detailed way a host offers: a checkup, then a staged probe, then the plain one.
// What these throw becomes a failed probe, so probeAndPublish still gets to resolve its waiters
// and clear the running entry. Taking `host` by value keeps the object behind the raw cast
// pointers alive across the waits.
QCoro::Task<HostProbe> LocalAgentHostProbeNotifier::probeSafely(std::shared_ptr<LocalAgentHost> host,
                                                                quint64 generation) {
    const QString id = host->id();
    const AliveToken alive = aliveToken();
    try {
        if (auto* checkupHost = dynamic_cast<CheckupHost*>(host.get())) {
            // The token is captured with `this` because the host may hold the callback longer than
            // the notifier lives.
            std::function<void(const HostCheckup&)> onProgress = [this, alive, id, generation](const HostCheckup& c) {
                if (alive) publishCheckup(id, c, generation);
            };
            QCoro::Task<HostCheckup> checking = checkupHost->checkup(std::move(onProgress), m_toolSurface);
            const HostCheckup checkup = co_await std::move(checking);
            // The returned checkup is stored as well, so the final state does not depend on the
            // host reporting its last stage as progress.
            if (alive) publishCheckup(id, checkup, generation);
            co_return projectToProbe(checkup);
        }
        if (auto* staged = dynamic_cast<StagedProbeHost*>(host.get())) {
            std::function<void(const QString&)> onVersion = [this, alive, id](const QString& version) {
                if (alive) publishDetected(id, version);
            };
            QCoro::Task<HostProbe> probing = staged->probeStaged(std::move(onVersion));
            co_return co_await std::move(probing);
        }
        QCoro::Task<HostProbe> probing = host->probe();
        co_return co_await std::move(probing);
    } catch (...) {
        const QString detail = describeException(std::current_exception());
        // Stages left from a checkup that threw would contradict the failed probe, so they are
        // removed.
        if (alive) dropCheckup(id, generation);
        co_return HostProbe{.state = HostProbeState::failed, .detail = detail};
    }
}

// Writes only for the host's current generation: progress from a probe started as 1 is ignored
// once an eviction has raised the number to 2.
void LocalAgentHostProbeNotifier::publishCheckup(const QString& id, const HostCheckup& checkup, quint64 generation) {
    if (m_generations.value(id) != generation) return;
    QHash<QString, HostCheckup> checkups = state().checkups;
    checkups.insert(id, checkup);
    setState(state().copyWith({.checkups = std::move(checkups)}));
}

void LocalAgentHostProbeNotifier::dropCheckup(const QString& id, quint64 generation) {
    if (m_generations.value(id) != generation || !state().checkups.contains(id)) return;
    QHash<QString, HostCheckup> checkups = state().checkups;
    checkups.remove(id);
    setState(state().copyWith({.checkups = std::move(checkups)}));
}

void LocalAgentHostProbeNotifier::publishDetected(const QString& id, const QString& version) {
    // A version is accepted only while the host is marked as probing, since the end of the probe
    // or an eviction is what clears it again.
    if (!state().inFlight.contains(id)) return;
    QHash<QString, QString> versions = state().detectedVersions;
    versions.insert(id, version);
    setState(state().copyWith({.detectedVersions = std::move(versions)}));
}

const Provider<std::shared_ptr<ToolSurfaceProbe>> toolSurfaceProbeProvider{
    QStringLiteral("toolSurfaceProbeProvider"), [](Ref& ref) {
        return std::shared_ptr<ToolSurfaceProbe>(std::make_shared<LocalMcpToolSurfaceProbe>(*ref.read(schedulerProvider)));
    }};

const NotifierProvider<LocalAgentHostProbeNotifier> localAgentHostProbeProvider{
    QStringLiteral("localAgentHostProbeProvider"), [](Ref& ref) {
        // Watched, so a change of the switch rebuilds the notifier; the other providers are only
        // read and cause no rebuild.
        const bool enabled = ref.watch(localAgentsEnabledProvider).state();
        // Looks up the catalog and the added services at each call, so a service added later is
        // included in the next refresh. The function can outlive the provider, hence the mounted
        // check before any read; ids the catalog does not know are left out.
        LocalAgentHostProbeNotifier::HostSource hosts = [ref]() {
            LocalAgentHostList list;
            if (!ref.mounted()) return list;
            const std::shared_ptr<LocalAgentHostCatalog> catalog = *ref.read(localAgentHostCatalogProvider);
            if (!catalog) return list;
            for (const QString& id : ref.read(addedLocalAgentServicesProvider).state()) {
                if (std::shared_ptr<LocalAgentHost> host = catalog->localAgentHostById(id)) list.append(std::move(host));
            }
            return list;
        };
        return std::make_unique<LocalAgentHostProbeNotifier>(std::move(hosts), enabled,
                                                             *ref.read(toolSurfaceProbeProvider));
    }};

}  // namespace ostrel
