/*
 * Derives the permission flags from a role and an add policy.
 */
#include "app/features/chat/presentation/groups/group_member_gating.h"

namespace ostrel {

GroupMemberGating computeGroupMemberGating(const QString& memberAddPolicy, const std::optional<QString>& myRole) {
    // An absent role equals neither string. A plain member under "all_members" can add but not
    // remove or manage.
    const bool owner = myRole == QStringLiteral("owner");
    const bool admin = myRole == QStringLiteral("admin");
    return {.isOwner = owner,
            .isAdmin = admin,
            .canAddMembers = owner || admin || memberAddPolicy == QLatin1String("all_members"),
            .canRemoveMembers = owner || admin,
            .canManage = owner || admin};
}

}  // namespace ostrel
