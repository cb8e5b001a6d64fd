#pragma once

// The conversation repositories over the user's REST client, the details of one conversation
// with its per-user cache, and the per-conversation lists the group pages show.
#include "app/features/chat/data/agent_group_settings.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/group_announcement.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AgentGroupSettingsRepository;
class ApiClient;
class ChatRepository;
class ConvPrefsSyncRepository;
class ConversationDetailsCache;
class GroupRepository;

extern const Provider<std::shared_ptr<ChatRepository>> chatRepositoryProvider;
extern const Provider<std::shared_ptr<GroupRepository>> groupRepositoryProvider;
extern const Provider<std::shared_ptr<AgentGroupSettingsRepository>> agentGroupSettingsRepositoryProvider;
/// "/conversations/pinned", "/conversations/hidden" and "/conversations/muted".
extern const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convPinnedSyncRepositoryProvider;
extern const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convHiddenSyncRepositoryProvider;
extern const Provider<std::shared_ptr<ConvPrefsSyncRepository>> convMutedSyncRepositoryProvider;

/// The signed-in user's cache (never null); a new, empty one for every user.
extern const Provider<std::shared_ptr<ConversationDetailsCache>> conversationDetailsCacheProvider;

/// GET "/conversations/" + id, parsed from "data"."conversation" (a reply without that object
/// throws FormatException); REST failures pass through.
QCoro::Task<ConversationDetails> fetchConversationDetails(std::shared_ptr<ApiClient> api, QString chatId);

/// Auto-disposing, per conversation id: fetches the details and puts them into the cache.
extern const FutureProviderFamily<ConversationDetails, QString> conversationDetailsProvider;
/// Auto-disposing: true exactly when the details request failed with ApiException code 19001
/// (the conversation no longer exists for this user).
extern const ProviderFamily<bool, QString> conversationGoneProvider;
inline constexpr int conversationGoneCode = 19001;

/// The details for `chatId`, watched; while they are loading or failed, the cached entry.
std::optional<ConversationDetails> watchConversationDetails(const Ref& ref, const QString& chatId);
/// The group nickname of `userId` in `chatId`; empty without details or such a participant.
QString watchGroupNickname(const Ref& ref, const QString& chatId, const QString& userId);

extern const FutureProviderFamily<QList<GroupAnnouncement>, QString> groupAnnouncementsProvider;
extern const FutureProviderFamily<QList<OwnerAgentSettings>, QString> agentGroupSettingsProvider;

/// One file-bearing fragment of a stored message.
struct ConversationFile {
    MediaFragment fragment;
    QString messageId;
    qint64 emittedAt = 0;

    QString name() const { return fragment.name.value_or(QString()); }
    friend bool operator==(const ConversationFile&, const ConversationFile&) = default;
};

/// Every media fragment with a URL of the conversation's stored media messages, in the order the
/// message repository lists them; empty without a database.
extern const FutureProviderFamily<QList<ConversationFile>, QString> conversationFilesProvider;

}  // namespace ostrel
