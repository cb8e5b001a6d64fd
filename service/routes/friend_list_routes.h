#pragma once

// Reading one's friends and the friend requests waiting for one. The tables are shared with the
// routes that change friendships.
#include <QString>
#include <QStringList>

namespace ostrel::service {

class Service;

/// The friendship tables; every statement may run again on a store that already has them.
QStringList friendListSchemaStatements();

/// "/v1/friendships" (token needed):
/// - GET: {"friends": [{"id", "nickname", "avatar_url", "type", "bio", "status", "remark",
///   "owner_id"}]}, oldest friendship first;
/// - GET "/requests/incoming": {"requests": [{"id", "from_user_id", "to_user_id", "greeting",
///   "status", "created_at", "peer": {"id", "nickname", "avatar_url"}}]}, pending ones, newest
///   first.
void registerFriendListRoutes(Service& service);

/// Makes `a` and `b` friends both ways; an existing friendship keeps its remarks.
void makeDevFriendship(Service& service, const QString& a, const QString& b);

/// Makes the friendships of ServiceSettings::devFriendships.
void createDevFriendships(Service& service);

}  // namespace ostrel::service
