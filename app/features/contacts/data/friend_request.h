#pragma once

#include "app/framework/json/json_fwd.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace ostrel {

/// The other party of a friend request as the service describes it.
struct FriendRequestPeer {
    QString nickname;
    QString avatarUrl;

    static FriendRequestPeer fromJson(const Json& json);
    friend bool operator==(const FriendRequestPeer&, const FriendRequestPeer&) = default;
};

/// One friend request, incoming or outgoing. The wire "status" is checked but not kept.
struct FriendRequest {
    QString id;
    QString fromUserId;
    QString toUserId;
    QString greeting;
    std::optional<FriendRequestPeer> peer;
    std::optional<QDateTime> createdAt;

    static FriendRequest fromJson(const Json& json);
    friend bool operator==(const FriendRequest&, const FriendRequest&) = default;
};

/// An ISO-8601 text, or a number of seconds (below 100,000,000,000) or milliseconds since the
/// epoch, as a local time; none for an empty text, a text that does not parse, a number of zero
/// or less and any other value.
std::optional<QDateTime> parseRequestTimestamp(const Json* value);

}  // namespace ostrel
