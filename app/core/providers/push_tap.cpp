#include "app/core/providers/push_tap.h"

#include "app/core/services/push/push_services.h"

namespace ostrel {

namespace {

bool isMomentEvent(const QString& type) {
    return type == QLatin1String("moment.comment.created") || type == QLatin1String("moment.comment.replied");
}

}  // namespace

QString resolveTapTarget(const PushDispatcher& dispatcher, const QVariantMap& data) {
    const std::optional<PushEnvelope> envelope = dispatcher.parsePushEnvelope(data);
    if (!envelope) return QStringLiteral("/chat");
    const QString& type = envelope->eventType;
    if (type == QLatin1String("friend.added") || type == QLatin1String("friend.removed") ||
        type == QLatin1String("friend.profile_updated"))
        return QStringLiteral("/contacts");
    if (isMomentEvent(type)) return QStringLiteral("/moments");
    return QStringLiteral("/chat");
}

bool tapNeedsMomentsRefresh(const PushDispatcher& dispatcher, const QVariantMap& data) {
    const std::optional<PushEnvelope> envelope = dispatcher.parsePushEnvelope(data);
    return envelope && isMomentEvent(envelope->eventType);
}

}  // namespace ostrel
