#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The push client. On this desktop platform init and registration do nothing and yield no token.
class PushService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> init() = 0;
    virtual QCoro::Task<std::optional<QString>> registerForPush() = 0;
    virtual void dispose() = 0;

    Q_SIGNAL void message(const QVariantMap& data);
    Q_SIGNAL void notificationTap(const QVariantMap& data);
};

/// A validated push notice; `eventType` is the payload's "event_type".
struct PushEnvelope {
    QString eventType;
    QVariantMap data;
};

/// Validates push data and hands it to the handler of its event type, dropping duplicates.
class PushDispatcher {
public:
    virtual ~PushDispatcher() = default;
    virtual QCoro::Task<void> handle(const QVariantMap& data) = 0;
    /// Forgets the notices already handled.
    virtual void clear() = 0;
    /// The envelope of valid push data, absent otherwise.
    virtual std::optional<PushEnvelope> parsePushEnvelope(const QVariantMap& data) const = 0;
};

}  // namespace ostrel
