#pragma once

#include "app/framework/json/json_fwd.h"

#include <QString>
#include <optional>

namespace ostrel {

/// The signed-in account.
struct User {
    /// "id", else "user_id", in text form (a number becomes its decimal text).
    QString id;
    QString username;
    QString phone;
    QString email;
    QString avatarUrl;
    /// "human" when absent; "agent" for agent accounts.
    QString type = QStringLiteral("human");
    QString nickname;
    std::optional<QString> locale;

    static User fromJson(const Json& json);
    friend bool operator==(const User&, const User&) = default;
};

/// Any user as shown in chats.
struct UserProfile {
    QString id;
    /// The first present of "nickname", "name" and "username".
    QString nickname;
    QString type = QStringLiteral("human");
    QString avatarUrl;
    QString bio;
    QString agentId;
    QString ownerId;
    QString platform;
    /// "self" when absent.
    QString source = QStringLiteral("self");
    QString thirdPartyAgentId;

    bool isAgent() const { return type == QLatin1String("agent"); }
    /// An agent owned by the signed-in user.
    bool isMyAgent(const QString& myUserId) const { return isAgent() && !ownerId.isEmpty() && ownerId == myUserId; }

    static UserProfile fromJson(const Json& json);
    friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

/// The light user entry the user cache keeps.
struct SessionPeer {
    QString id;
    QString nickname;
    QString avatarUrl;
    QString type;

    /// From a profile; `lookedUpId` stands in when the profile carries no id.
    static SessionPeer fromProfile(const UserProfile& profile, const QString& lookedUpId);
    friend bool operator==(const SessionPeer&, const SessionPeer&) = default;
};

}  // namespace ostrel
