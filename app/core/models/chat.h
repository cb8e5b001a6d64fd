#pragma once

#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

/// The other party of a direct chat.
struct ChatPeer {
    QString id;
    QString nickname;
    std::optional<QString> avatarUrl;
    /// "user" when absent; "agent" for agent accounts.
    QString type = QStringLiteral("user");

    bool isAgent() const { return type == QLatin1String("agent"); }

    /// Throws FormatException without a string "id" or for a wrongly typed string field.
    static ChatPeer fromJson(const Json& json);
    friend bool operator==(const ChatPeer&, const ChatPeer&) = default;
};

/// One conversation row of the chat list.
struct Chat {
    QString id;
    /// "direct" when absent; also "group" (and "self" for the own notes chat).
    QString type = QStringLiteral("direct");
    QString title;
    std::optional<ChatPeer> peer;
    /// Milliseconds since the Unix epoch; 0 when absent or unreadable.
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    /// "updated_at" exactly as received.
    std::optional<QString> updatedAtRaw;
    qint64 unreadCount = 0;
    qint64 lastMessageEmittedAt = 0;
    QString lastMessagePreview;
    QString avatarUrl;
    bool mentionedMe = false;

    bool isDirect() const { return type == QLatin1String("direct"); }

    /// Every field but `createdAt` can be replaced; `peer` can be replaced but not cleared.
    struct Changes {
        std::optional<QString> avatarUrl;
        std::optional<QString> id;
        std::optional<qint64> lastMessageEmittedAt;
        std::optional<QString> lastMessagePreview;
        std::optional<bool> mentionedMe;
        std::optional<ChatPeer> peer;
        std::optional<QString> title;
        std::optional<QString> type;
        std::optional<qint64> unreadCount;
        std::optional<qint64> updatedAt;
        std::optional<QString> updatedAtRaw;
    };
    Chat copyWith(const Changes& changes) const;

    /// Throws FormatException without a string "id", for a string field of another JSON type, or
    /// a "peer" that is not an object.
    static Chat fromJson(const Json& json);
    friend bool operator==(const Chat&, const Chat&) = default;
};

/// One page of the conversation list.
struct ChatListPage {
    QList<Chat> chats;
    /// The cursor for the next page.
    std::optional<QString> nextBefore;

    bool hasMore() const { return nextBefore && !nextBefore->isEmpty(); }
    friend bool operator==(const ChatListPage&, const ChatListPage&) = default;
};

}  // namespace ostrel
