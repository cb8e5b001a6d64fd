#include "app/core/network/ws/ws_v2_client.h"

#include "app/core/crypto/decrypt_pipeline.h"
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/network/ws/handshake.h"
#include "app/core/network/ws/heartbeat.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/framework/logging/logger.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/pass_budget.h"
#include "app/framework/json/json.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QStringEncoder>
#include <QTimer>
#include <malloc.h>

namespace ostrel {

namespace {

const Logger wsV2ClientLog(QStringLiteral("ws.client"));

constexpr int kCloseSessionReplaced = 4001;
constexpr int kCloseDuplicateRefused = 4002;

bool needsDecrypt(const QString& event) {
    return event == QLatin1String("message.send") || event == QLatin1String("message.reply") ||
           event == QLatin1String("history.transit");
}

/// Only these need the user's encryption sessions, which may still wait for the database.
bool carriesCiphertext(const Envelope& envelope) {
    return envelope.ciphertextFragments && !envelope.ciphertextFragments->isEmpty();
}

QString traceText(const Envelope& envelope) { return envelope.traceId.value_or(QString()); }

/// Releases a helper on the next turn: tear-down can run inside one of its own callbacks.
template <typename T>
void releaseLater(QObject* context, std::shared_ptr<T> helper) {
    if (helper) postMicrotask(context, [helper] {});
}

/// A catch-up of thousands of frames leaves tens of MiB of freed heap (decoded frames, batches,
/// the views' rebuilt rows) that the allocator keeps for later; once such a burst has been
/// handled and the loop stayed quiet for a moment, it goes back to the system, off the UI thread.
/// Quiet means no frame read and no batch finished (holdHeapTrim): the frames are all read well
/// before the last batches are stored, and a trim among them held the main thread up to 200 ms.
constexpr int kHeapTrimAfterFrames = 1000;
constexpr int kHeapTrimQuietMs = 500;

void noteFramesHandled(int frames) {
    static int sinceTrim = 0;
    static QPointer<QTimer> quiet;
    sinceTrim += frames;
    if (sinceTrim < kHeapTrimAfterFrames) return;
    if (!quiet) {
        quiet = new QTimer(QCoreApplication::instance());
        quiet->setSingleShot(true);
        quiet->setInterval(kHeapTrimQuietMs);
        QObject::connect(quiet, &QTimer::timeout, [] {
            sinceTrim = 0;
            QThreadPool::globalInstance()->start([] { malloc_trim(0); });
        });
    }
    // Each drained stretch of the burst pushes the trim back: it comes once the burst is over.
    quiet->start();
}

}  // namespace

void WsV2Client::holdHeapTrim() { noteFramesHandled(0); }

WsV2Client::WsV2Client(Options options, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_scheduler(scheduler),
      m_backoff(m_options.random ? m_options.random : [] { return QRandomGenerator::global()->generateDouble(); }) {}

WsV2Client::~WsV2Client() {
    m_alive.kill();
    m_intentionalClose = true;
    tearDown();
}

void WsV2Client::setStatus(WsConnStatus status) {
    m_status = status;
    Q_EMIT statusChanged(status);
}

QCoro::Task<void> WsV2Client::connect() {
    m_intentionalClose = false;
    if (m_channel || m_handshake) {
        wsV2ClientLog.w(QStringLiteral("connect() pre-existing channel/handshake found, tearing down first"));
        tearDown();
    }
    const quint64 attempt = ++m_attempt;
    m_streamEnded = false;
    const AliveToken alive = m_alive.token();
    setStatus(WsConnStatus::connecting);
    if (!isCurrent(alive, attempt)) co_return;
    try {
        auto tokenTask = m_options.tokenProvider();
        const std::optional<QString> token = co_await std::move(tokenTask);
        if (!isCurrent(alive, attempt)) co_return;
        if (!token || token->isEmpty()) {
            wsV2ClientLog.w(QStringLiteral("connect aborted - token null/empty"));
            setStatus(WsConnStatus::disconnected);
            co_return;
        }
        auto deviceTask = m_options.deviceIdProvider();
        const QString deviceId = co_await std::move(deviceTask);
        if (!isCurrent(alive, attempt)) co_return;
        auto channelTask = m_options.channelFactory();
        std::unique_ptr<WsChannelAdapter> channel = co_await std::move(channelTask);
        if (!isCurrent(alive, attempt)) {
            if (channel) {
                channel->close();
                channel.release()->deleteLater();
            }
            co_return;
        }
        if (!channel) throw AppException(QStringLiteral("the channel factory gave no channel"));
        m_channel = channel.release();
        m_attemptDone = SharedCompletion<void>();
        const SharedCompletion<void> done = m_attemptDone;
        openHandshake(attempt, *token, deviceId);
        co_await done.wait();
    } catch (...) {
        if (!isCurrent(alive, attempt)) co_return;
        wsV2ClientLog.e(QStringLiteral("open error"), std::current_exception());
        setStatus(WsConnStatus::reconnecting);
        if (isCurrent(alive, attempt)) scheduleReconnect();
    }
}

void WsV2Client::openHandshake(quint64 attempt, const QString& token, const QString& deviceId) {
    setStatus(WsConnStatus::handshaking);
    if (attempt != m_attempt) return;
    m_handshake = std::make_shared<Handshake>(
        Handshake::Params{.token = token,
                          .deviceId = deviceId,
                          .send = [this](const Envelope& frame) { return sendRaw(frame); },
                          .policy = m_options.policy.get(),
                          .capabilities = m_options.capabilities,
                          .onResult = [this, attempt](const HandshakeResult& result) { onHandshakeResult(attempt, result); }},
        m_scheduler);
    // The socket hands over every frame it holds in one turn (thousands in a catch-up): the text is
    // kept as it came and turned into UTF-8 only as its frame is handled, in the chain's slices.
    QObject::connect(m_channel, &WsChannelAdapter::textReceived, this, [this, attempt](const QString& text) {
        takeFromSocket([this, attempt, text] { onFrame(attempt, frameUtf8(text)); });
    });
    QObject::connect(m_channel, &WsChannelAdapter::bytesReceived, this, [this, attempt](const QByteArray& bytes) {
        takeFromSocket([this, attempt, bytes] { onFrame(attempt, bytes); });
    });
    QObject::connect(m_channel, &WsChannelAdapter::streamError, this, [this, attempt](const QString& error) {
        takeFromSocket([this, attempt, error] { onStreamEnd(attempt, error); });
    });
    QObject::connect(m_channel, &WsChannelAdapter::streamDone, this,
                     [this, attempt] { takeFromSocket([this, attempt] { onStreamEnd(attempt, std::nullopt); }); });
}

QByteArrayView WsV2Client::frameUtf8(const QString& text) {
    // Frames of the usual size reuse one buffer rather than a fresh allocation each; a rare large
    // one gets its own, so the buffer never stays large.
    constexpr qsizetype kKeptBytes = 256 * 1024;
    const qsizetype needed = text.size() * 3;
    if (needed > kKeptBytes) {
        m_largeFrameUtf8 = text.toUtf8();
        return m_largeFrameUtf8;
    }
    m_largeFrameUtf8.clear();
    if (m_frameUtf8.size() < needed) m_frameUtf8.resize(std::max<qsizetype>(needed, 16 * 1024));
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* const end = encoder.appendToBuffer(m_frameUtf8.data(), text);
    return QByteArrayView(m_frameUtf8.constData(), end - m_frameUtf8.constData());
}

void WsV2Client::takeFromSocket(std::function<void()> work) {
    m_socketWork.push_back(std::move(work));
    if (m_socketDrainQueued) return;
    queueSocketDrain();
}

namespace {
const QEvent::Type kSocketDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

void WsV2Client::queueSocketDrain() {
    // The decoding feeds the chain, the batches and the handlers' resumption: it goes last in each
    // pass, so they take in what it decoded before it decodes more, and it takes what the pass has
    // left (see PassBudget).
    m_socketDrainQueued = true;
    QCoreApplication::postEvent(this, new QEvent(kSocketDrainEvent), Qt::LowEventPriority);
}

void WsV2Client::customEvent(QEvent* event) {
    if (event->type() == kSocketDrainEvent) {
        drainSocketWork();
        return;
    }
    QObject::customEvent(event);
}

void WsV2Client::drainSocketWork() {
    m_socketDrainQueued = false;
    const AliveToken alive = m_alive.token();
    int handled = 0;
    while (!m_socketWork.empty()) {
        // A slice per pass, after the chain's, the batches' and the handlers' (see queueSocketDrain).
        if (!m_decodingShare.hasRoom()) {
            queueSocketDrain();
            noteFramesHandled(handled);
            return;
        }
        const std::function<void()> work = std::move(m_socketWork.front());
        m_socketWork.pop_front();
        work();
        ++handled;
        if (!alive) return;
    }
    noteFramesHandled(handled);
}

void WsV2Client::onHandshakeResult(quint64 attempt, const HandshakeResult& result) {
    if (attempt != m_attempt) return;
    SharedCompletion<void> done = m_attemptDone;
    switch (result.status) {
    case HandshakeStatus::ok:
        m_ackMode = result.ackMode;
        m_ackEpoch = result.ackEpoch;
        m_lastDseq = 0;
        m_connectedAtMs = m_scheduler.nowMs();
        m_lastPongMs.reset();
        setStatus(WsConnStatus::connected);
        if (attempt != m_attempt) break;
        m_stableTimer = m_scheduler.singleShot(stableAfter, this, [this] {
            if (m_status == WsConnStatus::connected) m_backoff.reset();
        });
        m_heartbeat = std::make_shared<Heartbeat>(
            m_scheduler, [this](const Envelope& frame) { return sendRaw(frame); }, [this] { onHeartbeatDead(); },
            wsV2ClientLog);
        m_heartbeat->start();
        break;
    case HandshakeStatus::authFailed:
        wsV2ClientLog.w(QStringLiteral("handshake auth failed, will NOT reconnect"));
        setStatus(WsConnStatus::authFailed);
        // The owner may already have started a new attempt from the status change.
        if (attempt == m_attempt) tearDown();
        break;
    case HandshakeStatus::transientFailed:
    case HandshakeStatus::timeout:
        wsV2ClientLog.w(QStringLiteral("handshake non-ok, scheduling reconnect"));
        dropAndReconnect();
        break;
    }
    done.resolve();
}

void WsV2Client::onFrame(quint64 attempt, QByteArrayView utf8) {
    if (attempt != m_attempt) return;
    Envelope envelope;
    try {
        // The JSON parser refuses invalid UTF-8, so binary frames need no separate check.
        envelope = Envelope::decode(utf8);
    } catch (...) {
        wsV2ClientLog.e(QStringLiteral("decode error"), std::current_exception());
        return;
    }
    const QString& event = envelope.event;
    if (event == QLatin1String("pong")) {
        m_lastPongMs = m_scheduler.nowMs();
        if (m_heartbeat) m_heartbeat->onPong();
        return;
    }
    if (m_status == WsConnStatus::handshaking && m_handshake) {
        const std::shared_ptr<Handshake> handshake = m_handshake;
        try {
            handshake->feed(envelope);
        } catch (...) {
            wsV2ClientLog.e(QStringLiteral("handshake error"), std::current_exception());
        }
        return;
    }
    if (event == QLatin1String("ping")) {
        Envelope pong;
        pong.event = QStringLiteral("pong");
        pong.traceId = envelope.traceId;
        pong.emittedAt = envelope.emittedAt;
        sendRaw(pong);
        return;
    }
    if (m_ackMode == QLatin1String("dseq")) {
        if (envelope.dseq) {
            if (*envelope.dseq != m_lastDseq + 1) {
                wsV2ClientLog.e(QStringLiteral("dseq density violation: got %1 after %2 (event=%3 trace=%4)")
                             .arg(*envelope.dseq)
                             .arg(m_lastDseq)
                             .arg(event, traceText(envelope)));
                ++m_densityViolations;
                wsV2ClientLog.w(QStringLiteral("forcing reconnect (dseq density violation) ") + lifetimeTag());
                dropAndReconnect();
                return;
            }
            m_lastDseq = *envelope.dseq;
        }
        envelope.connectionEpoch = m_ackEpoch;
    }
    enqueue(std::move(envelope));
}

void WsV2Client::onStreamEnd(quint64 attempt, const std::optional<QString>& error) {
    if (attempt != m_attempt || m_streamEnded) return;
    m_streamEnded = true;
    if (error) wsV2ClientLog.e(QStringLiteral("stream error ") + closeTag() + QLatin1Char(' ') + lifetimeTag(), *error);
    if (m_intentionalClose) return;
    dropAndReconnect();
}

void WsV2Client::onHeartbeatDead() {
    wsV2ClientLog.w(QStringLiteral("heartbeat dead — no pong within timeout ") + lifetimeTag());
    dropAndReconnect();
}

bool WsV2Client::send(const Envelope& envelope) {
    if (const char* reason = whyNotSendable()) {
        wsV2ClientLog.w(QStringLiteral("send dropped (%1) event=").arg(QLatin1String(reason)) + envelope.event +
                        QStringLiteral(" trace=") + traceText(envelope));
        return false;
    }
    return sendRaw(envelope);
}

int WsV2Client::sendAll(const QList<QByteArray>& frames) {
    if (frames.isEmpty()) return 0;
    if (const char* reason = whyNotSendable()) {
        wsV2ClientLog.w(QStringLiteral("send dropped (%1): %2 frames").arg(QLatin1String(reason)).arg(frames.size()));
        return 0;
    }
    int sent = 0;
    for (const QByteArray& frame : frames) {
        if (m_channel->queueUtf8(frame)) {
            ++sent;
        } else {
            wsV2ClientLog.w(QStringLiteral("send failed (socket refused) frame=") + QString::fromUtf8(frame.left(120)));
        }
    }
    if (sent > 0) m_channel->flush();
    return sent;
}

const char* WsV2Client::whyNotSendable() const {
    if (!m_channel) return "no channel";
    // Before "hello-ok" the service has not accepted this device: a frame sent now would be lost
    // while the caller believed it sent.
    if (m_status != WsConnStatus::connected) return "not connected";
    return nullptr;
}

void WsV2Client::flush() {
    if (m_channel) m_channel->flush();
}

bool WsV2Client::sendRaw(const Envelope& envelope) {
    if (!m_channel) return false;
    if (m_channel->sendUtf8(envelope.encode())) return true;
    wsV2ClientLog.w(QStringLiteral("send failed (socket refused) event=") + envelope.event + QStringLiteral(" trace=") +
             traceText(envelope));
    return false;
}

void WsV2Client::dropAndReconnect() {
    const std::optional<int> code = m_channel ? m_channel->closeCode() : std::nullopt;
    const std::optional<QString> reason = m_channel ? m_channel->closeReason() : std::nullopt;
    const QString lifetime = lifetimeTag();
    tearDown();
    if (m_intentionalClose) return;
    if (code == kCloseDuplicateRefused) {
        const auto floor = ReconnectBackoff::retryAfterFromCloseReason(reason);
        m_backoff.noteRefused(floor);
        wsV2ClientLog.w(QStringLiteral("closed with %1 (duplicate session refused), next reconnect floored to %2ms ")
                     .arg(kCloseDuplicateRefused)
                     .arg(floor.count()) +
                 lifetime);
    } else if (code == kCloseSessionReplaced) {
        m_backoff.noteSessionReplaced();
        wsV2ClientLog.w(QStringLiteral("closed with %1 (session replaced), next reconnect will be floor-bumped ")
                     .arg(kCloseSessionReplaced) +
                 lifetime);
    }
    const quint64 attempt = m_attempt;
    setStatus(WsConnStatus::reconnecting);
    if (attempt == m_attempt && !m_intentionalClose) scheduleReconnect();
}

void WsV2Client::scheduleReconnect() {
    const auto wait = m_backoff.nextWait();
    m_reconnectTimer = m_scheduler.singleShot(wait, this, [this] {
        if (m_intentionalClose) return;
        if (m_status == WsConnStatus::reconnecting || m_status == WsConnStatus::disconnected)
            fireAndForget(connect(), QStringLiteral("ws.reconnect"));
    });
}

void WsV2Client::close() {
    m_intentionalClose = true;
    tearDown();
    setStatus(WsConnStatus::disconnected);
}

void WsV2Client::tearDown() {
    ++m_attempt;
    if (auto heartbeat = std::exchange(m_heartbeat, nullptr)) {
        heartbeat->stop();
        releaseLater(this, std::move(heartbeat));
    }
    if (auto handshake = std::exchange(m_handshake, nullptr)) {
        handshake->cancel();
        releaseLater(this, std::move(handshake));
    }
    if (WsChannelAdapter* channel = std::exchange(m_channel, nullptr)) {
        QObject::disconnect(channel, nullptr, this, nullptr);
        channel->close();
        channel->deleteLater();
    }
    m_stableTimer.cancel();
    m_reconnectTimer.cancel();
    m_ackMode.reset();
    m_ackEpoch.reset();
    m_lastDseq = 0;
    // The attempt that was waiting for its handshake ends here.
    SharedCompletion<void> done = std::exchange(m_attemptDone, SharedCompletion<void>());
    done.resolve();
}

// ---- ordered inbound chain --------------------------------------------------------------------

bool WsV2Client::inboundFull() const { return m_options.inboundFull && m_options.inboundFull(); }

void WsV2Client::enqueue(Envelope&& envelope) {
    m_chain.push_back(std::move(envelope));
    // A hold ends with resumeInbound(), or with a frame that finds the handlers no longer full.
    if (m_chainHeld && !inboundFull()) m_chainHeld = false;
    startChain();
}

void WsV2Client::startChain() {
    if (!m_chainRunning && !m_chainHeld && !m_chain.empty()) fireAndForget(runChain(), QStringLiteral("ws.chain"));
}

void WsV2Client::resumeInbound() {
    if (!m_chainHeld) return;
    m_chainHeld = false;
    // Not from inside the caller's own handling: the chain hands frames on from a turn of its own.
    QMetaObject::invokeMethod(this, [this] { startChain(); }, Qt::QueuedConnection);
}

QCoro::Task<void> WsV2Client::runChain() {
    m_chainRunning = true;
    const AliveToken alive = m_alive.token();
    PassBudget::Share share(PassBudget::kChainNs);
    while (!m_chain.empty()) {
        if (inboundFull()) {
            m_chainHeld = true;
            break;
        }
        // Frames that wait for each other's decryption are handed on a slice per pass (beside the
        // socket's decoding), so timers, the heartbeat and the views run in between.
        if (!share.hasRoom()) {
            co_await nextTurn();
            if (!alive) co_return;
            continue;
        }
        Envelope envelope = std::move(m_chain.front());
        m_chain.pop_front();
        try {
            if (needsDecrypt(envelope.event) && m_options.decryptPipeline && !decryptedOnStore(envelope.event)) {
                auto task = decryptItem(std::move(envelope));
                envelope = co_await std::move(task);
            } else if (envelope.event == QLatin1String("offline.batch") && m_options.decryptPipeline) {
                auto task = decryptBatchItems(std::move(envelope));
                envelope = co_await std::move(task);
            }
        } catch (...) {
            if (!alive) co_return;
            wsV2ClientLog.e(QStringLiteral("decrypt/enqueue error (frame skipped, chain continues)"), std::current_exception());
            continue;
        }
        if (!alive) co_return;
        Q_EMIT envelopeReceived(envelope);
        if (!alive) co_return;
        if (m_options.inbound) {
            m_options.inbound(std::move(envelope));
            if (!alive) co_return;
        }
    }
    m_chainRunning = false;
}

// Items of an offline batch were live frames the device missed: they take the same road, in the
// same order, so a replayed encrypted message is readable like a live one.
QCoro::Task<Envelope> WsV2Client::decryptBatchItems(Envelope batch) {
    const AliveToken alive = m_alive.token();
    if (batch.offlineItems) {
        // Read straight from the frame's text: each item is replaced in place, without a copy.
        for (qsizetype i = 0; i < batch.offlineItems->size();) {
            const Envelope& item = batch.offlineItems->at(i);
            if (!needsDecrypt(item.event) || decryptedOnStore(item.event)) {
                ++i;
                continue;
            }
            try {
                auto task = decryptItem(std::move((*batch.offlineItems)[i]));
                Envelope plain = co_await std::move(task);
                if (!alive) co_return batch;
                (*batch.offlineItems)[i] = std::move(plain);
                ++i;
            } catch (...) {
                if (!alive) co_return batch;
                wsV2ClientLog.e(QStringLiteral("decrypt/enqueue error (frame skipped, chain continues)"), std::current_exception());
                batch.offlineItems->removeAt(i);
            }
        }
        co_return batch;
    }
    const Json* items = jsonArray(batch.payload.get(), "items");
    if (!items) co_return batch;
    // Written only from the first item that changes: most batches go on as they came.
    std::optional<Json> rebuilt;
    const auto keepUpTo = [&](std::size_t end) {
        if (rebuilt) return;
        rebuilt = Json::array();
        for (std::size_t k = 0; k < end; ++k) rebuilt->push_back((*items)[k]);
    };
    for (std::size_t i = 0; i < items->size(); ++i) {
        const Json& item = (*items)[i];
        const std::optional<QString> event = jsonOptString(item, "event");
        if (!event || !needsDecrypt(*event) || decryptedOnStore(*event)) {
            if (rebuilt) rebuilt->push_back(item);
            continue;
        }
        Envelope parsed;
        try {
            parsed = Envelope::fromJson(item);
        } catch (...) {
            // Left as it is: the batch stops at this item and is not acknowledged.
            if (rebuilt) rebuilt->push_back(item);
            continue;
        }
        try {
            auto task = decryptItem(parsed);
            Envelope plain = co_await std::move(task);
            if (!alive) co_return batch;
            if (plain == parsed) {
                if (rebuilt) rebuilt->push_back(item);
            } else {
                keepUpTo(i);
                rebuilt->push_back(plain.toJson());
            }
        } catch (...) {
            if (!alive) co_return batch;
            // Skipped like a live frame whose link failed: it is not recorded, so the service
            // delivers it again.
            wsV2ClientLog.e(QStringLiteral("decrypt/enqueue error (frame skipped, chain continues)"), std::current_exception());
            keepUpTo(i);
        }
    }
    if (!rebuilt) co_return batch;
    Json payload = batch.payload.get();
    payload["items"] = std::move(*rebuilt);
    co_return batch.copyWith(std::move(payload));
}

QCoro::Task<Envelope> WsV2Client::decryptItem(Envelope item) {
    const AliveToken alive = m_alive.token();
    // Held until the frame is decrypted: the database may be reopened meanwhile.
    std::shared_ptr<SessionManager> current;
    if (carriesCiphertext(item)) {
        auto reading = sessions();
        current = co_await std::move(reading);
        if (!alive) co_return item;
    }
    auto task = m_options.decryptPipeline->transform(std::move(item), current.get());
    co_return co_await std::move(task);
}

bool WsV2Client::decryptedOnStore(const QString& event) const {
    return m_options.decryptedOnStore && m_options.decryptedOnStore(event);
}

QCoro::Task<std::shared_ptr<SessionManager>> WsV2Client::sessions() const {
    if (!m_options.sessionManager) co_return std::shared_ptr<SessionManager>();
    auto reading = m_options.sessionManager();
    co_return co_await std::move(reading);
}

// ---- diagnostics ------------------------------------------------------------------------------

QString WsV2Client::closeTag() const {
    const std::optional<int> code = m_channel ? m_channel->closeCode() : std::nullopt;
    const std::optional<QString> reason = m_channel ? m_channel->closeReason() : std::nullopt;
    return QStringLiteral("closeCode=") + (code ? QString::number(*code) : QStringLiteral("null")) +
           QStringLiteral(" closeReason=") + reason.value_or(QString());
}

QString WsV2Client::lifetimeTag() const {
    const qint64 now = m_scheduler.nowMs();
    const QString lived = m_connectedAtMs ? QString::number((now - *m_connectedAtMs) / 1000) + QLatin1Char('s')
                                          : QStringLiteral("?");
    const QString sincePong =
        m_lastPongMs ? QString::number((now - *m_lastPongMs) / 1000) + QLatin1Char('s') : QStringLiteral("never");
    return QStringLiteral("lived=") + lived + QStringLiteral(" sinceLastPong=") + sincePong;
}

}  // namespace ostrel
