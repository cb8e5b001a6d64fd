#include "app/core/services/push/push_services.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {

bool isIntegerVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return true;
    default: return false;
    }
}

/// The value when it is a string with text, else none.
std::optional<QString> nonEmptyString(const QVariantMap& data, const QString& key) {
    const QVariant value = data.value(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

EnvelopeMalformed malformed(const QString& reason) { return EnvelopeMalformed{reason}; }

}  // namespace

PushEnvelopeParse parsePushEnvelope(const QVariantMap& data) {
    PushEnvelope envelope;
    const QVariant v = data.value(QStringLiteral("v"));
    if (!isIntegerVariant(v)) return malformed(QStringLiteral("missing or non-integer v"));
    envelope.v = v.toLongLong();

    const auto eventId = nonEmptyString(data, QStringLiteral("event_id"));
    if (!eventId) return malformed(QStringLiteral("missing or empty event_id"));
    envelope.eventId = *eventId;
    const auto eventType = nonEmptyString(data, QStringLiteral("event_type"));
    if (!eventType) return malformed(QStringLiteral("missing or empty event_type"));
    envelope.eventType = *eventType;
    const auto recipient = nonEmptyString(data, QStringLiteral("recipient_user_id"));
    if (!recipient) return malformed(QStringLiteral("missing or empty recipient_user_id"));
    envelope.recipientUserId = *recipient;
    const auto occurredAt = nonEmptyString(data, QStringLiteral("occurred_at"));
    if (!occurredAt) return malformed(QStringLiteral("missing or empty occurred_at"));
    const QDateTime when = QDateTime::fromString(*occurredAt, Qt::ISODateWithMs);
    if (!when.isValid()) return malformed(QStringLiteral("unparseable occurred_at"));
    envelope.occurredAt = when.toUTC();

    const QVariant payload = data.value(QStringLiteral("payload"));
    if (payload.typeId() == QMetaType::QVariantMap) {
        envelope.payload = payload.toMap();
    } else if (payload.typeId() == QMetaType::QString && !payload.toString().isEmpty()) {
        QString error;
        const std::optional<Json> decoded = parseJson(payload.toString().toUtf8(), &error);
        if (!decoded) return malformed(QStringLiteral("payload string is not valid JSON: ") + error);
        if (!decoded->is_object()) return malformed(QStringLiteral("payload string decoded to non-object"));
        envelope.payload = jsonToVariant(*decoded).toMap();
    } else {
        return malformed(QStringLiteral("missing or non-object payload"));
    }
    envelope.notifyEventId = nonEmptyString(data, QStringLiteral("notify_event_id"));
    return EnvelopeParsed{std::move(envelope)};
}

}  // namespace ostrel
