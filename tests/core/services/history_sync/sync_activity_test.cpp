// The activity shown for history sync and the archive tasks, and which one wins.
#include "app/core/providers/history_sync_providers.h"
#include "app/core/services/history_sync/sync_activity.h"
#include "app/core/services/history_sync/archive_task_state.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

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

TEST(SyncActivity, history_sync_states_map_to_their_activity_and_actions) {
    struct Case {
        HistorySyncStatus status;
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
        const auto activity = historySyncActivityMapper([] {}, [] {}, historyState(c.status));
        ASSERT_EQ(activity.has_value(), c.activity.has_value());
        if (!activity) continue;
        EXPECT_EQ(activity->status, *c.activity);
        EXPECT_EQ(activity->doneCount, 20);
        EXPECT_EQ(activity->totalCount, 45);
        EXPECT_EQ(activity->currentLabel, "c-1");
        EXPECT_EQ(bool(activity->onCancel), c.cancel);
        EXPECT_EQ(bool(activity->onRetry), c.retry);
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
        const ArchiveTaskState task{c.phase, 5, 20, 0.25, c.hidden, QStringLiteral("full")};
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
    void show(ArchiveTaskState state) { setState(std::move(state)); }
};

TEST(SyncActivity, history_sync_goes_first_and_the_busy_kind_follows_the_active_one) {
    ProviderContainer container({chatArchiveExportControllerProvider.overrideWith([](Ref&) { return std::make_unique<ShownArchive>(); }),
                                 chatArchiveImportControllerProvider.overrideWith([](Ref&) { return std::make_unique<ShownArchive>(); })});
    EXPECT_TRUE(container.read(activeSyncActivitiesProvider)->isEmpty());
    EXPECT_FALSE(*container.read(syncBusyKindProvider));

    static_cast<ShownArchive&>(container.read(chatArchiveImportControllerProvider)).show({ArchiveTaskPhase::running, 1, 4, 0.25, false, {}});
    static_cast<ShownArchive&>(container.read(chatArchiveExportControllerProvider)).show({ArchiveTaskPhase::running, 3, 10, 0.3, false, {}});
    ASSERT_EQ(container.read(activeSyncActivitiesProvider)->size(), 1);
    EXPECT_EQ(container.read(activeSyncActivitiesProvider)->at(0).kind, SyncActivityKind::archiveExport);
    EXPECT_EQ(*container.read(syncBusyKindProvider), SyncActivityKind::archiveExport);

    HistorySyncController& history = container.read(historySyncControllerProvider);
    runTask(history.beginRequest(QStringLiteral("dev-b"), QStringLiteral("dev-a")));
    const QList<SyncActivity> active = *container.read(activeSyncActivitiesProvider);
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].kind, SyncActivityKind::historySync);
    EXPECT_EQ(active[0].status, SyncActivityStatus::waiting);
    EXPECT_TRUE(active[0].onCancel);
    EXPECT_EQ(*container.read(syncBusyKindProvider), SyncActivityKind::historySync);

    history.onDone({0, HistorySyncEndReason::complete, std::nullopt});
    EXPECT_EQ(container.read(activeSyncActivitiesProvider)->at(0).status, SyncActivityStatus::done);
    EXPECT_FALSE(*container.read(syncBusyKindProvider)) << "a finished sync keeps the place but is not busy";
}

}  // namespace
}  // namespace ostrel::test
