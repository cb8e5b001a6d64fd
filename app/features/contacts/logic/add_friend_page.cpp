/*
 * Defines the provider with a null builder, so its readers must test the pointer before use.
 */
#include "app/features/contacts/logic/add_friend_page.h"

namespace ostrel {

const Provider<std::shared_ptr<AddFriendPageBuilder>> addFriendPageBuilderProvider(
    QStringLiteral("addFriendPageBuilderProvider"), [](Ref&) { return std::shared_ptr<AddFriendPageBuilder>(); });

}  // namespace ostrel
