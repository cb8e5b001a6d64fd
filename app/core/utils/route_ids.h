#pragma once

// The id forms that may arrive in a route path, a query or a deep link. Anything else is refused
// before it reaches a page or a request path.
#include <QString>

namespace ostrel {

enum class RouteIdKind {
    /// "cnv_" + id characters
    chat,
    /// "usr_" + id characters
    user,
    /// "msg-" + id characters
    message,
};

/// Whether `id` has the form of its kind: the prefix, then 1 to 64 of [0-9A-Za-z_-]. Nothing that
/// could leave a path segment or a query value ("/", "?", "%", "..", spaces) passes.
bool isValidRouteId(RouteIdKind kind, const QString& id);

inline bool isValidChatId(const QString& id) { return isValidRouteId(RouteIdKind::chat, id); }
inline bool isValidUserId(const QString& id) { return isValidRouteId(RouteIdKind::user, id); }
inline bool isValidMessageId(const QString& id) { return isValidRouteId(RouteIdKind::message, id); }

}  // namespace ostrel
