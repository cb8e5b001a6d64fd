/*
 * Turns synced records into finalized chat messages and stores them in batches. onMessage puts
 * each message into the last batch that is still open, starts writeQueued when no writer runs, and
 * then waits on that batch's shared completion. writeQueued takes the batches front to back, one
 * at a time. The queue, the writer flag and the touched chats live in a shared Store, so a write
 * can finish after the receiver is gone.
 */
#include "app/core/services/history_sync/history_sync_receiver.h"

#include "app/core/db/message_repository.h"
#include "app/core/db/reaction_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/models/message.h"
#include "app/core/models/reply_ref.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

#include <deque>
#include <optional>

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
    // A record without metadata still gets an object here, because the marker on the next line
    // needs one to sit in. A "from_history_sync" value sent by the other device is overwritten.
    Json metadata = record.metadata ? record.metadata->get() : Json::object();
    metadata["from_history_sync"] = true;
    m.metadata = JsonValue(std::move(metadata));
    return m;
}

/// Messages that go to the database in one transaction, and the wait of the frames that carry them.
struct HistorySyncReceiver::Batch {
    QList<Message> messages;
    QList<MessageReaction> reactions;
    // Set once the batch has been handed over. It stays engaged after writeQueued moves the task
    // out, which is how onMessage can tell that the batch is closed to new messages.
    std::optional<QCoro::Task<QList<ChatMessageRepository::BatchUpsert>>> write;
    /// Queued right behind the messages' write, so a read after both were handed over sees both.
    std::optional<QCoro::Task<void>> reactionsWrite;
    // In the order of `messages`, so a frame finds its own result by the index it was given.
    QList<ChatMessageRepository::BatchUpsert> results;
    SharedCompletion<void> stored;
};

struct HistorySyncReceiver::Store {
    std::shared_ptr<ChatMessageRepository> messages;
    std::shared_ptr<ReactionRepository> reactions;
    /// Oldest first; only the front one may be in flight or done.
    std::deque<std::shared_ptr<Batch>> queue;
    bool writing = false;
    /// Frames are handled concurrently: a chat joins when its message is queued, so the refresh
    /// after "done" reads behind the writes still pending on the database worker.
    QList<QString> touched;

    // Safe to repeat: takeTouchedChatIds may post a batch before the writer reaches it, and the
    // second call then does nothing.
    void post(Batch& batch) {
        if (batch.write) return;
        batch.write.emplace(messages->upsertFinalizedBatch(batch.messages));
        if (reactions && !batch.reactions.isEmpty()) batch.reactionsWrite.emplace(reactions->upsertMany(batch.reactions));
    }
};

HistorySyncReceiver::HistorySyncReceiver(std::shared_ptr<ChatMessageRepository> messages,
                                         std::shared_ptr<RecallTombstoneRepository> tombstones,
                                         std::shared_ptr<ReactionRepository> reactions)
    : m_tombstones(std::move(tombstones)), m_store(std::make_shared<Store>()) {
    m_store->messages = std::move(messages);
    m_store->reactions = std::move(reactions);
}

QCoro::Task<void> HistorySyncReceiver::onMessage(const HistorySyncMessage& record) {
    // The receiver may go with its user while this waits: only the store is used after a wait.
    std::shared_ptr<Store> store = m_store;
    auto checking = m_tombstones->contains(record.messageId);
    if (co_await std::move(checking)) co_return;
    Message message = messageFromHistorySync(record);
    if (!store->touched.contains(message.chatId)) store->touched.push_back(message.chatId);
    // A new batch is opened when there is none, when the last was handed over, or when it is full:
    // with a limit of 20, the 21st waiting message starts another. No wait lies between this
    // choice and the appends below, so the index stays right.
    if (store->queue.empty() || store->queue.back()->write || store->queue.back()->messages.size() >= batchLimit)
        store->queue.push_back(std::make_shared<Batch>());
    std::shared_ptr<Batch> batch = store->queue.back();
    const qsizetype index = batch->messages.size();
    batch->messages.push_back(std::move(message));
    batch->reactions.append(record.reactions);
    // The writer runs at once up to its first wait, so the first record of a burst is posted alone
    // and the following ones gather behind it.
    if (!store->writing) fireAndForget(writeQueued(store), QStringLiteral("history_sync.store"));
    auto waiting = batch->stored.wait();
    co_await waiting;
    const ChatMessageRepository::BatchUpsert result = batch->results.value(index);
    // An error of one message fails only the frame that carried it, not the others in the batch.
    if (result.error) throw AppException(*result.error);
}

QCoro::Task<void> HistorySyncReceiver::writeQueued(std::shared_ptr<Store> store) {
    store->writing = true;
    while (!store->queue.empty()) {
        std::shared_ptr<Batch> batch = store->queue.front();
        store->post(*batch);
        try {
            auto writing = std::move(*batch->write);
            batch->results = co_await std::move(writing);
            if (batch->reactionsWrite) {
                auto reacting = std::move(*batch->reactionsWrite);
                co_await std::move(reacting);
            }
            batch->stored.resolve();
        } catch (...) {
            // Every frame of this batch gets the exception, and the loop goes on with the next
            // batch.
            batch->stored.reject(std::current_exception());
        }
        // Removed only after its write, so that the front is the batch in flight.
        store->queue.pop_front();
    }
    store->writing = false;
}

QSet<QString> HistorySyncReceiver::takeTouchedChatIds() {
    // Posting in queue order closes these batches, so a message that arrives later opens a new
    // one.
    for (const std::shared_ptr<Batch>& batch : m_store->queue) m_store->post(*batch);
    const QSet<QString> touched(m_store->touched.begin(), m_store->touched.end());
    m_store->touched.clear();
    return touched;
}

}  // namespace ostrel
