#include "service/realtime/realtime_session.h"

#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/utils/secure_random.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "service/realtime/delivery_queue.h"
#include "service/service_log.h"

namespace ostrel::service {

namespace {

// A client that never completes the handshake gives its connection up after this; the nonce is
// only good for that long.
constexpr std::chrono::seconds kHandshakeBound{15};
// A peer that never answers our close frame loses its connection after this.
constexpr std::chrono::seconds kCloseBound{5};
// Frames sent per turn of the event loop, so a long replay leaves room for pings and acknowledgements.
constexpr int kPumpPage = 256;
// Items of one "offline.batch" stop growing past this many bytes (one item always goes), so a
// batch stays well under the largest message the client accepts: a batch it refused would be
// sent again on every connection, for ever.
constexpr qint64 kMaxBatchItemBytes = kMaxIncomingWsMessageBytes / 2;

}  // namespace

QString toWire(AckMode mode) { return mode == AckMode::dseq ? QStringLiteral("dseq") : QStringLiteral("v1"); }

RealtimeSession::RealtimeSession(std::unique_ptr<QWebSocket> socket, DeliveryQueue& queue, Scheduler& scheduler,
                                 OfflineBatching batching, QObject* parent)
    : QObject(parent),
      m_socket(socket.release()),
      m_queue(queue),
      m_scheduler(scheduler),
      m_offlineBatchSize(std::max(1, batching.size)),
      m_offlineBatchesInFlight(std::max(1, batching.inFlight)),
      m_nonce(QString::fromLatin1(secureRandomBytes(16).toHex())) {
    m_socket->setParent(this);
    send(serviceFrame(QStringLiteral("connect.challenge"), m_scheduler.nowMs(), Json{{"nonce", m_nonce}}));
    m_handshakeTimer = m_scheduler.singleShot(kHandshakeBound, this, [this] {
        if (m_phase == Phase::challenged)
            close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("handshake timed out"));
    });
}

RealtimeSession::~RealtimeSession() = default;

void RealtimeSession::send(const Json& frame) { sendText(dumpJson(frame)); }

void RealtimeSession::sendText(const QByteArray& frame) {
    QByteArray frames;
    appendTextFrame(frames, frame);
    writeFrames(frames);
}

void RealtimeSession::appendTextFrame(QByteArray& frames, const QByteArray& text) {
    if (m_socket->state() != QAbstractSocket::ConnectedState) return;
    // The frames a replay sends are UTF-8 already: written as bytes, the frame is the one the
    // WebSocket layer would write, without its detour through UTF-16 and back.
    if (m_transport && quint64(text.size()) <= m_socket->outgoingFrameSize()) {
        appendWsTextFrame(frames, text, std::nullopt);
        return;
    }
    writeFrames(frames);
    m_socket->sendTextMessage(QString::fromUtf8(text));
}

void RealtimeSession::writeFrames(QByteArray& frames) {
    if (frames.isEmpty()) return;
    if (m_socket->state() == QAbstractSocket::ConnectedState && m_transport) m_transport->write(frames);
    frames.resize(0);
}

void RealtimeSession::flush() {
    if (m_socket->state() == QAbstractSocket::ConnectedState) m_socket->flush();
}

void RealtimeSession::becomeReady(RelayAuthor author, AckMode mode) {
    m_handshakeTimer.cancel();
    m_author = std::move(author);
    m_mode = mode;
    Json payload{{"ack_mode", toWire(mode)}};
    if (mode == AckMode::dseq) {
        m_epoch = QString::fromLatin1(secureRandomBytes(12).toHex());
        payload["ack_epoch"] = m_epoch;
    }
    m_phase = Phase::ready;
    send(serviceFrame(QStringLiteral("hello-ok"), m_scheduler.nowMs(), payload));
    pump();
}

void RealtimeSession::pump() {
    m_pumpQueued = false;
    if (m_phase != Phase::ready) return;
    try {
        if (m_mode == AckMode::dseq)
            pumpDseq();
        else
            pumpV1();
    } catch (const AppException& error) {
        log(QStringLiteral("ws delivery failed user=%1 device=%2: %3").arg(userId(), deviceId(), error.message()));
        close(QWebSocketProtocol::CloseCodeAbnormalDisconnection, QStringLiteral("internal error"));
    }
}

void RealtimeSession::schedulePump() {
    if (m_pumpQueued) return;
    m_pumpQueued = true;
    postMicrotask(this, [this] {
        if (m_pumpQueued) pump();
    });
}

std::optional<Json> RealtimeSession::storedFrame(const QByteArray& text, qint64 seq) const {
    auto frame = parseJsonObject(text);
    if (!frame) log(QStringLiteral("ws queued frame %1 of device %2 is unreadable; left queued").arg(seq).arg(deviceId()));
    return frame;
}

std::optional<QByteArray> RealtimeSession::numberedFrame(const QueuedFrame& queued, std::string_view key,
                                                         qint64 value) const {
    QByteArray out;
    if (appendWithDeliveryNumber(out, queued.frame, queued.numberAt, key, value) >= 0) return out;
    if (auto text = withDeliveryNumberText(queued.frame, key, value)) return text;
    const auto frame = storedFrame(queued.frame, queued.seq);
    if (!frame) return std::nullopt;
    return dumpJson(withDeliveryNumber(*frame, key, value));
}

void RealtimeSession::pumpDseq() {
    const QList<QueuedFrame> frames = m_queue.after(userId(), deviceId(), m_lastSentSeq, kPumpPage);
    // The page goes to the socket in one write.
    QByteArray out;
    for (const QueuedFrame& queued : frames) {
        m_lastSentSeq = queued.seq;
        const auto text = numberedFrame(queued, "dseq", m_dseqBase + qint64(m_dseqSeqs.size()) + 1);
        if (!text) continue;
        m_dseqSeqs.push_back(queued.seq);
        if (out.isEmpty()) out.reserve(frames.size() * (text->size() + 8));
        appendTextFrame(out, *text);
    }
    writeFrames(out);
    if (frames.size() == kPumpPage) {
        schedulePump();
        return;
    }
    if (!m_replayDoneSent) {
        m_replayDoneSent = true;
        send(serviceFrame(QStringLiteral("replay.done"), m_scheduler.nowMs(), Json::object()));
    }
}

void RealtimeSession::pumpV1() {
    if (!m_catchingUp) {
        const QList<QueuedFrame> frames = m_queue.after(userId(), deviceId(), m_lastSentSeq, kPumpPage);
        QByteArray out;
        for (const QueuedFrame& queued : frames) {
            m_lastSentSeq = queued.seq;
            if (const auto text = numberedFrame(queued, "seq", queued.seq)) appendTextFrame(out, *text);
        }
        writeFrames(out);
        if (frames.size() == kPumpPage) schedulePump();
        return;
    }

    // Several batches are out at once, so the device finds the next one at hand when it has
    // stored the last. The window counts from the oldest batch not yet acknowledged: a batch the
    // device cannot finish holds the catch-up there instead of letting the rest stream past it.
    // The catch-up is done once the queue is empty and every batch acknowledged.
    while (m_outstandingBatchIds.isEmpty() ||
           m_lastBatchId + 1 - m_outstandingBatchIds.front() < m_offlineBatchesInFlight) {
        // A batch read ahead stands only when it is full: one that ran out of frames would leave
        // out those queued since.
        const bool readAhead = m_nextBatch && m_nextBatch->afterSeq == m_lastSentSeq && m_nextBatch->full;
        const OfflineBatch batch =
            readAhead ? *std::exchange(m_nextBatch, std::nullopt) : readOfflineBatch(m_lastSentSeq);
        m_nextBatch.reset();
        if (batch.lastSeq == m_lastSentSeq) {
            if (!m_outstandingBatchIds.isEmpty()) return;
            m_catchingUp = false;
            if (m_lastBatchId != 0) send(serviceFrame(QStringLiteral("offline.done"), m_scheduler.nowMs(), Json::object()));
            return;
        }
        m_lastSentSeq = batch.lastSeq;
        m_outstandingBatchIds.push_back(++m_lastBatchId);
        const qint64 remaining = m_queue.countAfter(userId(), deviceId(), m_lastSentSeq);
        sendText(offlineBatchText(m_lastBatchId, batch.items, remaining, m_scheduler.nowMs()));
        // The device waits for it; what else it sent with the "offline.ack" (its acknowledgement
        // and receipts) is handled after the batch has left.
        flush();
        // The queue held nothing more when this batch was read.
        if (!batch.full) return;
    }
    postMicrotask(this, [this] { readAheadOfflineBatch(); });
}

RealtimeSession::OfflineBatch RealtimeSession::readOfflineBatch(qint64 afterSeq) const {
    const QList<QueuedFrame> frames = m_queue.after(userId(), deviceId(), afterSeq, m_offlineBatchSize);
    OfflineBatch batch{.afterSeq = afterSeq, .lastSeq = afterSeq, .items = {}, .full = frames.size() == m_offlineBatchSize};
    qint64 itemBytes = 0;
    for (const QueuedFrame& queued : frames) {
        if (!batch.items.isEmpty() && itemBytes + queued.frame.size() > kMaxBatchItemBytes) {
            batch.full = true;
            break;
        }
        batch.lastSeq = queued.seq;
        itemBytes += queued.frame.size();
        if (auto text = numberedFrame(queued, "seq", queued.seq)) batch.items.push_back(std::move(*text));
    }
    return batch;
}

void RealtimeSession::readAheadOfflineBatch() {
    if (m_phase != Phase::ready || !m_catchingUp || m_outstandingBatchIds.isEmpty() || m_nextBatch) return;
    try {
        m_nextBatch = readOfflineBatch(m_lastSentSeq);
    } catch (const AppException& error) {
        // The acknowledgement reads it again.
        log(QStringLiteral("ws read-ahead failed user=%1 device=%2: %3").arg(userId(), deviceId(), error.message()));
    }
}

qint64 RealtimeSession::acknowledgeDseq(qint64 dseq, const QString& epoch) {
    if (m_mode != AckMode::dseq || epoch != m_epoch || dseq <= m_dseqBase || m_dseqSeqs.empty()) return 0;
    const qint64 covered = std::min<qint64>(dseq - m_dseqBase, qint64(m_dseqSeqs.size()));
    const qint64 uptoSeq = m_dseqSeqs[size_t(covered - 1)];
    m_dseqSeqs.erase(m_dseqSeqs.begin(), m_dseqSeqs.begin() + covered);
    m_dseqBase += covered;
    return m_queue.acknowledge(userId(), deviceId(), uptoSeq);
}

qint64 RealtimeSession::acknowledgeSeq(qint64 seq) {
    if (m_mode != AckMode::v1 || seq <= 0) return 0;
    return m_queue.acknowledge(userId(), deviceId(), std::min(seq, m_lastSentSeq));
}

void RealtimeSession::acknowledgeBatch(qint64 batchId) {
    if (m_mode != AckMode::v1 || !m_outstandingBatchIds.removeOne(batchId)) return;
    pump();
}

void RealtimeSession::close(int code, const QString& reason) {
    if (m_phase == Phase::closing) return;
    m_phase = Phase::closing;
    m_handshakeTimer.cancel();
    m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
    QPointer<QWebSocket> socket = m_socket;
    m_closeTimer = m_scheduler.singleShot(kCloseBound, this, [socket] {
        if (socket) socket->abort();
    });
}

void RealtimeSession::abort() {
    m_phase = Phase::closing;
    m_handshakeTimer.cancel();
    m_socket->abort();
}

}  // namespace ostrel::service
