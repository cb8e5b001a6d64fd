/*
 * Keeps details in a hash by conversation id and hands out copies, so a later put does not change
 * what a caller already holds.
 */
#include "app/features/chat/data/conversation_details_cache.h"

namespace ostrel {

std::optional<ConversationDetails> ConversationDetailsCache::get(const QString& chatId) const {
    const auto it = m_byId.constFind(chatId);
    if (it == m_byId.constEnd()) return std::nullopt;
    return *it;
}

void ConversationDetailsCache::put(const ConversationDetails& details) { m_byId.insert(details.id, details); }

}  // namespace ostrel
