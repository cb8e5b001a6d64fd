#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class Preferences;

/// The v1 acknowledgement high-water mark of each user and device, kept in the preferences store
/// across restarts so a new connection does not acknowledge from scratch. A new mark reaches the
/// disk with the store's coalesced writes (within about 200 ms, and when the store closes).
class V1AckHighWaterStore {
public:
    /// Gives the preferences store; throws when it cannot be opened.
    using Opener = std::function<std::shared_ptr<Preferences>()>;

    explicit V1AckHighWaterStore(Opener opener);

    /// "v1_ack_hw:" + user id + ":" + device id.
    static QString key(const QString& userId, const QString& deviceId);

    /// Nothing when either id is empty, nothing is stored, or the store is unavailable.
    std::optional<qint64> read(const QString& userId, const QString& deviceId) const;
    /// Stores `seq` when it is positive and above the stored value.
    void recordIfHigher(const QString& userId, const QString& deviceId, qint64 seq);

private:
    std::shared_ptr<Preferences> open() const;

    Opener m_opener;
};

}  // namespace ostrel
