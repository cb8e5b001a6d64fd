#pragma once

// ProfileRepository over the service's conversation routes.
#include "app/features/profile/data/profile_repository.h"
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class ApiClient;

class RestProfileRepository final : public ProfileRepository {
public:
    /// Pages of the conversation list read before giving up on finding a direct chat.
    static constexpr int kMaxDirectConversationPages = 20;
    static constexpr int kConversationPageSize = 100;

    explicit RestProfileRepository(std::shared_ptr<ApiClient> api);

    QCoro::Task<std::optional<QString>> findDirectConversationId(const QString& peerUserId) override;
    /// POST "/conversations/direct"; throws FormatException when the reply has no string id.
    QCoro::Task<QString> ensureDirectConversation(const QString& peerUserId) override;
    /// POST "/conversations/self"; throws FormatException when the reply has no string id.
    QCoro::Task<QString> ensureSelfConversation() override;
    QCoro::Task<JsonValue> fetchMe() override;
    QCoro::Task<void> updateMe(ProfileChanges changes) override;

private:
    std::shared_ptr<ApiClient> m_api;
};

/// Rebuilt with the REST client; null without one.
extern const Provider<std::shared_ptr<ProfileRepository>> profileRepositoryProvider;

}  // namespace ostrel
