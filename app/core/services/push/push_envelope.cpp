#include "app/core/services/push/push_services.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {

bool isPushIntegerVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return true;
    default: return false;
    }
}

/// The value when it is a string with text, else none.
std::optional<QString> pushEnvelopeString(const QVariantMap& data, const QString& key) {
    const QVariant value = data.value(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

EnvelopeMalformed pushEnvelopeMalformed(const QString& reason) { return EnvelopeMalformed{reason}; }

}  // namespace

PushEnvelopeParse parsePushEnvelope(const QVariantMap& data) {
    PushEnvelope envelope;
    const QVariant v = data.value(QStringLiteral("v"));
    if (!isPushIntegerVariant(v)) return pushEnvelopeMalformed(QStringLiteral("missing or non-integer v"));
    envelope.v = v.toLongLong();

    const auto eventId = pushEnvelopeString(data, QStringLiteral("event_id"));
    if (!eventId) return pushEnvelopeMalformed(QStringLiteral("missing or empty event_id"));
    envelope.eventId = *eventId;
    const auto eventType = pushEnvelopeString(data, QStringLiteral("event_type"));
    if (!eventType) return pushEnvelopeMalformed(QStringLiteral("missing or empty event_type"));
    envelope.eventType = *eventType;
    const auto recipient = pushEnvelopeString(data, QStringLiteral("recipient_user_id"));
    if (!recipient) return pushEnvelopeMalformed(QStringLiteral("missing or empty recipient_user_id"));
    envelope.recipientUserId = *recipient;
    const auto occurredAt = pushEnvelopeString(data, QStringLiteral("occurred_at"));
    if (!occurredAt) return pushEnvelopeMalformed(QStringLiteral("missing or empty occurred_at"));
    const QDateTime when = QDateTime::fromString(*occurredAt, Qt::ISODateWithMs);
    if (!when.isValid()) return pushEnvelopeMalformed(QStringLiteral("unparseable occurred_at"));
    envelope.occurredAt = when.toUTC();

    const QVariant payload = data.value(QStringLiteral("payload"));
    if (payload.typeId() == QMetaType::QVariantMap) {
        envelope.payload = payload.toMap();
    } else if (payload.typeId() == QMetaType::QString && !payload.toString().isEmpty()) {
        QString error;
        const std::optional<Json> decoded = parseJson(payload.toString().toUtf8(), &error);
        if (!decoded) return pushEnvelopeMalformed(QStringLiteral("payload string is not valid JSON: ") + error);
        if (!decoded->is_object()) return pushEnvelopeMalformed(QStringLiteral("payload string decoded to non-object"));
        envelope.payload = jsonToVariant(*decoded).toMap();
    } else {
        return pushEnvelopeMalformed(QStringLiteral("missing or non-object payload"));
    }
    envelope.notifyEventId = pushEnvelopeString(data, QStringLiteral("notify_event_id"));
    return EnvelopeParsed{std::move(envelope)};
}

}  // namespace ostrel
