/*
 * Stores user profiles in the user_profiles table, keyed by id. Each method starts a job on the
 * database and awaits it; the SQL runs inside the job, and what goes in or out is copied values.
 * Writing a known id overwrites its row, so the last write wins.
 */
#include "app/core/db/user_profile_cache_repository.h"

#include "app/core/db/app_database.h"
#include "app/framework/time/clock.h"

namespace ostrel {

UserProfileCacheRepository::UserProfileCacheRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

QCoro::Task<QList<UserProfile>> UserProfileCacheRepository::loadAll() {
    auto task = m_db->run([](Conn& c) {
        return c.select(QStringLiteral("SELECT id, name, type, avatar_url, bio, agent_id, owner_id, platform, source "
                                       "FROM user_profiles"),
                        {}, [](const SqlRow& r) {
                            // The indexes follow the SELECT list above, so both must change
                            // together; text() turns a NULL column into an empty string.
                            UserProfile p;
                            p.id = r.text(0);
                            p.nickname = r.text(1);
                            p.type = r.text(2);
                            p.avatarUrl = r.text(3);
                            p.bio = r.text(4);
                            p.agentId = r.text(5);
                            p.ownerId = r.text(6);
                            p.platform = r.text(7);
                            p.source = r.text(8);
                            return p;
                        });
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> UserProfileCacheRepository::upsert(UserProfile profile) {
    if (profile.id.isEmpty()) co_return;
    // Ten values in the order of the statement's ten marks. The clock is read here, before the job
    // starts, so cached_at tells when the upsert was called, not when it was written.
    const SqlParams params{profile.id,      profile.nickname, profile.type,     profile.avatarUrl, profile.bio,
                           profile.agentId, profile.ownerId,  profile.platform, profile.source,    m_clock->nowMs()};
    auto task = m_db->run([params](Conn& c) {
        // The conflict clause updates the existing row in place and needs a unique `id` column.
        // Null strings bind as empty text, so this statement clears a field to "", not to NULL.
        c.exec(
            QStringLiteral("INSERT INTO user_profiles (id, name, type, avatar_url, bio, agent_id, owner_id, platform, "
                           "source, cached_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
                           "name = excluded.name, type = excluded.type, avatar_url = excluded.avatar_url, "
                           "bio = excluded.bio, agent_id = excluded.agent_id, owner_id = excluded.owner_id, "
                           "platform = excluded.platform, source = excluded.source, cached_at = excluded.cached_at"),
            params);
    });
    co_await std::move(task);
}

// An id without a row deletes nothing and is no error.
QCoro::Task<void> UserProfileCacheRepository::deleteById(QString id) {
    auto task = m_db->run([id](Conn& c) { c.exec(QStringLiteral("DELETE FROM user_profiles WHERE id = ?"), {id}); });
    co_await std::move(task);
}

}  // namespace ostrel
