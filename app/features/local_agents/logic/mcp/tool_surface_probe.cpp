/*
 * Checks whether a host really mounts the app's tools, by running a trial against a short-lived
 * tool server that refuses tool calls. observe starts the server, grants a fresh token, hands both
 * to the trial, then reads the mounted state and shuts the server down.
 */
#include "app/features/local_agents/logic/mcp/tool_surface_probe.h"

#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/mcp/local_mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_catalogue.h"
#include "app/features/local_agents/logic/mcp/mcp_token.h"

namespace ostrel {

namespace {

const Logger toolSurfaceProbeLog(QStringLiteral("local_agent.tool_probe"));

// Has no co_await or co_return, so it is an ordinary function: it throws during the call itself,
// before any task exists.
QCoro::Task<QString> refuseProbeToolCall(QString, JsonValue) {
    throw McpStateError(LocalMcpToolSurfaceProbe::refusalText);
}

}  // namespace

const QString LocalMcpToolSurfaceProbe::refusalText = QStringLiteral(
    "This is a Ostrel health check, not a conversation: no tool can run here. Nothing was sent or changed.");

LocalMcpToolSurfaceProbe::LocalMcpToolSurfaceProbe(std::shared_ptr<Scheduler> scheduler)
    : m_scheduler(std::move(scheduler)) {}

QCoro::Task<std::optional<ToolSurfaceObservation>> LocalMcpToolSurfaceProbe::observe(ToolSurfaceTrial trial) {
    // Each observation owns its server, so two at once never see each other's requests.
    auto server = std::make_shared<LocalMcpServer>(m_scheduler);
    QString error;
    if (!server->listen(&error)) {
        toolSurfaceProbeLog.w(QStringLiteral("the probe's tool server did not start: ") + error);
        co_return std::nullopt;
    }
    const QString token = mintMcpToken();
    // Granted before the trial gets the token, so the host's first request finds it known.
    server->grant(token, refuseProbeToolCall);

    HostToolSurface surface;
    surface.url = server->endpoint();
    surface.token = token;
    surface.allowedTools = ostrelMcpToolNames();
    surface.serverName = QStringLiteral("ostrel");

    std::optional<QString> detail;
    std::exception_ptr failure;
    try {
        auto running = trial(std::move(surface));
        detail = co_await std::move(running);
    } catch (...) {
        // Kept for later so the server is closed after a failed trial too.
        failure = std::current_exception();
    }
    // Asked while the token is still granted, hence before revoke.
    const bool mounted = server->toolSurfaceMounted(token);
    server->revoke(token);
    server->close();
    if (failure) std::rethrow_exception(failure);
    co_return ToolSurfaceObservation{mounted, std::move(detail)};
}

}  // namespace ostrel
