#pragma once

#include <QHash>
#include <QString>
#include <chrono>

namespace ostrel {
class Clock;
}

namespace ostrel::service {

class ServiceStore;

/// Moves a registered device's "last_seen_at" as it acts (signed-in requests, its realtime hello
/// and pings), so the device lists tell the running computer from one left idle. A device is
/// written at most once per `interval`: the lists count in minutes, and a busy device must not
/// cost a write per request.
class DeviceActivity {
public:
    static constexpr std::chrono::minutes defaultInterval{1};

    DeviceActivity(ServiceStore& store, const Clock& clock, std::chrono::milliseconds interval = defaultInterval);

    /// The device acted now. A device that was never registered (or was removed) gets no row.
    void seen(const QString& userId, const QString& deviceId);

private:
    ServiceStore& m_store;
    const Clock& m_clock;
    const qint64 m_intervalMs;
    /// When each device (user id + "\n" + device id) was last written.
    QHash<QString, qint64> m_writtenAt;
};

}  // namespace ostrel::service
