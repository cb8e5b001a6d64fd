#pragma once

// One row of the `messages` table and its mapping to and from a Message. The message store writes
// and reads rows through it; readers of stored history (transcript export, history sync) use
// fromRow too, so every reader sees a stored message the same way.
#include "app/core/models/message.h"

#include <QString>
#include <optional>

namespace ostrel {

class SqlRow;

struct MessageRow {
    QString id;
    QString chatId;
    QString senderId;
    std::optional<QString> senderDisplayName;
    qint64 emittedAt = 0;
    /// "normal" or "thinking".
    QString mode = QStringLiteral("normal");
    /// A JSON array of the fragments.
    QString bodyJson = QStringLiteral("[]");
    /// A JSON array of mention fragments; absent when the message mentions nobody.
    std::optional<QString> mentionsJson;
    std::optional<QString> replyJson;
    /// Absent on messages of others; an upsert without one keeps what the row holds.
    std::optional<QString> clientMsgId;
    std::optional<QString> metadataJson;
    bool revoked = false;

    /// The columns in the order of messageRowColumns().
    static MessageRow read(const SqlRow& row);

    friend bool operator==(const MessageRow&, const MessageRow&) = default;
};

/// "id, chat_id, sender_id, ..., revoked": the select list that MessageRow::read expects.
const QString& messageRowColumns();

/// The row a message is stored as. `revoked` stays false: only a recall sets it.
MessageRow toMessageRow(const Message& message);

/// The message a stored row holds: status sent, static streaming. Media restored from an archive
/// ("archived_media" in the metadata: fragment index → local file) are shown from their local copy,
/// but only when that copy lies in the downloads or application support folder: metadata can come
/// from a peer, and a path anywhere else would let a peer make the app read and forward any file of
/// the user. Throws FormatException when a stored fragment cannot be read.
Message fromRow(const MessageRow& row);

}  // namespace ostrel
