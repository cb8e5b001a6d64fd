/*
 * Supplies a friend request count of 0 until the owning feature overrides it.
 */
#include "app/core/providers/rail_badge_providers.h"

#include "app/framework/state/providers.h"

namespace ostrel {

const Provider<int> railFriendRequestCountProvider(QStringLiteral("railFriendRequestCountProvider"),
                                                   [](Ref&) { return 0; });

}  // namespace ostrel
