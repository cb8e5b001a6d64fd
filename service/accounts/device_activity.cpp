/*
 * Records when a device last acted, with an in-memory map of write times that spares the database
 * repeated updates within the interval.
 */
#include "service/accounts/device_activity.h"

#include "app/framework/time/clock.h"
#include "service/store/service_store.h"

namespace ostrel::service {

DeviceActivity::DeviceActivity(ServiceStore& store, const Clock& clock, std::chrono::milliseconds interval)
    : m_store(store), m_clock(clock), m_intervalMs(interval.count()) {}

void DeviceActivity::seen(const QString& userId, const QString& deviceId) {
    if (userId.isEmpty() || deviceId.isEmpty()) return;
    const qint64 now = m_clock.nowMs();
    const QString key = userId + QLatin1Char('\n') + deviceId;
    const auto written = m_writtenAt.constFind(key);
    // With the default interval of 60000 ms, a call 59999 ms after the last write is skipped and
    // one at 60000 ms writes.
    if (written != m_writtenAt.constEnd() && now - *written < m_intervalMs) return;
    m_writtenAt.insert(key, now);
    // The last condition keeps a stored later time from moving back.
    m_store.exec(QStringLiteral("UPDATE devices SET last_seen_at = ? WHERE user_id = ? AND device_id = ? AND last_seen_at < ?"),
                 {now, userId, deviceId, now});
}

}  // namespace ostrel::service
