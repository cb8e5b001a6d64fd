#pragma once

#include <QString>
#include <QVariantMap>

namespace ostrel {

class Ref;

/// The route a tap on a push notification opens: "/contacts" for friend events, "/moments" for
/// moment comments, "/chat" for everything else (an invalid notice included).
QString resolveTapTarget(const QVariantMap& data);
/// Whether the tap must first reload the moments feed.
bool tapNeedsMomentsRefresh(const QVariantMap& data);

/// Follows a tap: reloads the moments feed when the target needs it, then opens the target with
/// the app router. Failures are ignored: a tap must never disturb the app.
void openPushTap(const Ref& ref, const QVariantMap& data);

}  // namespace ostrel
