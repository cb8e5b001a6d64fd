#include "app/core/network/ws/v1_ack_high_water_store.h"

#include "app/framework/logging/logger.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

namespace {
const Logger v1AckHighWaterStoreLog(QStringLiteral("ws.ack"));
}  // namespace

V1AckHighWaterStore::V1AckHighWaterStore(Opener opener) : m_opener(std::move(opener)) {}

QString V1AckHighWaterStore::key(const QString& userId, const QString& deviceId) {
    return QStringLiteral("v1_ack_hw:") + userId + QLatin1Char(':') + deviceId;
}

std::shared_ptr<Preferences> V1AckHighWaterStore::open() const {
    try {
        auto preferences = m_opener ? m_opener() : nullptr;
        if (!preferences) throw AppException(QStringLiteral("no preferences store"));
        return preferences;
    } catch (...) {
        v1AckHighWaterStoreLog.w(QStringLiteral("v1 high-water store unavailable: ") + describeException(std::current_exception()));
        return nullptr;
    }
}

std::optional<qint64> V1AckHighWaterStore::read(const QString& userId, const QString& deviceId) const {
    if (userId.isEmpty() || deviceId.isEmpty()) return std::nullopt;
    const auto preferences = open();
    if (!preferences) return std::nullopt;
    return preferences->getInt(key(userId, deviceId));
}

void V1AckHighWaterStore::recordIfHigher(const QString& userId, const QString& deviceId, qint64 seq) {
    if (userId.isEmpty() || deviceId.isEmpty() || seq <= 0) return;
    const auto preferences = open();
    if (!preferences) return;
    const QString k = key(userId, deviceId);
    if (preferences->getInt(k).value_or(0) >= seq) return;
    // Written with the store's coalesced writes, not synchronised once per acknowledgement (once
    // per batch of a catch-up, on the event loop). After a kill the mark may trail what the
    // service was told and has deleted; the cursor tracker then starts from the first frame the
    // service sends above it. It is never ahead: it is recorded after the acknowledgement, which
    // follows the commit.
    preferences->setInt(k, seq);
}

}  // namespace ostrel
