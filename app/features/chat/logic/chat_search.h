#pragma once

// Searching the user's chats and stored messages: globally from the chat list page, and inside
// one chat. Only the local store is searched; nothing here asks the service.
#include "app/core/models/chat.h"
#include "app/core/models/message.h"
#include "app/framework/state/future_provider.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace ostrel {

struct ChatListState;
class ChatMessageRepository;

/// One stored message that matched, with the text or file name that matched.
struct MessageHit {
    Message message;
    QString matchedText;
    friend bool operator==(const MessageHit&, const MessageHit&) = default;
};

struct ChatSearchResults {
    QList<Chat> chats;
    QList<MessageHit> messages;
    QList<MessageHit> files;

    static const ChatSearchResults& empty();
    bool isEmpty() const { return chats.isEmpty() && messages.isEmpty() && files.isEmpty(); }
    friend bool operator==(const ChatSearchResults&, const ChatSearchResults&) = default;
};

struct ClassifiedHits {
    QList<MessageHit> messages;
    QList<MessageHit> files;
};

/// Splits messages into text hits (first text fragment containing the query) and file hits
/// (first file fragment whose name contains it); one message may land in both.
ClassifiedHits classifyMessageHits(const QList<Message>& messages, const QString& query);

/// Whether the chat matches by its title, the remark of its peer, or its peer's nickname, with
/// pinyin matching. `query` is passed on as given (not lower-cased).
bool matchesChatTitle(const Chat& chat, const QString& query, const QString& remark);

/// The hits of the open chat and the others, each in its original order.
QPair<QList<MessageHit>, QList<MessageHit>> partitionHitsByConversation(const QList<MessageHit>& hits,
                                                                         const std::optional<QString>& openChatId);

/// The chat list rows, in list order and without purged chats, that match `trimmedQuery`.
QList<Chat> matchingChats(const ChatListState& chatList, const QHash<QString, QString>& remarks,
                          const QString& trimmedQuery);

/// Stored messages matching `query` (in one chat when `chatId` is given), split into text and
/// file hits; no store gives no hits. The chat list part stays empty.
QCoro::Task<ChatSearchResults> searchStoredMessages(std::shared_ptr<ChatMessageRepository> store, QString query,
                                                    std::optional<QString> chatId);

/// The global search of the chat list page, keyed by the query.
extern const FutureProviderFamily<ChatSearchResults, QString> chatSearchProvider;
/// The search inside one chat, keyed by (chat id, query).
extern const FutureProviderFamily<ChatSearchResults, QPair<QString, QString>> conversationSearchProvider;

}  // namespace ostrel
