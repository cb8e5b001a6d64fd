#pragma once

// An agent's standing policy on its owner's social graph: per operation allow, deny or ask, and
// who may see the moments it publishes.
#include "app/framework/json/json_fwd.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace ostrel {

namespace agent_permission {
inline const QString ask = QStringLiteral("ask");
inline const QString allow = QStringLiteral("allow");
inline const QString deny = QStringLiteral("deny");

inline const QString momentPublish = QStringLiteral("moment.publish");
inline const QString momentComment = QStringLiteral("moment.comment");
inline const QString momentDelete = QStringLiteral("moment.delete");
inline const QString momentReact = QStringLiteral("moment.react");
inline const QString groupManage = QStringLiteral("group.manage");
inline const QString friendAdd = QStringLiteral("friend.add");
inline const QString friendAccept = QStringLiteral("friend.accept");
inline const QString friendRemove = QStringLiteral("friend.remove");
/// The wire key of the audience list.
inline const QString momentVisibility = QStringLiteral("moment.visibility");

inline const QString audienceOwner = QStringLiteral("owner");
inline const QString audienceOwnerFriends = QStringLiteral("owner_friends");
inline const QString audienceAgentFriends = QStringLiteral("agent_friends");
/// Every audience key, in the order an audience always keeps.
inline const QStringList audienceOrder{audienceOwner, audienceOwnerFriends, audienceAgentFriends};
}  // namespace agent_permission

struct AgentPermissions {
    /// Operation key to state text.
    QMap<QString, QString> states;
    /// "owner" always first and always present.
    QStringList audience{agent_permission::audienceOwner, agent_permission::audienceOwnerFriends};

    /// From a permissions answer's "data": string values become states, a "moment.visibility"
    /// list becomes the audience (its strings, in order), anything else is ignored. Anything but
    /// an object reads as no entries.
    static AgentPermissions fromMap(const Json& data);
    /// "ask" for an operation without a state.
    QString stateOf(const QString& operation) const;
    AgentPermissions withState(const QString& operation, const QString& state) const;
    /// "owner" cannot be removed; keys outside the three known ones are dropped, and the result
    /// is in their fixed order.
    AgentPermissions withAudience(const QString& key, bool enabled) const;

    friend bool operator==(const AgentPermissions&, const AgentPermissions&) = default;
};

}  // namespace ostrel
