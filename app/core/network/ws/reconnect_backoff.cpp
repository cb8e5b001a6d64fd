/*
 * Computes each reconnection wait from a doubling delay, one-shot floors and random jitter; a
 * floor noted after a close is used up by the next wait.
 */
#include "app/core/network/ws/reconnect_backoff.h"

#include "app/framework/json/json.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

ReconnectBackoff::ReconnectBackoff(std::function<double()> random) : m_random(std::move(random)) {}

ReconnectBackoff::Ms ReconnectBackoff::nextWait() {
    if (m_sessionReplaced) {
        m_delay = std::max(m_delay, sessionReplacedFloor);
        m_sessionReplaced = false;
    }
    if (m_refusalFloor) {
        m_delay = std::max(m_delay, *m_refusalFloor);
        m_refusalFloor.reset();
    }
    const qint64 delayMs = m_delay.count();
    const qint64 jitterMs = std::llround(m_random() * double(delayMs) * 0.5);
    const Ms wait{std::max<qint64>(delayMs + jitterMs, minWait.count())};
    // The cap also ends a floor's effect after one wait: a 60,000 ms floor gives a wait of 60,000
    // to 90,000 ms, then the delay falls to 30,000 ms.
    m_delay = std::min(m_delay * 2, maxDelay);
    return wait;
}

ReconnectBackoff::Ms ReconnectBackoff::retryAfterFromCloseReason(const std::optional<QString>& reason) {
    Ms floor = refusedDefaultFloor;
    if (reason && !reason->isEmpty()) {
        if (const auto json = parseJsonObject(reason->toUtf8())) {
            // Capped while still a double, so a huge number cannot overflow the rounding.
            if (const auto value = jsonDouble(*json, "retry_after_ms"); value && *value > 0)
                floor = Ms{std::llround(std::min(*value, double(refusedMaxFloor.count())))};
        }
    }
    return std::min(floor, refusedMaxFloor);
}

}  // namespace ostrel
