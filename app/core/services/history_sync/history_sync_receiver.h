#pragma once

// The requesting device's store of synced messages.
#include "app/core/services/history_sync/history_sync_roles.h"

#include <QList>
#include <QSet>
#include <QString>
#include <memory>

namespace ostrel {

class ChatMessageRepository;
class ReactionRepository;
class RecallTombstoneRepository;
struct Message;

class HistorySyncReceiver final : public HistorySyncReceiverRole {
public:
    /// Messages stored in one transaction at most: one progress interval of the source.
    static constexpr int batchLimit = 20;

    /// Without `reactions` the records' reactions are not kept.
    HistorySyncReceiver(std::shared_ptr<ChatMessageRepository> messages, std::shared_ptr<RecallTombstoneRepository> tombstones,
                        std::shared_ptr<ReactionRepository> reactions = nullptr);

    /// Stores the message as a finalized one marked "from_history_sync", with the reactions the
    /// record carries, unless it was recalled here; the store's keep-out rules apply as to any
    /// other delivery, and a stored reaction newer than the record's stays. Completes once the message
    /// is committed. Records that arrive while a write runs are stored together in the next one:
    /// one commit per record would make the disk's flushes the pace of the whole sync.
    QCoro::Task<void> onMessage(const HistorySyncMessage& message) override;
    /// Also hands the writes still waiting their turn to the database worker, so that reads made
    /// after this call (the refresh after "done") see them.
    QSet<QString> takeTouchedChatIds() override;

private:
    struct Batch;
    struct Store;
    static QCoro::Task<void> writeQueued(std::shared_ptr<Store> store);

    std::shared_ptr<RecallTombstoneRepository> m_tombstones;
    std::shared_ptr<Store> m_store;
};

/// The chat message a synced record stands for.
Message messageFromHistorySync(const HistorySyncMessage& record);

}  // namespace ostrel
