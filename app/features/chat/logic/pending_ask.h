#pragma once

#include <QString>
#include <optional>

namespace ostrel {

enum class PendingAskKind {
    /// An agent's question, carried by an ask marker in a chat message.
    agentAsk,
    /// An agent's request to act for its owner.
    permission,
};

/// One question of an agent that its owner can still answer until `expiresAtMs`.
struct PendingAsk {
    /// The marker's ask id, or the permission request's id.
    QString id;
    PendingAskKind kind = PendingAskKind::agentAsk;
    /// Always set for an agent ask; a permission request raised outside a chat has none.
    std::optional<QString> chatId;
    /// Epoch milliseconds.
    qint64 expiresAtMs = 0;

    friend bool operator==(const PendingAsk&, const PendingAsk&) = default;
};

}  // namespace ostrel
