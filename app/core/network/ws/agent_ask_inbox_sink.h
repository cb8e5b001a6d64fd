#pragma once

// Implemented by the chat's AgentAskInboxNotifier (the open agent asks of the signed-in user),
// installed in agentAskSinkProvider by agentAskSinkOverride() from app/main.

#include <QString>

namespace ostrel {

/// What the inbound handlers do with the ask markers of incoming messages, and what the chat list
/// does when a chat is hidden.
class AgentAskInboxSink {
public:
    virtual ~AgentAskInboxSink() = default;
    /// Ignored for an empty ask or chat id and for an ask already open.
    virtual void noteAsk(const QString& askId, const QString& chatId, qint64 expiresAtMs) = 0;
    /// Closes the ask when it is open; nothing otherwise.
    virtual void resolveAsk(const QString& askId) = 0;
    virtual bool isPending(const QString& askId) const = 0;
    /// Drops every open ask of the chat, when it is hidden or its messages are cleared.
    virtual void clearForChat(const QString& chatId) { Q_UNUSED(chatId) }
};

}  // namespace ostrel
