#include "app/core/services/history_sync/history_sync_receiver.h"

#include "app/core/db/message_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/models/message.h"
#include "app/core/models/reply_ref.h"
#include "app/framework/json/json.h"

namespace ostrel {

Message messageFromHistorySync(const HistorySyncMessage& record) {
    Message m;
    m.id = record.messageId;
    m.chatId = record.chatId;
    m.senderId = record.senderId;
    m.senderDisplayName = record.senderDisplayName;
    for (const Json& fragment : record.body.get()) m.fragments.push_back(Fragment::fromJson(fragment));
    if (record.mentions) {
        for (const Json& fragment : record.mentions->get()) {
            const Fragment read = Fragment::fromJson(fragment);
            if (const MentionFragment* mention = read.as<MentionFragment>()) m.mentions.push_back(*mention);
        }
    }
    if (record.reply) m.replyTo = ReplyRef::fromJson(record.reply->get());
    m.mode = record.mode == QStringLiteral("thinking") ? MessageMode::thinking : MessageMode::normal;
    m.emittedAt = record.emittedAt;
    m.localStatus = LocalStatus::sent;
    Json metadata = record.metadata ? record.metadata->get() : Json::object();
    metadata["from_history_sync"] = true;
    m.metadata = JsonValue(std::move(metadata));
    return m;
}

HistorySyncReceiver::HistorySyncReceiver(std::shared_ptr<ChatMessageRepository> messages,
                                         std::shared_ptr<RecallTombstoneRepository> tombstones)
    : m_messages(std::move(messages)), m_tombstones(std::move(tombstones)) {}

QCoro::Task<void> HistorySyncReceiver::onMessage(const HistorySyncMessage& record) {
    auto checking = m_tombstones->contains(record.messageId);
    if (co_await std::move(checking)) co_return;
    Message message = messageFromHistorySync(record);
    if (!m_touched.contains(message.chatId)) m_touched.push_back(message.chatId);
    auto storing = m_messages->upsertFinalized(std::move(message));
    co_await std::move(storing);
}

QSet<QString> HistorySyncReceiver::takeTouchedChatIds() {
    const QSet<QString> touched(m_touched.begin(), m_touched.end());
    m_touched.clear();
    return touched;
}

}  // namespace ostrel
