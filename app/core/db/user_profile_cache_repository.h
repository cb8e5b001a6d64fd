#pragma once

// Profiles of the users seen, so names and avatars show at once, even offline.
#include "app/core/db/database_open.h"
#include "app/core/models/user.h"

#include <QList>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;

class UserProfileCacheRepository {
public:
    UserProfileCacheRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    /// Every stored profile, in no particular order; `thirdPartyAgentId` reads back empty.
    QCoro::Task<QList<UserProfile>> loadAll();
    /// Stores the profile (every column); a profile without id is ignored.
    QCoro::Task<void> upsert(UserProfile profile);
    QCoro::Task<void> deleteById(QString id);

private:
    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
