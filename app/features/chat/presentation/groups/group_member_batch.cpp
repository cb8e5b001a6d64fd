/*
 * Awaits one step per id, in turn, and sorts the ids by result.
 */
#include "app/features/chat/presentation/groups/group_member_batch.h"

namespace ostrel {

// Both parameters are taken by value, so they live in the coroutine frame across the awaits. An id
// given twice is run twice.
QCoro::Task<GroupMemberBatchOutcome> runGroupMemberBatch(QStringList userIds,
                                                         std::function<QCoro::Task<void>(QString)> step) {
    GroupMemberBatchOutcome outcome;
    for (const QString& userId : userIds) {
        std::exception_ptr failure;
        try {
            auto running = step(userId);
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            outcome.failures.append({userId, failure});
        } else {
            outcome.done.append(userId);
        }
    }
    co_return outcome;
}

}  // namespace ostrel
