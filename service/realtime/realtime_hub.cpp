#include "service/realtime/realtime_hub.h"

namespace ostrel::service {

namespace {
// A peer that never answers our close frame loses its connection after this.
constexpr std::chrono::seconds kCloseBound{5};
}  // namespace

RealtimeHub::RealtimeHub(Scheduler& scheduler, QObject* parent) : QObject(parent), m_scheduler(scheduler) {}

RealtimeHub::~RealtimeHub() = default;

void RealtimeHub::accept(std::unique_ptr<QWebSocket> owned) {
    QWebSocket* socket = owned.release();
    socket->setParent(this);
    m_sockets.append(socket);
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        m_sockets.removeAll(socket);
        socket->deleteLater();
    });
    close(socket, QWebSocketProtocol::CloseCodeNormal, QStringLiteral("realtime protocol unavailable"));
}

qsizetype RealtimeHub::connectionCount() const {
    return std::count_if(m_sockets.begin(), m_sockets.end(), [](const QPointer<QWebSocket>& s) { return !s.isNull(); });
}

void RealtimeHub::close(QWebSocket* socket, QWebSocketProtocol::CloseCode code, const QString& reason) {
    socket->close(code, reason);
    QPointer<QWebSocket> guarded = socket;
    m_scheduler.singleShot(kCloseBound, socket, [guarded] {
        if (guarded) guarded->abort();
    });
}

}  // namespace ostrel::service
