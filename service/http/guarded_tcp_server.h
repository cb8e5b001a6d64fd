#pragma once

#include "app/framework/time/scheduler.h"
#include "service/http/request_size_guard.h"

#include <QAbstractHttpServer>
#include <QList>
#include <QPointer>
#include <QTcpServer>

namespace ostrel::service {

/// The listening socket of the service: gives each accepted connection a RequestSizeGuard before
/// QHttpServer sees any byte of it.
class GuardedTcpServer : public QTcpServer {
public:
    GuardedTcpServer(RequestLimits limits, Scheduler& scheduler, QObject* parent = nullptr);

    /// Hands the connections to `server`; use instead of `server.bind(this)`. Must be listening.
    void bindTo(QAbstractHttpServer& server);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void followServerReads();

    RequestLimits m_limits;
    Scheduler& m_scheduler;
    QList<QPointer<RequestSizeGuard>> m_waiting;  // guards whose socket the server has not taken yet
};

}  // namespace ostrel::service
