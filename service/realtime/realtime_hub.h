#pragma once

#include "app/framework/time/scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWebSocket>
#include <memory>

namespace ostrel::service {

/// Owner of the realtime connections at "/ws". The connections arrive already upgraded on the
/// service's own port (QHttpServer hands them over from its "/ws" route). The realtime protocol
/// itself is not served yet: a connection is accepted and closed at once with a normal close.
class RealtimeHub : public QObject {
public:
    explicit RealtimeHub(Scheduler& scheduler, QObject* parent = nullptr);
    ~RealtimeHub() override;

    /// Takes over one upgraded connection.
    void accept(std::unique_ptr<QWebSocket> socket);

    /// Connections still open or closing.
    qsizetype connectionCount() const;

private:
    void close(QWebSocket* socket, QWebSocketProtocol::CloseCode code, const QString& reason);

    Scheduler& m_scheduler;
    QList<QPointer<QWebSocket>> m_sockets;
};

}  // namespace ostrel::service
