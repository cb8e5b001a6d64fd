#pragma once

// The device's one-time prekeys: each is handed to at most one peer through the service and is
// removed here when the first message naming it is read.
#include <QByteArray>
#include <QList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class E2EESecureStorage;

struct OneTimePrekeyRecord {
    qint64 id = 0;
    QByteArray publicKey;
    QByteArray privateKey;
    friend bool operator==(const OneTimePrekeyRecord&, const OneTimePrekeyRecord&) = default;
};

class OneTimePrekey {
public:
    explicit OneTimePrekey(std::shared_ptr<E2EESecureStorage> storage);

    /// `count` new prekeys with ids from `startingId` (default: one past the largest live id, or 1),
    /// stored and appended to the live ids. The key pairs are made on a worker thread.
    QCoro::Task<QList<OneTimePrekeyRecord>> generateBatch(int count, std::optional<qint64> startingId = std::nullopt) const;
    /// The prekey with this id, left in place; absent when this device no longer has it, or when
    /// its removal is pending (see retire). Lets a caller use a prekey and consume it only once
    /// the message it opened was read.
    QCoro::Task<std::optional<OneTimePrekeyRecord>> find(qint64 id) const;
    /// The prekey with this id, removed so it can never be used again; absent when this device no
    /// longer has it (nothing changes then).
    QCoro::Task<std::optional<OneTimePrekeyRecord>> consume(qint64 id) const;
    /// The live ids in creation order.
    QCoro::Task<QList<qint64>> liveIds() const;

    /// Removes a prekey that a session used. The removal is first noted in the key store itself
    /// ("opk.retiring"), so a removal that fails half-way survives a restart: until
    /// retirePending() finishes it, find() no longer hands the prekey out. Throws when the key
    /// store refuses; the note then stays.
    QCoro::Task<void> retire(qint64 id) const;
    /// Finishes every removal noted by retire; throws at the first one the key store refuses.
    QCoro::Task<void> retirePending() const;
    /// The ids whose removal is noted and not finished.
    QCoro::Task<QList<qint64>> retiringIds() const;

private:
    std::shared_ptr<E2EESecureStorage> m_storage;
};

}  // namespace ostrel
