/*
 * Converts loosely typed push maps into two typed forms. The envelope path is strict but does not
 * throw for a bad field: it returns the malformed alternative with a reason, and the dispatcher
 * logs it and drops the push. The message path fills optional display texts, treats missing ones
 * as absent and throws on a wrong type. The two paths are independent and use separate string
 * readers, because they disagree on whether an empty string is a value.
 */
#include "app/core/services/push/push_services.h"

#include "app/core/models/format_exception.h"
#include "app/framework/json/json.h"

#include <QStringList>

namespace ostrel {

namespace {

// Only true integer types pass: the text "1" and the double 1.0 are both refused. A missing key
// gives an invalid variant, which falls to the default and is refused too.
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
    // The type is tested before converting, since toString() would also turn a number into text
    // and let it through.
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
    // Text with an offset keeps its instant: 12:00:00+02:00 is stored as 10:00:00 UTC. Text
    // without an offset is read as local time before the conversion.
    const QDateTime when = QDateTime::fromString(*occurredAt, Qt::ISODateWithMs);
    if (!when.isValid()) return pushEnvelopeMalformed(QStringLiteral("unparseable occurred_at"));
    envelope.occurredAt = when.toUTC();

    const QVariant payload = data.value(QStringLiteral("payload"));
    // The payload may arrive as a map or as JSON text holding an object. The text {"a":1} is
    // accepted, [1] parses but is refused as a non-object, and a lone { is refused with the
    // parser's error. An empty map is a valid payload.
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
    // Optional, so a missing, empty or non-string value leaves it unset instead of rejecting the
    // envelope; the dispatcher then deduplicates by the event id.
    envelope.notifyEventId = pushEnvelopeString(data, QStringLiteral("notify_event_id"));
    return EnvelopeParsed{std::move(envelope)};
}

namespace {

/// A delivered string value; absent when the key is missing or null.
std::optional<QString> pushMessageText(const QVariantMap& data, const QString& key) {
    const QVariant value = data.value(key);
    if (value.isNull()) return std::nullopt;
    if (value.typeId() != QMetaType::QString)
        throw FormatException(QStringLiteral("push \"") + key + QStringLiteral("\" is not a string"));
    return value.toString();
}

// Recurses through maps and lists, so nested data prints in one line, such as {a: 1, b: [true,
// null]}. Map keys come out sorted because QVariantMap is ordered. A type without a string
// conversion prints as empty text.
QString pushValueText(const QVariant& value) {
    if (value.isNull()) return QStringLiteral("null");
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QStringList entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) entries << it.key() + QStringLiteral(": ") + pushValueText(it.value());
        return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList items;
        for (const QVariant& item : value.toList()) items << pushValueText(item);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return value.toString();
    }
}

}  // namespace

PushMessage PushMessage::fromData(QVariantMap data) {
    PushMessage message;
    message.title = pushMessageText(data, QStringLiteral("title"));
    message.body = pushMessageText(data, QStringLiteral("body"));
    // The fallback depends on the body being absent, not on its being empty: a body of "" is kept
    // and "message" is not read, so a wrong type there goes unnoticed.
    if (!message.body) message.body = pushMessageText(data, QStringLiteral("message"));
    // Moved last, because the reads above still need the map.
    message.data = std::move(data);
    return message;
}

QString PushMessage::toString() const {
    return QStringLiteral("PushMessage(title: ") + title.value_or(QStringLiteral("null")) + QStringLiteral(", body: ") +
           body.value_or(QStringLiteral("null")) + QStringLiteral(", data: ") + pushValueText(data) + QLatin1Char(')');
}

}  // namespace ostrel
