#pragma once

#include "app/framework/json/json_fwd.h"

#include <QString>

namespace ostrel {

/// One friend-list entry.
struct Friendship {
    QString id;
    QString nickname;
    QString avatarUrl;
    QString type = QStringLiteral("human");
    QString bio;
    /// "offline" when absent.
    QString status = QStringLiteral("offline");
    /// The user's private name for the friend.
    QString remark;
    QString ownerId;

    const QString& displayName() const { return remark.isEmpty() ? nickname : remark; }

    static Friendship fromJson(const Json& json);
    friend bool operator==(const Friendship&, const Friendship&) = default;
};

}  // namespace ostrel
