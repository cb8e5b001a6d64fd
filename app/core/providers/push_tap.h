#pragma once

#include <QString>
#include <QVariantMap>

namespace ostrel {

class PushDispatcher;

/// The route a tap on a push notification opens: "/contacts" for friend events, "/moments" for
/// moment comments, "/chat" for everything else (an invalid notice included).
QString resolveTapTarget(const PushDispatcher& dispatcher, const QVariantMap& data);
/// Whether the tap must first reload the moments feed.
bool tapNeedsMomentsRefresh(const PushDispatcher& dispatcher, const QVariantMap& data);

}  // namespace ostrel
