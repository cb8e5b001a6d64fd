// The activity shown for history sync and the archive tasks, and which one wins.
#include "app/core/providers/history_sync_providers.h"
#include "app/core/services/history_sync/sync_activity.h"
#include "app/core/services/history_sync/archive_task_state.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Checks the path from task state to what the user sees, first through the mapping functions alone
// and then through the providers that combine all three tasks. This helper and the archive one
// below build the input states. Here every detail is filled in whatever the status, so a field
// missing from an activity was dropped by the mapper. The final test drives a real history
// controller and two hand-moved archive controllers in one container, and compares the listed
// activities with the single busy kind.
HistorySyncStateData historyState(HistorySyncStatus status) {
    HistorySyncStateData state;
    state.status = status;
    state.sourceDeviceId = QStringLiteral("dev-a");
    state.pushed = 20;
    state.total = 45;
    state.currentChatId = QStringLiteral("c-1");
    state.errorMessage = QStringLiteral("gone");
    return state;
}

// The fraction is left alone, so progress has to come from the counts: 5 of 20 gives 0.25. Unlike
// the history helper, this one sets an error text only in the error phase.
ArchiveTaskState archiveTask(ArchiveTaskPhase phase, qint64 done, qint64 total, bool hidden = false) {
    ArchiveTaskState task;
    task.phase = phase;
    task.done = done;
    task.total = total;
    task.activityHidden = hidden;
    if (phase == ArchiveTaskPhase::error) task.errorMessage = QStringLiteral("full");
    return task;
}

TEST(SyncActivity, history_sync_states_map_to_their_activity_and_actions) {
    struct Case {
        HistorySyncStatus status;
        // Empty means that the status shows no activity at all.
        std::optional<SyncActivityStatus> activity;
        bool cancel, retry;
    };
    const Case cases[] = {
        {HistorySyncStatus::idle, std::nullopt, false, false},
        {HistorySyncStatus::requested, SyncActivityStatus::waiting, true, false},
        {HistorySyncStatus::inProgress, SyncActivityStatus::running, true, false},
        {HistorySyncStatus::done, SyncActivityStatus::done, false, false},
        {HistorySyncStatus::cancelled, std::nullopt, false, false},
        {HistorySyncStatus::error, SyncActivityStatus::error, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.status));
        // Both callbacks are supplied for every status, so an empty one on the result is the
        // mapper's decision.
        const auto activity = historySyncActivityMapper([] {}, [] {}, historyState(c.status));
        // A mismatch ends the test here, which keeps the dereferences below from reaching an empty
        // optional. When both are empty there is nothing more to compare.
        ASSERT_EQ(activity.has_value(), c.activity.has_value());
        if (!activity) continue;
        EXPECT_EQ(activity->status, *c.activity);
        EXPECT_EQ(activity->doneCount, 20);
        EXPECT_EQ(activity->totalCount, 45);
        EXPECT_EQ(activity->currentLabel, "c-1");
        EXPECT_EQ(bool(activity->onCancel), c.cancel);
        EXPECT_EQ(bool(activity->onRetry), c.retry);
        // The error text goes with the retry action, as both belong to the error status alone. The
        // input carries the text in every case.
        EXPECT_EQ(activity->errorMessage.has_value(), c.retry);
    }
}

TEST(SyncActivity, archive_tasks_map_to_their_activity) {
    struct Case {
        ArchiveTaskPhase phase;
        bool hidden;
        std::optional<SyncActivityStatus> activity;
        std::optional<double> progress;
    };
    // The counts are 5 of 20 in every row, yet a finished task reports 1.0 and a failed one
    // reports no progress. The hidden flag removes a finished task from view.
    const Case cases[] = {
        {ArchiveTaskPhase::idle, false, std::nullopt, std::nullopt},
        {ArchiveTaskPhase::running, false, SyncActivityStatus::running, 0.25},
        {ArchiveTaskPhase::done, false, SyncActivityStatus::done, 1.0},
        {ArchiveTaskPhase::done, true, std::nullopt, std::nullopt},
        {ArchiveTaskPhase::cancelled, false, std::nullopt, std::nullopt},
        {ArchiveTaskPhase::error, false, SyncActivityStatus::error, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.phase));
        const ArchiveTaskState task = archiveTask(c.phase, 5, 20, c.hidden);
        // The kind comes from the caller and not from the task, so the result must carry it
        // unchanged.
        const auto activity = archiveActivityMapper(SyncActivityKind::archiveImport, [] {}, task);
        ASSERT_EQ(activity.has_value(), c.activity.has_value());
        if (!activity) continue;
        EXPECT_EQ(activity->kind, SyncActivityKind::archiveImport);
        EXPECT_EQ(activity->status, *c.activity);
        EXPECT_EQ(activity->progress, c.progress);
        EXPECT_EQ(activity->doneCount, 5);
        EXPECT_EQ(bool(activity->onCancel), c.phase == ArchiveTaskPhase::running);
        EXPECT_EQ(activity->errorMessage.has_value(), c.phase == ArchiveTaskPhase::error);
    }
}

/// An archive task moved by hand, as the archive feature will move it.
class ShownArchive final : public ArchiveTaskController {
public:
    // Forwards to the inherited setState, so a test can put the task in any phase without running
    // an archive.
    void show(ArchiveTaskState state) { setState(std::move(state)); }
};

TEST(SyncActivity, archive_progress_prefers_the_fraction_then_the_count) {
    ArchiveTaskState task = archiveTask(ArchiveTaskPhase::running, 0, 0);
    EXPECT_FALSE(task.progress()) << "nothing expected yet is an indeterminate bar";
    // The ratio would be 1.5, so the result is capped at 1.0.
    task.done = 30;
    task.total = 20;
    EXPECT_EQ(task.progress(), 1.0);
    // The counts still say 30 of 20, which shows that a set fraction is used ahead of them.
    task.fraction = 0.4;
    EXPECT_EQ(task.progress(), 0.4);
}

/// The busy kind is the first waiting or running task of all three, whatever the others show.
TEST(SyncActivity, busy_kind_looks_past_a_finished_or_failed_history_sync) {
    // Both overrides are needed before the first read: the casts below are unchecked and hold only
    // because the container creates this test class for both providers.
    ProviderContainer container({chatArchiveExportControllerProvider.overrideWith([](Ref&) { return std::make_unique<ShownArchive>(); }),
                                 chatArchiveImportControllerProvider.overrideWith([](Ref&) { return std::make_unique<ShownArchive>(); })});
    auto& exporting = static_cast<ShownArchive&>(container.read(chatArchiveExportControllerProvider));
    auto& importing = static_cast<ShownArchive&>(container.read(chatArchiveImportControllerProvider));
    EXPECT_TRUE(container.read(activeSyncActivitiesProvider)->isEmpty());
    EXPECT_FALSE(*container.read(syncBusyKindProvider));

    HistorySyncController& history = container.read(historySyncControllerProvider);
    runTask(history.beginRequest(QStringLiteral("dev-b"), QStringLiteral("dev-a")));
    // Sync and export are now both busy, so the answer depends on precedence.
    exporting.show(archiveTask(ArchiveTaskPhase::running, 3, 10));
    EXPECT_EQ(*container.read(syncBusyKindProvider), SyncActivityKind::historySync) << "a waiting sync comes first";

    struct Case {
        const char* name;
        HistorySyncEndReason historyEnd;
        ArchiveTaskState exportTask;
        ArchiveTaskState importTask;
        // The list also keeps finished and failed tasks, while the busy kind below considers only
        // waiting or running ones.
        QList<SyncActivityKind> listed;
        std::optional<SyncActivityKind> busy;
    };
    // In the first row the failed sync stays listed but is passed over, so the export at 3 of 10
    // is busy. In the last row the import is finished and hidden, so it is missing from the list,
    // and nothing is busy.
    const Case cases[] = {
        {"sync failed, export running", HistorySyncEndReason::error, archiveTask(ArchiveTaskPhase::running, 3, 10),
         archiveTask(ArchiveTaskPhase::idle, 0, 0), {SyncActivityKind::historySync, SyncActivityKind::archiveExport},
         SyncActivityKind::archiveExport},
        {"sync done, import running behind a failed export", HistorySyncEndReason::complete,
         archiveTask(ArchiveTaskPhase::error, 1, 4), archiveTask(ArchiveTaskPhase::running, 0, 9),
         {SyncActivityKind::historySync, SyncActivityKind::archiveExport, SyncActivityKind::archiveImport},
         SyncActivityKind::archiveImport},
        {"all finished", HistorySyncEndReason::complete, archiveTask(ArchiveTaskPhase::done, 4, 4),
         archiveTask(ArchiveTaskPhase::done, 9, 9, true), {SyncActivityKind::historySync, SyncActivityKind::archiveExport},
         std::nullopt},
    };
    // The rows reuse the same controllers. Each one sets all three tasks before reading, so no
    // state from the row before is left over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        history.onDone({0, c.historyEnd, std::nullopt});
        exporting.show(c.exportTask);
        importing.show(c.importTask);
        QList<SyncActivityKind> listed;
        // The comparison includes order: history sync, then export, then import.
        for (const SyncActivity& activity : *container.read(activeSyncActivitiesProvider)) listed.append(activity.kind);
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(*container.read(syncBusyKindProvider), c.busy);
    }
}

}  // namespace
}  // namespace ostrel::test
