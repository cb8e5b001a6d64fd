#pragma once

// A peer's prekey bundles, one per published device, fetched from the service and cached for
// 90 s per user. Each owner has its own cache.
#include "app/core/crypto/prekey_bundle.h"

#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class KeyServiceClient;
class Scheduler;

class BundleFetcher {
public:
    static constexpr std::chrono::milliseconds requestTimeout{15000};
    static constexpr std::chrono::milliseconds cacheLifetime{90000};

    BundleFetcher(std::shared_ptr<KeyServiceClient> client, std::shared_ptr<Scheduler> scheduler);

    /// The user's bundles in the service's order, from the cache while it is fresh. Throws
    /// KeyServiceException for a non-zero code, BundleSchemaInvalid for a malformed bundle and
    /// TimeoutException after 15 s; a failure leaves the cache as it was. Bundles whose keys are
    /// refused are part of the list, marked as such, so a caller can tell a device it must not
    /// encrypt for from a user without devices.
    QCoro::Task<QList<PrekeyBundle>> fetch(QString peerUserId);
    /// Whether the user has published keys for at least one device; any failure answers false.
    QCoro::Task<bool> hasAnyBundle(QString peerUserId);
    void invalidate(const QString& peerUserId);
    void invalidateAll();

private:
    struct Entry {
        QList<PrekeyBundle> bundles;
        qint64 expiresAtMs = 0;
    };
    /// Shared with operations in flight, which may outlive the fetcher.
    struct Shared {
        std::shared_ptr<KeyServiceClient> client;
        std::shared_ptr<Scheduler> scheduler;
        QHash<QString, Entry> cache;
    };

    static QCoro::Task<QList<PrekeyBundle>> fetchWith(std::shared_ptr<Shared> shared, QString peerUserId);
    static QCoro::Task<bool> hasAnyWith(std::shared_ptr<Shared> shared, QString peerUserId);

    std::shared_ptr<Shared> m_shared;
};

}  // namespace ostrel
