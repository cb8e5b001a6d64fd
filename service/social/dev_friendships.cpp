/*
 * Turns the configured id pairs into friendships through makeFriends and logs each pair, including
 * those that existed before this start.
 */
#include "service/social/dev_friendships.h"

#include "service/service.h"
#include "service/service_log.h"
#include "service/social/friendship_store.h"

namespace ostrel::service {

void createDevFriendships(Service& service) {
    for (const auto& [a, b] : service.settings().devFriendships) {
        makeFriends(service, a, b);
        log(QStringLiteral("friendship between %1 and %2").arg(a, b));
    }
}

}  // namespace ostrel::service
