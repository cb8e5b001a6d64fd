/*
 * Tests an id in two steps, the literal prefix of its kind and then the remainder against one
 * pattern shared by the kinds, so a bare "cnv_" fails for want of a character after it.
 */
#include "app/core/utils/route_ids.h"

#include <QRegularExpression>

namespace ostrel {

bool isValidRouteId(RouteIdKind kind, const QString& id) {
    static const QRegularExpression rest(QStringLiteral(R"(^[0-9A-Za-z_-]{1,64}$)"));
    QLatin1String prefix;
    switch (kind) {
    case RouteIdKind::chat: prefix = QLatin1String("cnv_"); break;
    case RouteIdKind::user: prefix = QLatin1String("usr_"); break;
    case RouteIdKind::message: prefix = QLatin1String("msg-"); break;
    }
    if (!id.startsWith(prefix)) return false;
    return rest.match(QStringView(id).mid(prefix.size())).hasMatch();
}

}  // namespace ostrel
