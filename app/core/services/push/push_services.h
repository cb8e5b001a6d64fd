#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

namespace ostrel {

/// One push as the push client delivers it.
struct PushMessage {
    QVariantMap data;
    std::optional<QString> title;
    std::optional<QString> body;

    /// Reads "title", and "body" or else "message"; a value there that is not a string throws
    /// FormatException.
    static PushMessage fromData(QVariantMap data);
    /// "PushMessage(title: …, body: …, data: {key: value, …})", "null" for what is absent.
    QString toString() const;
};

/// The push client. On this desktop platform init and registration do nothing and yield no token.
class PushService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> init() = 0;
    virtual QCoro::Task<std::optional<QString>> registerForPush() = 0;
    virtual void dispose() = 0;

    Q_SIGNAL void message(const ostrel::PushMessage& message);
    Q_SIGNAL void notificationTap(const ostrel::PushMessage& message);
};

/// A validated push notice.
struct PushEnvelope {
    qint64 v = 0;
    QString eventId;
    QString eventType;
    QString recipientUserId;
    /// In UTC.
    QDateTime occurredAt;
    QVariantMap payload;
    std::optional<QString> notifyEventId;
};

struct EnvelopeParsed {
    PushEnvelope envelope;
};
struct EnvelopeMalformed {
    QString reason;
};
using PushEnvelopeParse = std::variant<EnvelopeParsed, EnvelopeMalformed>;

/// Checks the push data's keys in a fixed order; the first failing check names the reason.
PushEnvelopeParse parsePushEnvelope(const QVariantMap& data);

/// Validates push data and hands it to the handler of its event type, dropping duplicates.
class PushDispatcher {
public:
    virtual ~PushDispatcher() = default;
    virtual QCoro::Task<void> handle(const QVariantMap& data) = 0;
    /// Forgets the notices already handled.
    virtual void clear() = 0;
};

}  // namespace ostrel
