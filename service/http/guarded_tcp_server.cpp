#include "service/http/guarded_tcp_server.h"

#include <QTcpSocket>

namespace ostrel::service {

namespace {

// Connections the kernel completes before the server takes them. Beyond the queue, a burst of
// connections is left half-made: the client holds a connection the server never accepted, so no
// idle bound of ours can ever close it.
constexpr int kListenBacklog = 1024;

}  // namespace

GuardedTcpServer::GuardedTcpServer(RequestLimits limits, Scheduler& scheduler, QObject* parent)
    : QTcpServer(parent), m_limits(std::move(limits)), m_scheduler(scheduler) {
    setListenBacklogSize(kListenBacklog);
}

void GuardedTcpServer::bindTo(QAbstractHttpServer& server) {
    server.bind(this);
    // Connected after the server's own handler, so by the time this runs the server has taken the
    // new sockets and connected its reader to them.
    connect(this, &QTcpServer::newConnection, this, &GuardedTcpServer::followServerReads);
}

void GuardedTcpServer::incomingConnection(qintptr socketDescriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // Replies are small frames written right after larger ones (a batch's header, then its body):
    // with Nagle's algorithm the second waits for the peer's delayed acknowledgement, about 40 ms.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_waiting.append(new RequestSizeGuard(socket, m_limits, m_scheduler));
    addPendingConnection(socket);
}

void GuardedTcpServer::followServerReads() {
    if (hasPendingConnections()) return;  // the server has not taken every socket yet
    for (const QPointer<RequestSizeGuard>& guard : std::exchange(m_waiting, {})) {
        if (guard) guard->followServerReads();
    }
}

}  // namespace ostrel::service
