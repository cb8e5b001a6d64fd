/*
 * Keeps the receiving devices and their numbered, unacknowledged frames in two tables, ws_devices
 * and ws_queue. A frame enters through append(), which draws its number from the device's row, is
 * read in order by after(), and leaves through acknowledge() or retireDevice(). The object itself
 * holds no queue state. Because the counter next_seq lives in the device's row and not in the
 * queue, numbering carries on after the queue has been emptied.
 */
#include "service/realtime/delivery_queue.h"

#include "app/framework/time/clock.h"
#include "service/realtime/realtime_frames.h"
#include "service/service_error.h"
#include "service/store/service_store.h"

namespace ostrel::service {

DeliveryQueue::DeliveryQueue(ServiceStore& store, const Clock& clock) : m_store(store), m_clock(clock) {}

// On a known device only last_seen_at moves and the retired mark is cleared; first_seen_at stays,
// which keeps the order of devicesOf() stable, and so does next_seq.
void DeliveryQueue::touchDevice(const QString& userId, const QString& deviceId) {
    const qint64 now = m_clock.nowMs();
    m_store.exec(QStringLiteral("INSERT INTO ws_devices (user_id, device_id, first_seen_at, last_seen_at)"
                                " VALUES (?, ?, ?, ?)"
                                " ON CONFLICT (user_id, device_id) DO UPDATE SET last_seen_at = excluded.last_seen_at,"
                                " retired_at = NULL"),
                 {userId, deviceId, now, now});
}

// Differs from touchDevice() in one point: a device already on record keeps its last_seen_at,
// since being admitted is no sighting.
void DeliveryQueue::admitDevice(const QString& userId, const QString& deviceId) {
    const qint64 now = m_clock.nowMs();
    m_store.exec(QStringLiteral("INSERT INTO ws_devices (user_id, device_id, first_seen_at, last_seen_at)"
                                " VALUES (?, ?, ?, ?)"
                                " ON CONFLICT (user_id, device_id) DO UPDATE SET retired_at = NULL"),
                 {userId, deviceId, now, now});
}

void DeliveryQueue::retireDevice(const QString& userId, const QString& deviceId) {
    // The row is marked and not deleted because it holds next_seq. Without it a returning device
    // would be given numbers it has already seen.
    m_store.exec(QStringLiteral("UPDATE ws_devices SET retired_at = ? WHERE user_id = ? AND device_id = ?"),
                 {m_clock.nowMs(), userId, deviceId});
    m_store.exec(QStringLiteral("DELETE FROM ws_queue WHERE user_id = ? AND device_id = ?"), {userId, deviceId});
}

QStringList DeliveryQueue::devicesOf(const QString& userId) {
    QStringList devices;
    const auto rows = m_store.query(
        QStringLiteral("SELECT device_id FROM ws_devices WHERE user_id = ? AND retired_at IS NULL"
                       " ORDER BY first_seen_at, device_id"),
        {userId});
    for (const QVariantMap& row : rows) devices.append(row.value(QStringLiteral("device_id")).toString());
    return devices;
}

qint64 DeliveryQueue::append(const QString& userId, const QString& deviceId, const QString& event,
                             const QByteArray& frame) {
    const qint64 now = m_clock.nowMs();
    // OR IGNORE leaves a known device's row wholly unchanged, retired_at included, so queuing a
    // frame does not by itself bring a retired device back.
    m_store.exec(QStringLiteral("INSERT OR IGNORE INTO ws_devices (user_id, device_id, first_seen_at, last_seen_at)"
                                " VALUES (?, ?, ?, ?)"),
                 {userId, deviceId, now, now});
    // RETURNING sees the row after the update, hence the minus one: next_seq 5 becomes 6 and the
    // frame gets 5. Taking and advancing the number in one statement keeps two frames from sharing
    // it.
    const auto rows = m_store.query(
        QStringLiteral("UPDATE ws_devices SET next_seq = next_seq + 1 WHERE user_id = ? AND device_id = ?"
                       " RETURNING next_seq - 1 AS seq"),
        {userId, deviceId});
    if (rows.isEmpty()) throw ServiceError(QStringLiteral("no sequence number for a queued frame"));
    const qint64 seq = rows.first().value(QStringLiteral("seq")).toLongLong();
    // The replay then numbers the frame without reading it again.
    const std::optional<qsizetype> numberAt = deliveryNumberPlace(frame);
    // number_at is a byte offset into the UTF-8 text, so it holds only while the stored frame is
    // not altered. It is null when the frame has no such place.
    m_store.exec(QStringLiteral("INSERT INTO ws_queue (user_id, device_id, seq, event, frame, queued_at, number_at)"
                                " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                 {userId, deviceId, seq, event, QString::fromUtf8(frame), now,
                  numberAt ? QVariant(qint64(*numberAt)) : QVariant(QMetaType::fromType<qint64>())});
    return seq;
}

QList<QueuedFrame> DeliveryQueue::after(const QString& userId, const QString& deviceId, qint64 afterSeq, int limit) {
    QList<QueuedFrame> frames;
    frames.reserve(limit);
    // Read as bytes: the frame goes out as the UTF-8 it was stored as, without a detour through
    // UTF-16.
    m_store.eachRow(QStringLiteral("SELECT seq, CAST(frame AS BLOB), number_at FROM ws_queue"
                                   " WHERE user_id = ? AND device_id = ? AND seq > ?"
                                   " ORDER BY seq LIMIT ?"),
                    {userId, deviceId, afterSeq, limit}, [&frames](const QSqlQuery& row) {
                        // A null place becomes -1, which appendWithDeliveryNumber() turns down
                        // without writing anything.
                        const QVariant numberAt = row.value(2);
                        frames.append({row.value(0).toLongLong(), row.value(1).toByteArray(),
                                       numberAt.isNull() ? -1 : qsizetype(numberAt.toLongLong())});
                    });
    return frames;
}

// With 5, 6 and 7 queued, next_seq is 8; for afterSeq 5 the lowest number above it is 6, and 8 - 6
// gives 2.
qint64 DeliveryQueue::countAfter(const QString& userId, const QString& deviceId, qint64 afterSeq) {
    // The queued numbers run without gaps up to the last one handed out, so two index lookups
    // give the count: counting the rows would read every queued frame.
    const auto rows = m_store.query(
        QStringLiteral("SELECT next_seq - (SELECT seq FROM ws_queue WHERE user_id = ? AND device_id = ? AND seq > ?"
                       " ORDER BY seq LIMIT 1) AS n FROM ws_devices WHERE user_id = ? AND device_id = ?"),
        {userId, deviceId, afterSeq, userId, deviceId});
    // With nothing queued above afterSeq the subquery is null, so n is null and converts to 0. An
    // unknown device has no row and gives 0 as well.
    return rows.isEmpty() ? 0 : rows.first().value(QStringLiteral("n")).toLongLong();
}

// Acknowledging is cumulative: 6 removes 6 and everything below it. Removing only from the low end
// keeps the rest the unbroken run that countAfter() relies on, and repeating an acknowledgement
// removes nothing more.
qint64 DeliveryQueue::acknowledge(const QString& userId, const QString& deviceId, qint64 uptoSeq) {
    // Not waited for on disk: a deletion lost to a power cut only delivers those frames again,
    // and a device knows a message it stored by its id.
    return m_store.execWithoutSync(QStringLiteral("DELETE FROM ws_queue WHERE user_id = ? AND device_id = ? AND seq <= ?"),
                        {userId, deviceId, uptoSeq});
}

}  // namespace ostrel::service
