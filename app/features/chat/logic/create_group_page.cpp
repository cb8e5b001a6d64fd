/*
 * Gives the create-group page provider its default value, an empty shared_ptr, not a builder.
 */
#include "app/features/chat/logic/create_group_page.h"

namespace ostrel {

const Provider<std::shared_ptr<CreateGroupPageBuilder>> createGroupPageBuilderProvider(
    QStringLiteral("createGroupPageBuilderProvider"), [](Ref&) { return std::shared_ptr<CreateGroupPageBuilder>(); });

}  // namespace ostrel
