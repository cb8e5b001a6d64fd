/*
 * Maps the state of a history sync or of an archive task to the one activity value the app shows,
 * or to nullopt when there is nothing to show. Both mappers copy the counts first and then let the
 * status decide which actions, progress and error text are added. They keep no state of their own.
 */
#include "app/core/services/history_sync/sync_activity.h"

#include "app/core/services/history_sync/history_sync_controller.h"
#include "app/core/services/history_sync/archive_task_state.h"

#include <QHashFunctions>

namespace ostrel {

// Covers the same fields as operator==, so equal activities hash alike. An absent label and an
// empty one share a hash but still compare unequal.
size_t qHash(const SyncActivity& a, size_t seed) {
    return qHashMulti(seed, int(a.kind), int(a.status), a.doneCount, a.totalCount.value_or(-1), a.currentLabel.value_or(QString()),
                      a.progress.value_or(-1.0), a.errorMessage.value_or(QString()));
}

// Cancelling is offered while waiting or running, retrying only after an error.
std::optional<SyncActivity> historySyncActivityMapper(std::function<void()> onCancel, std::function<void()> onRetry,
                                                      const HistorySyncStateData& state) {
    SyncActivity activity;
    activity.kind = SyncActivityKind::historySync;
    activity.doneCount = state.pushed;
    activity.totalCount = state.total;
    activity.currentLabel = state.currentChatId;
    switch (state.status) {
    case HistorySyncStatus::idle:
    case HistorySyncStatus::cancelled:
        return std::nullopt;
    case HistorySyncStatus::requested:
        activity.status = SyncActivityStatus::waiting;
        activity.onCancel = std::move(onCancel);
        return activity;
    case HistorySyncStatus::inProgress:
        activity.status = SyncActivityStatus::running;
        activity.onCancel = std::move(onCancel);
        return activity;
    case HistorySyncStatus::done:
        activity.status = SyncActivityStatus::done;
        return activity;
    case HistorySyncStatus::error:
        activity.status = SyncActivityStatus::error;
        activity.errorMessage = state.errorMessage;
        activity.onRetry = std::move(onRetry);
        return activity;
    }
    // The switch has no default, so a compiler can warn when a new status is not handled.
    return std::nullopt;
}

// The kind comes from the caller because export and import share one task state.
std::optional<SyncActivity> archiveActivityMapper(SyncActivityKind kind, std::function<void()> onCancel,
                                                  const ArchiveTaskState& task) {
    SyncActivity activity;
    activity.kind = kind;
    activity.doneCount = task.done;
    activity.totalCount = task.total;
    switch (task.phase) {
    case ArchiveTaskPhase::idle:
    case ArchiveTaskPhase::cancelled:
        return std::nullopt;
    case ArchiveTaskPhase::running:
        activity.status = SyncActivityStatus::running;
        activity.onCancel = std::move(onCancel);
        activity.progress = task.progress();
        return activity;
    case ArchiveTaskPhase::done:
        // Hiding affects the finished state alone; a running or failed task is still shown.
        if (task.activityHidden) return std::nullopt;
        activity.status = SyncActivityStatus::done;
        // Set to full without consulting the counts.
        activity.progress = 1.0;
        return activity;
    case ArchiveTaskPhase::error:
        activity.status = SyncActivityStatus::error;
        activity.errorMessage = task.errorMessage;
        return activity;
    }
    return std::nullopt;
}

}  // namespace ostrel
