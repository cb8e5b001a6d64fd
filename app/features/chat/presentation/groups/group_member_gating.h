#pragma once

// What the signed-in user may do in a group, from their role and the group's add policy. The group
// info page and the announcements page decide their controls with it.
#include <QString>
#include <optional>

namespace ostrel {

struct GroupMemberGating {
    bool isOwner = false;
    bool isAdmin = false;
    bool canAddMembers = false;
    bool canRemoveMembers = false;
    bool canManage = false;

    friend bool operator==(const GroupMemberGating&, const GroupMemberGating&) = default;
};

/// `myRole` absent: the user is not a participant; only the "all_members" policy still lets them
/// add members.
GroupMemberGating computeGroupMemberGating(const QString& memberAddPolicy, const std::optional<QString>& myRole);

}  // namespace ostrel
