/*
 * Answers JSON-RPC posts to "/mcp" according to the grant behind the bearer token. A token lives
 * in two places that must change together: the HTTP server's token list, which admits the request,
 * and m_grants, which says what it may do. handle() parses the body, picks an answer by method,
 * and logs the request before replying. Protocol refusals travel as an "error" member in a 200
 * reply, not as an HTTP failure. The constructor already listens, so url() can be handed out right
 * after it.
 */
#include "tests/support/mcp_grant_server.h"

#include "app/core/utils/secure_random.h"
#include "app/framework/json/json.h"

#include <stdexcept>

namespace ostrel::test {

// The route is registered before listening starts, so the first connection already finds it. A
// failed listen throws, so no half-working server reaches a test.
McpGrantServer::McpGrantServer() {
    m_server = std::make_unique<LoopbackHttpServer>(LoopbackHttpServer::Options{}, m_scheduler);
    m_server->route("POST", "/mcp", [this](const LoopbackRequest& request, LoopbackResponder responder) {
        handle(request, std::move(responder));
    });
    QString error;
    if (!m_server->listen(&error)) throw std::runtime_error(error.toStdString());
}

McpGrantServer::~McpGrantServer() = default;

QByteArray McpGrantServer::mint(const QStringList& tools, bool listingOnly) {
    const QByteArray token = secureRandomBytes(16).toHex();
    m_grants.insert(token, Grant{tools, listingOnly});
    m_server->addToken(token);
    return token;
}

QByteArray McpGrantServer::grant(const QStringList& tools) {
    return mint(tools, false);
}

QByteArray McpGrantServer::grantListingOnly(const QStringList& tools) {
    return mint(tools, true);
}

// The log is untouched, so listedWith() still answers for a token revoked since.
void McpGrantServer::revoke(const QByteArray& token) {
    m_grants.remove(token);
    m_server->removeToken(token);
}

QUrl McpGrantServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_server->port()));
}

bool McpGrantServer::listedWith(const QByteArray& token) const {
    for (const McpGrantRequest& request : m_requests)
        if (request.token == token && request.method == QStringLiteral("tools/list") && request.answered) return true;
    return false;
}

void McpGrantServer::handle(const LoopbackRequest& request, LoopbackResponder responder) {
    const QByteArray token = m_server->heldToken(request).value_or(QByteArray());
    const std::optional<Json> message = parseJsonObject(request.body);
    // A body that does not parse as an object leaves no entry in the log.
    if (!message) {
        responder.send(400, "text/plain", "not a JSON object");
        return;
    }
    McpGrantRequest logged{.token = token, .method = jsonString(*message, "method")};
    const auto id = message->find("id");
    // Without an "id" this is a JSON-RPC notification, which gets no JSON answer. It is logged
    // with `answered` false, so even a "tools/list" sent this way does not count for listedWith().
    if (id == message->end()) {
        m_requests.push_back(logged);
        responder.send(202, "text/plain", {});
        return;
    }
    // value() gives a default Grant, with no tools and not listing-only, when the token has no
    // entry.
    const Grant grant = m_grants.value(token);
    Json answer = Json::object({{"jsonrpc", "2.0"}, {"id", *id}});
    const auto refuse = [&](const char* text) {
        answer["error"] = Json::object({{"code", -32000}, {"message", text}});
    };
    if (logged.method == QStringLiteral("initialize")) {
        answer["result"] = Json::object({{"protocolVersion", "2025-03-26"},
                                         {"capabilities", Json::object({{"tools", Json::object()}})},
                                         {"serverInfo", Json::object({{"name", "ostrel"}, {"version", "1"}})}});
    } else if (logged.method == QStringLiteral("tools/list")) {
        Json tools = Json::array();
        // "owner_permission" is added to the listing of a listing-only grant too, although calling
        // it is refused there.
        for (const QString& name : grant.tools + QStringList{QStringLiteral("owner_permission")})
            tools.push_back(Json::object({{"name", name.toStdString()}, {"inputSchema", Json::object()}}));
        answer["result"] = Json::object({{"tools", std::move(tools)}});
    } else if (logged.method == QStringLiteral("tools/call")) {
        const Json* params = jsonObject(*message, "params");
        // Stored before the checks, so the log also names the tool of a refused call. Missing
        // params leave it empty.
        logged.tool = params ? jsonString(*params, "name") : QString();
        if (grant.listingOnly) {
            refuse("this grant may only list the tools");
        } else if (logged.tool != QStringLiteral("owner_permission") && !grant.tools.contains(logged.tool)) {
            refuse("unknown tool");
        } else {
            const std::string text = "called " + logged.tool.toStdString();
            answer["result"] = Json::object(
                {{"content", Json::array({Json::object({{"type", "text"}, {"text", text}})})}, {"isError", false}});
        }
    } else {
        refuse("unknown method");
    }
    logged.answered = answer.contains("result");
    // Logged before the reply goes out, so a client that has its answer can rely on the entry
    // being there.
    m_requests.push_back(logged);
    responder.sendJson(200, dumpJson(answer));
}

}  // namespace ostrel::test
