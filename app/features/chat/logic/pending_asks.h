#pragma once

// The open agent asks and permission requests, soonest expiry first, and the marks they put on
// chat-list rows and on the side rail.
#include "app/core/models/chat.h"
#include "app/features/agent/logic/permission_requests.h"
#include "app/features/chat/logic/pending_ask.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class ProviderWatcher;

/// The asks of `inbox` and `permissions` that expire after `nowMs`, soonest first.
QList<PendingAsk> openPendingAsks(const QList<PendingAsk>& inbox, const QList<PermissionRequest>& permissions,
                                  qint64 nowMs);

/// Recomputed when the inbox, the permission requests or the ask ticker change.
extern const Provider<QList<PendingAsk>> pendingAsksProvider;

/// Whether the chat's row shows a mark: a permission request marks any chat, an agent ask only
/// the direct chat with an agent.
bool chatHoldsPendingAsk(const Chat& chat, const QList<PendingAsk>& asks);

/// What a row's mark depends on, so that the row is told only when its own mark changes.
struct PendingAskRowKey {
    QString chatId;
    /// Not a group, and the peer is an agent.
    bool agentDirectChat = false;

    static PendingAskRowKey of(const Chat& chat);
    friend bool operator==(const PendingAskRowKey&, const PendingAskRowKey&) = default;
};
size_t qHash(const PendingAskRowKey& key, size_t seed = 0);

extern const ProviderFamily<bool, PendingAskRowKey> pendingAskOnRowProvider;

/// The row's mark, watched by a row's render pass.
bool pendingAskOnRow(ProviderWatcher& watcher, const Chat& chat);

/// The first ask that belongs to a chat: where the side rail's mark leads.
std::optional<PendingAsk> nextPendingAskTarget(const QList<PendingAsk>& asks);

/// True while some open ask belongs to a chat.
extern const Provider<bool> pendingAskMarkProvider;

}  // namespace ostrel
