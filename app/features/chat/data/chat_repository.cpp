/*
 * Loads the conversation list page by page and single conversations by id, and turns the replies
 * into chat rows. Each public method passes its arguments and a copy of the client pointer to a
 * free coroutine, which keeps them in its own frame while the request is suspended. A single
 * conversation also goes through a repair step that fills in a missing peer; rows of the list are
 * taken as parsed.
 */
#include "app/features/chat/data/chat_repository.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_path.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/core/network/api_envelope.h"
#include "app/framework/json/json.h"

namespace ostrel {

namespace {

QCoro::Task<ChatListPage> listChatsTask(std::shared_ptr<ApiClient> api, QString before, int limit) {
    QueryParams params{{QStringLiteral("limit"), QString::number(limit)}};
    // The first page is asked for by leaving the parameter out, not by sending it empty.
    if (!before.isEmpty()) params.append({QStringLiteral("before"), before});
    auto request = api->get(QStringLiteral("/conversations"), params);
    const JsonValue reply = co_await std::move(request);
    const Json& data = envelopeData(*reply);
    ChatListPage page;
    if (const Json* conversations = jsonArray(data, "conversations")) {
        for (const Json& conversation : *conversations) page.chats.append(Chat::fromJson(conversation));
    }
    page.nextBefore = jsonOptString(data, "next_before");
    co_return page;
}

QCoro::Task<std::optional<Chat>> fetchConversationTask(std::shared_ptr<ApiClient> api, QString chatId,
                                                       QString myUserId) {
    auto request = api->get(apiPath({u"conversations", chatId}));
    const JsonValue reply = co_await std::move(request);
    const Json* conversation = jsonObject(envelopeData(*reply), "conversation");
    if (!conversation) co_return std::nullopt;
    co_return chatFromConversationJson(*conversation, myUserId);
}

}  // namespace

// Each path returns a row; the empty optional of fetchConversation comes from its own check for
// the conversation object. A row that has a peer, is not direct, or cannot be compared for lack of
// a user id stays as parsed.
std::optional<Chat> chatFromConversationJson(const Json& conversation, const QString& myUserId) {
    Chat chat = Chat::fromJson(conversation);
    if (chat.peer || !chat.isDirect() || myUserId.isEmpty()) return chat;
    const Json* participants = jsonArray(conversation, "participants");
    // Without a member list there is no telling who the other side is, so the chat must not become
    // "self" here.
    if (!participants || participants->empty()) return chat;
    for (const Json& participant : *participants) {
        if (!participant.is_object()) continue;
        // Ids are compared as text, so a numeric 7 matches the user id "7". With members 7 and 9
        // and that user, 7 is skipped and the peer gets the id "9".
        const QString userId = jsonTextForm(participant, "user_id");
        if (userId.isEmpty() || userId == myUserId) continue;
        return chat.copyWith({.peer = ChatPeer{.id = userId, .nickname = {}, .avatarUrl = std::nullopt,
                                               .type = QStringLiteral("user")}});
    }
    // Reached when no element names anybody but the user.
    return chat.copyWith({.type = QStringLiteral("self")});
}

RestChatRepository::RestChatRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

QCoro::Task<ChatListPage> RestChatRepository::listChats(QString before, int limit) {
    return listChatsTask(m_api, std::move(before), limit);
}

QCoro::Task<std::optional<Chat>> RestChatRepository::fetchConversation(QString chatId, QString myUserId) {
    return fetchConversationTask(m_api, std::move(chatId), std::move(myUserId));
}

}  // namespace ostrel
