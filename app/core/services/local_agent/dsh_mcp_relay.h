#pragma once

// The small MCP server the harness keeps one standing connection to. It runs on the app's shared
// loopback HTTP server under its own path and bearer token, and passes each request on to the
// grant of the app's tool server that the current harness turn carries. Before any grant it
// answers the handshake itself and lists no tools.
#include "app/core/services/local_agent/local_agent_host.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class LoopbackHttpServer;
class LoopbackResponder;
class Scheduler;

class DshMcpRelay : public std::enable_shared_from_this<DshMcpRelay> {
public:
    static inline const QByteArray kPath = QByteArrayLiteral("/harness/mcp");
    /// Methods other than "tools/call" are bounded by this; a call by the grant's tool time-out
    /// and this margin, so that a dead tool server never holds the harness's request for ever.
    static constexpr std::chrono::seconds kForwardTimeout{10};
    static constexpr std::chrono::seconds kToolCallMargin{30};

    /// Routes the relay's path on `server` and adds its token there. The server must outlive it.
    static std::shared_ptr<DshMcpRelay> start(LoopbackHttpServer& server, std::shared_ptr<Scheduler> scheduler);
    ~DshMcpRelay();

    /// "http://127.0.0.1:" + port + the relay's path.
    QString endpoint() const;
    /// 32 lower-case hexadecimal digits from the system's secure random source.
    const QString& token() const;

    /// Points the relay at a turn's grant; a new address tells the open streams to list again.
    void setUpstream(const HostToolSurface& surface);
    /// True once the harness sent "initialize" here; false after `bound` without it.
    QCoro::Task<bool> waitHandshake(std::chrono::milliseconds bound = std::chrono::seconds(5));
    /// True once the current grant's tool list passed through; false after `bound`.
    QCoro::Task<bool> waitToolsSynced(std::chrono::milliseconds bound);
    /// Tools in the last listing that passed through, none before one did.
    std::optional<int> toolCount() const;
    /// Stops answering (the path then answers 404) and ends every open stream and exchange.
    void close();

    struct State;

private:
    DshMcpRelay() = default;
    static QCoro::Task<void> handleRelayPost(std::weak_ptr<State> weak, QByteArray body, LoopbackResponder responder);
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
