#pragma once

namespace ostrel::service {

class Service;

/// "/v1/conversations" and its sub-paths: the user's list (paged), one conversation's details,
/// groups (create, change, members and roles, own nickname, leave, dissolve, announcements, the
/// owner's agent settings), the pinned, hidden and muted id sets, and direct and self chats.
///
/// Answers: a conversation that does not exist, or of which the caller is not a member, is code
/// 19001 in an HTTP 200 envelope (it is gone for this user); a malformed body is HTTP 400 with
/// code 19002; an action the caller's role does not allow is HTTP 403 with code 19003; a group
/// action on a direct or self chat is HTTP 400 with code 19004; putting into a group someone who
/// blocked the caller is HTTP 403 with code 19014 and a message naming them.
void registerConversationRoutes(Service& service);

}  // namespace ostrel::service
