#pragma once

#include <QStringList>

namespace ostrel::service {

/// What the conversation routes add to the realtime tables: a group's title, avatar, description,
/// creator, member-add policy and announcement revision; each member's role and group nickname;
/// announcements; the owner's per-agent settings in a group; each user's pinned, hidden and muted
/// conversation ids; and, on users, the owner of an agent account and its agent id.
QStringList conversationSchemaStatements();

}  // namespace ostrel::service
