#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace ostrel {
class Clock;
}

namespace ostrel::service {

class ServiceStore;

/// One frame waiting for its device, as stored: the envelope's JSON text without "seq" or "dseq".
struct QueuedFrame {
    qint64 seq = 0;
    QByteArray frame;
    /// Where its delivery number goes (deliveryNumberPlace), found as it was queued; -1 when
    /// unknown (queued before the place was kept, or not a frame that can be numbered as text).
    qsizetype numberAt = -1;
};

/// The devices that receive, and per device the frames it has not acknowledged yet. A device
/// receives from its sign-in or registration (or, failing those, its first handshake on "/ws")
/// until it is removed or signed out. Each device
/// numbers its frames 1, 2, 3, ... without gaps, and only an acknowledgement removes a frame, so
/// what is queued for a device is always one unbroken run of numbers. Methods that write run no
/// transaction of their own: callers group them (a relayed message and all its copies commit
/// together or not at all).
class DeliveryQueue {
public:
    DeliveryQueue(ServiceStore& store, const Clock& clock);

    /// Records the device of `userId` (its first and last sighting) as one that receives.
    void touchDevice(const QString& userId, const QString& deviceId);
    /// Makes the device of `userId` one that receives from now on, before it ever connects: what
    /// is sent meanwhile waits for its first handshake.
    void admitDevice(const QString& userId, const QString& deviceId);
    /// The device of `userId` receives nothing more, and what waited for it is dropped. Its
    /// numbering goes on where it stopped, should it sign in again.
    void retireDevice(const QString& userId, const QString& deviceId);
    /// Every device of `userId` that receives, in the order they first appeared.
    QStringList devicesOf(const QString& userId);

    /// Queues `frame` (event `event`) for the device, recording the device when it is new, and
    /// returns its sequence number.
    qint64 append(const QString& userId, const QString& deviceId, const QString& event, const QByteArray& frame);

    /// Up to `limit` frames numbered above `afterSeq`, in order.
    QList<QueuedFrame> after(const QString& userId, const QString& deviceId, qint64 afterSeq, int limit);
    /// How many frames are queued above `afterSeq`.
    qint64 countAfter(const QString& userId, const QString& deviceId, qint64 afterSeq);
    /// Removes every frame numbered up to `uptoSeq`; returns how many went.
    qint64 acknowledge(const QString& userId, const QString& deviceId, qint64 uptoSeq);

private:
    ServiceStore& m_store;
    const Clock& m_clock;
};

}  // namespace ostrel::service
