#pragma once

// The requesting device's store of synced messages.
#include "app/core/services/history_sync/history_sync_roles.h"

#include <QList>
#include <QSet>
#include <QString>
#include <memory>

namespace ostrel {

class ChatMessageRepository;
class RecallTombstoneRepository;
struct Message;

class HistorySyncReceiver final : public HistorySyncReceiverRole {
public:
    HistorySyncReceiver(std::shared_ptr<ChatMessageRepository> messages, std::shared_ptr<RecallTombstoneRepository> tombstones);

    /// Stores the message as a finalized one marked "from_history_sync", unless it was recalled
    /// here; the store's keep-out rules apply as to any other delivery.
    QCoro::Task<void> onMessage(const HistorySyncMessage& message) override;
    QSet<QString> takeTouchedChatIds() override;

private:
    std::shared_ptr<ChatMessageRepository> m_messages;
    std::shared_ptr<RecallTombstoneRepository> m_tombstones;
    /// Frames are handled concurrently: a chat joins when its store starts, so the refresh after
    /// "done" queues behind the writes still pending on the database worker.
    QList<QString> m_touched;
};

/// The chat message a synced record stands for.
Message messageFromHistorySync(const HistorySyncMessage& record);

}  // namespace ostrel
