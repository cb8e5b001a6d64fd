#pragma once

// The history-sync roles that the user's realtime connection routes incoming "history.transit"
// records to, once the history-sync feature has supplied them (WsNotifier::updateHistorySync).
#include "app/core/services/history_sync/history_sync_records.h"

#include <QSet>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Pushes this device's history to the device that asked for it.
class HistorySyncPusherRole {
public:
    virtual ~HistorySyncPusherRole() = default;
    /// `originDeviceId` is the device the service says sent the request. Completes once the push
    /// has started (or the request was refused): the push itself runs on, so the request frame's
    /// acknowledgement does not hold back the connection's later ones for the whole push.
    virtual QCoro::Task<void> onRequest(const HistorySyncRequest& request, std::optional<QString> originDeviceId) = 0;
    virtual void cancel() = 0;
};

/// Stores synced messages on the requesting device.
class HistorySyncReceiverRole {
public:
    virtual ~HistorySyncReceiverRole() = default;
    /// Stores one message; the connection keeps `message` alive until the task completes.
    virtual QCoro::Task<void> onMessage(const HistorySyncMessage& message) = 0;
    /// The chats touched since the last call; clears the set.
    virtual QSet<QString> takeTouchedChatIds() = 0;
};

/// The history-sync state shown to the user.
class HistorySyncControllerRole {
public:
    virtual ~HistorySyncControllerRole() = default;
    virtual void onProgress(const HistorySyncProgress& progress) = 0;
    virtual void onDone(const HistorySyncDone& done) = 0;
};

}  // namespace ostrel
