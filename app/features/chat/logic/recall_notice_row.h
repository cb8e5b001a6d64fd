#pragma once

// The local line that stands where the user's own recalled message was. Made on this device only:
// never sent and never stored with the messages (the notice store keeps the durable record).
#include "app/core/models/message.h"

#include <QString>
#include <optional>

namespace ostrel {

/// "rn:" + the recalled message's id.
QString recallNoticeRowId(const QString& messageId);

/// The row: sorted into the recalled message's place by its emitted time; metadata "kind"
/// "recall_notice", "recalled_at", and "text" only when there is re-editable text.
Message buildRecallNoticeRow(const QString& chatId, qint64 emittedAt, const QString& messageId, qint64 recalledAt,
                             const QString& senderId, const std::optional<QString>& text);

bool isRecallNoticeRow(const Message& message);
/// Metadata "text" when it is a string.
std::optional<QString> recallNoticeText(const Message& message);
/// Metadata "recalled_at" when it is an integer, else 0.
qint64 recallNoticeRecalledAt(const Message& message);

}  // namespace ostrel
