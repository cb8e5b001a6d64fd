#pragma once

// How far history was pushed to each of the user's other devices, per chat.
#include "app/core/db/database_open.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;

struct HistorySyncCursorUpdate {
    QString targetDeviceId;
    QString chatId;
    QString state;
    /// Written as given: an absent value stores NULL.
    std::optional<QString> lastPushedMessageId;
    std::optional<qint64> lastPushedEmittedAt;
    std::optional<qint64> totalCount;
    /// Written only when given: a new row then starts at 0, an existing row keeps its count.
    std::optional<qint64> pushedCount;
};

class HistorySyncDao {
public:
    HistorySyncDao(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    QCoro::Task<void> upsertCursor(HistorySyncCursorUpdate update);

private:
    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
