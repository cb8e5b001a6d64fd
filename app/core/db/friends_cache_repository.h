#pragma once

// The last known friend list.
#include "app/core/db/database_open.h"
#include "app/core/models/friendship.h"

#include <QList>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;

class FriendsCacheRepository {
public:
    FriendsCacheRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    /// Every cached friend, in no particular order.
    QCoro::Task<QList<Friendship>> loadAll();
    /// Replaces the whole list in one transaction; an empty list keeps the cache as it is.
    QCoro::Task<void> replaceAll(QList<Friendship> friends);

private:
    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
