/*
 * Folds a flat list of reaction events into one summary per emoji, searching the summaries built
 * so far for each event.
 */
#include "app/core/models/message_reaction.h"

#include <algorithm>

namespace ostrel {

QList<ReactionSummary> aggregateReactions(const QList<MessageReaction>& reactions, const QString& myUserId) {
    QList<ReactionSummary> summaries;
    for (const MessageReaction& reaction : reactions) {
        if (reaction.removed || reaction.emoji.isEmpty()) continue;
        auto it = std::find_if(summaries.begin(), summaries.end(),
                               [&](const ReactionSummary& s) { return s.emoji == reaction.emoji; });
        if (it == summaries.end()) {
            summaries.push_back(ReactionSummary{reaction.emoji, 0, false, {}});
            // Appending can move the list's storage, so the iterator is taken afresh.
            it = summaries.end() - 1;
        }
        // Repeats stop here, before the count changes: reactors A, A, B on one emoji give count 2.
        if (it->userIds.contains(reaction.reactorUserId)) continue;
        it->userIds.push_back(reaction.reactorUserId);
        it->count = it->userIds.size();
        it->reactedByMe = it->reactedByMe || reaction.reactorUserId == myUserId;
    }
    return summaries;
}

}  // namespace ostrel
