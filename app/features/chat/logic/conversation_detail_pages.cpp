/*
 * Defines the two page builder providers with null defaults, so whoever reads them has to check
 * for null before building a page.
 */
#include "app/features/chat/logic/conversation_detail_pages.h"

namespace ostrel {

const Provider<std::shared_ptr<GroupInfoPageBuilder>> groupInfoPageBuilderProvider(
    QStringLiteral("groupInfoPageBuilderProvider"), [](Ref&) { return std::shared_ptr<GroupInfoPageBuilder>(); });

const Provider<std::shared_ptr<UserProfilePageBuilder>> userProfilePageBuilderProvider(
    QStringLiteral("userProfilePageBuilderProvider"), [](Ref&) { return std::shared_ptr<UserProfilePageBuilder>(); });

}  // namespace ostrel
