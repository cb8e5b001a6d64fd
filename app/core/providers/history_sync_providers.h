#pragma once

// History sync between the signed-in user's devices, rebuilt with the user like the connection.
#include "app/core/services/history_sync/history_sync_controller.h"
#include "app/core/services/history_sync/sync_activity.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QSet>
#include <QString>
#include <qcorotask.h>
#include <memory>
#include <optional>

namespace ostrel {

class HistorySyncDao;
class HistorySyncPusher;
class HistorySyncReceiver;

/// The requesting side; its records go out through sendHistoryTransitEnvelope.
extern const NotifierProvider<HistorySyncController> historySyncControllerProvider;
/// Null while the user's database is not open.
extern const Provider<std::shared_ptr<HistorySyncDao>> historySyncDaoProvider;
/// Null without the database, the cursor store or the recall tombstones.
extern const Provider<std::shared_ptr<HistorySyncPusher>> historySyncPusherProvider;
/// Null without the message store or the recall tombstones.
extern const Provider<std::shared_ptr<HistorySyncReceiver>> historySyncReceiverProvider;

/// Each task that has something to show, in the order history sync, archive export, archive import.
extern const Provider<QList<SyncActivity>> activeSyncActivitiesProvider;
/// The kind of the first activity that is waiting or running.
extern const Provider<std::optional<SyncActivityKind>> syncBusyKindProvider;

/// The controller as the connection holds it: it outlives nothing, so records that arrive after
/// the controller was replaced reach nobody.
std::shared_ptr<HistorySyncControllerRole> historySyncControllerRole(HistorySyncController& controller);

/// Shows chats whose messages were written behind the views (a history sync, an archive restore):
/// an open timeline reads its messages again and the chat list recomputes each row's preview, time
/// and unread count from what is stored. Without it the room and the list kept what they held
/// before until the next start.
QCoro::Task<void> refreshChatsStoredBehindViews(ProviderContainer& container, QSet<QString> chatIds);

}  // namespace ostrel
