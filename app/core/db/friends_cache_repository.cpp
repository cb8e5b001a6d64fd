/*
 * Keeps a copy of the friend list in the friends table and reads it back through the database
 * worker. replaceAll builds its rows before posting and then exchanges the table's content in one
 * job; loadAll maps each row to a Friendship by column position.
 */
#include "app/core/db/friends_cache_repository.h"

#include "app/core/db/app_database.h"
#include "app/framework/time/clock.h"

namespace ostrel {

FriendsCacheRepository::FriendsCacheRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

QCoro::Task<QList<Friendship>> FriendsCacheRepository::loadAll() {
    auto task = m_db->run([](Conn& c) {
        // The reads below go by position, so this column order and the indexes must change
        // together; remark comes before owner_id here, the reverse of the INSERT.
        return c.select(QStringLiteral("SELECT friend_id, friend_name, friend_avatar_url, friend_type, friend_bio, "
                                       "friend_status, remark, owner_id FROM friends"),
                        {}, [](const SqlRow& r) {
                            Friendship f;
                            f.id = r.text(0);
                            f.nickname = r.text(1);
                            f.avatarUrl = r.text(2);
                            f.type = r.text(3);
                            f.bio = r.text(4);
                            f.status = r.text(5);
                            f.remark = r.text(6);
                            f.ownerId = r.text(7);
                            return f;
                        });
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> FriendsCacheRepository::replaceAll(QList<Friendship> friends) {
    if (friends.isEmpty()) co_return;
    // One timestamp is shared by the whole list.
    const qint64 now = m_clock->nowMs();
    QList<SqlParams> rows;
    rows.reserve(friends.size());
    for (const Friendship& f : friends)
        rows.push_back({f.id, f.nickname, f.avatarUrl, f.type, f.bio, f.status, f.ownerId, f.remark, now});
    // A failing INSERT also undoes the DELETE, so the earlier list survives.
    auto task = m_db->transaction([rows = std::move(rows)](Tx& tx) {
        tx.exec(QStringLiteral("DELETE FROM friends"));
        tx.execMany(QStringLiteral("INSERT INTO friends (friend_id, friend_name, friend_avatar_url, friend_type, "
                                   "friend_bio, friend_status, owner_id, remark, cached_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    rows);
    });
    co_await std::move(task);
}

}  // namespace ostrel
