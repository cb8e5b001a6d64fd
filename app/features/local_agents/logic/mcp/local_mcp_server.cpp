/*
 * Answers MCP requests from local agent programs and hands their tool calls to the turn that
 * granted the token. The HTTP server calls checkHead on a request's head, then handle, which wraps
 * serve; serve looks the token up again, parses the body and picks the answer by method. Tool
 * calls leave serve as a detached coroutine holding copies of what it needs, so they outlast the
 * request handler and even the server. Grants and the methods seen per token share one key, the
 * token's hash, and grant, grantListing and revoke reset both together.
 */
#include "app/features/local_agents/logic/mcp/local_mcp_server.h"

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/local_agents/logic/mcp/mcp_catalogue.h"
#include "app/features/local_agents/logic/mcp/mcp_request.h"
#include "app/features/local_agents/logic/mcp/mcp_token.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QProcessEnvironment>
#include <algorithm>
#include <array>
#include <stdexcept>

namespace ostrel {

namespace {

// Reaches the agent program as the text of a failed tool result, behind "Failed: Bad state: ".
const QString kNoActiveTurnText = QStringLiteral(
    "No active turn: the Ostrel tool surface can list its tools between turns, but nothing can be sent or changed "
    "outside one.");

/// The revisions of the protocol this server speaks; a client asking for one of them gets it back.
constexpr std::array<std::string_view, 4> kMcpKnownProtocolVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                       "2025-11-25"};

// Versions are compared as whole strings, with no ordering. An unknown one has two outcomes in
// serve: in the request header it is refused, in "initialize" it is replaced by the default.
bool isKnownMcpProtocolVersion(std::string_view version) {
    return std::find(kMcpKnownProtocolVersions.begin(), kMcpKnownProtocolVersions.end(), version) !=
           kMcpKnownProtocolVersions.end();
}

// Grants hash the token's UTF-8 bytes and requests hash the header's raw bytes, so both sides must
// go through this function to meet at the same key.
QByteArray mcpTokenKey(QByteArrayView token) { return QCryptographicHash::hash(token, QCryptographicHash::Sha256); }

/// The token of an "authorization" header: "Bearer " in any case, then the token, trimmed.
QByteArray mcpBearerToken(const LoopbackRequest& request) {
    const QByteArray authorization = request.header("authorization");
    // "Bearer " is 7 bytes, so a header of 7 or fewer carries no token. One with only spaces after
    // it is trimmed to an empty token, which grantFor treats as none.
    if (authorization.size() <= 7 || authorization.first(7).toLower() != "bearer ") return {};
    return authorization.mid(7).trimmed();
}

void bumpMcpCount(QList<std::pair<QString, qint64>>& counts, const QString& name) {
    // A list rather than a hash keeps the order of first appearance: the names a, b, a give "a=2
    // b=1".
    for (auto& [counted, n] : counts) {
        if (counted == name) {
            ++n;
            return;
        }
    }
    counts.push_back({name, 1});
}

QString renderMcpCounts(const QList<std::pair<QString, qint64>>& counts) {
    QStringList parts;
    for (const auto& [name, n] : counts) parts.push_back(name + QLatin1Char('=') + QString::number(n));
    return parts.join(QLatin1Char(' '));
}

constexpr const char* kMcpJsonContentType = "application/json; charset=utf-8";

void sendMcpJson(LoopbackResponder& responder, int status, const Json& message) {
    responder.send(status, kMcpJsonContentType, dumpJson(message));
}

Json mcpError(const Json& id, int code, const std::string& message) {
    return Json::object({{"jsonrpc", "2.0"}, {"id", id}, {"error", Json::object({{"code", code}, {"message", message}})}});
}

Json mcpToolText(const QString& text, bool isError) {
    Json result = Json::object({{"content", Json::array({Json::object({{"type", "text"}, {"text", text}})})}});
    // The key is left out on success. A failed tool is still a JSON-RPC result, not a JSON-RPC
    // error, so that the calling model can read the reason.
    if (isError) result["isError"] = true;
    return result;
}

/// Runs one tool call and answers it when the runner finishes; the answer is dropped when its
/// client left or the server closed meanwhile. Touches nothing of the server, which may be gone.
QCoro::Task<void> answerMcpToolCall(McpToolRunner runner, QString name, JsonValue arguments, Json id,
                                    LoopbackResponder responder) {
    // The parameters are taken by value because the coroutine goes on after serve has returned and
    // its request is gone.
    Json result;
    try {
        // The call itself stands inside the try, not just the co_await, because a runner may throw
        // before it returns a task, as refuseMcpCallWithoutTurn does.
        auto running = runner(std::move(name), std::move(arguments));
        result = mcpToolText(co_await std::move(running), false);
    } catch (const McpToolError& e) {
        result = mcpToolText(QStringLiteral("Failed: ") + e.message(), true);
    } catch (const McpStateError& e) {
        result = mcpToolText(QStringLiteral("Failed: Bad state: ") + e.message(), true);
    } catch (...) {
        result = mcpToolText(QStringLiteral("Failed: ") + describeException(std::current_exception()), true);
    }
    sendMcpJson(responder, 200, Json::object({{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}}));
}

// With no co_await or co_return in its body this is an ordinary function, so it throws at the call
// and never produces a task.
QCoro::Task<QString> refuseMcpCallWithoutTurn(QString, JsonValue) { throw McpStateError(kNoActiveTurnText); }

}  // namespace

LocalMcpServer::LocalMcpServer(std::shared_ptr<Scheduler> scheduler, Options options)
    : m_scheduler(std::move(scheduler)) {
    // Given specs replace the whole list, and "owner_permission" is added to the defaults alone.
    if (options.specs) {
        m_specs = *options.specs;
    } else {
        m_specs = ostrelMcpToolSpecs();
        m_specs.push_back(ownerPermissionToolSpec());
    }
    // A given environment is used instead of the process's, not on top of it: when it lacks the
    // variable, the counters are off whatever the process has set.
    const QString counters = options.env ? options.env->value(QStringLiteral("OSTREL_MCP_COUNTERS"))
                                         : QProcessEnvironment::systemEnvironment().value(QStringLiteral("OSTREL_MCP_COUNTERS"));
    m_countersEnabled = !counters.isEmpty();

    Json tools = Json::array();
    for (const McpToolSpec& tool : m_specs)
        tools.push_back(Json::object({{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.inputSchema}}));
    m_toolListResult = dumpJson(Json::object({{"tools", std::move(tools)}}));

    LoopbackHttpServer::Options http;
    http.maxBodyBytes = maxBodyBytes;
    http.maxHeaderBytes = maxHeaderBytes;
    // The bearer check is done in checkHead, since the accepted tokens come and go with the grants
    // while the server runs.
    http.requireBearer = false;
    http.acceptChunked = true;
    http.headCheck = [this](const LoopbackRequest& head, std::optional<qint64> length) { return checkHead(head, length); };
    m_http = std::make_unique<LoopbackHttpServer>(http, *m_scheduler);
    m_http->route("POST", "/mcp", [this](const LoopbackRequest& request, LoopbackResponder responder) {
        handle(request, std::move(responder));
    });
}

// Connections are dropped while the grant tables still exist. Those members are declared after
// m_http and so are destroyed before it, yet its callbacks reach them through this object.
LocalMcpServer::~LocalMcpServer() { m_http->abortConnections(); }

bool LocalMcpServer::listen(QString* error) {
    if (m_closed) {
        if (error) *error = QStringLiteral("the tool server was closed");
        return false;
    }
    // Listening twice is harmless: the second call answers true without touching the socket.
    return m_http->isListening() || m_http->listen(error);
}

quint16 LocalMcpServer::port() const { return m_http->port(); }

// The names come from the catalogue and the host's kind, not from m_specs, so custom specs do not
// change them.
QStringList LocalMcpServer::toolNamesFor(const LocalAgentHost& host) const {
    return ostrelToolNamesForHost(!host.isApiModelHost());
}

// The reason for a false answer is not passed on; a caller that needs it calls listen with an
// error string.
QCoro::Task<bool> LocalMcpServer::start() { co_return listen(); }

QString LocalMcpServer::mintToken() { return mintMcpToken(); }

void LocalMcpServer::grant(const QString& token, McpToolRunner runner) {
    if (token.isEmpty()) return;
    const QByteArray key = mcpTokenKey(token.toUtf8());
    // Insert replaces an earlier grant of the same token, so a listing grant becomes a full one
    // here. Forgetting the methods seen makes toolSurfaceMounted start again at false for the new
    // grant.
    m_grants.insert(key, Grant{std::move(runner), false});
    m_methodsByToken.remove(key);
}

void LocalMcpServer::grantListing(const QString& token) {
    if (token.isEmpty()) return;
    const QByteArray key = mcpTokenKey(token.toUtf8());
    // The refusal lives in the runner, so serve needs no separate path for tokens that may only
    // list.
    m_grants.insert(key, Grant{refuseMcpCallWithoutTurn, true});
    m_methodsByToken.remove(key);
}

void LocalMcpServer::revoke(const QString& token) {
    const QByteArray key = mcpTokenKey(token.toUtf8());
    // Calls in progress hold their own copy of the runner, so removing the grant does not disturb
    // them.
    m_grants.remove(key);
    m_methodsByToken.remove(key);
    if (m_countersEnabled) qDebug().noquote() << countersSummary();
}

bool LocalMcpServer::toolSurfaceMounted(const QString& token) const {
    // A token that was never used, or was revoked, has no entry and reads as an empty set, hence
    // false. It turns true once serve has taken in a "tools/list" from that token.
    return m_methodsByToken.value(mcpTokenKey(token.toUtf8())).contains(QStringLiteral("tools/list"));
}

QUrl LocalMcpServer::endpoint() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port())); }

void LocalMcpServer::close() {
    // The flag is never reset, so a closed server cannot listen again. The counts are kept, and
    // countersSummary still works afterwards.
    m_closed = true;
    m_grants.clear();
    m_methodsByToken.clear();
    m_http->close();
    m_http->abortConnections();
}

QString LocalMcpServer::countersSummary() const {
    return QStringLiteral("OSTREL-MCP-COUNTERS methods[") + renderMcpCounts(m_methodCounts) + QStringLiteral("] tools[") +
           renderMcpCounts(m_toolCounts) + QLatin1Char(']');
}

std::optional<std::string> LocalMcpServer::argumentTypeError(const QString& toolName, const Json& arguments) const {
    for (const McpToolSpec& tool : m_specs)
        if (tool.name == toolName) return mcpArgumentTypeError(tool.inputSchema, arguments);
    return std::nullopt;
}

const LocalMcpServer::Grant* LocalMcpServer::grantFor(const LoopbackRequest& request, QByteArray* key) const {
    const QByteArray token = mcpBearerToken(request);
    if (token.isEmpty()) return nullptr;
    const QByteArray tokenKey = mcpTokenKey(token);
    const auto found = m_grants.constFind(tokenKey);
    if (found == m_grants.constEnd()) return nullptr;
    if (key) *key = tokenKey;
    // The pointer leads into m_grants and is good only until that table changes. serve uses it
    // without suspending and copies the runner out.
    return &*found;
}

std::optional<LoopbackRefusal> LocalMcpServer::checkHead(const LoopbackRequest& head,
                                                         std::optional<qint64> contentLength) const {
    if (head.path != "/mcp") return LoopbackRefusal{404, {}, {}};
    // Only this server's own address passes: a page of another site that made its name resolve to
    // 127.0.0.1 still sends that name.
    const QByteArray port = QByteArray::number(m_http->port());
    const QByteArray host = head.header("host").toLower();
    // The port is part of the match: on port 49152 "localhost:49152" passes, while "localhost"
    // alone is refused.
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return LoopbackRefusal{403, {}, {}};
    // Browsers send Origin and ordinary programs usually do not, so its absence is accepted. When
    // present it must be this server's own, which also turns away "null".
    if (head.headers.contains("origin")) {
        const QByteArray origin = head.header("origin").toLower();
        if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) return LoopbackRefusal{403, {}, {}};
    }
    // The token comes before the method and size checks, so a caller without a grant learns
    // nothing beyond the 401.
    if (!grantFor(head, nullptr)) return LoopbackRefusal{401, {}, {{"WWW-Authenticate", "Bearer"}}};
    if (head.method != "POST") return LoopbackRefusal{405, {}, {{"Allow", "POST"}}};
    // A body of exactly 8388608 bytes passes. A chunked upload declares no length and cannot be
    // judged here; the same limit is given to the HTTP server in the constructor.
    if (contentLength && *contentLength > maxBodyBytes) return LoopbackRefusal{413, {}, {}};
    return std::nullopt;
}

void LocalMcpServer::handle(const LoopbackRequest& request, LoopbackResponder responder) {
    try {
        // serve takes the responder by reference, so the catch below still has it to answer with.
        serve(request, responder);
    } catch (...) {
        // Nothing escapes into the HTTP layer; an answer already sent stays as it was. Malformed
        // input is refused before this: what lands here is a fault of the server's own.
        responder.send(500, {}, {});
    }
}

void LocalMcpServer::serve(const LoopbackRequest& request, LoopbackResponder& responder) {
    QByteArray key;
    const Grant* grant = grantFor(request, &key);
    // Revoked while its body was arriving.
    if (!grant) {
        responder.send(401, {}, {}, {{"WWW-Authenticate", "Bearer"}});
        return;
    }
    // A request without this header is accepted. The error carries a null id because the body,
    // where the id stands, has not been read yet.
    if (request.headers.contains("mcp-protocol-version") &&
        !isKnownMcpProtocolVersion(request.header("mcp-protocol-version").toStdString())) {
        sendMcpJson(responder, 400, mcpError(nullptr, -32600, "unsupported MCP-Protocol-Version"));
        return;
    }
    // The transport wants an HTTP error for input it cannot take, with the JSON-RPC error body.
    McpRequest message;
    try {
        message = readMcpRequest(request.body);
    } catch (const McpRequestError& error) {
        sendMcpJson(responder, 400, mcpError(nullptr, error.code(), error.what()));
        return;
    }
    // A client's response asks for nothing, so it is acknowledged with an empty 202 and not
    // counted.
    if (message.isResponse) {
        responder.send(202, {}, {});
        return;
    }
    const QString& method = message.method;
    // Counted before the method is recognised, so notifications and unknown methods show up in the
    // summary too.
    bumpMcpCount(m_methodCounts, method);
    m_methodsByToken[key].insert(method);

    // A message without an id is a notification and gets no JSON-RPC answer. A "tools/call" sent
    // this way therefore runs nothing.
    if (!message.id) {
        responder.send(202, {}, {});
        return;
    }
    Json id = message.id->get();
    // The reader hands this problem over instead of throwing, so the error can carry the request's
    // id. From here on JSON-RPC errors travel with HTTP status 200.
    if (message.invalidParams) {
        sendMcpJson(responder, 200, mcpError(id, -32602, *message.invalidParams));
        return;
    }

    Json result;
    if (method == QLatin1String("initialize")) {
        std::string version = defaultProtocolVersion;
        // A client asking for "2024-11-05" gets it back; one asking for an unlisted revision, or
        // for none, gets "2025-06-18" and decides for itself whether to go on.
        if (message.protocolVersion && isKnownMcpProtocolVersion(message.protocolVersion->toStdString()))
            version = message.protocolVersion->toStdString();
        result = Json::object({{"protocolVersion", version},
                               {"capabilities", Json::object({{"tools", Json::object()}})},
                               {"serverInfo", Json::object({{"name", "ostrel"}, {"version", "1.0.0"}})}});
    } else if (method == QLatin1String("ping")) {
        result = Json::object();
    } else if (method == QLatin1String("tools/list")) {
        // The list is already encoded, so the envelope is put together as text around it. The id
        // still goes through dumpJson, which quotes a string id and leaves a number such as 7
        // bare.
        responder.send(200, kMcpJsonContentType,
                       R"({"jsonrpc":"2.0","id":)" + dumpJson(id) + R"(,"result":)" + m_toolListResult + '}');
        return;
    } else if (method == QLatin1String("tools/call")) {
        bumpMcpCount(m_toolCounts, message.toolName);
        // A wrong argument type is answered as a protocol error and never reaches the runner. A
        // tool name not in m_specs yields no mismatch and goes on to the runner.
        if (std::optional<std::string> mismatch = argumentTypeError(message.toolName, message.arguments.get())) {
            sendMcpJson(responder, 200, mcpError(id, -32602, "invalid params: " + *mismatch));
            return;
        }
        // The runner, name and arguments are copied because the grant may be revoked and the
        // message ends with this function. serve returns unanswered, and the coroutine sends the
        // answer through its copy of the responder.
        fireAndForget(answerMcpToolCall(grant->runner, message.toolName, message.arguments, std::move(id), responder),
                      QStringLiteral("mcp tool call"));
        return;
    } else {
        sendMcpJson(responder, 200, mcpError(id, -32601, "unknown method: " + method.toStdString()));
        return;
    }
    // Reached by "initialize" and "ping"; the other branches have answered and returned.
    sendMcpJson(responder, 200, Json::object({{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}}));
}

}  // namespace ostrel
