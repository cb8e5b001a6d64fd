#include "app/core/models/message_reaction.h"

#include "app/core/network/ws/envelope.h"
#include "app/framework/json/json.h"

namespace ostrel {

std::optional<MessageReaction> MessageReaction::fromEnvelope(const Envelope& envelope) {
    const Json& payload = *envelope.payload;
    const auto target = jsonOptString(payload, "target_message_id");
    auto reactor = jsonOptString(payload, "reactor_user_id");
    if (!reactor && envelope.sender) reactor = envelope.sender->id;
    if (!target || target->isEmpty() || !reactor || reactor->isEmpty()) return std::nullopt;
    MessageReaction reaction;
    reaction.targetMessageId = *target;
    reaction.reactorUserId = *reactor;
    reaction.chatId = envelope.chatId.value_or(QString());
    reaction.emoji = jsonString(payload, "emoji");
    reaction.removed = jsonBool(payload, "removed");
    reaction.emittedAt = envelope.emittedAt;
    return reaction;
}

QList<ReactionSummary> aggregateReactions(const QList<MessageReaction>& reactions, const QString& myUserId) {
    QList<ReactionSummary> summaries;
    for (const MessageReaction& reaction : reactions) {
        if (reaction.removed || reaction.emoji.isEmpty()) continue;
        auto it = std::find_if(summaries.begin(), summaries.end(),
                               [&](const ReactionSummary& s) { return s.emoji == reaction.emoji; });
        if (it == summaries.end()) {
            summaries.push_back(ReactionSummary{reaction.emoji, 0, false, {}});
            it = summaries.end() - 1;
        }
        if (it->userIds.contains(reaction.reactorUserId)) continue;
        it->userIds.push_back(reaction.reactorUserId);
        it->count = it->userIds.size();
        it->reactedByMe = it->reactedByMe || reaction.reactorUserId == myUserId;
    }
    return summaries;
}

}  // namespace ostrel
