/*
 * Sends a ping on each tick and arms a timer for its pong; onPong() cancels that timer, which
 * otherwise calls onDead, so the owner must pass pongs in.
 */
#include "app/core/network/ws/heartbeat.h"

#include "app/framework/logging/logger.h"

namespace ostrel {

Heartbeat::Heartbeat(Scheduler& scheduler, SendFn send, std::function<void()> onDead, const Logger& logger)
    : m_scheduler(scheduler), m_send(std::move(send)), m_onDead(std::move(onDead)), m_logger(logger) {}

Heartbeat::~Heartbeat() = default;

void Heartbeat::start() {
    stop();
    // Forgets the last run's tick, so the pause between stop() and start() is not logged as a
    // suspension.
    m_lastTickMs.reset();
    tick();
    m_periodic = m_scheduler.periodic(interval, nullptr, [this] { tick(); });
}

void Heartbeat::stop() {
    m_periodic.cancel();
    m_pongTimer.cancel();
}

void Heartbeat::onPong() {
    m_pongSeen = true;
    m_pongTimer.cancel();
}

void Heartbeat::tick() {
    const qint64 now = m_scheduler.nowMs();
    if (m_lastTickMs && now - *m_lastTickMs > suspensionGapMs) {
        m_logger.w(QStringLiteral("heartbeat resumed after %1s gap (expected %2s) — likely OS suspension")
                       .arg((now - *m_lastTickMs) / 1000)
                       .arg(interval.count()));
    }
    m_lastTickMs = now;
    // Cleared before the send, so a pong handled during the send still counts: the timer armed
    // afterwards finds the flag set.
    m_pongSeen = false;
    Envelope ping;
    ping.event = QStringLiteral("ping");
    ping.emittedAt = now;
    m_send(ping);
    m_pongTimer = m_scheduler.singleShot(pongTimeout, [this] {
        if (m_pongSeen) return;
        // Last statement: the owner tears this heartbeat down.
        const auto onDead = m_onDead;
        onDead();
    });
}

}  // namespace ostrel
