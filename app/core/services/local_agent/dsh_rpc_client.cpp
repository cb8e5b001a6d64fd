/*
 * Speaks to the harness over HTTP and a web socket, and picks what the app needs out of its
 * loosely typed JSON. DshRpcClient posts calls and waits for their results, and posts replies to
 * requests the harness raised. DshMuxChannel turns socket messages into frame signals;
 * dshSessionEventOf or dshAnswerableFrameOf then narrows a frame to one session, and the event
 * readers after them take text, tool calls, tool results or the turn's end from the event. The
 * rpcId found in an answerable frame is the one to hand to respond.
 */
#include "app/core/services/local_agent/dsh_rpc_client.h"

#include "app/core/network/http_transport.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/json/json.h"

#include <QHostAddress>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QWebSocket>

namespace ostrel {

namespace {

// A name other than "localhost" is not looked up: QHostAddress parses literal addresses, so a host
// name gives a null address and counts as remote.
bool dshIsLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Text of more than 200 UTF-16 units, counted after white space is collapsed, becomes its first
// 200 and an ellipsis.
QString dshOneLine(const QString& text) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString line = QString(text).replace(spaces, QStringLiteral(" ")).trimmed();
    if (line.size() > 200) line = line.left(200) + QStringLiteral("…");
    return line;
}

// The pointer leads into `data` and is valid no longer than that object.
const Json* dshMessageContent(const Json& data) {
    const Json* message = jsonObject(data, "message");
    return message ? jsonArray(*message, "content") : nullptr;
}

}  // namespace

QUrl dshAttachBaseFrom(const QString& configured) {
    const QString value = configured.trimmed();
    if (value.isEmpty()) return kDshDefaultBase;
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return kDshDefaultBase;
    const QString scheme = url.scheme().toLower();
    const bool allowed = scheme == u"https" || (scheme == u"http" && dshIsLoopbackHost(url.host()));
    if (!allowed) {
        qWarning().noquote() << QStringLiteral("dsh: OSTREL_DSH_URL is neither a loopback nor an https address; "
                                               "using %1")
                                    .arg(kDshDefaultBase.toString());
        return kDshDefaultBase;
    }
    return url;
}

QUrl dshAttachBase() { return dshAttachBaseFrom(qEnvironmentVariable("OSTREL_DSH_URL")); }

DshRpcClient::DshRpcClient(QUrl base, std::shared_ptr<Scheduler> scheduler)
    : m_base(std::move(base)), m_scheduler(scheduler), m_transport(std::make_unique<HttpTransport>(scheduler)) {}

DshRpcClient::~DshRpcClient() = default;

void DshRpcClient::close() {
    m_cancel.cancel();
    // Requests take their token from m_cancel when they are built, so the cancelled one must be
    // replaced for the client to stay usable after a close.
    m_cancel = CancelToken();
}

// Returns the "value" object of a result marked ok, or an empty object when there is none. An
// oversized answer, one that is not a JSON object, a missing result and a result not marked ok
// each throw DshRpcException with the method's name.
QCoro::Task<Json> DshRpcClient::call(QString method, Json payload, std::chrono::milliseconds timeout) {
    // Taken before the first suspension, so calls that overlap carry different ids.
    const qint64 number = m_counter++;
    Json body = Json::object();
    body["type"] = "client-request";
    body["rpcId"] = "ostrel-" + std::to_string(number);
    body["method"] = method.toStdString();
    body["payload"] = std::move(payload);
    HttpRequest request;
    request.method = "POST";
    request.url = m_base.resolved(QUrl(QStringLiteral("/api/") + method));
    request.headers = {qMakePair(QByteArray("content-type"), QByteArray("application/json"))};
    request.body = dumpJson(body);
    request.timeouts = {timeout, timeout, timeout};
    // The body decides the outcome, so an error status with a well-formed result still yields the
    // harness's own error.
    request.acceptAnyStatus = true;
    request.cancel = m_cancel;
    // Shared between the chunk handler and this coroutine, so neither depends on the other's
    // lifetime.
    auto received = std::make_shared<QByteArray>();
    auto oversized = std::make_shared<bool>(false);
    request.onChunk = [received, oversized](const QByteArray& chunk) {
        // Tested before appending, so the buffer never grows past the limit; an answer of exactly
        // kMaxAnswerBytes still fits.
        if (received->size() + chunk.size() > kMaxAnswerBytes) {
            *oversized = true;
            return false;
        }
        received->append(chunk);
        return true;
    };
    QCoro::Task<HttpResponse> sending = m_transport->send(std::move(request));
    co_await sending;
    if (*oversized) throw DshRpcException(method, QStringLiteral("answer larger than 16 MiB"));
    const QString text = QString::fromUtf8(*received);
    const std::optional<Json> answer = parseJsonObject(*received);
    if (!answer) throw DshRpcException(method, QStringLiteral("non-object response: ") + text);
    const Json* result = jsonObject(*answer, "result");
    if (!result) throw DshRpcException(method, QStringLiteral("no result in: ") + text);
    if (jsonBool(*result, "ok")) {
        const Json* value = jsonObject(*result, "value");
        co_return value ? *value : Json::object();
    }
    // A result without an "error" entry is reported as JSON null.
    throw DshRpcException(method, dumpJsonString(result->value("error", Json())));
}

// Unlike call, this reports failure through the receipt: a transport exception, a status other
// than 200, an unreadable body and a refusal each end up as text in `detail`. The caller tells
// them apart from success by `accepted`.
QCoro::Task<DshReceipt> DshRpcClient::respond(QString rpcId, Json result) {
    try {
        Json body = Json::object();
        body["type"] = "client-response";
        body["rpcId"] = rpcId.toStdString();
        body["result"] = std::move(result);
        HttpRequest request;
        request.method = "POST";
        request.url = m_base.resolved(QUrl(QStringLiteral("/api/respond")));
        request.headers = {qMakePair(QByteArray("content-type"), QByteArray("application/json"))};
        request.body = dumpJson(body);
        request.timeouts = {kDefaultTimeout, kDefaultTimeout, kDefaultTimeout};
        request.acceptAnyStatus = true;
        request.cancel = m_cancel;
        QCoro::Task<HttpResponse> sending = m_transport->send(std::move(request));
        const HttpResponse response = co_await sending;
        const QString trimmed = QString::fromUtf8(response.body.left(kMaxAnswerBytes)).trimmed();
        if (response.status != 200)
            co_return DshReceipt{.detail = QStringLiteral("HTTP %1: %2").arg(response.status).arg(trimmed)};
        const std::optional<Json> receipt = parseJson(response.body);
        if (!receipt) co_return DshReceipt{.detail = QStringLiteral("non-JSON receipt: ") + trimmed};
        if (jsonBool(*receipt, "accepted")) co_return DshReceipt{.accepted = true};
        const QString reason = jsonString(*receipt, "reason");
        // A refusal without a reason shows the raw receipt, so the detail still says something.
        co_return DshReceipt{.detail = reason.isEmpty() ? QStringLiteral("receipt: ") + trimmed : reason};
    } catch (const std::exception& error) {
        co_return DshReceipt{.detail = QString::fromUtf8(error.what())};
    }
}

Json dshOkResult(const Json& value) { return {{"ok", true}, {"value", value}}; }

Json dshCancelledResult() {
    return {{"ok", false},
            {"error", {{"code", "cancelled"}, {"message", "no question surface for this host"}, {"details", Json::object()}}}};
}

DshMuxChannel::DshMuxChannel(std::shared_ptr<Scheduler> scheduler)
    : m_socket(std::make_unique<QWebSocket>()), m_scheduler(std::move(scheduler)) {}

DshMuxChannel::~DshMuxChannel() {
    // abort drops the connection at once; a closing handshake would need the socket to live on
    // while the event loop runs.
    if (m_socket) m_socket->abort();
}

// The socket's state is asked as well because m_closed is set only by the disconnected signal. A
// channel thus counts as closed from the start of the closing handshake, and also before its
// socket was opened.
bool DshMuxChannel::isClosed() const {
    return m_closed || m_socket->state() == QAbstractSocket::ClosingState ||
           m_socket->state() == QAbstractSocket::UnconnectedState;
}

void DshMuxChannel::close() {
    // Stopped first, so no ping is due on a socket that is closing.
    m_ping.cancel();
    m_socket->close();
}

void DshMuxChannel::deliver(Json frame) {
    // Until its first listener a new socket holds what it hears; held frames go first, so a frame
    // that came after them never overtakes them. Once listened to, frames nobody hears are dropped.
    if (!m_held.empty() || !m_listenedTo) {
        // A full queue gives up its oldest frame for the newest, so a channel nobody listens to
        // stays bounded in memory.
        if (m_held.size() >= kHeldFrameLimit) m_held.pop_front();
        m_held.push_back(std::move(frame));
        return;
    }
    Q_EMIT this->frame(frame);
}

// Qt calls this for a connection to any signal of the object, hence the test for `frame`: a
// listener to `closed` alone must not release the held frames.
void DshMuxChannel::connectNotify(const QMetaMethod& signal) {
    // Released on the next turn of the loop, so a listener connecting now is in place first.
    if (signal != QMetaMethod::fromSignal(&DshMuxChannel::frame)) return;
    // Never set back, so after the first listener has gone, new frames are dropped rather than
    // held, unless older ones are still waiting.
    m_listenedTo = true;
    if (!m_held.empty()) postMicrotask(this, [this] { releaseHeld(); });
}

void DshMuxChannel::releaseHeld() {
    // Asked again before each frame, because a handler may disconnect; what is left then waits for
    // the next listener.
    while (!m_held.empty() && isSignalConnected(QMetaMethod::fromSignal(&DshMuxChannel::frame))) {
        const Json next = std::move(m_held.front());
        // Removed before the signal goes out, so a handler that re-enters this object never meets
        // the same frame twice.
        m_held.pop_front();
        Q_EMIT this->frame(next);
    }
}

// Attaches the handlers, opens the socket and then waits until it connects, falls back to
// unconnected, or `bound` runs out. The message handler is in place before the open, so frames
// that arrive before the caller has a listener are held by deliver.
QCoro::Task<std::shared_ptr<DshMuxChannel>> DshMuxChannel::connect(QUrl base, std::shared_ptr<Scheduler> scheduler,
                                                                   std::chrono::milliseconds bound) {
    std::shared_ptr<DshMuxChannel> channel(new DshMuxChannel(scheduler));
    QUrl url = base.resolved(QUrl(QStringLiteral("/api/events.mux")));
    url.setScheme(base.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    QWebSocket* socket = channel->m_socket.get();
    DshMuxChannel* self = channel.get();
    QObject::connect(socket, &QWebSocket::textMessageReceived, self, [self](const QString& text) {
        const std::optional<Json> decoded = parseJsonObject(text.toUtf8());
        // Text that is not a JSON object goes on as an empty object, which has no method and is
        // turned away by the frame readers below.
        self->deliver(decoded.value_or(Json::object()));
    });
    QObject::connect(socket, &QWebSocket::disconnected, self, [self] {
        // Set before the signal, so a listener to `closed` already finds isClosed true.
        self->m_closed = true;
        self->m_ping.cancel();
        Q_EMIT self->closed();
    });
    // Waited for through a completion rather than an awaited signal: the socket may change state
    // several times before the coroutine resumes.
    SharedCompletion<void> opened;
    const QMetaObject::Connection onOpen = QObject::connect(socket, &QWebSocket::connected, self, [opened]() mutable {
        opened.resolve();
    });
    const QMetaObject::Connection onFail =
        QObject::connect(socket, &QWebSocket::stateChanged, self, [opened, socket](QAbstractSocket::SocketState state) mutable {
            // Opening passes through states such as host lookup and connecting; only the return to
            // unconnected means that the attempt failed.
            if (state != QAbstractSocket::UnconnectedState) return;
            opened.reject(std::make_exception_ptr(
                AppException(QStringLiteral("event socket did not open: ") + socket->errorString())));
        });
    // Runs however the wait ends, so an ordinary disconnect later does not try to reject a
    // completion that is already settled.
    const auto forgetWatchers = qScopeGuard([onOpen, onFail] {
        QObject::disconnect(onOpen);
        QObject::disconnect(onFail);
    });
    socket->open(url);
    co_await opened.waitFor(*scheduler, bound);
    // Captures the bare pointer because the channel owns m_ping; a shared pointer here would have
    // the channel keep itself alive.
    self->m_ping = scheduler->periodic(kPingInterval, self, [self] { self->m_socket->ping(); });
    co_return channel;
}

// Gives a copy of the event, so it may outlive the frame. Frames of other sessions on the same
// socket give none.
std::optional<Json> dshSessionEventOf(const Json& frame, const QString& sessionId) {
    if (jsonString(frame, "method") != u"session/event") return std::nullopt;
    const Json* payload = jsonObject(frame, "payload");
    if (!payload || jsonString(*payload, "sessionId") != sessionId) return std::nullopt;
    const Json* event = jsonObject(*payload, "event");
    if (!event) return std::nullopt;
    return *event;
}

std::optional<DshAnswerable> dshAnswerableFrameOf(const Json& frame, const QString& sessionId) {
    const QString method = jsonString(frame, "method");
    if (method != u"approval/requested" && method != u"question/requested") return std::nullopt;
    const QString rpcId = jsonString(frame, "rpcId");
    // Without an id there is nothing to address a reply to, so such a request is not answerable.
    if (rpcId.isEmpty()) return std::nullopt;
    const Json* payload = jsonObject(frame, "payload");
    if (!payload || jsonString(*payload, "sessionId") != sessionId) return std::nullopt;
    return DshAnswerable{*payload, rpcId, method};
}

// Joins the text parts in order with nothing between them: "Hel" and "lo" give "Hello". A message
// with no text gives none rather than an empty string.
std::optional<QString> dshAssistantTextOf(const Json& event) {
    if (jsonString(event, "type") != u"assistant/message") return std::nullopt;
    const Json* data = jsonObject(event, "data");
    const Json* content = data ? dshMessageContent(*data) : nullptr;
    if (!content) return std::nullopt;
    QString text;
    for (const Json& part : *content)
        if (jsonString(part, "type") == u"text") text += jsonString(part, "text");
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Picks one short argument to show beside a tool's name. The arguments are JSON text inside a JSON
// string, so they are decoded a second time here.
std::optional<QString> dshToolCallArgument(const Json& arguments) {
    if (!arguments.is_string()) return std::nullopt;
    const std::string raw = arguments.get<std::string>();
    if (raw.empty() || raw == "{}") return std::nullopt;
    const std::optional<Json> decoded = parseJsonObject(QByteArray::fromStdString(raw));
    if (!decoded) return std::nullopt;
    // The order is the preference, whatever the order in the call: {"path":"a","command":"ls
    // -l"} gives "ls -l".
    for (const char* key : {"command", "cmd", "file_path", "path", "pattern", "query", "url"}) {
        const QString value = jsonString(*decoded, key);
        if (!value.trimmed().isEmpty()) return dshOneLine(value);
    }
    std::optional<QString> only;
    int texts = 0;
    for (const auto& [key, value] : decoded->items()) {
        if (!value.is_string()) continue;
        const QString text = QString::fromStdString(value.get<std::string>());
        if (text.trimmed().isEmpty()) continue;
        ++texts;
        only = text;
    }
    // With none of the known keys, a text is used only if it is the sole non-blank one:
    // {"title":"x","n":3} gives "x", while {"a":"x","b":"y"} gives none, as nothing says which
    // matters.
    if (texts != 1) return std::nullopt;
    return dshOneLine(*only);
}

// The label comes first and the call id second, the reverse of dshToolResultOf, which starts with
// the id. A call "bash" with command "ls" gives "bash ls"; with no usable argument the name stands
// alone.
std::optional<std::pair<QString, QString>> dshToolCallOf(const Json& event) {
    if (jsonString(event, "type") != u"tool/call") return std::nullopt;
    const Json* data = jsonObject(event, "data");
    if (!data) return std::nullopt;
    const std::optional<QString> callId = jsonOptString(*data, "callId");
    const std::optional<QString> name = jsonOptString(*data, "name");
    if (!callId || !name) return std::nullopt;
    const std::optional<QString> argument = dshToolCallArgument(data->value("arguments", Json()));
    return std::pair{argument ? *name + u' ' + *argument : *name, *callId};
}

std::optional<std::pair<QString, bool>> dshToolResultOf(const Json& event) {
    if (jsonString(event, "type") != u"tool/result") return std::nullopt;
    const Json* data = jsonObject(event, "data");
    if (!data) return std::nullopt;
    std::optional<QString> callId;
    bool failed = false;
    if (const Json* content = dshMessageContent(*data)) {
        for (const Json& part : *content) {
            if (jsonString(part, "type") != u"tool-result") continue;
            // With several result parts the last id found is kept, and one part marked as an error
            // makes the whole result failed.
            if (const std::optional<QString> id = jsonOptString(part, "toolCallId")) callId = id;
            if (jsonBool(part, "isError")) failed = true;
        }
    }
    // The id under "source" is a fallback for when no content part names one; `failed` then keeps
    // what the parts said.
    if (!callId)
        if (const Json* source = jsonObject(*data, "source")) callId = jsonOptString(*source, "callId");
    if (!callId) return std::nullopt;
    return std::pair{*callId, failed};
}

// None means that the event is not a turn's end. An end without a readable reason gives "unknown",
// so a caller waiting for the end still sees it.
std::optional<QString> dshTurnEndReasonOf(const Json& event) {
    if (jsonString(event, "type") != u"turn/end") return std::nullopt;
    const Json* data = jsonObject(event, "data");
    const Json* reason = data ? jsonObject(*data, "reason") : nullptr;
    const std::optional<QString> kind = reason ? jsonOptString(*reason, "kind") : std::nullopt;
    return kind.value_or(QStringLiteral("unknown"));
}

// Collects model ids over the groups in their order of appearance, without empty ones or
// duplicates. A missing "groups" array gives an empty catalogue.
DshModelCatalog dshModelCatalogOf(const Json& value) {
    DshModelCatalog catalog;
    bool effortsTaken = false;
    const Json* groups = jsonArray(value, "groups");
    if (!groups) return catalog;
    for (const Json& group : *groups) {
        const Json* models = jsonArray(group, "models");
        if (!models) continue;
        for (const Json& model : *models) {
            if (!model.is_object()) continue;
            const QString id = jsonString(model, "id");
            if (!id.isEmpty() && !catalog.models.contains(id)) catalog.models.append(id);
            const Json* reasoning = jsonObject(model, "reasoning");
            if (!reasoning || effortsTaken) continue;
            // Set by the first model with a "reasoning" object, even if that lists no efforts, so
            // the default and the list come from the same model. Later models add just their ids.
            effortsTaken = true;
            catalog.defaultEffort = jsonOptString(*reasoning, "defaultEffort");
            if (const Json* efforts = jsonArray(*reasoning, "efforts"))
                for (const Json& effort : *efforts) {
                    const QString effortId = jsonString(effort, "id");
                    if (effort.is_object() && !effortId.isEmpty() && !catalog.efforts.contains(effortId))
                        catalog.efforts.append(effortId);
                }
        }
    }
    return catalog;
}

// A missing "providers" array counts as no active provider.
bool dshHasActiveProvider(const Json& value) {
    const Json* providers = jsonArray(value, "providers");
    if (!providers) return false;
    for (const Json& provider : *providers)
        if (provider.is_object() && jsonBool(provider, "active")) return true;
    return false;
}

}  // namespace ostrel
