// The dispatch side of the local agent connection: what each realtime frame leads to.
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/channel/agent_commands.h"
#include "app/features/local_agents/logic/channel/ask_registry.h"
#include "app/features/local_agents/logic/channel/chat_prompts.h"
#include "app/features/local_agents/logic/channel/inbound_filter.h"
#include "app/features/local_agents/logic/channel/local_agent_connection_impl.h"
#include "app/features/local_agents/logic/channel/system_prompt.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

// Sorts realtime frames by what they lead to: settling a sent reply, refreshing group settings or
// behaviour text, undoing a recalled message, or queueing a turn. Routing itself is synchronous;
// fetches and deletions are started without being waited for, and turns go to the chat's queue,
// group messages by way of the coalescer. Sets of seen ids stand in front of messages, signals and
// permission outcomes, so a redelivered frame is dropped while its id is still held. Code that
// touches the connection after a wait checks an alive token first, since the connection may be
// gone by then.
void LocalAgentConnectionImpl::onEnvelope(const Envelope& envelope) {
    if (envelope.event == QLatin1String("message.ack") || envelope.event == QLatin1String("message.error")) {
        m_replies->settle(envelope);
        return;
    }
    // Tested after the acks, so a reply sent just before the end can still be settled once the
    // connection is disposed.
    if (m_disposed) return;
    const InboundResult result =
        filterInbound(inboundHeadOf(envelope), envelope.event, m_binding.userId, envelope.payload.get());
    if (result.signal) {
        onNotifySignal(*result.signal);
        return;
    }
    if (result.metadata) {
        if (result.metadata->touchesBehavior())
            fireAndForget(refreshCommunityBehavior(), QStringLiteral("local_agent.behavior"));
        return;
    }
    if (result.recall) {
        onRecall(*result.recall);
        return;
    }
    if (result.permission) {
        onPermissionOutcome(*result.permission);
        return;
    }
    if (!result.accepted) return;
    const AcceptedInbound& message = *result.accepted;
    // Ownership counts in the direct chat only. In a group the owner's "allow" or "/stop" is an
    // ordinary message: it answers no ask, ends no turn here and is not offered to `routeInbound`.
    const bool fromOwnerDirect = !message.isGroup && message.senderId == m_binding.ownerId;

    // The id is checked and recorded before the ask registry sees the text: a redelivered "allow"
    // must neither settle a newer card the owner never saw nor, once consumed, start a turn.
    if (!message.messageId.isEmpty() && !m_handledIds.insert(message.messageId)) return;
    if (fromOwnerDirect && m_asks->tryResolve(message.text)) return;

    if (fromOwnerDirect) {
        const std::optional<AgentCommand> command = parseAgentCommand(message.text);
        // Handled outside the chat's queue, because a queued stop would wait behind the very turn
        // it is meant to end.
        if (command && command->kind == AgentCommandKind::stop) {
            fireAndForget(cancelCurrentTurn(message.chatId), QStringLiteral("local_agent.stop"));
            return;
        }
    }
    if (fromOwnerDirect && m_setup.routeInbound) {
        // The machine channel may take the owner's message; the answer comes asynchronously, so
        // the message waits for it in the chat's lane, where its direct turn would run anyway.
        const std::function<QCoro::Task<bool>(QString, QString, QString)> route = m_setup.routeInbound;
        enqueueMessage(message, [this, route, message]() -> QCoro::Task<void> {
            const AliveToken alive = m_alive.token();
            auto routing = route(message.chatId, message.text, message.messageId);
            const bool taken = co_await std::move(routing);
            // The token is a local of the coroutine, so it can be read even when `this` is gone;
            // it must be tested before any member is used. A message the machine channel took is
            // not remembered as last inbound and starts no direct turn.
            if (!alive || taken) co_return;
            rememberLastInbound(message);
            auto running = runDirect(message);
            co_await std::move(running);
        });
        return;
    }
    rememberLastInbound(message);
    if (!message.isGroup) {
        enqueueMessage(message, [this, message]() { return runDirect(message); });
        return;
    }
    QList<QPair<QString, QString>>& lines = m_priorLines[message.chatId];
    // Kept for muted groups too, and added before the batch can flush. With 10 lines kept, the
    // eleventh pushes out the oldest.
    lines.push_back({message.messageId, renderPriorLine(message)});
    while (lines.size() > priorLinesKept) lines.pop_front();
    const GroupSettings settings = m_groupSettings.forChat(message.chatId);
    // On record first: a batch the message completes flushes inside accept.
    if (!settings.muted) recordPendingGroup(message);
    m_coalescer->accept(message, settings);
}

void LocalAgentConnectionImpl::rememberLastInbound(const AcceptedInbound& message) {
    m_lastInbound.insert(message.chatId, LastInbound{message.messageId, message.senderName, message.text});
}

QStringList LocalAgentConnectionImpl::priorLines(const QString& chatId) const {
    QStringList lines;
    // `value()` gives an empty list for an unknown group and, unlike `operator[]`, adds no entry.
    for (const auto& line : m_priorLines.value(chatId)) lines.push_back(line.second);
    return lines;
}

void LocalAgentConnectionImpl::onNotifySignal(const NotifySignal& signal) {
    if (!m_signalIds.insert(signal.eventId)) return;
    switch (decideSignalAction(signal.type)) {
    case NotifySignalAction::repullGroupSettings:
        fireAndForget(pullGroupSettings(), QStringLiteral("local_agent.group_settings"));
        break;
    case NotifySignalAction::evictConversation:
        evictDissolvedChat(signal.entityId);
        break;
    case NotifySignalAction::momentCommentCreated:
        onMomentComment(signal.entityId, false);
        break;
    case NotifySignalAction::momentCommentReplied:
        onMomentComment(signal.entityId, true);
        break;
    case NotifySignalAction::memberJoined:
        onMemberJoined(signal.entityId);
        break;
    case NotifySignalAction::ignore:
        break;
    }
}

void LocalAgentConnectionImpl::onMemberJoined(const QString& chatId) {
    if (chatId.isEmpty()) return;
    enqueueEventTurn(chatId, true, renderMemberJoinedPrompt(), chatId);
}

void LocalAgentConnectionImpl::onMomentComment(const QString& momentId, bool replied) {
    if (momentId.isEmpty() || m_binding.conversationId.isEmpty()) return;
    // A moment comment is answered in the owner's direct chat, so without a conversation id there
    // is no lane to queue it in.
    enqueueEventTurn(m_binding.conversationId, false, renderMomentCommentPrompt(momentId, replied), m_binding.ownerId);
}

void LocalAgentConnectionImpl::evictDissolvedChat(const QString& chatId) {
    if (chatId.isEmpty()) return;
    // The waiting batch goes first, so it can no longer flush a turn into the lane that is evicted
    // next. The ids already handled stay, so an old message delivered again is still refused.
    m_coalescer->discard(chatId);
    forgetPendingGroup(chatId);
    m_queue.evict(chatId);
    m_priorLines.remove(chatId);
    m_lastInbound.remove(chatId);
    m_groupTitles.remove(chatId);
}

void LocalAgentConnectionImpl::onRecall(const RecallInstruction& recall) {
    m_recalledIds.insert(recall.targetMessageId);
    m_coalescer->dropMessage(recall.chatId, recall.targetMessageId);
    // Only the record of the recalled message itself is dropped; if another message of the batch
    // stands on record, it stays.
    if (m_pendingGroupRecords.value(recall.chatId) == recall.targetMessageId) forgetPendingGroup(recall.chatId);
    if (const auto lines = m_priorLines.find(recall.chatId); lines != m_priorLines.end())
        lines->removeIf([&](const QPair<QString, QString>& line) { return line.first == recall.targetMessageId; });
    // There is no step back to the message before: after its last message is recalled, the chat
    // has no last inbound until the next one arrives.
    if (const auto last = m_lastInbound.constFind(recall.chatId);
        last != m_lastInbound.cend() && last->messageId == recall.targetMessageId)
        m_lastInbound.remove(recall.chatId);
    fireAndForget(m_transcripts->deleteEntry(recall.chatId, recall.targetMessageId),
                  QStringLiteral("local_agent.recall"));
}

void LocalAgentConnectionImpl::onPermissionOutcome(const PermissionOutcome& outcome) {
    // Keyed by the request, not the result: a second outcome for the same request is ignored even
    // if it differs.
    if (!m_permissionIds.insert(outcome.requestId)) return;
    if (m_binding.conversationId.isEmpty()) return;
    enqueueEventTurn(m_binding.conversationId, false, renderPermissionOutcomePrompt(outcome), m_binding.ownerId);
}

QCoro::Task<void> LocalAgentConnectionImpl::refreshCommunityBehavior() {
    // Set before the first suspension, so a turn admitted right after this call already waits.
    SharedCompletion<void> done;
    m_behaviorFetch = done;
    auto pulling = pullCommunityBehavior();
    // A failed fetch is swallowed inside the pull, so the waiting turns are still released. Only
    // the local `done` is used after this wait; if a newer refresh has replaced `m_behaviorFetch`
    // meanwhile, this one resolves just its own waiters.
    co_await std::move(pulling);
    done.resolve();
}

QCoro::Task<void> LocalAgentConnectionImpl::pullCommunityBehavior() {
    if (!m_deps.fetchBehavior) co_return;
    const AliveToken alive = m_alive.token();
    QString behavior;
    try {
        auto fetching = m_deps.fetchBehavior(m_binding.accessToken, m_binding.agentId);
        behavior = co_await std::move(fetching);
    } catch (const std::exception&) {
        // The text in hand stays until the next connect or invalidation.
        co_return;
    }
    // `alive` must come first, as reading `m_disposed` already needs the connection.
    if (!alive || m_disposed) co_return;
    m_behavior = behavior;
    m_systemPrompt = composeSystemPrompt(m_behavior, m_persona.value_or(QString()));
}

QCoro::Task<void> LocalAgentConnectionImpl::behaviorSettled() {
    // The copy ties the caller to the fetch running now; one that starts later is not waited for.
    // After a time-out the caller simply goes on with the system prompt in hand.
    const SharedCompletion<void> fetch = m_behaviorFetch;
    if (fetch.isDone()) co_return;
    try {
        auto waiting = fetch.waitFor(*m_deps.scheduler, behaviorFetchWait);
        co_await waiting;
    } catch (const std::exception&) {
        // A fetch that hangs past its own time-outs does not hold the chat up for longer.
    }
}

QCoro::Task<void> LocalAgentConnectionImpl::pullGroupSettings() {
    if (!m_deps.fetchGroupSettings) co_return;
    const AliveToken alive = m_alive.token();
    // Taken before the request goes out, so the cache can tell overlapping fetches apart: if two
    // signals start fetches 1 and 2 and the answer to 1 comes last, it still carries the older
    // generation.
    const quint64 generation = m_groupSettings.beginFetch();
    QHash<QString, GroupSettings> settings;
    try {
        auto fetching = m_deps.fetchGroupSettings(m_binding.accessToken);
        settings = co_await std::move(fetching);
    } catch (const std::exception&) {
        // On failure the cached settings are not replaced.
        co_return;
    }
    if (!alive) co_return;
    m_groupSettings.replaceAll(generation, std::move(settings));
}

}  // namespace ostrel
