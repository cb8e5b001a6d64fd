#pragma once

#include "service/http/envelope.h"
#include "service/http/service_request.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QStringList>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

namespace ostrel::service {

class JwtService;

/// Who may call a route.
enum class Access {
    open,  ///< anyone
    user,  ///< only a request with a valid access token; others get the 401 envelope
};

/// How a route's body is read before the handler runs.
enum class BodyFormat {
    json,  ///< parsed into ServiceRequest::json; malformed JSON gets the 400 envelope
    raw,   ///< left as bytes (multipart uploads)
};

struct RouteOptions {
    Access access = Access::open;
    BodyFormat body = BodyFormat::json;
};

/// Answers one request later. QHttpServerResponder keeps a raw socket pointer, so the answer is
/// dropped when the client has gone meanwhile; only the first send() writes.
class DeferredResponder {
public:
    explicit DeferredResponder(QHttpServerResponder&& responder);
    DeferredResponder(DeferredResponder&&) noexcept;
    DeferredResponder& operator=(DeferredResponder&&) noexcept;
    ~DeferredResponder();

    /// False once the connection is gone or the answer was sent.
    bool isOpen() const;
    void send(const HttpReply& reply);

private:
    std::unique_ptr<QHttpServerResponder> m_responder;
    QPointer<QTcpSocket> m_socket;
};

/// The service's route table. Patterns are paths whose "{name}" segments match any one segment
/// ("/v1/users/{id}"). A handler either answers at once or is a coroutine answered when it
/// finishes; throwing HttpError answers with its envelope, any other exception with the 500 one.
class Router {
public:
    using Handler = std::function<HttpReply(const ServiceRequest&)>;
    /// Takes the request by value: it lives in the coroutine frame across every co_await.
    using AsyncHandler = std::function<QCoro::Task<HttpReply>(ServiceRequest)>;
    using Method = QHttpServerRequest::Method;

    explicit Router(const JwtService& jwt);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    void add(Method method, const QString& pattern, Handler handler, RouteOptions options = {});
    void add(Method method, const QString& pattern, AsyncHandler handler, RouteOptions options = {});
    /// A handler that writes its answer itself (file transfers, dropped connections in tests). It
    /// must call writeReply or the responder's own writes, and report the answer through
    /// RequestSizeGuard::noteAnswered.
    using RawHandler = std::function<void(const ServiceRequest&, QHttpServerResponder&&)>;
    void addRaw(Method method, const QString& pattern, RawHandler handler);

    /// Answers `request` through the matching route, or with the 404 (no such path) or 405 (no
    /// such method on that path) envelope.
    void dispatch(const QHttpServerRequest& request, QHttpServerResponder&& responder);

    /// Sees every request before it is routed (tests count what reached the service).
    using Observer = std::function<void(const ServiceRequest&)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    /// Whether a signed-in user is refused anyway (a deleted account whose token has not expired):
    /// such a request gets the 401 envelope, as an invalid token does.
    using AccountGate = std::function<bool(const QString& userId)>;
    void setRefusedAccountGate(AccountGate gate) { m_refusedAccount = std::move(gate); }
    /// Whether a session is refused although its token is valid (one of a removed device): the
    /// 401 envelope as well.
    using SessionGate = std::function<bool(const AuthContext& session)>;
    void setRefusedSessionGate(SessionGate gate) { m_refusedSession = std::move(gate); }
    /// Sees every signed-in request that passed both gates, before its route runs.
    using SessionObserver = std::function<void(const AuthContext& session)>;
    void setSessionObserver(SessionObserver observer) { m_sessionObserver = std::move(observer); }

    /// Answers requests before the routes see them when it gives a reply (development sites served
    /// by their Host header).
    using HostSite = std::function<std::optional<HttpReply>(const ServiceRequest&)>;
    void setHostSite(HostSite site) { m_hostSite = std::move(site); }

private:
    struct Route;
    void addRoute(Method method, const QString& pattern, Handler handler, AsyncHandler asyncHandler,
                  RouteOptions options, RawHandler rawHandler = {});

    const JwtService& m_jwt;
    std::vector<Route> m_routes;
    Observer m_observer;
    AccountGate m_refusedAccount;
    SessionGate m_refusedSession;
    SessionObserver m_sessionObserver;
    HostSite m_hostSite;
};

/// Writes `reply` as a complete HTTP answer.
void writeReply(QHttpServerResponder& responder, const HttpReply& reply);
/// Writes the status line and headers of `reply` (its whole body's length included) and reports
/// the request answered; the body follows through the responder's writeBody.
void writeReplyHead(QHttpServerResponder& responder, const HttpReply& reply);

}  // namespace ostrel::service
