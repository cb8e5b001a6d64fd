#pragma once

// Whether a direct chat's messages are encrypted, as its header shows it.

#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"

#include <chrono>

#include <QHashFunctions>
#include <QString>

namespace ostrel {

enum class ChatEncryptionStatus { encrypted, selfOnPeerOff, peerOnSelfOff, unavailable, hidden };

struct ChatEncryptionKey {
    QString chatId;
    QString chatType = QStringLiteral("direct");
    QString peerUserId;
    bool peerIsAgent = false;
    /// Two chats with the same peer share one status.
    friend bool operator==(const ChatEncryptionKey& a, const ChatEncryptionKey& b) {
        return a.peerUserId == b.peerUserId && a.peerIsAgent == b.peerIsAgent;
    }
};

inline size_t qHash(const ChatEncryptionKey& key, size_t seed = 0) { return qHashMulti(seed, key.peerUserId, key.peerIsAgent); }

/// How often a shown status is checked again (0 or less: never).
extern const Provider<std::chrono::milliseconds> bannerRefreshIntervalProvider;
ChatEncryptionStatus chatEncryptionStatusFor(bool peerIsAgent, bool selfOn, bool peerOn);
extern const FutureProviderFamily<ChatEncryptionStatus, ChatEncryptionKey> chatEncryptionStatusProvider;

}  // namespace ostrel
