#pragma once

// The app's one attachment to a running agent harness: its RPC client, its event socket, and the
// tool relay that the managed block of the harness's profile patch file points the harness at.
// Concurrent turns share the attachment; at exit the block is taken out again.
#include "app/core/services/local_agent/dsh_rpc_client.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/async/turn_queue.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class DshMcpRelay;
class LoopbackHttpServer;
class Scheduler;

struct DshHostIdentity {
    /// Never empty.
    QString version;
    std::optional<QString> home;

    friend bool operator==(const DshHostIdentity&, const DshHostIdentity&) = default;
};

/// "host.describe" within 1.5 s; none for any failure or an answer without a version.
QCoro::Task<std::optional<DshHostIdentity>> dshIdentify(std::shared_ptr<DshRpcClient> rpc);

/// The profile patch file: under the reported home, else DSH_HOME, else ".dsh" in the user's home.
std::optional<QString> dshProfilePatchPath(const std::optional<QString>& reportedHome,
                                           const QProcessEnvironment& environment, const QString& userHome);

class DshInstance : public std::enable_shared_from_this<DshInstance> {
public:
    struct Deps {
        LoopbackHttpServer* server = nullptr;
        std::shared_ptr<Scheduler> scheduler;
    };

    /// None when no harness answers at `base`.
    static QCoro::Task<std::shared_ptr<DshInstance>> attach(QUrl base, std::optional<HostToolSurface> surface, Deps deps);
    ~DshInstance();

    const QUrl& base() const { return m_base; }
    const QString& version() const { return m_version; }
    const std::optional<QString>& patchPath() const { return m_patchPath; }
    std::shared_ptr<DshRpcClient> rpc() const { return m_rpc; }
    std::shared_ptr<DshMcpRelay> relay() const { return m_relay; }
    bool isMounted() const { return m_mounted; }

    QCoro::Task<bool> alive();
    QCoro::Task<std::shared_ptr<DshMuxChannel>> mux();
    QCoro::Task<void> adoptSurface(std::optional<HostToolSurface> surface);
    QCoro::Task<bool> toolSurfaceReady();
    /// The relay forwards to one grant at a time, so turns that bring a tool surface take turns
    /// here from adopting it to their end; turns without tools never wait.
    TurnQueue& surfaceTurns() { return m_surfaceTurns; }
    /// Once: the socket and client closed, the block taken out of the patch file, the relay closed.
    QCoro::Task<void> dispose();

private:
    DshInstance() = default;
    void mount();
    void unmount();

    QUrl m_base;
    std::shared_ptr<DshRpcClient> m_rpc;
    std::shared_ptr<DshMcpRelay> m_relay;
    QString m_version;
    std::optional<QString> m_patchPath;
    std::shared_ptr<DshMuxChannel> m_mux;
    bool m_disposed = false;
    bool m_mounted = false;
    Deps m_deps;
    TurnQueue m_surfaceTurns{QCoreApplication::instance()};
};

class DshInstances final : public HarnessAttachments {
public:
    explicit DshInstances(DshInstance::Deps deps);
    ~DshInstances() override;

    /// The live attachment (made when needed), the surface adopted; none when no harness answers.
    /// Concurrent calls share one attach. Connection failures of the attach reach the caller.
    QCoro::Task<std::shared_ptr<DshInstance>> ensure(QUrl base, std::optional<HostToolSurface> surface);
    QCoro::Task<void> shutdown() override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
