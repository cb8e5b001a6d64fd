#pragma once

// The last details fetched per conversation, kept in memory for the signed-in user: the timeline,
// forwarding and the group avatars name members from it without a request. Its provider watches
// the user id, so another account starts from an empty cache.
#include "app/features/chat/data/conversation_details.h"

#include <QHash>
#include <QString>
#include <optional>

namespace ostrel {

class ConversationDetailsCache {
public:
    std::optional<ConversationDetails> get(const QString& chatId) const;
    /// Replaces the entry of `details.id`.
    void put(const ConversationDetails& details);
    qsizetype size() const { return m_byId.size(); }

private:
    QHash<QString, ConversationDetails> m_byId;
};

}  // namespace ostrel
