/*
 * Finds the binding by adapter and conversation, fills one transcript entry from it and appends
 * that to the store in the binding's folder, finishing only after the append has.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_outbound.h"

#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/channel/outbound_id.h"
#include "app/framework/time/clock.h"

namespace ostrel {

// The parameters are taken by value because they must outlive the suspension; `binding` points
// into this coroutine's own copy of the list.
QCoro::Task<void> recordChannelAgentOutbound(QList<LocalAgentBinding> bindings, QString conversationId, QString text,
                                             std::shared_ptr<const Clock> clock) {
    if (conversationId.isEmpty()) co_return;
    const auto binding = std::find_if(bindings.cbegin(), bindings.cend(), [&](const LocalAgentBinding& candidate) {
        return adapterIdOf(candidate.hostId) == QStringLiteral("machine-channel") &&
               candidate.conversationId == conversationId;
    });
    if (binding == bindings.cend()) co_return;
    // The workspace root decides where the transcript lives; the working directory stands in only
    // when no root is set.
    TranscriptStore store(binding->workspaceRoot.isEmpty() ? binding->workdir : binding->workspaceRoot, clock);
    TranscriptEntry entry;
    entry.ts = store.stamp();
    entry.id = mintOutboundId(*clock);
    entry.from = binding->userId;
    entry.name = binding->nickname;
    entry.role = TranscriptRole::self;
    entry.text = text;
    auto appending = store.append(conversationId, std::move(entry));
    co_await std::move(appending);
}

}  // namespace ostrel
