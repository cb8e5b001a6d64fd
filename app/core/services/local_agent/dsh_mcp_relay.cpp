/*
 * Stands between the harness and the app's tool server as a loopback endpoint with one token of
 * its own, while the upstream and its tokens change from turn to turn. The harness's POST frames
 * go through `handleRelayPost`, which forwards them with `relayForward` or, before an upstream is
 * set, answers them itself. GET opens an event stream on which `setUpstream` announces a changed
 * tool list. When the upstream's URL changes, the harness's recorded handshake is replayed to it
 * before other frames. `RelayFlag` lets turns wait, within a bound, for the handshake and for the
 * tool list.
 */
#include "app/core/services/local_agent/dsh_mcp_relay.h"

#include "app/core/network/http_transport.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <coroutine>
#include <vector>

namespace ostrel {

// One suspended waiter. Both the flag and the timer may call `wake`; `done` lets the first one
// win, so the coroutine is resumed only once.
struct RelayWait {
    std::coroutine_handle<> handle;
    bool result = false;
    bool done = false;
    TimerHandle timer;

    void wake(bool value) {
        if (done) return;
        done = true;
        result = value;
        timer.cancel();
        if (!handle) return;
        const std::coroutine_handle<> resume = handle;
        postMicrotask(qApp, [resume] { resume.resume(); });
    }
};

/// A one-shot boolean that waiters await with a bound of their own.
struct RelayFlag {
    std::optional<bool> value;
    std::vector<std::shared_ptr<RelayWait>> waits;

    // The first result stands and later calls do nothing. A flag can't be reset, which is why
    // `setUpstream` puts a new one in its place.
    void complete(bool result) {
        if (value) return;
        value = result;
        for (const auto& wait : std::exchange(waits, {})) wait->wake(result);
    }
};

struct RelayFlagAwaiter {
    std::shared_ptr<RelayFlag> flag;
    Scheduler* scheduler;
    std::chrono::milliseconds bound;
    std::shared_ptr<RelayWait> wait = std::make_shared<RelayWait>();

    bool await_ready() const { return flag->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) {
        wait->handle = handle;
        flag->waits.push_back(wait);
        // The timer holds the wait weakly, so a waiter that is gone is not kept alive until the
        // bound runs out. A timeout wakes it with false.
        std::weak_ptr<RelayWait> weak = wait;
        wait->timer = scheduler->singleShot(bound, qApp, [weak] {
            if (auto pending = weak.lock()) pending->wake(false);
        });
    }
    // When the flag was already set, the coroutine never suspended and the wait is not done, so
    // the value comes from the flag itself.
    bool await_resume() const { return wait->done ? wait->result : flag->value.value_or(false); }
};

namespace {

/// MCP versions the app's tool server speaks; a client asking another gets the newest of them.
const QStringList kRelayProtocolVersions{QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                                         QStringLiteral("2024-11-05")};




// 32 hex digits of 4 bits each give 128 random bits from the system's generator.
QString relayMintToken() {
    QString token;
    for (int i = 0; i < 32; ++i) token += QString::number(QRandomGenerator::system()->bounded(16), 16);
    return token;
}

// Echoes the request's id so the harness can match the error to its call. Callers send it with
// HTTP status 200, as the failure belongs to the JSON-RPC layer.
Json relayError(const Json& id, const QString& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", message.toStdString()}}}};
}

}  // namespace

struct DshMcpRelay::State {
    LoopbackHttpServer* server = nullptr;
    std::shared_ptr<Scheduler> scheduler;
    std::unique_ptr<HttpTransport> transport;
    CancelToken cancel;
    // What the harness must present to the relay; it is never sent upstream.
    QString token;
    // Empty until the first `setUpstream`; until then the relay answers for itself.
    std::optional<QUrl> upstream;
    std::optional<QString> grantToken;
    std::optional<QString> listingToken;
    std::chrono::milliseconds toolTimeout{0};
    // The last good "tools/list" answer in full. It outlives a change of upstream, so `toolCount`
    // may still count the earlier list.
    std::optional<Json> cachedToolList;
    QList<LoopbackEventStream> streams;
    std::shared_ptr<RelayFlag> toolsSynced = std::make_shared<RelayFlag>();
    /// The harness's last "initialize" and "notifications/initialized", replayed to each new grant.
    QList<std::pair<QString, QByteArray>> handshakeFrames;
    // Whether the present upstream has had the handshake; false again after each change of URL.
    bool synced = false;
    std::shared_ptr<RelayFlag> handshake = std::make_shared<RelayFlag>();
    bool closed = false;
};

std::shared_ptr<DshMcpRelay> DshMcpRelay::start(LoopbackHttpServer& server, std::shared_ptr<Scheduler> scheduler) {
    std::shared_ptr<DshMcpRelay> relay(new DshMcpRelay());
    auto state = std::make_shared<State>();
    state->server = &server;
    state->scheduler = scheduler;
    state->transport = std::make_unique<HttpTransport>(scheduler);
    state->token = relayMintToken();
    // There is nothing to sync before the first surface, so a wait at this point ends at once with
    // false instead of using up its bound.
    state->toolsSynced->complete(false);
    relay->m_state = state;
    server.addToken(state->token.toUtf8());
    // The routes hold the state weakly, so they don't keep a relay alive; once it is closed or
    // gone, they answer 404.
    std::weak_ptr<State> weak = state;
    const auto handler = [weak](const LoopbackRequest& request, LoopbackResponder responder) {
        const std::shared_ptr<State> live = weak.lock();
        if (!live || live->closed) {
            responder.sendJson(404, R"({"error":"no relay"})");
            return;
        }
        // The shared server lets every token it holds through; only the relay's own counts here.
        if (live->server->heldToken(request) != live->token.toUtf8()) {
            responder.send(401, "application/json", R"({"error":"unauthorized"})", {{"WWW-Authenticate", "Bearer"}});
            return;
        }
        if (request.method == "GET") {
            LoopbackEventStream stream = responder.startEventStream({{"Cache-Control", "no-cache"}});
            // Kept open without an answer of its own; it carries the notices that `setUpstream`
            // sends.
            live->streams.append(stream);
            return;
        }
        fireAndForget(handleRelayPost(weak, request.body, std::move(responder)), QStringLiteral("harness relay"));
    };
    server.route("GET", kPath, handler);
    server.route("POST", kPath, handler);
    return relay;
}

DshMcpRelay::~DshMcpRelay() { close(); }

QString DshMcpRelay::endpoint() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_state->server->port()) + QString::fromLatin1(kPath);
}

const QString& DshMcpRelay::token() const { return m_state->token; }

// None means no list has come yet, while 0 means a list came and was empty.
std::optional<int> DshMcpRelay::toolCount() const {
    if (!m_state->cachedToolList) return std::nullopt;
    const Json* result = jsonObject(*m_state->cachedToolList, "result");
    const Json* tools = result ? jsonArray(*result, "tools") : nullptr;
    return tools ? std::optional<int>(int(tools->size())) : std::nullopt;
}

// New tokens or a new timeout at the same URL are simply taken over. Only a changed URL calls for
// a new handshake, a new flag and a notice to the harness, which can then ask for the tools again.
void DshMcpRelay::setUpstream(const HostToolSurface& surface) {
    const bool moved = m_state->upstream != surface.url;
    m_state->upstream = surface.url;
    m_state->grantToken = surface.token.isEmpty() ? std::nullopt : std::optional<QString>(surface.token);
    m_state->listingToken = surface.listingToken;
    m_state->toolTimeout = surface.toolTimeout;
    if (!moved) return;
    m_state->synced = false;
    m_state->toolsSynced = std::make_shared<RelayFlag>();
    const QByteArray notice = R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";
    QList<LoopbackEventStream> open;
    for (LoopbackEventStream& stream : m_state->streams)
        if (stream.send(notice, "message")) open.append(stream);
    m_state->streams = open;
}

// The handshake flag is never renewed: after the harness's first "initialize", each later wait
// returns true at once.
QCoro::Task<bool> DshMcpRelay::waitHandshake(std::chrono::milliseconds bound) {
    RelayFlagAwaiter awaiter{m_state->handshake, m_state->scheduler.get(), bound};
    co_return co_await awaiter;
}

QCoro::Task<bool> DshMcpRelay::waitToolsSynced(std::chrono::milliseconds bound) {
    RelayFlagAwaiter awaiter{m_state->toolsSynced, m_state->scheduler.get(), bound};
    co_return co_await awaiter;
}

// Runs from `dispose` and again from the destructor, so a second call must do nothing. `closed` is
// set first to turn new requests away, then the cancel token stops the forwards under way. The
// server must still exist, since the token is removed from it.
void DshMcpRelay::close() {
    if (!m_state || m_state->closed) return;
    m_state->closed = true;
    m_state->cancel.cancel();
    for (LoopbackEventStream& stream : m_state->streams) stream.close();
    m_state->streams.clear();
    m_state->server->removeToken(m_state->token.toUtf8());
}

/// One upstream exchange: (status, body).
QCoro::Task<std::pair<int, QByteArray>> relayForward(std::shared_ptr<DshMcpRelay::State> state, QString method,
                                                     QByteArray body, std::optional<QString> token) {
    HttpRequest request;
    request.method = "POST";
    // The caller must have made sure that an upstream is set.
    request.url = *state->upstream;
    request.headers = {qMakePair(QByteArray("content-type"), QByteArray("application/json"))};
    if (token) request.headers.append(qMakePair(QByteArray("authorization"), "Bearer " + token->toUtf8()));
    request.body = body;
    // A 401 has to come back as a response, because the retry in `handleRelayPost` looks at its
    // status.
    request.acceptAnyStatus = true;
    request.cancel = state->cancel;
    const bool isCall = method == u"tools/call";
    // A tool may run for as long as its surface allows, so with a `toolTimeout` of 60 s the
    // forward waits 60 s plus the margin. Other methods get the fixed bound.
    const std::chrono::milliseconds bound =
        isCall ? state->toolTimeout + DshMcpRelay::kToolCallMargin : std::chrono::milliseconds(DshMcpRelay::kForwardTimeout);
    QCoro::Task<HttpResponse> sending = state->transport->send(std::move(request));
    QCoro::Task<HttpResponse> bounded = withTimeout(std::move(sending), *state->scheduler, bound);
    const HttpResponse response = co_await bounded;
    co_return std::pair{response.status, response.body};
}

QCoro::Task<void> DshMcpRelay::handleRelayPost(std::weak_ptr<State> weak, QByteArray body, LoopbackResponder responder) {
    // Stays null until the request's own id is known, so an error raised before that carries a
    // null id.
    Json id = nullptr;
    try {
        const std::optional<Json> decoded = parseJson(body);
        if (!decoded) throw AppException(QStringLiteral("request is not JSON"));
        // JSON that is not an object, such as an array, has an empty method here. With an upstream
        // it is still forwarded unchanged.
        const QString method = decoded->is_object() ? jsonString(*decoded, "method") : QString();
        if (decoded->is_object() && decoded->contains("id")) id = (*decoded)["id"];
        std::shared_ptr<State> state = weak.lock();
        if (!state || state->closed) co_return;
        if (method == u"initialize") state->handshake->complete(true);
        if (method == u"initialize" || method == u"notifications/initialized") {
            // Keeps only the latest frame of each kind. When the harness starts over, its new
            // "initialize" and then its new "notifications/initialized" replace the old pair and
            // stand in that order for the replay.
            state->handshakeFrames.removeIf([&method](const auto& frame) { return frame.first == method; });
            state->handshakeFrames.append({method, body});
        }
        if (!state->upstream) {
            if (method == u"initialize") {
                const Json* params = jsonObject(*decoded, "params");
                const QString asked = params ? jsonString(*params, "protocolVersion") : QString();
                // Asked for "2025-03-26", the relay answers the same; asked for "2023-01-01" or
                // nothing, it answers "2025-06-18". This relies on the newest version standing
                // first in the list.
                const QString version = kRelayProtocolVersions.contains(asked) ? asked : kRelayProtocolVersions.first();
                const Json answer = {{"jsonrpc", "2.0"},
                                     {"id", id},
                                     {"result",
                                      {{"protocolVersion", version.toStdString()},
                                       {"capabilities", {{"tools", {{"listChanged", true}}}}},
                                       {"serverInfo", {{"name", "ostrel-relay"}, {"version", "1"}}}}}};
                responder.sendJson(200, dumpJson(answer));
            } else if (method.startsWith(QStringLiteral("notifications/"))) {
                // A notification expects no JSON-RPC answer, so it gets an empty 202.
                responder.send(202, "application/json", {});
            } else if (method == u"tools/list") {
                const Json* cached = state->cachedToolList ? jsonObject(*state->cachedToolList, "result") : nullptr;
                const Json answer = {{"jsonrpc", "2.0"}, {"id", id}, {"result", cached ? *cached : Json{{"tools", Json::array()}}}};
                responder.sendJson(200, dumpJson(answer));
            } else {
                responder.sendJson(200, dumpJson(relayError(id, QStringLiteral("no active turn"))));
            }
            co_return;
        }
        const bool handshakeMethod = method == u"initialize" || method == u"notifications/initialized";
        // A new upstream has not met this harness yet, so the recorded handshake goes ahead of the
        // first ordinary request. If the harness is sending a handshake frame itself, no replay is
        // made.
        if (!state->synced && !handshakeMethod) {
            // A copy, because another request may change the recorded frames while a replay is
            // awaited.
            const QList<std::pair<QString, QByteArray>> frames = state->handshakeFrames;
            for (const auto& [frameMethod, frameBody] : frames) {
                QCoro::Task<std::pair<int, QByteArray>> replaying =
                    relayForward(state, frameMethod, frameBody, state->listingToken ? state->listingToken : state->grantToken);
                co_await replaying;
            }
            state->synced = true;
        }
        const bool isCall = method == u"tools/call";
        // With both tokens present, "tools/call" goes out with the grant and "tools/list" with the
        // listing token; either stands in when the other is missing.
        const std::optional<QString> firstToken = isCall ? (state->grantToken ? state->grantToken : state->listingToken)
                                                         : (state->listingToken ? state->listingToken : state->grantToken);
        QCoro::Task<std::pair<int, QByteArray>> forwarding = relayForward(state, method, body, firstToken);
        std::pair<int, QByteArray> answer = co_await forwarding;
        // A grant that ran out mid-turn still lets the standing token answer, so the harness sees
        // the tool's own refusal rather than a dead relay.
        if (isCall && answer.first == 401 && state->listingToken && firstToken != state->listingToken) {
            QCoro::Task<std::pair<int, QByteArray>> retrying = relayForward(state, method, body, state->listingToken);
            answer = co_await retrying;
        }
        // The harness's own "initialize" has just gone to this upstream, so a later request need
        // not replay it.
        if (method == u"initialize") state->synced = true;
        const auto [status, upstreamBody] = answer;
        if (status < 200 || status > 299) {
            // A status of 503 reaches the harness as a JSON-RPC error saying "ostrel tool surface
            // answered 503", not as a failed HTTP exchange.
            responder.sendJson(200, dumpJson(relayError(id, QStringLiteral("ostrel tool surface answered %1").arg(status))));
            co_return;
        }
        if (method == u"tools/list") {
            const std::optional<Json> listed = parseJsonObject(upstreamBody);
            const Json* result = listed ? jsonObject(*listed, "result") : nullptr;
            // Only an answer that really holds a tool array counts. An error leaves the earlier
            // list in place and lets `waitToolsSynced` go on waiting.
            if (listed && !listed->contains("error") && result && jsonArray(*result, "tools")) {
                state->cachedToolList = *listed;
                state->toolsSynced->complete(true);
            }
        }
        // An accepted notification may come back with no body; its status is passed on as it is.
        if (upstreamBody.isEmpty()) responder.send(status, "application/json", {});
        else responder.sendJson(status, upstreamBody);
    } catch (const std::exception& error) {
        // A timeout or a failed connection also ends here, and the harness gets an answer to its
        // request instead of silence.
        responder.sendJson(200, dumpJson(relayError(id, QString::fromUtf8(error.what()))));
    }
}

}  // namespace ostrel
