/*
 * Supplies the default for forwarding's friend list, a null pointer that stands until an override
 * replaces it.
 */
#include "app/features/contacts/logic/contacts_services.h"

#include "app/framework/state/providers.h"

namespace ostrel {

const Provider<std::shared_ptr<FriendsNotifier>> forwardFriendsProvider{
    QStringLiteral("forwardFriendsProvider"), [](Ref&) { return std::shared_ptr<FriendsNotifier>(); }};

}  // namespace ostrel
