/*
 * Matches each HTTP request against a table of routes and sees that it gets an answer. dispatch
 * copies the Qt request, offers it to the observer and the host site, picks a route, then
 * authenticates and parses JSON as that route asks. A raw handler receives the responder itself, a
 * plain handler returns a reply that is written at once, and a coroutine answers through a
 * DeferredResponder. Replies sent with writeReply pass through writeReplyHead, which also reports
 * them to RequestSizeGuard.
 */
#include "service/http/router.h"

#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "service/auth/authenticator.h"
#include "service/http/request_size_guard.h"
#include "service/service_log.h"

namespace ostrel::service {

// The add functions fill one of the three handlers. dispatch tries rawHandler, then handler, and
// otherwise takes asyncHandler to be set.
struct Router::Route {
    Method method;
    QString pattern;
    QStringList segments;
    Handler handler;
    AsyncHandler asyncHandler;
    RouteOptions options;
    RawHandler rawHandler;
};

namespace {

// The size check makes "{}" literal text, since it would name no parameter.
bool isParameter(const QString& segment) {
    return segment.size() > 2 && segment.startsWith(u'{') && segment.endsWith(u'}');
}

/// Splits a percent-encoded path into decoded segments, so an encoded "/" stays inside its segment.
QStringList decodedSegments(const QUrl& url) {
    QStringList segments;
    const QString encoded = url.path(QUrl::FullyEncoded);
    // Splitting comes before decoding: "/v1/a%2Fb" becomes "", "v1" and "a/b". The empty first
    // segment comes from the leading slash and pairs with the one in every absolute pattern.
    for (const QString& part : encoded.split(u'/')) segments.append(QUrl::fromPercentEncoding(part.toLatin1()));
    return segments;
}

// Writes `params` only after a full match, so a failed try leaves the caller's values alone; null
// just tests the path.
bool matchSegments(const QStringList& pattern, const QStringList& path, QHash<QString, QString>* params) {
    if (pattern.size() != path.size()) return false;
    QHash<QString, QString> found;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (isParameter(pattern[i])) {
            // "/v1/users/" ends in an empty segment, so it does not match "/v1/users/{id}".
            if (path[i].isEmpty()) return false;
            found.insert(pattern[i].mid(1, pattern[i].size() - 2), path[i]);
        } else if (pattern[i] != path[i]) {
            return false;
        }
    }
    if (params) *params = std::move(found);
    return true;
}

// Rethrows to sort by type: an HttpError carries its own reply, while anything else is logged in
// detail and the client sees only the general 500.
HttpReply replyForException(std::exception_ptr error, const QString& path) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& httpError) {
        return httpError.reply();
    } catch (...) {
        log(QStringLiteral("%1 failed: %2").arg(path, describeException(std::current_exception())));
        return internalError();
    }
}

// Takes everything by value because the coroutine frame must own it: the handler's captures have
// to outlive the task it returns.
QCoro::Task<void> answerLater(Router::AsyncHandler handler, ServiceRequest request, DeferredResponder responder) {
    const QString path = request.path;
    HttpReply reply;
    try {
        // Inside the try, since a handler may throw before it returns a task as well as while it
        // is awaited.
        QCoro::Task<HttpReply> task = handler(std::move(request));
        reply = co_await std::move(task);
    } catch (...) {
        reply = replyForException(std::current_exception(), path);
    }
    responder.send(reply);
}

}  // namespace

// The socket is read from the responder before the move; the QPointer turns null when the socket
// is deleted.
DeferredResponder::DeferredResponder(QHttpServerResponder&& responder) : m_socket(responder.socket()) {
    m_responder = std::make_unique<QHttpServerResponder>(std::move(responder));
}

DeferredResponder::DeferredResponder(DeferredResponder&&) noexcept = default;
DeferredResponder& DeferredResponder::operator=(DeferredResponder&&) noexcept = default;
DeferredResponder::~DeferredResponder() = default;

bool DeferredResponder::isOpen() const {
    // A socket object can outlast its connection, so its state is checked besides the pointer.
    return m_responder && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void DeferredResponder::send(const HttpReply& reply) {
    if (isOpen()) writeReply(*m_responder, reply);
    // Dropped even when nothing was written, so a later send() finds the answer closed.
    m_responder.reset();
}

void writeReplyHead(QHttpServerResponder& responder, const HttpReply& reply) {
    RequestSizeGuard::noteAnswered(responder.socket());
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader(QByteArrayLiteral("Content-Type"), reply.contentType);
    // The length covers the whole body, so a caller that streams the body after this head must
    // write exactly that many bytes.
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
    for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
}

void writeReply(QHttpServerResponder& responder, const HttpReply& reply) {
    writeReplyHead(responder, reply);
    responder.writeBody(reply.body);
}

// Keeps a reference: `jwt` must outlive the router.
Router::Router(const JwtService& jwt) : m_jwt(jwt) {}

// Defined here because destroying m_routes needs the complete Route.
Router::~Router() = default;

void Router::add(Method method, const QString& pattern, Handler handler, RouteOptions options) {
    addRoute(method, pattern, std::move(handler), {}, options);
}

void Router::add(Method method, const QString& pattern, AsyncHandler handler, RouteOptions options) {
    addRoute(method, pattern, {}, std::move(handler), options);
}

// Open access and a raw body mean dispatch neither authenticates nor parses for these routes; the
// handler sees `auth` unset and `json` null.
void Router::addRaw(Method method, const QString& pattern, RawHandler handler) {
    addRoute(method, pattern, {}, {}, {.access = Access::open, .body = BodyFormat::raw}, std::move(handler));
}

void Router::addRoute(Method method, const QString& pattern, Handler handler, AsyncHandler asyncHandler,
                      RouteOptions options, RawHandler rawHandler) {
    Q_ASSERT_X(pattern.startsWith(u'/'), "Router::add", "route patterns are absolute paths");
    m_routes.push_back(Route{method, pattern, pattern.split(u'/'), std::move(handler), std::move(asyncHandler), options,
                             std::move(rawHandler)});
}

void Router::dispatch(const QHttpServerRequest& qtRequest, QHttpServerResponder&& responder) {
    ServiceRequest request = ServiceRequest::fromQt(qtRequest);
    // Taken from the Qt URL, as the decoded request.path no longer tells "%2F" from a real slash.
    const QStringList path = decodedSegments(qtRequest.url());
    if (m_observer) m_observer(request);
    if (m_hostSite)
        if (const std::optional<HttpReply> reply = m_hostSite(request)) {
            writeReply(responder, *reply);
            return;
        }

    const Route* route = nullptr;
    bool pathKnown = false;
    for (const Route& candidate : m_routes) {
        if (!matchSegments(candidate.segments, path, nullptr)) continue;
        pathKnown = true;
        // The first added route wins, so "/v1/users/me" must be added before "/v1/users/{id}" for
        // the same method. A path match with another method only sets pathKnown, and the search
        // goes on.
        if (candidate.method == request.method) {
            route = &candidate;
            matchSegments(candidate.segments, path, &request.params);
            break;
        }
    }
    if (!route) {
        writeReply(responder, pathKnown ? methodNotAllowed() : notFound());
        return;
    }

    // Runs before the body is parsed, so a caller without a valid token gets the 401 even if the
    // JSON is malformed too.
    if (route->options.access == Access::user) {
        try {
            request.auth = authenticate(request, m_jwt);
        } catch (const HttpError& refused) {
            writeReply(responder, refused.reply());
            return;
        }
        // A gate that was not set refuses nobody.
        if ((m_refusedAccount && m_refusedAccount(request.auth->userId)) ||
            (m_refusedSession && m_refusedSession(*request.auth))) {
            writeReply(responder, unauthorized());
            return;
        }
        if (m_sessionObserver) m_sessionObserver(*request.auth);
    }
    if (route->options.body == BodyFormat::json && !request.body.isEmpty()) {
        QString error;
        auto parsed = parseJson(request.body, &error);
        if (!parsed) {
            writeReply(responder, badRequest(QStringLiteral("malformed JSON body: ") + error));
            return;
        }
        request.json = std::move(*parsed);
    }

    if (route->rawHandler) {
        route->rawHandler(request, std::move(responder));
        return;
    }
    if (route->handler) {
        HttpReply reply;
        try {
            reply = route->handler(request);
        } catch (...) {
            // The route's pattern, not the path: a path may carry a credential (a connect code).
            reply = replyForException(std::current_exception(), route->pattern);
        }
        writeReply(responder, reply);
        return;
    }
    // The handler is copied out of the route and the request and responder are moved in, so the
    // coroutine can go on after dispatch returns.
    fireAndForget(answerLater(route->asyncHandler, std::move(request), DeferredResponder(std::move(responder))),
                  route->pattern);
}

}  // namespace ostrel::service
