/*
 * Decides whether a chat shows activity, from unexpired typing entries first and then from
 * messages whose streaming status is still active.
 */
#include "app/features/chat/logic/agent_thinking.h"

#include "app/core/providers/typing_notifier.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

bool chatHasTypingEntry(const QHash<QString, qint64>& typingEntries, const QString& chatId, qint64 nowMs) {
    // The separator belongs to the prefix; without it chat "12" would also match the key "123::7".
    const QString prefix = chatId + QStringLiteral("::");
    for (auto it = typingEntries.cbegin(); it != typingEntries.cend(); ++it)
        if (it.key().startsWith(prefix) && it.value() > nowMs) return true;
    return false;
}

const ProviderFamily<bool, QString> agentThinkingProvider{
    QStringLiteral("agentThinkingProvider"),
    [](Ref& ref, const QString& chatId) {
        const qint64 now = (*ref.watch(clockProvider))->nowMs();
        // When typing already settles the answer, the message provider is not watched in this run;
        // a change of the typing state runs the check again.
        if (chatHasTypingEntry(ref.watch(typingStatusProvider).state().entries, chatId, now)) return true;
        const auto& streaming = ref.watch(messageProvider(chatId)).state().streamingById.entries();
        return std::any_of(streaming.begin(), streaming.end(), [](const QPair<QString, Message>& entry) {
            return entry.second.streaming.status == StreamingStatus::streaming;
        });
    },
    ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
