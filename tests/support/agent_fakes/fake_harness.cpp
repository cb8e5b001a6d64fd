/*
 * Plays an agent harness over one TCP port. Incoming sockets are either handed to the WebSocket
 * server or read as HTTP requests, which are recorded and answered with JSON. A prompt loads a
 * script into its session, and advance plays it up to a step that has to wait; an answer, a new
 * socket or a finished tool call then resumes it. Separately, syncMcp compares the patch file's
 * block with the current MCP connection and reconnects when they differ. The work runs in event
 * loop callbacks, so the owning thread's loop must keep running.
 */
#include "tests/support/agent_fakes/fake_harness.h"

#include "app/core/services/local_agent/dsh_patch_file.h"
#include "app/framework/async/event_loop.h"
#include "tests/support/canned_http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <stdexcept>

namespace ostrel::test {

namespace {

Json fakeHarnessEvent(const char* type, Json data) {
    return Json{{"type", type}, {"data", std::move(data)}};
}

/// (url, token) of the managed block, or empties when the file holds none.
std::pair<QString, QString> fakeHarnessBlockOf(const QString& path) {
    QFile file(path);
    // A file that can't be opened gives the same empty pair as a file without a block, so syncMcp
    // treats both as "no server".
    if (!file.open(QIODevice::ReadOnly)) return {};
    bool inside = false;
    QString url;
    QString token;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Trimming makes the YAML indentation irrelevant: "  Authorization: Bearer abc" becomes a
        // line whose text from position 22 is "abc".
        const QString line = raw.trimmed();
        if (line == kDshBlockStart) inside = true;
        if (line == kDshBlockEnd) inside = false;
        if (!inside) continue;
        if (line.startsWith(QStringLiteral("url: "))) url = line.mid(5);
        if (line.startsWith(QStringLiteral("Authorization: Bearer "))) token = line.mid(22);
    }
    return {url, token};
}

/// The tool names of a "tools/list" answer; none when it lists no tools.
std::optional<QStringList> fakeHarnessToolNames(const Json& answer) {
    const Json* result = jsonObject(answer, "result");
    const Json* tools = result ? jsonArray(*result, "tools") : nullptr;
    // No list is kept apart from an empty list: callers replace the known tools with an empty one
    // but keep the old ones when the answer holds none, such as an error.
    if (!tools) return std::nullopt;
    QStringList names;
    for (const Json& tool : *tools) names.append(jsonString(tool, "name"));
    return names;
}

}  // namespace

FakeHarnessStep FakeHarnessStep::assistant(const QString& text) {
    return {Kind::event,
            fakeHarnessEvent("assistant/message",
                             Json{{"message", Json{{"content", Json::array({Json{{"type", "text"}, {"text", text.toStdString()}}})}}}})};
}

FakeHarnessStep FakeHarnessStep::toolCallEvent(const QString& callId, const QString& name, const QString& arguments) {
    return {Kind::event, fakeHarnessEvent("tool/call", Json{{"callId", callId.toStdString()},
                                                            {"name", name.toStdString()},
                                                            {"arguments", arguments.toStdString()}})};
}

FakeHarnessStep FakeHarnessStep::toolResultEvent(const QString& callId, bool isError) {
    const Json part{{"type", "tool-result"}, {"toolCallId", callId.toStdString()}, {"isError", isError}};
    return {Kind::event, fakeHarnessEvent("tool/result", Json{{"message", Json{{"content", Json::array({part})}}}})};
}

FakeHarnessStep FakeHarnessStep::end(const QString& kind) {
    Json data = Json::object();
    // With an empty kind the event still carries data, as an empty object.
    if (!kind.isEmpty()) data["reason"] = Json{{"kind", kind.toStdString()}};
    return {Kind::event, fakeHarnessEvent("turn/end", std::move(data))};
}

FakeHarnessStep FakeHarnessStep::rawFrame(const Json& frame) {
    return {Kind::frame, frame};
}

FakeHarnessStep FakeHarnessStep::approval(const Json& payload) {
    return {Kind::approval, payload};
}

FakeHarnessStep FakeHarnessStep::question() {
    return {Kind::question, Json{{"question", "Which branch?"}}};
}

FakeHarnessStep FakeHarnessStep::callTool(const QString& tool) {
    return {Kind::toolCall, Json(), tool};
}

FakeHarnessStep FakeHarnessStep::closeSockets() {
    return {Kind::closeSockets};
}

FakeHarnessStep FakeHarnessStep::awaitSocket() {
    return {Kind::awaitSocket};
}

FakeHarnessStep FakeHarnessStep::hold() {
    return {Kind::hold};
}

FakeHarness::FakeHarness(QString home)
    : m_home(std::move(home)),
      m_server(std::make_unique<QTcpServer>()),
      m_sockets(std::make_unique<QWebSocketServer>(QStringLiteral("fake-harness"), QWebSocketServer::NonSecureMode)),
      m_network(std::make_unique<QNetworkAccessManager>()),
      m_watcher(std::make_unique<QFileSystemWatcher>()) {
    // Requests to the MCP server go out directly, whatever proxy the application has set.
    m_network->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
        while (m_server->hasPendingConnections()) accept(m_server->nextPendingConnection());
    });
    QObject::connect(m_sockets.get(), &QWebSocketServer::newConnection, m_sockets.get(), [this] {
        while (QWebSocket* client = m_sockets->nextPendingConnection()) {
            // The list holds QPointers, because deleteLater on disconnect frees a client while its
            // entry stays; users of the list check for null.
            m_clients.append(client);
            ++m_socketsOpened;
            QObject::connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
            // The loop keeps an iterator into m_sessions, so nothing that advance reaches
            // synchronously may add or remove sessions.
            for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
                if (!it->awaitingSocket) continue;
                // Cleared before advance runs, so that a second awaitSocket step right behind the
                // first can set it again and wait for another socket.
                it->awaitingSocket = false;
                const QString id = it.key();
                // At once: the frames reach the client before its turn has re-attached, which the
                // client must hold for it.
                advance(id);
            }
        }
    });
    // Port 0 lets the system pick a free port, which base() then reports; several instances can
    // run side by side.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
    const QString folder = QFileInfo(patchPath()).absolutePath();
    // Watching the folder instead of the file works before the file exists and goes on working
    // when the file is replaced. A folder missing at construction is not watched; the block is
    // then picked up by "host.describe" or a callTool step.
    if (QFileInfo(folder).isDir()) m_watcher->addPath(folder);
    QObject::connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, m_server.get(),
                     [this] { syncMcp([](bool) {}); });
}

FakeHarness::~FakeHarness() {
    dropMcp();
    // Upgraded sockets are also still listed in m_connections, so one connection can be reached
    // from both loops; the null checks cover objects that are already gone.
    for (const auto& client : m_clients)
        if (client) client->abort();
    for (const auto& connection : m_connections)
        if (connection) connection->abort();
}

QUrl FakeHarness::base() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()));
}

QString FakeHarness::patchPath() const {
    return m_home + QStringLiteral("/profiles/web/rudodo.patch.yml");
}

QList<Json> FakeHarness::payloadsOf(const QString& method) const {
    QList<Json> payloads;
    for (const Call& call : m_calls)
        if (call.method == method) payloads.append(call.payload);
    return payloads;
}

void FakeHarness::accept(QTcpSocket* socket) {
    m_connections.append(socket);
    QObject::connect(socket, &QTcpSocket::readyRead, m_server.get(), [this, socket] { read(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Buffers are keyed by the socket's address, which a later socket may reuse; dropping the
    // entry keeps it from inheriting old bytes.
    QObject::connect(socket, &QObject::destroyed, m_server.get(), [this, socket] { m_buffers.remove(socket); });
    // Bytes that arrived before readyRead was connected raise no further signal by themselves, so
    // they are read here.
    if (socket->bytesAvailable() > 0) read(socket);
}

void FakeHarness::read(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    // Peeking leaves the handshake bytes in the socket for the WebSocket server. The buffer must
    // be empty, so the check applies at the start of a request and not in the middle of one.
    if (buffer.isEmpty() && socket->peek(64).startsWith("GET /api/events.mux")) {
        // The upgrade is the socket server's business: it reads the handshake itself.
        QObject::disconnect(socket, &QTcpSocket::readyRead, m_server.get(), nullptr);
        // Without this the socket would still delete itself on disconnect although the WebSocket
        // side has taken it over.
        QObject::disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
        // This invalidates the buffer reference above, so the branch must return without touching
        // it.
        m_buffers.remove(socket);
        m_sockets->handleConnection(socket);
        return;
    }
    buffer += socket->readAll();
    // One read may bring part of a request or several at once: the loop answers the complete ones,
    // and a rest waits in the buffer for the next readyRead.
    while (const std::optional<CannedRequest> request = takeCannedRequest(buffer)) {
        const QByteArray body = handle(request->target, request->body);
        // The status is 200 even for failed calls, whose error is in the JSON. Content-Length
        // marks the end of the body, so the connection can stay open for the next request.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
}

QByteArray FakeHarness::handle(const QByteArray& target, const QByteArray& body) {
    // A body that isn't a JSON object counts as an empty one, so the call is still recorded and
    // answered.
    const Json message = parseJsonObject(body).value_or(Json::object());
    if (target == "/api/respond") {
        m_responses.append(message);
        const QString rpcId = jsonString(message, "rpcId");
        if (acceptResponses && m_pendingRequests.contains(rpcId)) {
            // Taking the id out lets a request resume its script once; a repeated answer still
            // gets the receipt but moves nothing. While acceptResponses is false the id stays
            // pending and the script stays stopped.
            const QString sessionId = m_pendingRequests.take(rpcId);
            // Posted rather than called, so that the receipt can be written before the script's
            // next frames.
            postMicrotask(m_server.get(), [this, sessionId] { advance(sessionId); });
        }
        return dumpJson(acceptResponses ? Json{{"accepted", true}} : Json{{"accepted", false}, {"reason", "stale request"}});
    }
    // "/api/session.prompt" becomes "session.prompt".
    const QString method = QString::fromUtf8(target.mid(QByteArray("/api/").size()));
    const Json payload = message.contains("payload") ? message.at("payload") : Json::object();
    // Recorded before the override is looked up, so calls() also holds methods answered from
    // results. Posts to "/api/respond" go to m_responses instead.
    m_calls.append({method, payload});
    // An override replaces the side effects too: with one set for "session.prompt", no script is
    // loaded or played.
    const Json result = results.contains(method) ? results.value(method) : answerCall(method, payload);
    return dumpJson(Json{{"type", "client-response"}, {"rpcId", message.value("rpcId", "")}, {"result", result}});
}

Json FakeHarness::answerCall(const QString& method, const Json& payload) {
    const auto ok = [](Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; };
    const QString sessionId = jsonString(payload, "sessionId");
    if (method == QStringLiteral("host.describe")) {
        Json described{{"version", version.toStdString()}, {"provider", "deepseek"}, {"model", "deepseek-chat"}};
        if (reportedHome) described["home"] = reportedHome->toStdString();
        // Starts a sync without waiting for it; the description is returned even if the MCP
        // handshake is still under way.
        syncMcp([](bool) {});
        return ok(described);
    }
    if (method == QStringLiteral("session.create")) {
        const QString id = QStringLiteral("s%1").arg(++m_sessionCounter);
        m_sessions.insert(id, Session{});
        return ok(Json{{"sessionId", id.toStdString()}});
    }
    if (method == QStringLiteral("session.prompt")) {
        if (!m_sessions.contains(sessionId)) return Json{{"ok", false}, {"error", Json{{"code", "not_found"}}}};
        QString text;
        // The script sees the text of the first content part; with no content it gets an empty
        // string.
        if (const Json* content = jsonArray(payload, "content"); content && !content->empty())
            text = jsonString((*content)[0], "text");
        m_sessions[sessionId].steps = script(text);
        postMicrotask(m_server.get(), [this, sessionId] { advance(sessionId); });
        return ok(Json::object());
    }
    if (method == QStringLiteral("session.cancel")) {
        endSession(sessionId, QStringLiteral("cancelled"));
        return ok(Json::object());
    }
    if (method == QStringLiteral("llm.providers")) return ok(providers);
    if (method == QStringLiteral("llm.models")) return ok(models);
    if (method == QStringLiteral("session.selectModel") || method == QStringLiteral("workspace.archiveSession"))
        return ok(Json::object());
    return Json{{"ok", false}, {"error", Json{{"code", "unknown_method"}, {"message", method.toStdString()}}}};
}

void FakeHarness::broadcast(const Json& frame) {
    const QString text = QString::fromUtf8(dumpJson(frame));
    // The frame goes to every connected client, whichever session it concerns, and is not kept:
    // with no socket open it is lost.
    for (const auto& client : m_clients)
        if (client && client->state() == QAbstractSocket::ConnectedState) client->sendTextMessage(text);
}

void FakeHarness::sendEvent(const QString& sessionId, const Json& event) {
    broadcast(Json{{"method", "session/event"}, {"payload", Json{{"sessionId", sessionId.toStdString()}, {"event", event}}}});
}

void FakeHarness::endSession(const QString& sessionId, const QString& kind) {
    const auto it = m_sessions.find(sessionId);
    // Makes cancelling harmless for an unknown session or one whose turn has already ended, so no
    // second "turn/end" goes out.
    if (it == m_sessions.end() || it->ended) return;
    it->ended = true;
    sendEvent(sessionId, FakeHarnessStep::end(kind).data);
}

// Plays steps until one has to wait or the script runs out. With the steps assistant, approval,
// end, the first call sends the message, raises the approval and returns with at = 2; the answer
// calls advance again, which sends the end.
void FakeHarness::advance(const QString& sessionId) {
    while (true) {
        const auto it = m_sessions.find(sessionId);
        if (it == m_sessions.end() || it->ended || it->at >= it->steps.size()) return;
        // The step is copied and the position moved on before it acts, so whatever resumes the
        // session later continues with the following step.
        const FakeHarnessStep step = it->steps[it->at++];
        switch (step.kind) {
        case FakeHarnessStep::Kind::event:
            // Steps behind a "turn/end" are not played, and a later cancel finds the session
            // already ended.
            if (jsonString(step.data, "type") == QStringLiteral("turn/end")) it->ended = true;
            sendEvent(sessionId, step.data);
            break;
        case FakeHarnessStep::Kind::frame:
            broadcast(step.data);
            break;
        case FakeHarnessStep::Kind::approval:
        case FakeHarnessStep::Kind::question: {
            const bool approval = step.kind == FakeHarnessStep::Kind::approval;
            const QString rpcId = QStringLiteral("harness-%1").arg(++m_requestCounter);
            Json payload = step.data;
            payload["sessionId"] = sessionId.toStdString();
            // Registered before the broadcast, so the id is known by the time a client can answer
            // it.
            m_pendingRequests.insert(rpcId, sessionId);
            broadcast(Json{{"method", approval ? "approval/requested" : "question/requested"},
                           {"rpcId", rpcId.toStdString()},
                           {"payload", payload}});
            return;
        }
        case FakeHarnessStep::Kind::toolCall: {
            const QString tool = step.name;
            // Syncing first makes the call use the server the patch file names now. The callback
            // may run before syncMcp returns, when the connection is already current, or after a
            // handshake.
            syncMcp([this, sessionId, tool](bool connected) {
                if (!connected) {
                    sendEvent(sessionId, FakeHarnessStep::assistant(QStringLiteral("tool error: no MCP server")).data);
                    advance(sessionId);
                    return;
                }
                const Json call{{"jsonrpc", "2.0"},
                                {"id", ++m_mcpId},
                                {"method", "tools/call"},
                                {"params", Json{{"name", tool.toStdString()}, {"arguments", Json::object()}}}};
                // The HTTP status is ignored. An answer with neither an error nor any content
                // still produces an assistant message, with empty text.
                mcpPost(call, [this, sessionId](int, Json answer) {
                    QString text;
                    if (const Json* error = jsonObject(answer, "error")) {
                        text = QStringLiteral("tool error: ") + jsonString(*error, "message");
                    } else if (const Json* result = jsonObject(answer, "result")) {
                        if (const Json* content = jsonArray(*result, "content"); content && !content->empty())
                            text = jsonString((*content)[0], "text");
                    }
                    sendEvent(sessionId, FakeHarnessStep::assistant(text).data);
                    advance(sessionId);
                });
            });
            // The callbacks above continue the script themselves; going round the loop here would
            // play later steps before the tool's answer.
            return;
        }
        case FakeHarnessStep::Kind::closeSockets:
            for (const auto& client : m_clients)
                if (client) client->close();
            // Forgetting the clients keeps later steps from sending to closing sockets; the
            // objects free themselves on disconnect.
            m_clients.clear();
            break;
        case FakeHarnessStep::Kind::awaitSocket:
            // Sockets that are already open don't count: the script resumes from the handler of
            // the next new connection.
            it->awaitingSocket = true;
            return;
        case FakeHarnessStep::Kind::hold:
            // The session stays unended, so "session.cancel" can still close the turn.
            return;
        }
    }
}

void FakeHarness::mcpPost(const Json& message, std::function<void(int, Json)> then) {
    QNetworkRequest request{QUrl(m_mcpUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + m_mcpToken.toUtf8());
    request.setRawHeader("Accept", "application/json, text/event-stream");
    QNetworkReply* reply = m_network->post(request, dumpJson(message));
    QObject::connect(reply, &QNetworkReply::finished, m_server.get(), [reply, then = std::move(then)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Without an HTTP response the status is 0, and a body that can't be parsed arrives as
        // null JSON, so callbacks must check before reading fields.
        then(status, parseJson(reply->readAll()).value_or(Json()));
    });
}

void FakeHarness::openMcpStream() {
    QNetworkRequest request{QUrl(m_mcpUrl)};
    request.setRawHeader("Authorization", "Bearer " + m_mcpToken.toUtf8());
    request.setRawHeader("Accept", "text/event-stream");
    m_mcpStream = m_network->get(request);
    // The handlers capture this reply itself, because m_mcpStream may point to a newer stream by
    // the time they run.
    QNetworkReply* stream = m_mcpStream;
    QObject::connect(stream, &QNetworkReply::readyRead, m_server.get(), [this, stream] {
        // The stream is only a trigger: its events are not parsed, and the new names come from a
        // separate "tools/list" request.
        if (!stream->readAll().contains("notifications/tools/list_changed")) return;
        mcpPost(Json{{"jsonrpc", "2.0"}, {"id", ++m_mcpId}, {"method", "tools/list"}},
                [this](int, Json answer) {
                    if (std::optional<QStringList> names = fakeHarnessToolNames(answer)) m_listedTools = *names;
                });
    });
    QObject::connect(stream, &QNetworkReply::finished, stream, &QObject::deleteLater);
}

void FakeHarness::dropMcp() {
    m_mcpUrl.clear();
    m_mcpToken.clear();
    // The address is cleared first because abort can emit finished at once, and handlers should
    // then see no connection. The last listed tools are kept.
    if (m_mcpStream) m_mcpStream->abort();
}

void FakeHarness::syncMcp(std::function<void(bool)> then) {
    // Callers that arrive during a handshake queue up here and share its outcome instead of
    // starting another.
    m_mcpWaiters.append(std::move(then));
    if (m_mcpSyncing) return;
    const auto [url, token] = fakeHarnessBlockOf(patchPath());
    const auto finish = [this](bool connected) {
        m_mcpSyncing = false;
        // The list is emptied before the waiters run, and the flag is already down, so a waiter
        // that calls syncMcp again starts afresh and doesn't change the list being walked.
        for (const auto& waiter : std::exchange(m_mcpWaiters, {})) waiter(connected);
    };
    if (url.isEmpty()) {
        dropMcp();
        finish(false);
        return;
    }
    // Both parts are compared, so a new token at the same address also leads to a reconnect.
    if (url == m_mcpUrl && token == m_mcpToken) {
        finish(true);
        return;
    }
    // A new block: the harness connects to the server it names, as at its own start.
    dropMcp();
    m_mcpSyncing = true;
    // mcpPost reads the address and token from these fields, so they must be set before the first
    // request.
    m_mcpUrl = url;
    m_mcpToken = token;
    const Json initialize{{"jsonrpc", "2.0"},
                          {"id", ++m_mcpId},
                          {"method", "initialize"},
                          {"params", Json{{"protocolVersion", "2025-06-18"},
                                          {"capabilities", Json::object()},
                                          {"clientInfo", Json{{"name", "fake-harness"}, {"version", "1"}}}}}};
    mcpPost(initialize, [this, finish](int status, Json) {
        if (status != 200) {
            // Clearing the address makes the next sync try again; left in place, it would match
            // the block and pass for a working connection.
            dropMcp();
            finish(false);
            return;
        }
        // A JSON-RPC notification carries no id, and its answer is ignored; it just has to finish
        // before the session is used.
        mcpPost(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, [this, finish](int, Json) {
            // Opened before the listing, so that a change announced while the tools are being
            // listed can still be noticed.
            openMcpStream();
            mcpPost(Json{{"jsonrpc", "2.0"}, {"id", ++m_mcpId}, {"method", "tools/list"}}, [this, finish](int, Json answer) {
                if (std::optional<QStringList> names = fakeHarnessToolNames(answer)) m_listedTools = *names;
                finish(true);
            });
        });
    });
}

}  // namespace ostrel::test
