#pragma once

// The agent asks seen on the realtime connection that nobody has answered yet. Expired entries
// stay: readers filter by time, and an expired id noted again must not come back to life.
#include "app/core/network/ws/agent_ask_inbox_sink.h"
#include "app/features/chat/logic/pending_ask.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider_base.h"

#include <QList>
#include <QSet>
#include <QString>

namespace ostrel {

/// Ask id -> agent ask, in the order the asks were noted. Small (a handful of open questions),
/// so a list searched by id.
struct AgentAskInbox {
    QList<PendingAsk> entries;

    const PendingAsk* find(const QString& askId) const;
    bool contains(const QString& askId) const { return find(askId) != nullptr; }

    friend bool operator==(const AgentAskInbox&, const AgentAskInbox&) = default;
};

class AgentAskInboxNotifier final : public Notifier<AgentAskInbox>, public AgentAskInboxSink {
public:
    explicit AgentAskInboxNotifier(Ref ref);

    void noteAsk(const QString& askId, const QString& chatId, qint64 expiresAtMs) override;
    void resolveAsk(const QString& askId) override;
    bool isPending(const QString& askId) const override { return state().contains(askId); }
    /// Drops every ask of the chat (the chat was hidden or its messages cleared).
    void clearForChat(const QString& chatId) override;
    /// Drops the asks that were answered or whose messages were deleted.
    void reconcileResolved(const QSet<QString>& askIds);

private:
    /// Publishes `kept` unless it still holds every entry.
    void publishIfShrunk(QList<PendingAsk> kept);
};

/// The signed-in user's open agent asks; rebuilt empty when another user signs in.
extern const NotifierProvider<AgentAskInboxNotifier> agentAskInboxProvider;

/// Binds the realtime layer's ask sink to agentAskInboxProvider; installed by the application
/// entry with its other overrides.
Override agentAskSinkOverride();

}  // namespace ostrel
