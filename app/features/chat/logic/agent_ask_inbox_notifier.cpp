/*
 * Holds the open agent asks as notifier state and hands the realtime layer a way to reach them.
 * Each change builds a new list and publishes it as a whole; the removing methods all end in one
 * helper that stays silent when nothing was dropped.
 */
#include "app/features/chat/logic/agent_ask_inbox_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/realtime_sink_providers.h"

namespace ostrel {

// The pointer refers into the entries list, so it must not be kept across a change of that list.
const PendingAsk* AgentAskInbox::find(const QString& askId) const {
    for (const PendingAsk& entry : entries)
        if (entry.id == askId) return &entry;
    return nullptr;
}

AgentAskInboxNotifier::AgentAskInboxNotifier(Ref ref) : Notifier(std::move(ref)) {}

void AgentAskInboxNotifier::noteAsk(const QString& askId, const QString& chatId, qint64 expiresAtMs) {
    // Ids stay unique here: noting a known ask again changes neither its chat nor its expiry.
    if (askId.isEmpty() || chatId.isEmpty() || state().contains(askId)) return;
    AgentAskInbox next = state();
    next.entries.push_back(PendingAsk{.id = askId, .kind = PendingAskKind::agentAsk, .chatId = chatId, .expiresAtMs = expiresAtMs});
    setState(std::move(next));
}

void AgentAskInboxNotifier::resolveAsk(const QString& askId) { reconcileResolved({askId}); }

void AgentAskInboxNotifier::clearForChat(const QString& chatId) {
    QList<PendingAsk> kept;
    for (const PendingAsk& entry : state().entries)
        if (entry.chatId != chatId) kept.push_back(entry);
    publishIfShrunk(std::move(kept));
}

void AgentAskInboxNotifier::reconcileResolved(const QSet<QString>& askIds) {
    if (askIds.isEmpty()) return;
    QList<PendingAsk> kept;
    for (const PendingAsk& entry : state().entries)
        if (!askIds.contains(entry.id)) kept.push_back(entry);
    publishIfShrunk(std::move(kept));
}

void AgentAskInboxNotifier::publishIfShrunk(QList<PendingAsk> kept) {
    // Callers only filter the current entries, so equal sizes mean an unchanged list and need no
    // publish.
    if (kept.size() == state().entries.size()) return;
    setState(AgentAskInbox{std::move(kept)});
}

const NotifierProvider<AgentAskInboxNotifier> agentAskInboxProvider{
    QStringLiteral("agentAskInboxProvider"), [](Ref& ref) {
        (void)ref.watch(currentUserIdProvider);
        // The user id is watched only for its changes; its value is not used.
        return std::make_unique<AgentAskInboxNotifier>(ref);
    }};

Override agentAskSinkOverride() {
    return agentAskSinkProvider.overrideWith([](Ref& ref) {
        // The callback outlives this builder call, so it keeps its own copy of the ref.
        const Ref held = ref;
        return AgentAskSink([held]() -> AgentAskInboxSink* {
            if (!held.mounted()) return nullptr;
            // Looked up on each call rather than stored, so a notifier rebuilt for another user is
            // picked up.
            return &held.read(agentAskInboxProvider);
        });
    });
}

}  // namespace ostrel
