#pragma once

#include "app/core/models/json_value.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The changes of one profile update; a field left empty is not sent, so it stays as it is.
struct ProfileChanges {
    std::optional<QString> nickname;
    std::optional<QString> bio;
    std::optional<QString> avatarUrl;
    std::optional<QString> locale;
};

/// The signed-in user's own profile, and finding or creating the direct and self conversations;
/// failures are the REST client's exceptions.
class ProfileRepository {
public:
    virtual ~ProfileRepository() = default;
    /// The direct conversation with `peerUserId` found by paging the conversation list.
    virtual QCoro::Task<std::optional<QString>> findDirectConversationId(const QString& peerUserId) = 0;
    virtual QCoro::Task<QString> ensureDirectConversation(const QString& peerUserId) = 0;
    virtual QCoro::Task<QString> ensureSelfConversation() = 0;
    /// The "data" object of GET "/users/me"; an empty object when the reply has none.
    virtual QCoro::Task<JsonValue> fetchMe() = 0;
    /// PATCH "/users/me" with only the fields `changes` gives.
    virtual QCoro::Task<void> updateMe(ProfileChanges changes) = 0;
};

}  // namespace ostrel
