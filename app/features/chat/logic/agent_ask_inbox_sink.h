#pragma once

// Implemented by AgentAskInboxNotifier (the open agent asks of the signed-in user).

#include <QString>

namespace ostrel {

/// What the inbound handlers do with the ask markers of incoming messages.
class AgentAskInboxSink {
public:
    virtual ~AgentAskInboxSink() = default;
    /// Ignored for an empty ask or chat id and for an ask already open.
    virtual void noteAsk(const QString& askId, const QString& chatId, qint64 expiresAtMs) = 0;
    /// Closes the ask when it is open; nothing otherwise.
    virtual void resolveAsk(const QString& askId) = 0;
    virtual bool isPending(const QString& askId) const = 0;
};

}  // namespace ostrel
