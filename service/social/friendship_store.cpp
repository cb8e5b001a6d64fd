/*
 * Keeps a friendship as two mirrored rows, one per direction, so a lookup from either side needs
 * only user_id.
 */
#include "service/social/friendship_store.h"

#include "service/service.h"
#include "service/store/service_store.h"

namespace ostrel::service {

void makeFriends(Service& service, const QString& a, const QString& b) {
    const qint64 now = service.clock().nowMs();
    // Both rows are written in one transaction so that a friendship is not left one-sided. OR
    // IGNORE keeps an existing row with its created_at.
    service.store().transaction([&] {
        for (const auto& [user, other] : {std::pair{a, b}, std::pair{b, a}})
            service.store().exec(QStringLiteral("INSERT OR IGNORE INTO friendships (user_id, friend_id, created_at)"
                                                " VALUES (?, ?, ?)"),
                                 {user, other, now});
    });
}

void endFriendship(Service& service, const QString& a, const QString& b) {
    // The values a, b, b, a fill the two mirrored conditions.
    service.store().exec(
        QStringLiteral("DELETE FROM friendships WHERE (user_id = ? AND friend_id = ?) OR (user_id = ? AND friend_id = ?)"),
        {a, b, b, a});
}

// Checks one direction only, relying on the mirrored row.
bool areFriends(Service& service, const QString& a, const QString& b) {
    return !service.store()
                .query(QStringLiteral("SELECT 1 FROM friendships WHERE user_id = ? AND friend_id = ?"), {a, b})
                .isEmpty();
}

}  // namespace ostrel::service
