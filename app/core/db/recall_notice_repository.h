#pragma once

// The user's own recalls, each with the recalled text kept for a short while so it can be edited
// and sent again. Failures never reach the caller: they are logged and give an empty answer.
#include "app/core/db/database_open.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;

struct RecallNoticeRow {
    QString messageId;
    QString chatId;
    qint64 emittedAt = 0;
    qint64 recalledAt = 0;
    /// Cleared once the re-edit window has passed.
    std::optional<QString> originalText;
    friend bool operator==(const RecallNoticeRow&, const RecallNoticeRow&) = default;
};

class RecallNoticeRepository {
public:
    /// How long the recalled text is kept.
    static constexpr qint64 kTextKeptMs = 120000;

    RecallNoticeRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    /// Stores the notice (ignored without both ids), then clears expired texts.
    QCoro::Task<void> record(QString messageId, QString chatId, qint64 emittedAt, qint64 recalledAt,
                             std::optional<QString> originalText);
    /// Clears expired texts, then yields the chat's notices, oldest message first.
    QCoro::Task<QList<RecallNoticeRow>> forChat(QString chatId);

private:
    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
