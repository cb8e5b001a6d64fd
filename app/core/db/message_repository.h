#pragma once

// Finalized chat messages (table `messages`): keyset pages, media and text search, and the
// writes of the inbound and send paths. Stateless: every call is one job on the database worker.
#include "app/core/db/database_open.h"
#include "app/core/models/message.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

class Tx;

/// What upsertFinalized did with a message.
enum class UpsertOutcome {
    /// Inserted, or the stored row was updated with it.
    stored,
    /// A row with that id exists and the message may not replace it (see upsertFinalized). Nothing
    /// was written; the reason was logged. The frame counts as handled: delivering it again would
    /// be refused the same way.
    keptOut,
    /// The message has no id yet (an unacknowledged bubble): nothing to store.
    noId,
};

/// Whether a received message only stands in for content this device could not decrypt: metadata
/// "kind" "encrypted_undelivered" or "encrypted_unsupported", or metadata "decrypt_failed" true.
bool isUndecryptedPlaceholder(const Message& message);

class ChatMessageRepository {
public:
    static constexpr int pageSize = 50;
    static constexpr int mediaLimit = 1000;
    static constexpr int searchLimit = 60;

    explicit ChatMessageRepository(DatabaseHandle db);

    /// The `pageSize` messages just older than the cursor (emitted time, then id, both
    /// descending), returned oldest first. Without both cursor parts: the newest page.
    QCoro::Task<QList<Message>> loadPage(QString chatId, std::optional<qint64> beforeEmittedAt = std::nullopt,
                                         std::optional<QString> beforeId = std::nullopt);

    /// Inserts the message, or updates the stored row of its id with every column it writes (a
    /// message without client id keeps the stored one). A stored row is never replaced by a copy
    /// that belongs to another chat or sender, is older than it, or is an undecrypted
    /// placeholder: replays and duplicated frames must not destroy what was already stored. A
    /// second id for one (chat, client id) fails with SQLite's unique-constraint error.
    QCoro::Task<UpsertOutcome> upsertFinalized(Message message);
    /// The same inside a caller's transaction, for a message with an id; the reason when it was
    /// kept out (not logged here).
    static std::optional<QString> upsertFinalized(Tx& tx, const Message& message);

    /// What upsertFinalizedBatch did with one message.
    struct BatchUpsert {
        UpsertOutcome outcome = UpsertOutcome::noId;
        /// Why a kept-out message was refused (already logged).
        QString keptOutReason;
        /// A row with this id was stored before the batch (or by an earlier message of it).
        bool storedBefore = false;
        /// The failure that kept the message out of the database; `outcome` then says nothing.
        std::optional<QString> error;
    };
    /// upsertFinalized for many messages, in order, as one transaction: one commit (one flush to
    /// disk) for a whole catch-up batch. A message that fails is rolled back alone and reported in
    /// its result; the others are stored. Throws only when the transaction itself fails (nothing
    /// of it is then stored).
    QCoro::Task<QList<BatchUpsert>> upsertFinalizedBatch(QList<Message> messages);
    /// The same inside a caller's transaction (which then commits the batch with its own writes);
    /// kept-out messages are not logged here, see logKeptOut.
    static QList<BatchUpsert> upsertFinalizedBatch(Tx& tx, const QList<Message>& messages);
    /// Logs the messages of a batch that were kept out, with their reasons.
    static void logKeptOut(const QList<Message>& messages, const QList<BatchUpsert>& results);

    QCoro::Task<bool> existsById(QString messageId);

    /// Deletes the chat's rows with these ids; yields how many.
    QCoro::Task<qint64> deleteByIds(QString chatId, QSet<QString> ids);
    /// The same inside a caller's transaction (a recall deletes the row and writes its tombstone
    /// in one transaction).
    static qint64 deleteByIds(Tx& tx, const QString& chatId, const QSet<QString>& ids);

    QCoro::Task<qint64> deleteByChatId(QString chatId);

    QCoro::Task<std::optional<Message>> latestMessage(QString chatId);

    /// Messages whose body holds a URL (images, files, voice, video, link previews), newest
    /// first, at most `mediaLimit`.
    QCoro::Task<QList<Message>> loadMediaMessages(QString chatId);

    /// Messages whose stored body text contains the trimmed query literally ("%" and "_" match
    /// themselves), newest first, at most `searchLimit`; in one chat when `chatId` is given.
    QCoro::Task<QList<Message>> searchMessages(QString query, std::optional<QString> chatId = std::nullopt);

private:
    DatabaseHandle m_db;
};

}  // namespace ostrel
