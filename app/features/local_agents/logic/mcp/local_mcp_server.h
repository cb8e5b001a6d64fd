#pragma once

// The app's tool server for the agent programs on this computer: MCP, that is JSON-RPC 2.0 over
// plain HTTP POST on 127.0.0.1, stateless (no session id, no event stream). A request is served
// only with a bearer token that a running turn holds; its tool calls are carried out by that
// turn's runner and answered when the runner finishes, while other requests go on meanwhile. One
// server runs per agent connection; the tool-surface probe starts short-lived ones of its own.
#include "app/core/services/local_agent/mcp_tool_spec.h"
#include "app/features/local_agents/logic/channel/turn_tools.h"
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace ostrel {

class LoopbackHttpServer;
class LoopbackResponder;
class Scheduler;
struct LoopbackRefusal;
struct LoopbackRequest;

/// A refusal of the server's own making rather than of a tool (no turn is running, a health
/// check): the program reads "Bad state: " + the message.
class McpStateError : public AppException {
public:
    using AppException::AppException;
};

/// What one tool call hands to the turn that holds the token, and gets back: (tool name, the
/// arguments object) → the text the program reads. An McpToolError reaches the program as
/// "Failed: " + its message, an McpStateError as "Failed: Bad state: " + its message, any other
/// failure as "Failed: " + its text.
using McpToolRunner = TurnToolHandler;

class LocalMcpServer final : public TurnToolServer {
public:
    /// Permission prompts carry a tool's whole input (a file being written, say).
    static constexpr qint64 maxBodyBytes = 8 * 1024 * 1024;
    static constexpr qint64 maxHeaderBytes = 64 * 1024;
    /// The revision answered to a client that asks for none or for one this server does not know.
    static constexpr const char* defaultProtocolVersion = "2025-06-18";

    struct Options {
        /// Environment values (for "OSTREL_MCP_COUNTERS"); the process environment when none.
        std::optional<QHash<QString, QString>> env;
        /// The tools listed; the 29 default tools followed by "owner_permission" when none.
        std::optional<QList<McpToolSpec>> specs;
    };

    /// `scheduler` bounds how long a refused upload may hold its connection.
    explicit LocalMcpServer(std::shared_ptr<Scheduler> scheduler, Options options = {});
    ~LocalMcpServer() override;
    LocalMcpServer(const LocalMcpServer&) = delete;
    LocalMcpServer& operator=(const LocalMcpServer&) = delete;

    /// Starts listening on a port the system picks; true when it already listens. False (with
    /// `error` set) when the socket cannot be bound, or once the server was closed.
    bool listen(QString* error = nullptr);
    quint16 port() const;
    const QList<McpToolSpec>& specs() const { return m_specs; }

    // TurnToolServer
    QStringList toolNamesFor(const LocalAgentHost& host) const override;
    QCoro::Task<bool> start() override;
    QString mintToken() override;
    /// From now on `token` is served and its tool calls run by `runner`. An empty token is ignored.
    void grant(const QString& token, McpToolRunner runner) override;
    /// `token` may list the tools (and use every method) until `close`; its tool calls are
    /// refused with "No active turn…". An empty token is ignored.
    void grantListing(const QString& token) override;
    /// The token is answered 401 from now on; calls it started still finish.
    void revoke(const QString& token) override;
    bool toolSurfaceMounted(const QString& token) const override;
    /// "http://127.0.0.1:" + port + "/mcp".
    QUrl endpoint() const override;
    /// Forgets every grant, stops listening and drops every open connection at once; answers of
    /// calls still running are dropped when they finish.
    void close() override;

    /// Whether the environment value "OSTREL_MCP_COUNTERS" is present and not empty.
    bool countersEnabled() const { return m_countersEnabled; }
    /// "OSTREL-MCP-COUNTERS methods[name=n ...] tools[name=n ...]", counted over the server's
    /// life, in first-seen order.
    QString countersSummary() const;

private:
    struct Grant {
        McpToolRunner runner;
        bool listingOnly = false;
    };
    using CountList = QList<std::pair<QString, qint64>>;

    /// The checks made from a request's head, in this order: path, Host and Origin, token,
    /// method, declared size.
    std::optional<LoopbackRefusal> checkHead(const LoopbackRequest& head, std::optional<qint64> contentLength) const;
    void handle(const LoopbackRequest& request, LoopbackResponder responder);
    void serve(const LoopbackRequest& request, LoopbackResponder& responder);
    /// The first argument of a call whose type the tool's schema does not allow; none for a
    /// tool this server does not list (its runner refuses the name).
    std::optional<std::string> argumentTypeError(const QString& toolName, const Json& arguments) const;
    /// The grant of the request's bearer token, and the key it is held under.
    const Grant* grantFor(const LoopbackRequest& request, QByteArray* key) const;

    std::shared_ptr<Scheduler> m_scheduler;
    std::unique_ptr<LoopbackHttpServer> m_http;
    QList<McpToolSpec> m_specs;
    /// The result of "tools/list", encoded once: hosts list the tools at every turn.
    QByteArray m_toolListResult;
    bool m_countersEnabled = false;
    bool m_closed = false;
    /// Keyed by the SHA-256 of the token: looking a token up tells nothing about how close a
    /// guess came.
    QHash<QByteArray, Grant> m_grants;
    QHash<QByteArray, QSet<QString>> m_methodsByToken;
    CountList m_methodCounts;
    CountList m_toolCounts;
};

}  // namespace ostrel
