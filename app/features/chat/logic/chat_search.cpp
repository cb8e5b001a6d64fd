/*
 * Searches chats by name and stored messages by text or file name. The global provider matches
 * chat names against the current list state, waits for the message search and joins both; the
 * conversation provider runs the same message search limited to one chat and leaves the chat
 * results empty. Both trim the query first and answer a blank one with the shared empty result,
 * without touching the store. Found messages are classified again here, which sorts them into text
 * hits and file hits.
 */
#include "app/features/chat/logic/chat_search.h"

#include "app/core/db/message_repository.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/chat_list_state.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/utils/search_match.h"

namespace ostrel {

// One instance lives for the rest of the program, so the reference stays valid.
const ChatSearchResults& ChatSearchResults::empty() {
    static const ChatSearchResults none;
    return none;
}

ClassifiedHits classifyMessageHits(const QList<Message>& messages, const QString& query) {
    ClassifiedHits hits;
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) return hits;
    // Each message adds at most one hit per group, taken from its first matching fragment, but can
    // appear in both. For " Plan ", a message with the text "Plan A" and the file "plan.pdf" gives
    // a message hit and a file hit, both keeping their original case.
    for (const Message& message : messages) {
        std::optional<QString> textMatch;
        std::optional<QString> fileMatch;
        for (const Fragment& fragment : message.fragments) {
            if (const auto* text = fragment.as<TextFragment>()) {
                if (!textMatch && text->text.toLower().contains(needle)) textMatch = text->text;
            } else if (const auto* media = fragment.as<MediaFragment>()) {
                const QString name = media->name.value_or(QString());
                // Names of images, videos and other media kinds are not matched.
                if (!fileMatch && media->kind == QLatin1String("file") && name.toLower().contains(needle))
                    fileMatch = name;
            }
        }
        if (textMatch) hits.messages.append(MessageHit{message, *textMatch});
        if (fileMatch) hits.files.append(MessageHit{message, *fileMatch});
    }
    return hits;
}

bool matchesChatTitle(const Chat& chat, const QString& query, const QString& remark) {
    // A blank query matches nothing; the check stops it before it reaches searchMatches.
    if (query.trimmed().toLower().isEmpty()) return false;
    if (searchMatches(chat.title, query)) return true;
    // A chat is found by its remark or nickname even when it has a title and is shown under that
    // instead.
    if (!remark.isEmpty() && searchMatches(remark, query)) return true;
    if (chat.peer && !chat.peer->nickname.isEmpty()) return searchMatches(chat.peer->nickname, query);
    return false;
}

QPair<QList<MessageHit>, QList<MessageHit>> partitionHitsByConversation(const QList<MessageHit>& hits,
                                                                         const std::optional<QString>& openChatId) {
    // Without an open chat there is no "here" group, so all hits go to the second list. Otherwise
    // both lists keep the order of `hits`.
    if (!openChatId || openChatId->isEmpty()) return {{}, hits};
    QPair<QList<MessageHit>, QList<MessageHit>> parts;
    for (const MessageHit& hit : hits) (hit.message.chatId == *openChatId ? parts.first : parts.second).append(hit);
    return parts;
}

QList<Chat> matchingChats(const ChatListState& chatList, const QHash<QString, QString>& remarks,
                          const QString& trimmedQuery) {
    QList<Chat> chats;
    for (const Chat& chat : chatList.items) {
        // Purged chats are skipped, but hidden ones are not checked, so a search can bring them
        // up. listedChats relies on this for its query results.
        if (chatList.purgedIds.contains(chat.id)) continue;
        const QString remark = chat.peer ? remarks.value(chat.peer->id) : QString();
        if (matchesChatTitle(chat, trimmedQuery, remark)) chats.append(chat);
    }
    return chats;
}

// A missing store gives empty results, while an exception from the search passes on to whoever
// awaits this. Messages the store returns without a match in a text fragment or a file name are
// dropped by the classifier.
QCoro::Task<ChatSearchResults> searchStoredMessages(std::shared_ptr<ChatMessageRepository> store, QString query,
                                                    std::optional<QString> chatId) {
    ChatSearchResults results;
    if (!store) co_return results;
    auto searching = store->searchMessages(query, chatId);
    const QList<Message> found = co_await std::move(searching);
    ClassifiedHits hits = classifyMessageHits(found, query);
    results.messages = std::move(hits.messages);
    results.files = std::move(hits.files);
    co_return results;
}

const FutureProviderFamily<ChatSearchResults, QString> chatSearchProvider{
    QStringLiteral("chatSearchProvider"),
    [](Ref ref, QString query) -> QCoro::Task<ChatSearchResults> {
        const QString trimmed = query.trimmed();
        if (trimmed.isEmpty()) co_return ChatSearchResults::empty();
        // Matched before the wait, so the chats reflect the list and remarks as they were when the
        // search began; they are added to the results once the messages arrive.
        QList<Chat> chats = matchingChats(ref.watch(chatListProvider).state(), *ref.watch(friendRemarkProvider), trimmed);
        std::shared_ptr<ChatMessageRepository> store = *ref.watch(chatMessageRepositoryProvider);
        auto searching = searchStoredMessages(std::move(store), trimmed, std::nullopt);
        ChatSearchResults results = co_await std::move(searching);
        results.chats = std::move(chats);
        co_return results;
    },
    ProviderOptions{.autoDispose = true}};

const FutureProviderFamily<ChatSearchResults, QPair<QString, QString>> conversationSearchProvider{
    QStringLiteral("conversationSearchProvider"),
    [](Ref ref, QPair<QString, QString> chatAndQuery) -> QCoro::Task<ChatSearchResults> {
        const QString chatId = chatAndQuery.first;
        const QString trimmed = chatAndQuery.second.trimmed();
        if (trimmed.isEmpty() || chatId.isEmpty()) co_return ChatSearchResults::empty();
        std::shared_ptr<ChatMessageRepository> store = *ref.watch(chatMessageRepositoryProvider);
        auto searching = searchStoredMessages(std::move(store), trimmed, chatId);
        co_return co_await std::move(searching);
    },
    ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
