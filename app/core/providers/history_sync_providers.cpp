/*
 * Connects history sync to the rest of the application: the controller, the pusher and receiver
 * over the local stores, and a list of running or ended sync activities from which the busy kind
 * is derived. The controller can go away while callbacks, roles or coroutines still refer to it,
 * so these hold guarded pointers and do nothing once it is gone. The pusher and receiver are null
 * until the stores they need exist. The closing coroutine brings open rooms and the chat list up
 * to date with messages written straight to the database.
 */
#include "app/core/providers/history_sync_providers.h"

#include "app/core/db/history_sync_dao.h"
#include "app/core/network/ws/chat_timeline_sink.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/store_over_database.h"
#include "app/core/services/history_sync/history_sync_pusher.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/core/services/history_sync/archive_task_state.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QPointer>
#include <QStringList>

namespace ostrel {

namespace {

// Passes progress and completion on to the controller without owning it. The guarded pointer turns
// null when the controller is destroyed, and later calls are then dropped.
class ControllerRoleForwarder final : public HistorySyncControllerRole {
public:
    explicit ControllerRoleForwarder(HistorySyncController& controller) : m_controller(&controller) {}
    void onProgress(const HistorySyncProgress& progress) override {
        if (m_controller) m_controller->onProgress(progress);
    }
    void onDone(const HistorySyncDone& done) override {
        if (m_controller) m_controller->onDone(done);
    }

private:
    QPointer<HistorySyncController> m_controller;
};

// Takes the guarded pointer by value and tests it again after the device id has been resolved,
// since the controller may be destroyed during that wait.
QCoro::Task<void> retryHistorySyncFromThisDevice(QPointer<HistorySyncController> controller) {
    if (!controller) co_return;
    auto resolving = controller->ref().future(resolvedDeviceIdProvider);
    const QString deviceId = co_await std::move(resolving);
    if (!controller) co_return;
    auto retrying = controller->retryHistorySync(deviceId);
    co_await std::move(retrying);
}

}  // namespace

// The returned role may outlive the controller and does not keep it alive.
std::shared_ptr<HistorySyncControllerRole> historySyncControllerRole(HistorySyncController& controller) {
    return std::make_shared<ControllerRoleForwarder>(controller);
}

const NotifierProvider<HistorySyncController> historySyncControllerProvider{
    QStringLiteral("historySyncControllerProvider"), [](Ref& ref) {
        // The id itself is not needed; watching it gives another user a fresh controller, so the
        // state of one account's sync never shows for the next.
        ref.watch(currentUserIdProvider);
        auto controller = std::make_unique<HistorySyncController>(historyTransitSendOver(ref), *ref.watch(schedulerProvider));
        // Ownership leaves this function with the return, so the dispose hook keeps a plain
        // pointer. That relies on the hooks running before the notifier is destroyed.
        HistorySyncController* raw = controller.get();
        ref.onDispose([raw] { raw->dispose(); });
        return controller;
    }};

const Provider<std::shared_ptr<HistorySyncDao>> historySyncDaoProvider{QStringLiteral("historySyncDaoProvider"),
                                                                       storeOverDatabase<HistorySyncDao>};

const Provider<std::shared_ptr<HistorySyncPusher>> historySyncPusherProvider{
    QStringLiteral("historySyncPusherProvider"), [](Ref& ref) -> std::shared_ptr<HistorySyncPusher> {
        DatabaseHandle db = currentDatabase(ref.watch(appDatabaseProvider));
        std::shared_ptr<HistorySyncDao> cursors = *ref.watch(historySyncDaoProvider);
        std::shared_ptr<RecallTombstoneRepository> tombstones = *ref.watch(recallTombstoneRepositoryProvider);
        // All three stores are required. As each is watched, the pusher appears once the last of
        // them is available.
        if (!db || !cursors || !tombstones) return nullptr;
        return std::make_shared<HistorySyncPusher>(std::move(db), std::move(cursors), std::move(tombstones),
                                                   historyTransitSendOver(ref));
    }};

const Provider<std::shared_ptr<HistorySyncReceiver>> historySyncReceiverProvider{
    QStringLiteral("historySyncReceiverProvider"), [](Ref& ref) -> std::shared_ptr<HistorySyncReceiver> {
        std::shared_ptr<ChatMessageRepository> messages = *ref.watch(chatMessageRepositoryProvider);
        std::shared_ptr<RecallTombstoneRepository> tombstones = *ref.watch(recallTombstoneRepositoryProvider);
        if (!messages || !tombstones) return nullptr;
        // Reactions are optional, unlike the two stores above: the receiver is built even if this
        // is null.
        std::shared_ptr<ReactionRepository> reactions = *ref.watch(reactionRepositoryProvider);
        return std::make_shared<HistorySyncReceiver>(std::move(messages), std::move(tombstones), std::move(reactions));
    }};

const Provider<QList<SyncActivity>> activeSyncActivitiesProvider{
    QStringLiteral("activeSyncActivitiesProvider"), [](Ref& ref) {
        HistorySyncController& history = ref.watch(historySyncControllerProvider);
        // The callbacks below travel inside the activities, and whoever holds that list may call
        // them after the controller has been replaced.
        const QPointer<HistorySyncController> controller(&history);
        const HistorySyncStatus status = history.state().status;
        std::function<void()> onCancel;
        // Only a requested or running sync can be cancelled; in other states the function stays
        // empty, which tells the mapper that there is nothing to cancel.
        if (status == HistorySyncStatus::requested || status == HistorySyncStatus::inProgress) {
            onCancel = [controller] {
                if (controller) fireAndForget(controller->cancel(), QStringLiteral("history_sync.cancel"));
            };
        }
        std::function<void()> onRetry = [controller] {
            fireAndForget(retryHistorySyncFromThisDevice(controller), QStringLiteral("history_sync.retry"));
        };
        QList<SyncActivity> activities;
        // The history activity is added before the archive ones, and syncBusyKindProvider takes
        // the first busy entry, so history wins when several run at once.
        if (auto activity = historySyncActivityMapper(onCancel, onRetry, history.state())) activities.append(*activity);

        // Every kind is listed, not only the first: an export running behind a finished or failed
        // history sync must still count as busy.
        struct Archive {
            const NotifierProvider<ArchiveTaskController>* provider;
            SyncActivityKind kind;
        };
        // Watching both controllers on every build, whatever their state, makes the list follow
        // each of them.
        for (const Archive& archive : {Archive{&chatArchiveExportControllerProvider, SyncActivityKind::archiveExport},
                                       Archive{&chatArchiveImportControllerProvider, SyncActivityKind::archiveImport}}) {
            ArchiveTaskController& task = ref.watch(*archive.provider);
            const QPointer<ArchiveTaskController> target(&task);
            auto cancel = [target] {
                if (target) target->cancel();
            };
            if (auto activity = archiveActivityMapper(archive.kind, cancel, task.state())) activities.append(*activity);
        }
        return activities;
    }};

const Provider<std::optional<SyncActivityKind>> syncBusyKindProvider{
    QStringLiteral("syncBusyKindProvider"), [](Ref& ref) -> std::optional<SyncActivityKind> {
        for (const SyncActivity& activity : *ref.watch(activeSyncActivitiesProvider)) {
            // Ended activities stay in the list but do not count. A failed history sync followed
            // by a running export gives archiveExport; if both are running, the kind of the
            // history sync is returned.
            if (activity.status == SyncActivityStatus::waiting || activity.status == SyncActivityStatus::running)
                return activity.kind;
        }
        return std::nullopt;
    }};

// The set is taken by value because the caller's may be gone after the first wait. The container
// is only referenced and is asked whether it is disposed after each wait, so the object itself
// must outlive this coroutine.
QCoro::Task<void> refreshChatsStoredBehindViews(ProviderContainer& container, QSet<QString> chatIds) {
    ProviderContainer* owner = &container;
    QStringList ordered(chatIds.begin(), chatIds.end());
    // A hash set has no fixed iteration order; sorting makes chats refresh in the same order on
    // each run, one at a time.
    ordered.sort();
    for (const QString& chatId : ordered) {
        if (owner->isDisposed()) co_return;
        // Looked up again for every chat: a room may close while another one is read.
        if (ChatTimelineSink* timeline = (*owner->read(chatMessageSinkResolverProvider))(chatId)) {
            auto refreshing = timeline->refreshFromDb();
            co_await std::move(refreshing);
        }
        // The container may have been disposed during the refresh above, and nothing may be read
        // from it after that.
        if (owner->isDisposed()) co_return;
        // The list row is recomputed whether or not a room is open for the chat. The shared
        // pointer keeps the sink alive until the recomputation ends.
        if (const std::shared_ptr<ChatListInboundSink> list = *owner->read(chatListInboundSinkProvider)) {
            auto recomputing = list->recomputeAfterRecall(chatId);
            co_await std::move(recomputing);
        }
    }
}

}  // namespace ostrel
