#pragma once

#include "app/framework/time/scheduler.h"
#include "service/service_settings.h"

#include <QObject>
#include <QString>
#include <memory>

class QAbstractSocket;
class QHttpServer;
class QWebSocket;

namespace ostrel::service {

class AgentPermissionGate;
class DeviceActivity;
class GuardedTcpServer;
class JwtService;
class RealtimeHub;
class Router;
class ServiceStore;

/// Path of the realtime WebSocket endpoint, on the same port as the REST routes.
inline constexpr auto kWebSocketPath = "/ws";

/// The local stand-in for the outside service: REST routes under "/v1" answering the
/// {code, msg, data} envelope, the realtime endpoint "/ws", HS256 tokens and a SQLite store, all
/// on one port of 127.0.0.1.
///
/// Routes are grouped by domain in service/routes/ (`registerHealthRoutes` and its siblings),
/// each registered from registerRoutes(); realtime events live in RealtimeHub.
class Service : public QObject {
public:
    /// `scheduler` (and its clock) must outlive the service.
    Service(ServiceSettings settings, Scheduler& scheduler, QObject* parent = nullptr);
    ~Service() override;

    /// Creates the data folder when missing (0700), loads or generates the signing secret, opens
    /// and migrates the store, and starts listening. Throws ServiceError when any step fails.
    void start();

    /// The bound port; 0 before start().
    quint16 port() const;
    /// "http://127.0.0.1:<port>".
    QString baseUrl() const;
    /// "ws://127.0.0.1:<port>/ws".
    QString webSocketUrl() const;

    const ServiceSettings& settings() const { return m_settings; }
    Scheduler& scheduler() { return m_scheduler; }
    const Clock& clock() const { return m_scheduler.clock(); }

    // Valid after start().
    Router& router() { return *m_router; }
    JwtService& jwt() { return *m_jwt; }
    ServiceStore& store() { return *m_store; }
    RealtimeHub& realtime() { return *m_realtime; }
    AgentPermissionGate& permissions() { return *m_permissions; }

private:
    void registerRoutes();
    void listen();

    ServiceSettings m_settings;
    Scheduler& m_scheduler;
    std::unique_ptr<JwtService> m_jwt;
    std::unique_ptr<ServiceStore> m_store;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<RealtimeHub> m_realtime;
    std::unique_ptr<AgentPermissionGate> m_permissions;
    std::unique_ptr<DeviceActivity> m_deviceActivity;
    /// The TCP connection under an upgraded WebSocket of the HTTP server; null when not found.
    QAbstractSocket* connectionUnder(const QWebSocket& socket) const;
    std::unique_ptr<QHttpServer> m_http;
    GuardedTcpServer* m_tcp = nullptr;  // owned by m_http
};

}  // namespace ostrel::service
