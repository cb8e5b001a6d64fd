#pragma once

// The conversation list on the service: pages of "/conversations" and one conversation by id.
#include "app/core/models/chat.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

/// Failures are the REST client's exceptions, passed through unchanged; a reply of the wrong
/// shape throws FormatException.
class ChatRepository {
public:
    static constexpr int defaultPageSize = 30;

    virtual ~ChatRepository() = default;

    /// One page, newest first. `before` is the cursor of the previous page ("next_before"); an
    /// empty one asks for the first page.
    virtual QCoro::Task<ChatListPage> listChats(QString before = {}, int limit = defaultPageSize) = 0;
    /// The conversation `chatId` as a chat row, nothing when the reply holds none. A direct chat
    /// the service sends without a peer gets one from its participants, or becomes "self" when
    /// `myUserId` is its only member.
    virtual QCoro::Task<std::optional<Chat>> fetchConversation(QString chatId, QString myUserId) = 0;
};

class RestChatRepository final : public ChatRepository {
public:
    explicit RestChatRepository(std::shared_ptr<ApiClient> api);

    QCoro::Task<ChatListPage> listChats(QString before = {}, int limit = defaultPageSize) override;
    QCoro::Task<std::optional<Chat>> fetchConversation(QString chatId, QString myUserId) override;

private:
    std::shared_ptr<ApiClient> m_api;
};

/// The repair step of fetchConversation on the reply's "data"."conversation" object.
std::optional<Chat> chatFromConversationJson(const Json& conversation, const QString& myUserId);

}  // namespace ostrel
