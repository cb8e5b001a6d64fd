/*
 * Turns a tapped notification's data into a route and opens it. openPushTap() is the entry point;
 * resolveTapTarget() and tapNeedsMomentsRefresh() each parse the same data on their own and share
 * isMomentEvent(), so the route "/moments" and the feed reload go together.
 */
#include "app/core/providers/push_tap.h"

#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/core/services/push/push_services.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/provider_container.h"

#include <QDebug>

namespace ostrel {

namespace {

bool isMomentEvent(const QString& type) {
    return type == QLatin1String("moment.comment.created") || type == QLatin1String("moment.comment.replied");
}

}  // namespace

QString resolveTapTarget(const QVariantMap& data) {
    const PushEnvelopeParse parsed = parsePushEnvelope(data);
    // The pointer points into the parse result, so that local must outlive its use.
    const auto* envelope = std::get_if<EnvelopeParsed>(&parsed);
    if (!envelope) return QStringLiteral("/chat");
    const QString& type = envelope->envelope.eventType;
    if (type == QLatin1String("friend.added") || type == QLatin1String("friend.removed") ||
        type == QLatin1String("friend.profile_updated"))
        return QStringLiteral("/contacts");
    if (isMomentEvent(type)) return QStringLiteral("/moments");
    return QStringLiteral("/chat");
}

bool tapNeedsMomentsRefresh(const QVariantMap& data) {
    const PushEnvelopeParse parsed = parsePushEnvelope(data);
    const auto* envelope = std::get_if<EnvelopeParsed>(&parsed);
    return envelope && isMomentEvent(envelope->envelope.eventType);
}

void openPushTap(const Ref& ref, const QVariantMap& data) {
    // Runs as a signal handler, where an escaping exception has no caller to handle it; it is
    // logged instead.
    try {
        if (!ref.mounted()) return;
        const QString target = resolveTapTarget(data);
        // The reload is started before navigating and not waited for, so the page may open while
        // the feed is still loading.
        if (tapNeedsMomentsRefresh(data)) (*ref.read(momentsFeedReloaderProvider))();
        if (const std::shared_ptr<AppRouter> router = *ref.read(appRouterProvider)) router->go(target);
    } catch (...) {
        qDebug().noquote() << "push tap not followed:" << describeException(std::current_exception());
    }
}

}  // namespace ostrel
