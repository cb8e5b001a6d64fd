/*
 * Builds the service's parts in order of dependency and puts them behind one loopback port.
 * start() prepares the data folder and secret, then the token service, store, router and hub, then
 * registers the routes, and opens the port last, so no request meets a half-built service. HTTP
 * requests go through the router, while upgraded "/ws" connections are handed to the hub with the
 * TCP socket beneath them. Both paths report to the same device activity record. The parts hold
 * raw pointers and references to each other, so the order of creation and destruction matters.
 */
#include "service/service.h"

#include "service/accounts/account_store.h"
#include "service/accounts/dev_accounts.h"
#include "service/accounts/device_activity.h"
#include "service/agents/agent_accounts.h"
#include "service/agents/agent_permission_gate.h"
#include "service/auth/jwt_secret.h"
#include "service/conversations/conversation_relay.h"
#include "service/auth/jwt_service.h"
#include "service/http/guarded_tcp_server.h"
#include "service/http/router.h"
#include "service/realtime/inbound_relays.h"
#include "service/realtime/realtime_hub.h"
#include "service/routes/agent_routes.h"
#include "service/routes/permission_request_routes.h"
#include "service/routes/auth_routes.h"
#include "service/routes/block_routes.h"
#include "service/routes/conversation_routes.h"
#include "service/routes/device_routes.h"
#include "service/routes/friendship_routes.h"
#include "service/routes/glimlet_demo_site.h"
#include "service/routes/glimlet_routes.h"
#include "service/routes/key_routes.h"
#include "service/routes/moment_routes.h"
#include "service/routes/qr_login_routes.h"
#include "service/routes/health_routes.h"
#include "service/routes/update_routes.h"
#include "service/routes/upload_routes.h"
#include "service/routes/user_routes.h"
#include "service/routes/user_search_routes.h"
#include "service/social/dev_friendships.h"
#include "service/service_error.h"
#include "service/store/service_store.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <openssl/crypto.h>

namespace ostrel::service {

namespace {

void ensureDataDir(const QString& path) {
    // Must come before the exists() test: QDir takes an empty path as the current directory, which
    // does exist.
    if (path.isEmpty()) throw ServiceError(QStringLiteral("no data folder configured"));
    if (QDir(path).exists()) return;
    if (!QDir().mkpath(path)) throw ServiceError(QStringLiteral("cannot create the data folder %1").arg(path));
    // It will hold the signing secret and every account's data.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw ServiceError(QStringLiteral("cannot make the data folder %1 owner-only").arg(path));
}

// A request without the header gives an empty value and so counts as a plain request. Case is
// ignored, so "WebSocket" is accepted as well.
bool isWebSocketUpgrade(const QHttpServerRequest& request) {
    return request.value(QByteArrayLiteral("upgrade")).compare(QByteArrayLiteral("websocket"), Qt::CaseInsensitive) ==
           0;
}

}  // namespace

Service::Service(ServiceSettings settings, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_scheduler(scheduler) {}

Service::~Service() {
    // Connections go first, while the router, store and hub they may reach still exist.
    m_http.reset();
}

// Each step uses what the earlier ones made: the router needs m_jwt, the hub needs the store, and
// the route functions receive the whole service through its accessors. A ServiceError thrown on
// the way leaves m_http null, so port() still answers 0.
void Service::start() {
    Q_ASSERT_X(!m_http, "Service::start", "started twice");
    ensureDataDir(m_settings.dataDir);

    QByteArray secret = loadOrCreateJwtSecret(m_settings.dataDir, m_settings.jwtSecret);
    m_jwt =
        std::make_unique<JwtService>(secret, clock(), m_settings.accessTokenLifetime, m_settings.refreshTokenLifetime);
    // Wipes the local key bytes once the token service has been built. A plain memset just before
    // the variable goes unused could be optimised away.
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));

    m_store = std::make_unique<ServiceStore>(QDir(m_settings.dataDir).filePath(QStringLiteral("service.sqlite")));
    m_router = std::make_unique<Router>(*m_jwt);
    // The gates run inside the router but need the store, so they are passed in as callbacks. A
    // token can still be within its lifetime when its account is deleted or its device session
    // revoked, and these let the router refuse it.
    m_router->setRefusedAccountGate([this](const QString& userId) { return isDeletedAccount(*this, userId); });
    m_router->setRefusedSessionGate([this](const AuthContext& session) {
        return isRevokedDeviceSession(*m_store, session.userId, session.deviceId, session.issuedAt);
    });
    m_realtime = std::make_unique<RealtimeHub>(m_scheduler, *m_store, *m_jwt, m_settings);
    m_deviceActivity = std::make_unique<DeviceActivity>(*m_store, clock());
    m_router->setSessionObserver(
        [activity = m_deviceActivity.get()](const AuthContext& session) { activity->seen(session.userId, session.deviceId); });
    // A device connected only over "/ws" makes no HTTP requests for the session observer to see,
    // so the hub reports it separately.
    connect(m_realtime.get(), &RealtimeHub::deviceSeen, this,
            [activity = m_deviceActivity.get()](const QString& userId, const QString& deviceId) {
                activity->seen(userId, deviceId);
            });
    // Takes the whole service, so it is created once the store and hub exist, and before
    // registerRoutes() lets routes use permissions().
    m_permissions = std::make_unique<AgentPermissionGate>(*this);
    registerRoutes();
    listen();
}

void Service::registerRoutes() {
    registerHealthRoutes(*m_router);
    registerAuthRoutes(*this);
    registerQrLoginRoutes(*this);
    // Must stay ahead of registerUserRoutes, whose "/v1/users/{id}" would otherwise take "search"
    // for an id.
    registerUserSearchRoutes(*this);
    registerUserRoutes(*this);
    registerBlockRoutes(*this);
    registerDeviceRoutes(*this);
    registerKeyRoutes(*this);
    registerUploadRoutes(*this);
    registerConversationRoutes(*this);
    registerConversationRelays(*this);
    registerAgentRoutes(*this);
    registerPermissionRequestRoutes(*this);
    registerFriendshipRoutes(*this);
    registerMomentRoutes(*this);
    registerGlimletRoutes(*this);
    registerGlimletDemoSite(*this);
    registerUpdateRoutes(*this);
    // The suffix is copied into the closure because the local variable ends with this statement.
    if (const QString suffix = m_settings.glimletDemoHostSuffix; !suffix.isEmpty())
        m_router->setHostSite([suffix](const ServiceRequest& request) { return glimletDemoSiteReply(suffix, request); });
    registerInboundRelays(*this);
    createDevAccounts(*this);
    // Runs after createDevAccounts, so a friendship may name an account made at this same start.
    createDevFriendships(*this);
}

QAbstractSocket* Service::connectionUnder(const QWebSocket& socket) const {
    // The upgraded connection stays a child of the server that accepted it; the WebSocket keeps
    // no child of its own to find it by.
    if (!m_tcp) return nullptr;
    for (QTcpSocket* candidate : m_tcp->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        if (candidate->state() == QAbstractSocket::ConnectedState && candidate->peerPort() == socket.peerPort() &&
            candidate->localPort() == socket.localPort() && candidate->peerAddress() == socket.peerAddress())
            return candidate;
    }
    return nullptr;
}

void Service::listen() {
    auto http = std::make_unique<QHttpServer>();
    // QHttpServer 6.4 hands a connection to its WebSocket server only when a route accepted the
    // upgrade request; that route must write nothing. Anything else on "/ws" is a plain request.
    http->route(QString::fromLatin1(kWebSocketPath),
                [](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                    if (!isWebSocketUpgrade(request))
                        writeReply(responder, badRequest(QStringLiteral("WebSocket upgrade required")));
                });
    // "/ws" is the only route known to QHttpServer, so every other path lands here and the Router
    // decides on it, unknown paths included.
    http->setMissingHandler(
        [router = m_router.get()](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            router->dispatch(request, std::move(responder));
        });
    connect(http.get(), &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        // Loops until the queue is empty, so connections that piled up before this handler ran are
        // all accepted. m_http is already set by then, because listen() assigns it before control
        // returns to the event loop.
        while (m_http->hasPendingWebSocketConnections()) {
            std::unique_ptr<QWebSocket> socket = m_http->nextPendingWebSocketConnection();
            QAbstractSocket* connection = connectionUnder(*socket);
            m_realtime->accept(std::move(socket), connection);
        }
    });

    const RequestLimits limits{
        .maxBodyBytes = m_settings.maxBodyBytes,
        .maxJsonBodyBytes = m_settings.maxJsonBodyBytes,
        .webSocketPath = QString::fromLatin1(kWebSocketPath),
        .idleTimeout = m_settings.httpIdleTimeout,
    };
    // Parented to the HTTP server, so the throw below frees both and m_tcp keeps its null value.
    auto* tcp = new GuardedTcpServer(limits, m_scheduler, http.get());
    if (!tcp->listen(QHostAddress::LocalHost, m_settings.port))
        throw ServiceError(
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(m_settings.port).arg(tcp->errorString()));
    tcp->bindTo(*http);
    m_tcp = tcp;
    // Assigned last, so m_http is set only when the port is really open.
    m_http = std::move(http);
}

// Asks the socket rather than the settings, because a configured port of 0 is replaced by a free
// one when listening starts.
quint16 Service::port() const { return m_tcp ? m_tcp->serverPort() : 0; }

QString Service::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

QString Service::webSocketUrl() const {
    return QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(QLatin1String(kWebSocketPath));
}

}  // namespace ostrel::service
