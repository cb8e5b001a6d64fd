/*
 * Merges two sources of open questions, agent asks from the inbox and permission requests, into
 * one list sorted by expiry, and derives marks from it. The list provider feeds both the per-row
 * family and the single mark for the whole list. Rows are reduced to a small key first, so the
 * matching rule is shared by the plain function and the provider.
 */
#include "app/features/chat/logic/pending_asks.h"

#include "app/features/agent/logic/permission_request_provider.h"
#include "app/features/chat/logic/agent_ask_inbox_notifier.h"
#include "app/features/chat/logic/pending_ask_ticker.h"
#include "app/framework/state/provider_watcher.h"
#include "app/framework/time/time_providers.h"

#include <QHashFunctions>
#include <algorithm>

namespace ostrel {

namespace {

bool holdsPendingAsk(const PendingAskRowKey& row, const QList<PendingAsk>& asks) {
    return std::any_of(asks.cbegin(), asks.cend(), [&](const PendingAsk& ask) {
        // An ask without a chat differs from every row id here, so it marks no row.
        if (ask.chatId != row.chatId) return false;
        return ask.kind == PendingAskKind::permission || row.agentDirectChat;
    });
}

}  // namespace

QList<PendingAsk> openPendingAsks(const QList<PendingAsk>& inbox, const QList<PermissionRequest>& permissions,
                                  qint64 nowMs) {
    QList<PendingAsk> open;
    for (const PendingAsk& ask : inbox)
        if (ask.expiresAtMs > nowMs) open.push_back(ask);
    for (const PermissionRequest& request : permissions) {
        // An expiry equal to nowMs counts as over, as for inbox asks: at 5000, a request expiring
        // at 5000 is dropped and one at 5001 stays.
        if (request.expiresAt <= nowMs) continue;
        open.push_back(PendingAsk{.id = request.requestId,
                                  .kind = PendingAskKind::permission,
                                  .chatId = request.chatId.isNull() ? std::nullopt : std::optional<QString>(request.chatId),
                                  .expiresAtMs = request.expiresAt});
    }
    // Stable, so on equal expiries inbox asks stay ahead of permission requests and each source
    // keeps its own order.
    std::stable_sort(open.begin(), open.end(),
                     [](const PendingAsk& a, const PendingAsk& b) { return a.expiresAtMs < b.expiresAtMs; });
    return open;
}

// The ticker is watched for its change alone and its value is discarded. The clock is read, not
// watched, so without the ticker an expiry would not by itself bring a new `now` and the ask would
// stay listed.
const Provider<QList<PendingAsk>> pendingAsksProvider{
    QStringLiteral("pendingAsksProvider"), [](Ref& ref) {
        (void)ref.watch(pendingAskTickerProvider);
        const AgentAskInbox& inbox = ref.watch(agentAskInboxProvider).state();
        const auto permissions = ref.watch(permissionRequestProvider);
        const qint64 now = (*ref.read(clockProvider))->nowMs();
        return openPendingAsks(inbox.entries, *permissions, now);
    }};

// A chat with no peer gives agentDirectChat false, so only permission requests can mark its row.
PendingAskRowKey PendingAskRowKey::of(const Chat& chat) {
    const bool agentPeer = chat.peer && chat.peer->isAgent();
    return PendingAskRowKey{.chatId = chat.id, .agentDirectChat = chat.type != QLatin1String("group") && agentPeer};
}

size_t qHash(const PendingAskRowKey& key, size_t seed) {
    return qHashMulti(seed, key.chatId, key.agentDirectChat);
}

bool chatHoldsPendingAsk(const Chat& chat, const QList<PendingAsk>& asks) {
    return holdsPendingAsk(PendingAskRowKey::of(chat), asks);
}

const ProviderFamily<bool, PendingAskRowKey> pendingAskOnRowProvider{
    QStringLiteral("pendingAskOnRowProvider"),
    [](Ref& ref, const PendingAskRowKey& row) { return holdsPendingAsk(row, *ref.watch(pendingAsksProvider)); },
    ProviderOptions{.autoDispose = true}};

bool pendingAskOnRow(ProviderWatcher& watcher, const Chat& chat) {
    return *watcher.watch(pendingAskOnRowProvider(PendingAskRowKey::of(chat)));
}

// Given the sorted list of pendingAsksProvider, the first match is also the soonest to expire. An
// empty chat id is passed over like a missing one, since there is no chat to open.
std::optional<PendingAsk> nextPendingAskTarget(const QList<PendingAsk>& asks) {
    for (const PendingAsk& ask : asks)
        if (ask.chatId && !ask.chatId->isEmpty()) return ask;
    return std::nullopt;
}

const Provider<bool> pendingAskMarkProvider{
    QStringLiteral("pendingAskMarkProvider"),
    [](Ref& ref) { return nextPendingAskTarget(*ref.watch(pendingAsksProvider)).has_value(); }};

}  // namespace ostrel
