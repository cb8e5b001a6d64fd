#pragma once

// The requesting device's side of a history sync: asks a chosen device of the account for its
// history and follows the progress and done records it answers with.
#include "app/core/services/history_sync/history_sync_roles.h"
#include "app/core/services/history_sync/history_transit_send.h"
#include "app/framework/state/notifier.h"
#include "app/framework/time/scheduler.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

enum class HistorySyncStatus { idle, requested, inProgress, done, cancelled, error };

struct HistorySyncStateData {
    HistorySyncStatus status = HistorySyncStatus::idle;
    /// The device asked for history; absent while idle.
    std::optional<QString> sourceDeviceId;
    qint64 pushed = 0;
    std::optional<qint64> total;
    std::optional<QString> errorMessage;
    std::optional<QString> currentChatId;
    /// The distinct chats reported so far, in the order first seen.
    QStringList seenChatIds;

    /// A new state with `status`; the values not given stay, so the error message and the current
    /// chat can never be cleared this way, and the source device always stays.
    struct Changes {
        std::optional<QString> currentChatId;
        std::optional<QString> errorMessage;
        std::optional<qint64> pushed;
        std::optional<QStringList> seenChatIds;
        std::optional<qint64> total;
    };
    HistorySyncStateData copy(HistorySyncStatus status, Changes changes = {}) const;

    friend bool operator==(const HistorySyncStateData&, const HistorySyncStateData&) = default;
};

class HistorySyncController final : public Notifier<HistorySyncStateData>, public HistorySyncControllerRole {
public:
    /// Without a record from the source for this long, a running sync is given up.
    static constexpr std::chrono::seconds stallTimeout{60};
    /// A finished sync is shown this long before the state returns to idle.
    static constexpr std::chrono::milliseconds hideDelay{1800};

    HistorySyncController(HistoryTransitSend send, std::shared_ptr<Scheduler> scheduler);
    ~HistorySyncController() override;

    /// Asks `sourceDeviceId` for its history on behalf of `requesterDeviceId` (this device);
    /// completes once the request was handed to the transport.
    QCoro::Task<void> beginRequest(QString requesterDeviceId, QString sourceDeviceId);
    /// Asks the source to stop; the state changes when it answers with a done record.
    QCoro::Task<void> cancel();
    /// beginRequest again towards the last source, when one is known.
    QCoro::Task<void> retryHistorySync(QString requesterDeviceId);

    void onProgress(const HistorySyncProgress& progress) override;
    void onDone(const HistorySyncDone& done) override;
    void dispose();

private:
    void armStallWatchdog();

    HistoryTransitSend m_send;
    std::shared_ptr<Scheduler> m_scheduler;
    ScopedTimer m_hideTimer;
    ScopedTimer m_stallTimer;
};

}  // namespace ostrel
