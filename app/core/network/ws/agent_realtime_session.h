#pragma once

// The realtime session of an agent account (a local agent, a machine-channel link): one
// WsV2Client announcing the agent capabilities, without encryption, whose frames go to one
// synchronous handler and are acknowledged once it returned. Agent devices get the v1 delivery
// mode, so the session also unpacks "offline.batch" catch-ups and answers "offline.ack"; without
// that every connect would replay the whole queue and live frames would wait behind it.
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/ws_conn_status.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/framework/async/alive.h"
#include "app/framework/time/scheduler.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class CursorAckTracker;
class DseqAckTracker;

class AgentRealtimeSession : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds cursorResendInterval{30};

    struct Options {
        WsV2Client::ChannelFactory channelFactory;
        /// The access token held now.
        std::function<QString()> currentToken;
        /// Renews the held tokens; true when a new access token is in place. Called before a
        /// connect whose token is due, and once when the service refuses the token.
        std::function<QCoro::Task<bool>()> renewToken;
        QString deviceId;
        /// Every frame the service delivers, batch items one by one. It runs to the end before the
        /// frame counts as handled.
        std::function<void(const Envelope&)> onEnvelope;
        std::function<double()> random;
    };

    AgentRealtimeSession(Options options, Scheduler& scheduler, QObject* parent = nullptr);
    ~AgentRealtimeSession() override;

    /// One connection attempt; the client reconnects by itself afterwards.
    QCoro::Task<void> connect();
    /// Closes on purpose; the session is not reconnected.
    void close();
    /// False when there is no open, authenticated connection.
    bool send(const Envelope& envelope);

    WsConnStatus status() const;
    WsV2Client& client() { return *m_client; }

Q_SIGNALS:
    void statusChanged(ostrel::WsConnStatus status);

private:
    QCoro::Task<std::optional<QString>> tokenForConnect();
    void onStatus(WsConnStatus status);
    void onFrame(const Envelope& envelope);
    void handleBatch(const Envelope& batch);
    void handleOne(const Envelope& envelope);
    void startTrackers();
    void emitCursorAck(qint64 seq);
    QCoro::Task<void> renewAfterRefusal();

    Options m_options;
    Scheduler& m_scheduler;
    std::unique_ptr<WsV2Client> m_client;
    std::unique_ptr<DseqAckTracker> m_dseq;
    std::unique_ptr<CursorAckTracker> m_cursor;
    ScopedTimer m_cursorResendTimer;
    bool m_closed = false;
    /// Set by a refusal and cleared by the next successful connection: one renewal per refusal run.
    bool m_renewedAfterRefusal = false;
    AliveFlag m_alive;
};

}  // namespace ostrel
