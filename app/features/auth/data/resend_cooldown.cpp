/*
 * Stores a deadline on the given clock and works out the time left whenever asked, so nothing
 * ticks here.
 */
#include "app/features/auth/data/resend_cooldown.h"

#include "app/framework/time/clock.h"

namespace ostrel {

ResendCooldown::ResendCooldown(std::shared_ptr<const Clock> clock) : m_clock(std::move(clock)) {}

void ResendCooldown::start(int seconds) {
    m_seconds = seconds;
    // Widened to qint64 before multiplying, so a long cooldown cannot overflow int.
    m_deadlineMs = m_clock->nowMs() + qint64(seconds) * 1000;
}

int ResendCooldown::remaining() const {
    if (!m_deadlineMs) return 0;
    const qint64 leftMs = *m_deadlineMs - m_clock->nowMs();
    if (leftMs <= 0) return 0;
    return int((leftMs + 999) / 1000);
}

}  // namespace ostrel
