/*
 * Holds the signed-in user's id; setCurrentUserId() compares before it writes, so repeating the
 * current id does not notify the watchers.
 */
#include "app/core/providers/current_user_id_provider.h"

namespace ostrel {

const StateProvider<QString> currentUserIdProvider{QStringLiteral("currentUserIdProvider"),
                                                   [](Ref&) { return QString(); }};

void setCurrentUserId(ProviderContainer& container, const QString& userId) {
    if (*container.read(currentUserIdProvider) == userId) return;
    container.set(currentUserIdProvider, userId);
}

}  // namespace ostrel
