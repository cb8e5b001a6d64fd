#pragma once

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Finding or creating the direct and self conversations; failures are the REST client's
/// exceptions.
class ProfileRepository {
public:
    virtual ~ProfileRepository() = default;
    /// The direct conversation with `peerUserId` found by paging the conversation list.
    virtual QCoro::Task<std::optional<QString>> findDirectConversationId(const QString& peerUserId) = 0;
    virtual QCoro::Task<QString> ensureDirectConversation(const QString& peerUserId) = 0;
    virtual QCoro::Task<QString> ensureSelfConversation() = 0;
};

}  // namespace ostrel
