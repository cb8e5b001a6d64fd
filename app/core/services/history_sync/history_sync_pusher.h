#pragma once

// The source device's side of a history sync: pushes every stored message, chat by chat, to the
// device of the account that asked for them.
#include "app/core/db/database_open.h"
#include "app/core/services/history_sync/history_sync_roles.h"
#include "app/core/services/history_sync/history_transit_send.h"

#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class HistorySyncDao;
class RecallTombstoneRepository;

class HistorySyncPusher final : public HistorySyncPusherRole {
public:
    /// A progress record goes out after every this many messages.
    static constexpr qint64 progressInterval = 20;
    /// Rows read from the database at a time, so a long chat is never held in memory whole.
    static constexpr int pageSize = 200;

    HistorySyncPusher(DatabaseHandle db, std::shared_ptr<HistorySyncDao> cursors,
                      std::shared_ptr<RecallTombstoneRepository> tombstones, HistoryTransitSend send);
    ~HistorySyncPusher() override;

    /// Only a request that its own device sent is served: pushing to whichever device a request
    /// names would hand the history to a device that never asked. A push still running is stopped
    /// before its next message, without a done record, and the new one starts after it.
    QCoro::Task<void> onRequest(const HistorySyncRequest& request, std::optional<QString> originDeviceId) override;
    /// Takes effect before the running push's next chat and next message.
    void cancel() override;
    /// One push to `targetDeviceId`, after any running push stopped; completes when it ended.
    QCoro::Task<void> pushHistory(QString targetDeviceId);

private:
    struct Core;
    struct Run;
    static QCoro::Task<void> runPush(std::shared_ptr<Core> core, std::shared_ptr<Run> run, QString target);
    static QCoro::Task<void> pushChats(std::shared_ptr<Core> core, std::shared_ptr<Run> run, QString target);

    std::shared_ptr<Core> m_core;
};

}  // namespace ostrel
