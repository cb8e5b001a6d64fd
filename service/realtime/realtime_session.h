#pragma once

#include "app/framework/json/json_fwd.h"
#include "app/framework/time/scheduler.h"
#include "service/realtime/realtime_frames.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>
#include <deque>
#include <memory>

namespace ostrel::service {

class DeliveryQueue;
struct QueuedFrame;

/// How a connection acknowledges its queued frames.
enum class AckMode {
    dseq,  ///< per-connection numbers "dseq" from 1, acknowledged by "message.sync_ack"
    v1,    ///< the device's own numbers "seq", replayed in "offline.batch" frames, "message.cursor_ack"
};

/// "dseq" or "v1", as "hello-ok" announces it.
QString toWire(AckMode mode);

/// One connection at "/ws": its handshake state, and once ready, the delivery of its device's
/// queued frames in order, with the bookkeeping that turns the connection's acknowledgements
/// into deletions from the queue. The hub reads the frames and decides what they mean.
class RealtimeSession : public QObject {
public:
    enum class Phase {
        challenged,  ///< "connect.challenge" sent, waiting for "connect"
        ready,       ///< "hello-ok" sent
        closing,     ///< refused, replaced or closed by the service; delivers nothing more
    };

    /// How a v1 catch-up is cut into "offline.batch" frames.
    struct OfflineBatching {
        /// Frames per batch.
        int size = 100;
        /// Batches out at once: a batch goes only while it is fewer than this many after the
        /// oldest one not yet acknowledged with "offline.ack".
        int inFlight = 3;
    };

    RealtimeSession(std::unique_ptr<QWebSocket> socket, DeliveryQueue& queue, Scheduler& scheduler,
                    OfflineBatching batching, QObject* parent = nullptr);
    ~RealtimeSession() override;

    QWebSocket* socket() const { return m_socket; }
    Phase phase() const { return m_phase; }
    /// The challenge this connection must echo in "connect".
    const QString& nonce() const { return m_nonce; }
    /// Valid once ready.
    const RelayAuthor& author() const { return m_author; }
    const QString& userId() const { return m_author.userId; }
    const QString& deviceId() const { return m_author.deviceId; }
    AckMode ackMode() const { return m_mode; }
    /// Empty in v1 mode.
    const QString& epoch() const { return m_epoch; }

    /// The TCP connection under the socket: whole text frames are written there as bytes, the
    /// frames the WebSocket layer would write. Without it (null) the layer writes every frame.
    void writeFramesTo(QAbstractSocket* connection) { m_transport = connection; }

    void send(const Json& frame);
    /// Sends a frame's JSON text as it is.
    void sendText(const QByteArray& frame);
    /// Writes what was sent to the socket now rather than at the event loop's next poll of it.
    void flush();

    /// Sends "hello-ok" and starts replaying what is queued for the author's device.
    void becomeReady(RelayAuthor author, AckMode mode);
    /// Sends whatever is queued and not yet sent on this connection, as the mode allows.
    void pump();

    /// "message.sync_ack": removes the frames sent up to `dseq` on this connection. Returns how
    /// many were removed; 0 for another epoch, a non-positive number or a v1 connection.
    qint64 acknowledgeDseq(qint64 dseq, const QString& epoch);
    /// "message.cursor_ack": removes the frames up to `seq`, never beyond what this connection
    /// has sent. Returns how many were removed.
    qint64 acknowledgeSeq(qint64 seq);
    /// "offline.ack": lets the next batch go when `batchId` is one of those outstanding.
    void acknowledgeBatch(qint64 batchId);

    /// Closes with `code` and `reason`; the socket is aborted when the peer does not answer the close.
    void close(int code, const QString& reason);
    /// Drops the socket without a close frame.
    void abort();

private:
    /// The frames of one "offline.batch", read from the queue.
    struct OfflineBatch {
        /// The batch starts after this queue number...
        qint64 afterSeq = 0;
        /// ...and ends with this one (afterSeq when the queue held nothing more).
        qint64 lastSeq = 0;
        /// The items' texts, numbered (unreadable frames are left out).
        QList<QByteArray> items;
        /// The batch stopped at its size or byte bound: frames queued later cannot belong in it.
        bool full = false;
    };

    void pumpDseq();
    void pumpV1();
    OfflineBatch readOfflineBatch(qint64 afterSeq) const;
    /// Reads the next batch while the current one is out, so the acknowledgement finds it ready.
    void readAheadOfflineBatch();
    void schedulePump();
    std::optional<Json> storedFrame(const QByteArray& text, qint64 seq) const;
    /// The text of a queued frame carrying delivery number `key` = `value`; nullopt when the
    /// stored frame is unreadable.
    std::optional<QByteArray> numberedFrame(const QueuedFrame& queued, std::string_view key, qint64 value) const;
    /// Adds the text frame `text` to `frames`, bytes that writeFrames puts on the socket as they
    /// are; a frame the WebSocket layer must write itself (no socket under it found, or larger
    /// than one frame) is sent at once, after what `frames` held.
    void appendTextFrame(QByteArray& frames, const QByteArray& text);
    void writeFrames(QByteArray& frames);

    QWebSocket* m_socket;  // child of this
    QPointer<QAbstractSocket> m_transport;
    DeliveryQueue& m_queue;
    Scheduler& m_scheduler;
    const int m_offlineBatchSize;
    const int m_offlineBatchesInFlight;
    Phase m_phase = Phase::challenged;
    QString m_nonce;
    RelayAuthor m_author;
    AckMode m_mode = AckMode::dseq;
    QString m_epoch;

    /// The highest queue number put on this connection.
    qint64 m_lastSentSeq = 0;
    bool m_pumpQueued = false;

    // dseq mode: dseq (m_dseqBase + 1 + i) carried queue number m_dseqSeqs[i].
    qint64 m_dseqBase = 0;
    std::deque<qint64> m_dseqSeqs;
    bool m_replayDoneSent = false;

    // v1 mode.
    bool m_catchingUp = true;
    qint64 m_lastBatchId = 0;
    /// Sent and not yet acknowledged, oldest first.
    QList<qint64> m_outstandingBatchIds;
    std::optional<OfflineBatch> m_nextBatch;

    ScopedTimer m_handshakeTimer;
    ScopedTimer m_closeTimer;
};

}  // namespace ostrel::service
